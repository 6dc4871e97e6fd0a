/*
 * Passes the base class its message and adds no behaviour.
 */
#include "remote/ArchiveVFS.h"

namespace vostrel {

ArchiveVFS::ArchiveVFS()
    : UnavailableVFS(QStringLiteral("Archives are not available yet"))
{ }

} // namespace vostrel
