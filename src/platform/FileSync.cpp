/*
 * Puts finished data on the disk and swaps it into place. A caller gets a temporary from
 * createSibling, writes through its descriptor, flushes it with syncDescriptor, closes it and then
 * calls replaceFile; the flush has to come before the rename, or a crash could leave the new name
 * with incomplete data. Reported failures are errno values, negated by createSibling alone.
 */
#include "platform/FileSync.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace vostrel::platform {

int syncDescriptor(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int replaceFile(const QByteArray &from, const QByteArray &to)
{
    return std::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

} // namespace vostrel::platform

#include <cstdlib>
#include <sys/stat.h>

namespace vostrel::platform {

int createSibling(const QByteArray &target, QByteArray &tempPath)
{
    const qsizetype slash = target.lastIndexOf('/');
    // For "/notes" the slash is at 0 and the folder must stay "/", not become empty; a bare name
    // gets ".".
    const QByteArray dir = slash < 0 ? QByteArray(".") : target.left(std::max<qsizetype>(slash, 1));
    QByteArray templ = dir + (dir.endsWith('/') ? "" : "/") + ".vsr-XXXXXX";
    const int fd = ::mkstemp(templ.data());
    if (fd < 0)
        return -errno;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    tempPath = templ;
    return fd;
}

int closeDescriptor(int fd)
{
    return ::close(fd) == 0 ? 0 : errno;
}

void removeFile(const QByteArray &path)
{
    ::unlink(path.constData());
}

} // namespace vostrel::platform

#include <fcntl.h>

namespace vostrel::platform {

int syncFileAndFolder(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno;
    int rc = syncDescriptor(fd);
    ::close(fd);
    if (rc)
        return rc;
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray dir = slash <= 0 ? QByteArray("/") : path.left(slash);
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return 0; // the data is safe; the folder entry follows with the next flush
    rc = syncDescriptor(dfd);
    ::close(dfd);
    // Some file systems cannot flush a folder and answer EINVAL; the file's own flush has already
    // succeeded by then.
    return rc == EINVAL ? 0 : rc;
}

} // namespace vostrel::platform
