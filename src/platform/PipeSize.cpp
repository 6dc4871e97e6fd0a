/*
 * Wraps one fcntl call; negative descriptors are skipped and failures ignored.
 */
#include "platform/PipeSize.h"

#include <fcntl.h>

namespace vostrel::platform {

void enlargePipe(int fd, int bytes)
{
    if (fd >= 0)
        (void)::fcntl(fd, F_SETPIPE_SZ, bytes);
}

} // namespace vostrel::platform
