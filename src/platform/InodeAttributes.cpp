/*
 * Reads and changes the attributes of single entries, mostly through open folders rather than
 * repeated path lookups. A caller opens a folder, goes down with below, reads an entry with
 * attributes and hands that status back to setImmutable, which compares device and inode before it
 * writes. Reads by path and reads relative to a folder share one statx helper, so both fill the
 * same fields. Errors come back as errno values, through a pointer or as the return value.
 */
#include "platform/InodeAttributes.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vostrel::platform {

namespace {

std::optional<EntryAttributes> statxAt(int dirFd, const char *name, int *error)
{
    struct statx sx = {};
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    // AT_NO_AUTOMOUNT keeps a mere look at an automount point from triggering the mount.
    if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &sx) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    EntryAttributes out;
    out.stat.mode = sx.stx_mode;
    out.stat.size = qint64(sx.stx_size);
    out.stat.mtimeSec = sx.stx_mtime.tv_sec;
    out.stat.mtimeNsec = qint32(sx.stx_mtime.tv_nsec);
    out.stat.linkCount = qint64(sx.stx_nlink);
    out.stat.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.stat.inode = sx.stx_ino;
    // The attributes mask tells whether the file system reports this flag at all; where it does
    // not, the entry counts as not immutable.
    out.immutable = (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (sx.stx_attributes & STATX_ATTR_IMMUTABLE);
    // The result mask has this bit only when a birth time was delivered. 5 s and 250000000 ns give
    // 5250.
    if (sx.stx_mask & STATX_BTIME)
        out.birthMsec = qint64(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000;
    return out;
}

} // namespace

bool canChangeImmutable()
{
    __user_cap_header_struct header = { _LINUX_CAPABILITY_VERSION_3, 0 };
    // Version 3 of the capability interface spreads each set over two 32-bit words, so capget
    // fills an array; CAP_TO_INDEX and CAP_TO_MASK pick the word and the bit. The pid 0 in the
    // header means the calling thread.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return data[CAP_TO_INDEX(CAP_LINUX_IMMUTABLE)].effective & CAP_TO_MASK(CAP_LINUX_IMMUTABLE);
}

std::optional<EntryAttributes> entryAttributes(const QByteArray &path, int *error)
{
    return statxAt(AT_FDCWD, path.constData(), error);
}

bool folderHolds(const QByteArray &outer, const QByteArray &inner)
{
    struct stat target {};
    if (::stat(outer.constData(), &target) != 0 || !S_ISDIR(target.st_mode))
        return false;
    int fd = ::open(inner.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool found = false;
    struct stat here {};
    // Up through ".." of the real folders until the root, which is its own parent.
    while (!found && ::fstat(fd, &here) == 0) {
        if (here.st_dev == target.st_dev && here.st_ino == target.st_ino) {
            found = true;
            break;
        }
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat above {};
        // At the root, ".." has the same device and inode as the folder itself, which ends the
        // climb. A parent that cannot be opened or read ends it too, and the answer is then false.
        if (up < 0 || ::fstat(up, &above) != 0 || (above.st_dev == here.st_dev && above.st_ino == here.st_ino)) {
            if (up >= 0)
                ::close(up);
            break;
        }
        ::close(fd);
        fd = up;
    }
    ::close(fd);
    return found;
}

FolderHandle::~FolderHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FolderHandle::FolderHandle(FolderHandle &&other) noexcept
    : m_fd(other.m_fd)
{
    // The source gives up its descriptor, or both destructors would close the same number.
    other.m_fd = -1;
}

FolderHandle &FolderHandle::operator=(FolderHandle &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

FolderHandle FolderHandle::open(const QByteArray &path, int *error, bool followLink)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0 && error)
        *error = errno;
    return FolderHandle(fd);
}

FolderHandle FolderHandle::below(const QByteArray &relative, int *error) const
{
    // Works on a duplicate, so the loop can close each level it leaves without touching m_fd.
    int fd = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = errno;
        return FolderHandle();
    }
    for (const QByteArray &part : relative.split('/')) {
        // Leading, doubled and trailing slashes give empty parts: "a//b" opens a, then b.
        if (part.isEmpty())
            continue;
        const int next = openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept before the close below, which may change errno.
        const int e = errno;
        ::close(fd);
        if (next < 0) {
            if (error)
                *error = e;
            return FolderHandle();
        }
        fd = next;
    }
    return FolderHandle(fd);
}

std::optional<EntryAttributes> FolderHandle::attributes(const QByteArray &name, int *error) const
{
    return statxAt(m_fd, name.constData(), error);
}

int FolderHandle::changeMode(const QByteArray &name, quint32 mode) const
{
    // The mask drops the file-type bits, so a whole mode word can be passed: 0100644 becomes 0644.
    return fchmodat(m_fd, name.constData(), mode_t(mode & 07777), AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int FolderHandle::setModified(const QByteArray &name, qint64 sec, qint32 nsec) const
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(sec);
    times[1].tv_nsec = nsec;
    return utimensat(m_fd, name.constData(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int FolderHandle::setImmutable(const QByteArray &name, bool on, const FileStat &expected) const
{
    // The flag ioctl on a device or FIFO reaches its driver, so only these two kinds are opened.
    if (!expected.isRegular() && !expected.isDirectory())
        return EOPNOTSUPP;
    // Should a FIFO or a terminal have taken the name meanwhile, O_NONBLOCK keeps the open from
    // waiting for a writer and O_NOCTTY keeps the terminal from becoming the controlling one. The
    // status check below then refuses it.
    const int fd = openat(m_fd, name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    int rc = 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        rc = errno;
    } else if (st.st_dev != expected.device || st.st_ino != expected.inode
        || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        // Replaced since it was read: not the entry the user chose.
        rc = ENOENT;
    } else {
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            rc = errno;
        } else {
            // When the flag already stands as wanted, the two words are equal and the write is
            // skipped, so the call succeeds even without the capability.
            const int wanted = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            if (wanted != flags && ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0)
                rc = errno;
        }
    }
    ::close(fd);
    return rc;
}

} // namespace vostrel::platform
