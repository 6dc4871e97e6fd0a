#include "FileSync.h"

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
