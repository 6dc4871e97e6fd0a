#include "platform/OpenFolder.h"

#include "platform/FolderChain.h"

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

using Listing = QList<std::pair<QByteArray, unsigned char>>;

int listNames(int dirFd, Listing &out)
{
    return forEachEntry(dirFd, [&](const char *name, unsigned char kind) { out.append({ QByteArray(name), kind }); });
}

// Removes an entry that is not a folder, as the listing named its kind: a file the listing
// named as one is unlinked without a status call first. Should it have become a folder since,
// the unlink fails and the status decides as for an entry of unknown kind. 0 when it is gone,
// -1 when it is a folder (*folder then holds it, open; a folder swapped for a link meanwhile is
// unlinked, never entered), else the error.
std::function<void(RemoveStep, int, const char *)> &removeHook()
{
    static std::function<void(RemoveStep, int, const char *)> hook;
    return hook;
}

void beforeStep(RemoveStep step, int dirFd, const char *name)
{
    if (removeHook())
        removeHook()(step, dirFd, name);
}

int removeUnlessFolder(int dirFd, const char *name, unsigned char kind, std::shared_ptr<OpenFolder> *folder,
    bool *changed = nullptr)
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
    if (!S_ISDIR(st.st_mode)) {
        beforeStep(RemoveStep::unlinkAfterStatus, dirFd, name);
        if (unlinkat(dirFd, name, 0) == 0)
            return 0;
        // A folder now, where the status just said otherwise: someone else works in the tree.
        if (changed && errno == EISDIR)
            *changed = true;
        return errno;
    }
    int e = 0;
    *folder = OpenFolder::open(At { dirFd, name }, false, &e);
    if (!*folder) {
        if (e == ENOTDIR || e == ELOOP)
            return unlinkat(dirFd, name, 0) == 0 ? 0 : errno;
        return e;
    }
    return -1;
}

// Empties an open folder and every folder in it, deepest first, going down and up through a
// chain that keeps a few folders open; stops at the first failure (an entry gone meanwhile
// is no failure), and tells where it came in *failure.
int removeContents(const std::shared_ptr<OpenFolder> &top, RemoveFailure *failure)
{
    struct Level
    {
        Listing names;
        qsizetype next = 0;
    };
    FolderChain chain;
    chain.push(top, {});
    std::vector<Level> levels(1);
    // The path of an entry of the last folder, below the top.
    const auto below = [&](const QByteArray &name) {
        QByteArray path;
        for (qsizetype k = 1; k < chain.size(); ++k)
            path += '/' + chain.name(k);
        return name.isEmpty() ? path : path + '/' + name;
    };
    const auto failed = [&](int rc, const QByteArray &name, bool changed = false) {
        if (failure)
            *failure = { below(name), changed };
        return rc;
    };
    if (const int rc = listNames(top->fd(), levels.back().names))
        return failed(rc, {});
    while (!levels.empty()) {
        Level &level = levels.back();
        const int dirFd = chain.last()->fd();
        if (level.next == level.names.size()) {
            levels.pop_back();
            if (levels.empty())
                break;
            const QByteArray done = chain.name(chain.size() - 1);
            if (const int rc = chain.pop())
                return failed(rc, done);
            beforeStep(RemoveStep::removeEmptied, chain.last()->fd(), done.constData());
            if (unlinkat(chain.last()->fd(), done.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                const int e = errno;
                return failed(e, done, e == ENOTEMPTY || e == EEXIST || e == ENOTDIR);
            }
            continue;
        }
        const auto &[name, kind] = level.names[level.next++];
        std::shared_ptr<OpenFolder> folder;
        bool changed = false;
        const int rc = removeUnlessFolder(dirFd, name.constData(), kind, &folder, &changed);
        if (rc == 0 || rc == ENOENT)
            continue;
        if (rc > 0)
            return failed(rc, name, changed);
        Level inner;
        if (const int listed = listNames(folder->fd(), inner.names))
            return failed(listed, name);
        chain.push(std::move(folder), name);
        levels.push_back(std::move(inner));
    }
    return 0;
}

int removeOne(int dirFd, const char *name, RemoveFailure *failure)
{
    std::shared_ptr<OpenFolder> folder;
    bool changed = false;
    const int rc = removeUnlessFolder(dirFd, name, DT_UNKNOWN, &folder, &changed);
    if (rc >= 0) {
        if (rc && failure)
            *failure = { {}, changed };
        return rc;
    }
    if (const int emptied = removeContents(folder, failure))
        return emptied;
    folder.reset();
    beforeStep(RemoveStep::removeEmptied, dirFd, name);
    if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0)
        return 0;
    const int e = errno;
    if (failure)
        *failure = { {}, e == ENOTEMPTY || e == EEXIST || e == ENOTDIR };
    return e;
}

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

std::shared_ptr<OpenFolder> openOrMakeBelow(
    const std::shared_ptr<OpenFolder> &top, const QList<QByteArray> &names, int *error)
{
    std::shared_ptr<OpenFolder> at = top;
    for (const QByteArray &name : names) {
        if (!at)
            break;
        if (name.isEmpty() || name == ".")
            continue;
        if (name == ".." || name.contains('/')) {
            if (error)
                *error = EINVAL;
            return nullptr;
        }
        int e = 0;
        auto next = OpenFolder::openTarget(at->at(name), false, &e);
        if (!next && e == ENOENT && ::mkdirat(at->fd(), name.constData(), 0777) == 0)
            next = OpenFolder::openTarget(at->at(name), false, &e);
        // O_NOFOLLOW with O_DIRECTORY reports a link as not a folder: say what is in the way.
        if (!next && e == ENOTDIR) {
            struct stat st;
            if (fstatat(at->fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                e = ELOOP;
        }
        if (!next && error)
            *error = e;
        at = std::move(next);
    }
    return at;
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

bool walkFolder(const std::shared_ptr<OpenFolder> &root, const std::function<WalkStep(const TreeEntry &)> &visit,
    const UnreadableFolder &unreadable)
{
    if (!root)
        return false;
    const auto tell = [&](int depth, const QByteArray &name, int error) {
        if (unreadable)
            unreadable(depth, name, error);
    };
    struct Level
    {
        FolderEntries entries;
        qsizetype next = 0;
    };
    // Level i of the chain is the folder whose entries levels[i] holds, at depth i + 1.
    FolderChain chain;
    chain.push(root, {});
    std::vector<Level> levels(1);
    if (const int rc = root->entries(levels.back().entries))
        tell(0, {}, rc);
    while (!levels.empty()) {
        Level &level = levels.back();
        const int depth = int(levels.size());
        if (level.next == level.entries.size()) {
            levels.pop_back();
            if (levels.empty())
                continue;
            if (const int rc = chain.pop()) {
                // The folder above could not be had again: the rest of its entries are out of reach.
                tell(int(chain.size()) - 1, chain.name(chain.size() - 1), rc);
                levels.back().next = levels.back().entries.size();
            }
            continue;
        }
        const std::shared_ptr<OpenFolder> &here = chain.last();
        const auto &[name, st] = level.entries[level.next++];
        const WalkStep step = visit(TreeEntry { *here, name, depth, st, here });
        if (step == WalkStep::stop)
            return true;
        if (step != WalkStep::proceed || !st || !st->isDirectory())
            continue;
        int error = 0;
        auto child = OpenFolder::open(here->at(name), false, &error);
        if (!child) {
            // A folder swapped for a link or gone since the listing is not entered.
            if (error != ELOOP && error != ENOTDIR && error != ENOENT)
                tell(depth, name, error);
            continue;
        }
        Level below;
        if (const int rc = child->entries(below.entries))
            tell(depth, name, rc);
        chain.push(std::move(child), name);
        levels.push_back(std::move(below));
    }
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
    int error = 0;
    const bool opened = walkFolder(
        OpenFolder::open(at, false, &error),
        [&](const TreeEntry &entry) {
            if (entry.stat && entry.stat->isRegular()) {
                total.bytes += entry.stat->size;
                ++total.files;
            }
            return WalkStep::proceed;
        },
        [&](int, const QByteArray &, int e) {
            if (!total.error)
                total.error = e;
        });
    if (!opened)
        total.error = error ? error : ENOENT;
    return total;
}

int removeTreeAt(At at, RemoveFailure *failure)
{
    return removeOne(at.folder, at.name, failure);
}

void setRemoveHook(std::function<void(RemoveStep step, int folder, const char *name)> hook)
{
    removeHook() = std::move(hook);
}

} // namespace vostrel::platform
