/*
 * Turns a caught exception into user-readable text, taking a VFSError's QString message directly.
 */
#include "engine/files/VFS.h"

namespace vostrel {

QString errorText(const std::exception &error)
{
    if (const auto *vfsError = dynamic_cast<const VFSError *>(&error))
        return vfsError->message;
    return QString::fromUtf8(error.what());
}

} // namespace vostrel
