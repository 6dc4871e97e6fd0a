/*
 * Thin wrappers over POSIX file calls that hand errors back as values: those yielding a descriptor
 * or a count negate errno, the others return it positive.
 */
#include "platform/ImportFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

int openForReading(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

qint64 readSome(int fd, char *data, qint64 size)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size_t(size));
        if (n >= 0)
            return n;
        // A signal that arrives before any data was read is no error, so the read is repeated.
        if (errno != EINTR)
            return -errno;
    }
}

int tryLockFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -errno;
    // flock belongs to the open file description, so a second open of the same file conflicts even
    // within one process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return -(error == EAGAIN ? EWOULDBLOCK : error);
    }
    ::futimens(fd, nullptr);
    return fd;
}

int touchFile(const QByteArray &path)
{
    return ::utimensat(AT_FDCWD, path.constData(), nullptr, 0) == 0 ? 0 : errno;
}

int syncPath(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

} // namespace vostrel::platform
