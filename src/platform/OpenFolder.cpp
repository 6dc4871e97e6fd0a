#include "platform/OpenFolder.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

FileStat fromStat(const struct stat &st)
{
    FileStat out;
    out.mode = st.st_mode;
    out.size = st.st_size;
    out.mtimeSec = st.st_mtim.tv_sec;
    out.mtimeNsec = qint32(st.st_mtim.tv_nsec);
    out.linkCount = qint64(st.st_nlink);
    out.device = st.st_dev;
    out.inode = st.st_ino;
    return out;
}

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Calls `each` with every name of the open folder but "." and ".." and the kind the listing
// gives for it (DT_UNKNOWN where the file system does not say), from the top; 0 or the error of
// the listing.
int forEachEntry(int dirFd, const std::function<void(const char *, unsigned char)> &each)
{
    const int fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        const int e = errno;
        close(fd);
        return e;
    }
    // The duplicate shares the offset of the descriptor: a second listing starts at the top.
    rewinddir(dir);
    int rc = 0;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir);
        if (!entry) {
            rc = errno;
            break;
        }
        if (!isDotOrDotDot(entry->d_name))
            each(entry->d_name, entry->d_type);
    }
    closedir(dir);
    return rc;
}

int forEachName(int dirFd, const std::function<void(const char *)> &each)
{
    return forEachEntry(dirFd, [&](const char *name, unsigned char) { each(name); });
}

int removeContentsAt(int dirFd);

// `kind` is what the listing said the entry is: a file the listing named as one is unlinked
// without a status call first. Should it have become a folder since, the unlink fails and the
// status decides as for an entry of unknown kind.
int removeOne(int dirFd, const char *name, unsigned char kind = DT_UNKNOWN)
{
    if (kind != DT_UNKNOWN && kind != DT_DIR) {
        if (unlinkat(dirFd, name, 0) == 0)
            return 0;
        if (errno != EISDIR && errno != EPERM)
            return errno;
    }
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dirFd, name, 0) == 0 ? 0 : errno;
    // O_NOFOLLOW: a folder swapped for a link meanwhile is unlinked, not entered.
    const int child = openat(dirFd, name, kFolderFlags | O_NOFOLLOW);
    if (child < 0) {
        if (errno == ENOTDIR || errno == ELOOP)
            return unlinkat(dirFd, name, 0) == 0 ? 0 : errno;
        return errno;
    }
    const int rc = removeContentsAt(child);
    close(child);
    if (rc)
        return rc;
    return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int removeContentsAt(int dirFd)
{
    QList<std::pair<QByteArray, unsigned char>> entries;
    const int rc = forEachEntry(
        dirFd, [&](const char *name, unsigned char kind) { entries.append({ QByteArray(name), kind }); });
    if (rc)
        return rc;
    for (const auto &[name, kind] : std::as_const(entries)) {
        const int rc = removeOne(dirFd, name.constData(), kind);
        if (rc && rc != ENOENT)
            return rc;
    }
    return 0;
}

struct FolderWalker
{
    const std::function<WalkStep(const TreeEntry &)> &visit;
    bool stopped = false;

    void walk(const std::shared_ptr<OpenFolder> &folder, int depth)
    {
        FolderEntries entries;
        folder->entries(entries);
        for (const auto &[name, st] : std::as_const(entries)) {
            const WalkStep step = visit(TreeEntry { *folder, name, depth, st });
            if (step == WalkStep::stop) {
                stopped = true;
                return;
            }
            if (step != WalkStep::proceed || !st || !st->isDirectory())
                continue;
            // A folder swapped for a link since the listing is not entered.
            if (const auto child = OpenFolder::open(folder->at(name), false)) {
                walk(child, depth + 1);
                if (stopped)
                    return;
            }
        }
    }
};

} // namespace

OpenFolder::~OpenFolder()
{
    ::close(m_fd);
}

std::shared_ptr<OpenFolder> OpenFolder::open(const QByteArray &path, bool followLink, int *error)
{
    return open(At { AT_FDCWD, path.constData() }, followLink, error);
}

std::shared_ptr<OpenFolder> OpenFolder::open(At at, bool followLink, int *error)
{
    const int fd = ::openat(at.folder, at.name, kFolderFlags | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    return std::shared_ptr<OpenFolder>(new OpenFolder(fd));
}

std::shared_ptr<OpenFolder> OpenFolder::openHolder(const QByteArray &path, QByteArray *name, int *error)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (!path.startsWith('/') || slash == path.size() - 1) {
        if (error)
            *error = EINVAL;
        return nullptr;
    }
    *name = path.mid(slash + 1);
    const QByteArray folders = slash == 0 ? QByteArray("/") : path.left(slash);
    std::shared_ptr<OpenFolder> folder;
    for (qsizetype from = 0; from < folders.size();) {
        qsizetype to = folders.size();
        if (to - from >= PATH_MAX) {
            to = folders.lastIndexOf('/', from + PATH_MAX - 1);
            if (to <= from) {
                if (error)
                    *error = ENAMETOOLONG;
                return nullptr;
            }
        }
        const QByteArray stretch = folders.mid(from, to - from);
        folder = open(At { folder ? folder->fd() : AT_FDCWD, stretch.constData() }, true, error);
        if (!folder)
            return nullptr;
        from = to + 1;
    }
    return folder;
}

std::shared_ptr<OpenFolder> OpenFolder::openTarget(At at, bool followLink, int *error)
{
    int e = 0;
    if (auto folder = open(at, followLink, &e))
        return folder;
    if (e == EACCES) {
        const int fd = ::openat(at.folder, at.name, O_PATH | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
        if (fd >= 0)
            return std::shared_ptr<OpenFolder>(new OpenFolder(fd));
        e = errno;
    }
    if (error)
        *error = e;
    return nullptr;
}

int OpenFolder::setModeAndTime(quint32 mode, qint64 sec, qint32 nsec) const
{
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(sec), long(nsec) } };
    int rc = 0;
    if (fchmod(m_fd, mode & 07777) != 0)
        rc = errno;
    if (futimens(m_fd, times) != 0 && !rc)
        rc = errno;
    if (rc != EBADF)
        return rc;
    // A folder opened only as a place (O_PATH) takes the calls through its name in /proc.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    rc = 0;
    if (::chmod(self.constData(), mode & 07777) != 0)
        rc = errno;
    if (utimensat(AT_FDCWD, self.constData(), times, 0) != 0 && !rc)
        rc = errno;
    return rc;
}

std::optional<FileStat> OpenFolder::status() const
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return std::nullopt;
    return fromStat(st);
}

std::optional<FileStat> OpenFolder::entryStatus(const QByteArray &name, bool follow, int *error) const
{
    return statusAt(at(name), follow, error);
}

int OpenFolder::entries(FolderEntries &out) const
{
    const int rc = forEachName(m_fd, [&](const char *name) {
        struct stat st;
        const bool ok = fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        out.append({ QByteArray(name), ok ? std::optional(fromStat(st)) : std::nullopt });
    });
    return rc;
}

std::optional<FileStat> statusAt(At at, bool follow, int *error)
{
    struct stat st;
    if (::fstatat(at.folder, at.name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    return fromStat(st);
}

bool walkFolder(const std::shared_ptr<OpenFolder> &root, const std::function<WalkStep(const TreeEntry &)> &visit)
{
    if (!root)
        return false;
    FolderWalker walker { visit };
    walker.walk(root, 1);
    return true;
}

TreeSize treeSize(At at)
{
    const std::optional<FileStat> own = statusAt(at, false);
    if (!own)
        return {};
    if (!own->isDirectory())
        return { own->size, own->isRegular() ? 1 : 0 };
    TreeSize total;
    walkFolder(OpenFolder::open(at, false), [&](const TreeEntry &entry) {
        if (entry.stat && entry.stat->isRegular()) {
            total.bytes += entry.stat->size;
            ++total.files;
        }
        return WalkStep::proceed;
    });
    return total;
}

int removeTreeAt(At at)
{
    return removeOne(at.folder, at.name);
}

} // namespace vostrel::platform
