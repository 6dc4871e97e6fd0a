/*
 * Recognises permission errors by number, or by the code a VFSError carries; an exception of
 * another type gives false.
 */
#include "transfer/DeleteBlock.h"

#include "model/VFS.h"

#include <cerrno>

namespace vostrel::DeleteBlock {

bool isPermission(int errorNumber)
{
    return errorNumber == EACCES || errorNumber == EPERM;
}

bool isPermission(const std::exception &error)
{
    const auto *vfsError = dynamic_cast<const VFSError *>(&error);
    return vfsError && isPermission(vfsError->code);
}

} // namespace vostrel::DeleteBlock
