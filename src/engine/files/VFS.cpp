#include "engine/files/VFS.h"

#include "engine/files/LocalVFS.h"
#include "engine/archive/ArchiveVFS.h"
#include "engine/remote/SFTPVFS.h"

namespace vostrel {

std::shared_ptr<VFS> vfs(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("arc"))
        return std::make_shared<ArchiveVFS>();
    // A remote URL names a host; without one it falls through to the local disk.
    if ((scheme == QLatin1String("sftp") || scheme == QLatin1String("ssh")) && !url.host().isEmpty())
        return std::make_shared<SFTPVFS>();
    return std::make_shared<LocalVFS>();
}

} // namespace vostrel
