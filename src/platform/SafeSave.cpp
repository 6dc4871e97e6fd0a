#include "platform/SafeSave.h"

#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

FileIdentity fileIdentity(const QByteArray &path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return {};
    return { qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, quint64(st.st_ino),
        true };
}

namespace {

// The path whose content is replaced: a symbolic link is followed to its final target, so the
// link itself stays a link.
QByteArray targetOf(const QByteArray &path)
{
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return path; // a new file, or a dangling link: write where the caller said
    QByteArray out(resolved);
    ::free(resolved);
    return out;
}

int writeAll(int fd, const QByteArray &data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += n;
    }
    return 0;
}

} // namespace

int saveReplacing(const QByteArray &path, const QByteArray &data)
{
    const QByteArray target = targetOf(path);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    struct stat st {};
    const bool existed = ::stat(target.constData(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode))
        return EINVAL;

    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = folder + "/.vsr-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;

    int err = writeAll(fd, data);
    if (!err && existed) {
        // The owner first: changing it may clear set-id bits that the mode then restores.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
            err = errno;
        if (!err && ::fchmod(fd, st.st_mode & 07777) != 0)
            err = errno;
    } else if (!err) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0)
            err = errno;
    }
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(temp.constData(), target.constData()) != 0)
        err = errno;
    if (err) {
        ::unlink(temp.constData());
        return err;
    }
    // The rename itself is durable only once the folder is.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

} // namespace vostrel::platform
