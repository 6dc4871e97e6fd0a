// remote-list: one listing of a remote folder through the remote file system, over the
// shared connection of the program's control folder (a master is started first when none
// runs), printing the number of entries. Timed beside `ssh -S SOCKET ... ls -la DIR` through
// a master of the same kind. VSR_SSH_EXTRA is honoured, as in tests.

#include "BenchCommand.h"

#include "model/VFS.h"
#include "remote/SFTPVFS.h"
#include "remote/SSHClient.h"

#include <cstdio>

namespace vostrel::bench {

namespace {

int remoteList(const BenchArgs &args)
{
    if (args.size() != 1)
        return 2;
    const QUrl url(QString::fromUtf8(args[0]), QUrl::TolerantMode);
    const auto target = SSHTarget::fromURL(url);
    if (!target || (url.scheme() != QLatin1String("sftp") && url.scheme() != QLatin1String("ssh"))) {
        std::fprintf(stderr, "remote-list: not an sftp URL with a host\n");
        return 2;
    }
    try {
        SFTPVFS fs(SSHClient::shared(*target));
        const QList<FileItem> items = runTask(fs.list(url));
        std::printf("%lld\n", static_cast<long long>(items.size()));
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "remote-list: %s\n", qPrintable(errorText(error)));
        return 1;
    }
}

const BenchCommand remoteListCommand("remote-list", "sftp://USER@HOST:PORT/DIR", remoteList);

} // namespace

} // namespace vostrel::bench
