/*
 * Wraps Linux file calls so that errors come back as values instead of through errno. Together
 * they form the steps of a copy: open the source, create a partial target, clone it or move its
 * data in ranges or chunks, set mode and time, close, and rename into place. Functions that return
 * a descriptor or a count give errors as negative numbers, the others as positive ones. A returned
 * descriptor belongs to the caller.
 */
#include "platform/FileCopy.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

namespace {

// With AT_FDCWD a relative path starts at the current directory, and an absolute one ignores the
// folder, so path and folder forms can share one body.
At here(const QByteArray &path)
{
    return At { AT_FDCWD, path.constData() };
}

} // namespace

int openRegularForCopy(const QByteArray &path, FileStat *st, qint64 *blocks)
{
    return openRegularForCopy(here(path), st, blocks);
}

int openRegularForCopy(At at, FileStat *st, qint64 *blocks)
{
    // O_NONBLOCK: a FIFO that slipped in after the caller's check does not hang the open.
    const int fd = ::openat(at.folder, at.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat s;
    if (fstat(fd, &s) != 0) {
        // Saved first, because close() may overwrite errno.
        const int e = errno;
        ::close(fd);
        return -e;
    }
    if (!S_ISREG(s.st_mode)) {
        ::close(fd);
        return -ENODEV;
    }
    // The only status flag it was opened with that F_SETFL changes is O_NONBLOCK.
    fcntl(fd, F_SETFL, 0);
    // Both outputs are optional and are written only once the file has passed the checks.
    if (st) {
        st->mode = s.st_mode;
        st->size = s.st_size;
        st->mtimeSec = s.st_mtim.tv_sec;
        st->mtimeNsec = qint32(s.st_mtim.tv_nsec);
        st->linkCount = qint64(s.st_nlink);
        st->device = s.st_dev;
        st->inode = s.st_ino;
    }
    if (blocks)
        *blocks = qint64(s.st_blocks);
    return fd;
}

int openRegularToRead(At at, qint64 *size)
{
    // Links are followed here, unlike in openRegularForCopy(). O_NOCTTY keeps a terminal from
    // becoming the controlling one before the type check rejects it.
    const int fd = ::openat(at.folder, at.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -errno;
    struct stat s;
    int e = 0;
    if (fstat(fd, &s) != 0)
        e = errno;
    else if (!S_ISREG(s.st_mode))
        e = ENODEV;
    if (e) {
        ::close(fd);
        return -e;
    }
    fcntl(fd, F_SETFL, 0);
    *size = s.st_size;
    return fd;
}

int createPartialFile(const QByteArray &path)
{
    return createPartialFile(here(path));
}

int createPartialFile(At at)
{
    // O_EXCL fails with EEXIST for whatever already has the name, even a dangling link, so no
    // existing file is opened or truncated.
    const int fd = ::openat(at.folder, at.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? -errno : fd;
}

int cloneInto(int dstFd, int srcFd)
{
    return ioctl(dstFd, FICLONE, srcFd) == 0 ? 0 : errno;
}

qint64 copyRange(int srcFd, int dstFd, qint64 n)
{
    // Null offsets make the kernel use and advance both descriptors' own offsets, so the next call
    // goes on where this one stopped. Fewer than n bytes is not an error.
    const ssize_t r = copy_file_range(srcFd, nullptr, dstFd, nullptr, size_t(n), 0);
    return r < 0 ? -qint64(errno) : qint64(r);
}

int nextDataRun(int fd, qint64 from, qint64 *start, qint64 *end)
{
    // Example: with a hole from 4096 to 8192 and data up to the file's end at 12288, from = 4096
    // gives start 8192 and end 12288, since the end of the file counts as a hole.
    const off_t data = lseek(fd, off_t(from), SEEK_DATA);
    if (data < 0)
        return errno;
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    // Finding the hole moved the offset there; the last seek returns it to the data, ready for
    // copying.
    if (hole < 0 || lseek(fd, data, SEEK_SET) < 0)
        return errno;
    *start = qint64(data);
    *end = qint64(hole);
    return 0;
}

int seekTo(int fd, qint64 offset)
{
    return lseek(fd, off_t(offset), SEEK_SET) < 0 ? errno : 0;
}

int setLength(int fd, qint64 length)
{
    return ftruncate(fd, off_t(length)) == 0 ? 0 : errno;
}

qint64 readChunk(int fd, char *buffer, qint64 n)
{
    for (;;) {
        const ssize_t r = ::read(fd, buffer, size_t(n));
        if (r >= 0)
            return r;
        // EINTR means that a signal came before any byte was read, so the read is repeated.
        if (errno != EINTR)
            return -qint64(errno);
    }
}

int writeAll(int fd, const char *data, qint64 n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, size_t(n));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // write() may take only a part: if 4 of 10 bytes are accepted, data moves on by 4 and 6
        // remain for the next round.
        data += w;
        n -= w;
    }
    return 0;
}

int setModeAndTime(int fd, quint32 mode, qint64 sec, qint32 nsec)
{
    int rc = 0;
    // The mask drops the file type bits of a full st_mode: 0100644 becomes 0644. A failure here
    // does not skip the time; the first error is the one returned.
    if (fchmod(fd, mode & 07777) != 0)
        rc = errno;
    // UTIME_OMIT leaves the access time as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(sec), long(nsec)}};
    if (futimens(fd, times) != 0 && !rc)
        rc = errno;
    return rc;
}

int closeFile(int fd)
{
    // Not repeated on EINTR: Linux has released the descriptor by then, and its number may already
    // belong to another thread's file.
    return ::close(fd) == 0 ? 0 : errno;
}

int replaceEntry(const QByteArray &from, const QByteArray &to)
{
    return replaceEntry(here(from), here(to));
}

int replaceEntry(At from, At to)
{
    return ::renameat(from.folder, from.name, to.folder, to.name) == 0 ? 0 : errno;
}

int renameWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int e = errno;
    // These errors can mean that the kernel or file system lacks RENAME_NOREPLACE; others, such as
    // EEXIST and EXDEV, are final.
    if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP)
        return renameByLinking(from, to);
    return e;
}

int renameWithoutReplacing(At from, At to)
{
    if (renameat2(from.folder, from.name, to.folder, to.name, RENAME_NOREPLACE) == 0)
        return 0;
    const int e = errno;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP)
        return e;
    struct stat st;
    if (fstatat(from.folder, from.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        // linkat() refuses an existing destination atomically.
        if (linkat(from.folder, from.name, to.folder, to.name, 0) == 0) {
            if (unlinkat(from.folder, from.name, 0) == 0)
                return 0;
            const int u = errno;
            // The old name could not be removed, so the new link is taken back rather than leaving
            // the file under two names.
            unlinkat(to.folder, to.name, 0);
            return u;
        }
        // With these errors the file cannot be hard-linked here, so it goes on to the check and
        // rename below; EEXIST and EXDEV end the move.
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            return errno;
    }
    // Folders cannot be linked; plain renameat() would replace an empty folder, so look first.
    struct stat existing;
    if (fstatat(to.folder, to.name, &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    // Only ENOENT shows that the name is free; after another error that is unknown.
    if (errno != ENOENT)
        return errno;
    return ::renameat(from.folder, from.name, to.folder, to.name) == 0 ? 0 : errno;
}

int readLinkText(const QByteArray &path, QByteArray &text)
{
    return readLinkText(here(path), text);
}

int readLinkText(At at, QByteArray &text)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = readlinkat(at.folder, at.name, buffer.data(), size_t(buffer.size()));
    if (n < 0)
        return errno;
    // readlinkat() writes no terminating zero, so its count sets the length.
    text = buffer.left(n);
    return 0;
}

int makeSymlink(const QByteArray &text, const QByteArray &path)
{
    return makeSymlink(text, here(path));
}

int makeSymlink(const QByteArray &text, At at)
{
    return symlinkat(text.constData(), at.folder, at.name) == 0 ? 0 : errno;
}

int makeFolder(const QByteArray &path)
{
    // The umask narrows this mode: 022 leaves 0755.
    return ::mkdir(path.constData(), 0777) == 0 ? 0 : errno;
}

int makeOwnerFolder(const QByteArray &path)
{
    return makeOwnerFolder(here(path));
}

int makeOwnerFolder(At at)
{
    return ::mkdirat(at.folder, at.name, 0700) == 0 ? 0 : errno;
}

int setPathModeAndTime(const QByteArray &path, quint32 mode, qint64 sec, qint32 nsec)
{
    int rc = 0;
    if (::chmod(path.constData(), mode & 07777) != 0)
        rc = errno;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(sec), long(nsec)}};
    // Flags of 0 follow links, as chmod() does, so both calls change the same target.
    if (utimensat(AT_FDCWD, path.constData(), times, 0) != 0 && !rc)
        rc = errno;
    return rc;
}

int removeEmptyFolder(const QByteArray &path)
{
    return removeEmptyFolder(here(path));
}

int removeEmptyFolder(At at)
{
    return ::unlinkat(at.folder, at.name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int removeFileEntry(const QByteArray &path)
{
    return removeFileEntry(here(path));
}

int removeFileEntry(At at)
{
    return ::unlinkat(at.folder, at.name, 0) == 0 ? 0 : errno;
}

int syncFileSystemOf(const QByteArray &path)
{
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    // O_NOFOLLOW makes a link fail with ELOOP, and its folder is opened instead: "/a/link" gives
    // "/a", and "/link", with its slash at 0, gives "/".
    if (fd < 0 && errno == ELOOP) {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = slash <= 0 ? QByteArray("/") : path.left(slash);
        fd = ::open(folder.constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    }
    if (fd < 0)
        return errno;
    const int rc = syncFileSystem(fd);
    ::close(fd);
    return rc;
}

int syncFileSystem(int fd)
{
    return syncfs(fd) == 0 ? 0 : errno;
}

} // namespace vostrel::platform
