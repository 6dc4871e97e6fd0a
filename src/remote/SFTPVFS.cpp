/*
 * Passes the base class its message and adds no behaviour.
 */
#include "remote/SFTPVFS.h"

namespace vostrel {

SFTPVFS::SFTPVFS()
    : UnavailableVFS(QStringLiteral("Remote folders are not available yet"))
{ }

} // namespace vostrel
