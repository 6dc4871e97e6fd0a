// download sftp://USER@HOST:PORT/FILE DEST and upload FILE sftp://USER@HOST:PORT/DEST: one
// copy job through the transfer engine, conflicts answered "overwrite", over the program's
// shared connection. Timed beside `scp -o ControlPath=SOCKET -P PORT` of the same file
// through a master of the same kind.
//
// remote-list: one listing of a remote folder through the remote file system, over the
// shared connection of the program's control folder (a master is started first when none
// runs), printing the number of entries. Timed beside `ssh -S SOCKET ... ls -la DIR` through
// a master of the same kind. VSR_SSH_EXTRA is honoured, as in tests.

#include "BenchCommand.h"

#include "engine/files/VFS.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"
#include "platform/Paths.h"
#include "engine/transfer/TransferEngine.h"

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

std::optional<QUrl> remoteURL(const QByteArray &text)
{
    const QUrl url(QString::fromUtf8(text), QUrl::TolerantMode);
    if (!SSHTarget::fromURL(url) || (url.scheme() != QLatin1String("sftp") && url.scheme() != QLatin1String("ssh")))
        return std::nullopt;
    return url;
}

int runCopy(const QUrl &src, const QUrl &dst)
{
    auto state = std::make_shared<ProgressState>();
    TransferEngine engine(state, ConflictChoice::overwriteAll);
    engine.run(TransferKind::copy, {{src, dst}});
    const QStringList errors = state->errors();
    for (const QString &line : errors)
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    return errors.isEmpty() ? 0 : 1;
}

int download(const BenchArgs &args)
{
    const auto src = args.size() == 2 ? remoteURL(args[0]) : std::nullopt;
    if (!src) {
        std::fprintf(stderr, "usage: vostrel-bench download sftp://USER@HOST:PORT/FILE DEST\n");
        return 2;
    }
    return runCopy(*src, platform::localURL(platform::cleanPath(args[1])));
}

int upload(const BenchArgs &args)
{
    const auto dst = args.size() == 2 ? remoteURL(args[1]) : std::nullopt;
    if (!dst) {
        std::fprintf(stderr, "usage: vostrel-bench upload FILE sftp://USER@HOST:PORT/DEST\n");
        return 2;
    }
    return runCopy(platform::localURL(platform::cleanPath(args[0])), *dst);
}

const BenchCommand downloadCommand("download", "sftp://USER@HOST:PORT/FILE DEST", download);
const BenchCommand uploadCommand("upload", "FILE sftp://USER@HOST:PORT/DEST", upload);
const BenchCommand remoteListCommand("remote-list", "sftp://USER@HOST:PORT/DIR", remoteList);

} // namespace

} // namespace vostrel::bench
