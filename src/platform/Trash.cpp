#include "platform/Trash.h"

#include "platform/FileSystem.h"

#include <QDateTime>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

namespace {

// A free name is looked for this often; a trash holding that many entries of one name is
// left alone rather than searched for ever.
constexpr int kNameTries = 10000;

class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    { }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    { }
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The mount an entry lies on. Bind mounts of one device are told apart (a rename between
// them fails as between devices); a kernel without mount ids gives the device.
bool mountOf(int at, const char *path, int flags, quint64 &mount)
{
    struct statx sx = {};
    if (::statx(at, path, flags, STATX_MNT_ID, &sx) != 0)
        return false;
    mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id
                                         : ((quint64(sx.stx_dev_major) << 32) | sx.stx_dev_minor | (quint64(1) << 63));
    return true;
}

bool mountOfPath(const QByteArray &path, quint64 &mount)
{
    return mountOf(AT_FDCWD, path.constData(), 0, mount);
}

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// A folder of the trash, made for its owner only when missing, opened without following a
// link, and ours: a folder someone else made there would see what we put in it.
Fd ownFolder(int at, const char *name, int &error)
{
    if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) {
        error = errno;
        return Fd();
    }
    Fd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) {
        error = errno == ELOOP ? ENOTDIR : errno;
        return Fd();
    }
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
        error = EACCES;
        return Fd();
    }
    return fd;
}

struct TrashFolders
{
    Fd files;
    Fd info;
    QByteArray path;
};

// The files and info folders of the trash at `at`/`name`.
bool openTrash(int at, const QByteArray &name, const QByteArray &path, TrashFolders &out, int &error)
{
    const Fd trash = ownFolder(at, name.constData(), error);
    if (!trash.isOpen())
        return false;
    Fd files = ownFolder(trash.get(), "files", error);
    if (!files.isOpen())
        return false;
    Fd info = ownFolder(trash.get(), "info", error);
    if (!info.isOpen())
        return false;
    out.files = std::move(files);
    out.info = std::move(info);
    out.path = path;
    return true;
}

// The trash at the top of a mount: $top/.Trash/<uid> when $top/.Trash is a real folder with
// the sticky bit (the administrator's), else $top/.Trash-<uid>.
bool openTopTrash(const QByteArray &top, TrashFolders &out, int &error)
{
    const Fd topFd(::open(top.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!topFd.isOpen()) {
        error = errno;
        return false;
    }
    const QByteArray uid = QByteArray::number(::geteuid());
    const QByteArray base = top == "/" ? QByteArray() : top;
    struct stat shared = {};
    if (::fstatat(topFd.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode)
        && (shared.st_mode & S_ISVTX)) {
        const Fd sharedFd(::openat(topFd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        int ignored = 0;
        if (sharedFd.isOpen() && openTrash(sharedFd.get(), uid, base + "/.Trash/" + uid, out, ignored))
            return true;
    }
    return openTrash(topFd.get(), ".Trash-" + uid, base + "/.Trash-" + uid, out, error);
}

// The folder at the top of the mount that holds `folder` (a resolved path).
QByteArray mountTop(QByteArray folder, quint64 mount)
{
    while (folder != "/") {
        const QByteArray up = parentOf(folder);
        quint64 upMount = 0;
        if (!mountOfPath(up, upMount) || upMount != mount)
            break;
        folder = up;
    }
    return folder;
}

// "name (2).txt" for the second entry of the name "name.txt", as copies are named.
QByteArray numberedName(const QByteArray &name, int n)
{
    if (n < 2)
        return name;
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray suffix = " (" + QByteArray::number(n) + ')';
    if (dot > 0 && dot < name.size() - 1)
        return name.left(dot) + suffix + name.mid(dot);
    return name + suffix;
}

int writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

} // namespace

QByteArray homeTrash()
{
    QByteArray data = qgetenv("XDG_DATA_HOME");
    if (!data.startsWith('/'))
        data = qgetenv("HOME") + "/.local/share";
    while (data.size() > 1 && data.endsWith('/'))
        data.chop(1);
    return data + "/Trash";
}

int moveToTrash(const QByteArray &path, const std::function<bool()> &cancelled, QByteArray *trashedAs,
    QByteArray *failedTrash)
{
    const auto isCancelled = [&] { return cancelled && cancelled(); };
    QByteArray clean = path;
    while (clean.size() > 1 && clean.endsWith('/'))
        clean.chop(1);
    const qsizetype slash = clean.lastIndexOf('/');
    const QByteArray name = slash < 0 ? clean : clean.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return EINVAL;
    const QByteArray parent = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : clean.left(slash);
    // The folder that holds the entry stays the same one through every step.
    const Fd parentFd(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.isOpen())
        return errno;
    struct stat entry = {};
    if (::fstatat(parentFd.get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    quint64 mount = 0;
    if (!mountOf(parentFd.get(), "", AT_EMPTY_PATH, mount))
        return errno;
    const QByteArray folder = resolvedPath(parent);
    if (!folder.startsWith('/'))
        return ENOENT;

    // The home trash takes what lies on its own mount; it is made when missing.
    const QByteArray home = homeTrash();
    QByteArray homeExisting = parentOf(home);
    while (homeExisting != "/" && !status(homeExisting))
        homeExisting = parentOf(homeExisting);
    quint64 homeMount = 0;
    TrashFolders trash;
    int error = 0;
    QByteArray original; // the entry's place as the info file gives it
    const auto trashFails = [&](const QByteArray &where, int rc) {
        if (failedTrash)
            *failedTrash = where;
        return rc;
    };
    if (mountOfPath(homeExisting, homeMount) && homeMount == mount) {
        if (const int rc = makePath(parentOf(home)))
            return trashFails(home, rc);
        const Fd dataFd(::open(parentOf(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dataFd.isOpen())
            return trashFails(home, errno);
        if (!openTrash(dataFd.get(), "Trash", home, trash, error))
            return trashFails(home, error);
        original = (folder == "/" ? QByteArray() : folder) + '/' + name;
    } else {
        const QByteArray top = mountTop(folder, mount);
        if (!openTopTrash(top, trash, error))
            return trashFails((top == "/" ? QByteArray() : top) + "/.Trash-" + QByteArray::number(::geteuid()), error);
        // Relative to the top of the mount, so that the trash still leads back when the
        // volume is mounted elsewhere.
        const QByteArray inside = top == "/" ? folder.mid(1) : folder.mid(top.size() + 1);
        original = inside.isEmpty() ? name : inside + '/' + name;
    }

    const QByteArray infoText = "[Trash Info]\nPath=" + original.toPercentEncoding("/") + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + '\n';
    for (int n = 1; n <= kNameTries; ++n) {
        if (isCancelled())
            return ECANCELED;
        const QByteArray candidate = numberedName(name, n);
        struct stat taken = {};
        if (::fstatat(trash.files.get(), candidate.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        // The info file claims the name: made only when no other has it.
        const QByteArray infoName = candidate + ".trashinfo";
        const Fd info(::openat(trash.info.get(), infoName.constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!info.isOpen()) {
            const int rc = errno;
            if (rc == EEXIST)
                continue;
            // A name too long for the info file is the entry's, not the trash's.
            return rc == ENAMETOOLONG ? rc : trashFails(trash.path, rc);
        }
        int rc = writeAll(info.get(), infoText);
        if (rc == 0 && ::fsync(info.get()) != 0)
            rc = errno;
        if (rc != 0) {
            ::unlinkat(trash.info.get(), infoName.constData(), 0);
            return trashFails(trash.path, rc);
        }
        if (::renameat2(parentFd.get(), name.constData(), trash.files.get(), candidate.constData(), RENAME_NOREPLACE)
            == 0) {
            if (trashedAs)
                *trashedAs = trash.path + "/files/" + candidate;
            return 0;
        }
        rc = errno;
        ::unlinkat(trash.info.get(), infoName.constData(), 0);
        if (rc != EEXIST)
            return rc;
    }
    return EEXIST;
}

} // namespace vostrel::platform
