/*
 * Wraps link(2) so that the error comes back as the return value.
 */
#include "platform/HardLink.h"

#include <cerrno>
#include <unistd.h>

namespace vostrel::platform {

int makeHardLink(const QByteArray &existing, const QByteArray &newPath)
{
    return ::link(existing.constData(), newPath.constData()) == 0 ? 0 : errno;
}

} // namespace vostrel::platform
