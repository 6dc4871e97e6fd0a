#include "platform/SafeSave.h"

#include "platform/AppIdentity.h"

#include <QFile>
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

quint32 newFileMode()
{
    // Read, not set and reset: umask() is process-wide, and another thread creating a file
    // between the two calls would get no mask at all.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return 0666 & ~mask;
            }
        }
    }
    return 0644;
}

namespace {

int fsyncFolder(const QByteArray &folder)
{
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    ::fsync(dir);
    ::close(dir);
    return 0;
}

int readWhole(int fd, QByteArray &out)
{
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        out.append(buffer, n);
    }
}

// Writes data over the start of an open file and cuts it there.
int overwrite(int fd, const QByteArray &data)
{
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return errno;
    if (const int err = writeAll(fd, data))
        return err;
    if (::ftruncate(fd, off_t(data.size())) != 0)
        return errno;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// A copy of the old content in the cache folder, private to the user, kept until the new
// content is complete in the file.
QByteArray keepCopy(const QByteArray &old, int &err)
{
    const QByteArray folder = QFile::encodeName(cacheDir());
    ::mkdir(folder.constData(), 0700);
    const QByteArray copy
        = folder + "/.vsr-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".old";
    const int fd = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        err = errno;
        return {};
    }
    err = writeAll(fd, old);
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (err) {
        ::unlink(copy.constData());
        return {};
    }
    return copy;
}

// The file itself is written: its folder takes no new entry, or a new inode would part it
// from its other names. The old content waits in a copy until the new one is on disk; when
// the write fails it is put back.
int saveInPlace(const QByteArray &target, const QByteArray &data)
{
    const int fd = ::open(target.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    QByteArray old;
    int err = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : readWhole(fd, old);
    QByteArray copy;
    if (!err)
        copy = keepCopy(old, err);
    if (!err) {
        err = overwrite(fd, data);
        if (err && overwrite(fd, old) == 0)
            ::unlink(copy.constData()); // put back whole: the copy is no longer needed
        else if (!err)
            ::unlink(copy.constData());
    }
    if (::close(fd) != 0 && !err)
        err = errno;
    return err;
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
    // A file with other names keeps them, and one in a folder we may not write is still ours
    // to change: both are written where they are.
    if (existed && (st.st_nlink > 1 || ::access(folder.constData(), W_OK | X_OK) != 0))
        return saveInPlace(target, data);

    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = folder + "/.vsr-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return existed && (errno == EACCES || errno == EPERM || errno == EROFS) ? saveInPlace(target, data)
                                                                                     : errno;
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
    } else if (!err && ::fchmod(fd, newFileMode()) != 0) {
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
    fsyncFolder(folder);
    return 0;
}

} // namespace vostrel::platform
