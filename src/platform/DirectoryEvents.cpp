/*
 * Wraps an inotify instance holding a single watch, so one descriptor stands for one folder: open
 * it, wait until it is readable, drain it, close it.
 */
#include "platform/DirectoryEvents.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace vostrel::platform {

int openDirectoryEvents(const QByteArray &path)
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    // IN_MODIFY stays out: it would report every write into a file of the folder.
    constexpr uint32_t mask
        = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (inotify_add_watch(fd, path.constData(), mask) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool drainDirectoryEvents(int fd)
{
    // The records are discarded unparsed, but a buffer too small for the next one would make
    // read() fail.
    alignas(struct inotify_event) char buffer[16384];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN, an emptied queue, ends up here; a blocking descriptor would wait in read()
        // instead.
        return any;
    }
}

void closeDirectoryEvents(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace vostrel::platform
