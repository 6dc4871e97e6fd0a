/*
 * Wraps the Linux calls for status, listing, moving, copying, deleting and walking, with paths as
 * bytes and errors as errno values. A move starts in renameNoReplace, which tries the atomic call
 * and falls back to renameByLinking, or across devices to moveAcrossDevices, which copies with
 * copyTree and then removes the source. Status reads of paths and of an open Directory's entries
 * meet in statAt. Removal and walking rest on removeTreeAt and walkFolder, to which walkTree adds
 * full paths. Where a clean-up call follows a failure, errno is saved first, since that call may
 * overwrite it.
 */
#include "platform/FileSystem.h"

#include "platform/OpenFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

namespace vostrel::platform {

namespace {

std::optional<FileStat> statAt(int dirFd, const char *path, int flags, int *error)
{
    return statusAt(At { dirFd, path }, !(flags & AT_SYMLINK_NOFOLLOW), error);
}

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

QByteArray joined(const QByteArray &folder, const char *name)
{
    QByteArray out = folder;
    // The root already ends in a slash: "/" and "a" give "/a", not "//a".
    if (!out.endsWith('/'))
        out += '/';
    out += name;
    return out;
}

void setTimes(int dirFd, const char *path, const struct stat &st, int flags)
{
    const struct timespec times[2] = { st.st_atim, st.st_mtim };
    utimensat(dirFd, path, times, flags);
}

int copyFileContents(int from, int to)
{
    for (;;) {
        // Null offsets make the call use and advance the descriptors' own positions, so the loop
        // below can carry on exactly where this one stopped.
        const ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0)
            return 0;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // These four mean that the kernel or the file systems cannot copy this way, not that the
        // data is bad; other errors end the copy.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        break;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // write() may take less than asked: of 65536 bytes it may accept 40000, and the next round
        // then writes the remaining 25536 from there.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += w;
        }
    }
}

int copyRegularFile(const QByteArray &from, const QByteArray &to, const struct stat &st, bool *created)
{
    const int in = open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    // O_EXCL refuses an existing entry, so *created is set only for a file made here and a
    // clean-up cannot delete someone else's. Mode 0600 keeps other users out until the contents
    // are complete.
    const int out = open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int e = errno;
        close(in);
        return e;
    }
    *created = true;
    int rc = copyFileContents(in, out);
    if (!rc) {
        // The owner comes before the mode because a change of owner can clear the set-user-ID and
        // set-group-ID bits. The times come last, as writing the contents would change them again.
        if (geteuid() == 0)
            (void)!fchown(out, st.st_uid, st.st_gid);
        fchmod(out, st.st_mode & 07777);
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        futimens(out, times);
    }
    close(in);
    // Some file systems report a failed write only on close, so its result counts unless an
    // earlier error is already held.
    if (close(out) != 0 && !rc)
        rc = errno;
    return rc;
}

// Copies an entry and everything in it to a destination that must not exist. *created tells
// whether the destination was made (so a failure can take it away again).
int copyTree(const QByteArray &from, const QByteArray &to, bool *created)
{
    *created = false;
    struct stat st;
    if (lstat(from.constData(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode)) {
        // The folder starts as 0700 so that entries can be made in it even when the source is
        // read-only, such as 0555. Its real mode and times are set after the children, whose
        // creation would change the modification time.
        if (mkdir(to.constData(), 0700) != 0)
            return errno;
        *created = true;
        QList<QByteArray> names;
        if (const int rc = readDirectoryNames(from, names))
            return rc;
        for (const QByteArray &name : names) {
            // The child's own flag is not passed on: *created is already true for this folder, and
            // the caller's clean-up removes the whole tree from the top.
            bool sub = false;
            if (const int rc = copyTree(joined(from, name.constData()), joined(to, name.constData()), &sub))
                return rc;
        }
        if (geteuid() == 0)
            (void)!chown(to.constData(), st.st_uid, st.st_gid);
        chmod(to.constData(), st.st_mode & 07777);
        setTimes(AT_FDCWD, to.constData(), st, 0);
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        // The size is only a first measure, as some file systems report 0 for a link; then 4097
        // bytes are reserved. readlink() adds no terminator, so the text is cut to the returned
        // length.
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 4096) + 1, Qt::Uninitialized);
        const ssize_t n = readlink(from.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return errno;
        target.truncate(n);
        if (symlink(target.constData(), to.constData()) != 0)
            return errno;
        *created = true;
        if (geteuid() == 0)
            (void)!lchown(to.constData(), st.st_uid, st.st_gid);
        // Without the flag the times would be set on whatever the link points to.
        setTimes(AT_FDCWD, to.constData(), st, AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    if (S_ISREG(st.st_mode)) {
        return copyRegularFile(from, to, st, created);
    }
    // Pipes, sockets and devices are made anew, never opened.
    if (mknod(to.constData(), st.st_mode, st.st_rdev) != 0)
        return errno;
    *created = true;
    setTimes(AT_FDCWD, to.constData(), st, 0);
    return 0;
}

int moveAcrossDevices(const QByteArray &from, const QByteArray &to)
{
    // A volume mounted inside the source can make the destination lie within it; copying the
    // tree into itself would never end.
    // Only the folders above are resolved: a link being moved is not followed.
    auto resolvedEntry = [](const QByteArray &path) {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = resolvedPath(slash <= 0 ? QByteArray("/") : path.left(slash));
        // The closing slash makes the prefix test compare whole names: "/a/b/" is a prefix of
        // "/a/b/c/" but not of "/a/bc/".
        return (folder.endsWith('/') ? folder : folder + '/') + path.mid(slash + 1) + '/';
    };
    if (resolvedEntry(to).startsWith(resolvedEntry(from)))
        return EINVAL;
    bool created = false;
    if (const int rc = copyTree(from, to, &created)) {
        // When nothing was created, the destination may belong to someone else (EEXIST, for
        // instance) and must not be removed.
        if (created)
            removeTree(to);
        return rc;
    }
    // The source goes only after a complete copy. If its removal fails, the error is returned and
    // the copy stays.
    return removeTree(from);
}

} // namespace

int renameByLinking(const QByteArray &from, const QByteArray &to)
{
    struct stat st;
    if (lstat(from.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        // link() refuses an existing destination atomically.
        if (link(from.constData(), to.constData()) == 0) {
            if (unlink(from.constData()) == 0)
                return 0;
            const int e = errno;
            // The source name could not be removed, so the new link is taken back and the file
            // keeps just its old name.
            unlink(to.constData());
            return e;
        }
        const int e = errno;
        if (e == EXDEV)
            return moveAcrossDevices(from, to);
        // The file system has no hard links, forbids this one, or the file has reached its link
        // limit; the checked rename below is tried instead. Other errors, EEXIST among them, are
        // final.
        if (e != EPERM && e != EOPNOTSUPP && e != EMLINK)
            return e;
    }
    // Folders cannot be linked; plain rename() would replace an empty folder, so look first.
    struct stat existing;
    if (lstat(to.constData(), &existing) == 0)
        return EEXIST;
    // Only ENOENT proves that the name is free; after another error the destination may exist and
    // a rename could replace it.
    if (errno != ENOENT)
        return errno;
    if (::rename(from.constData(), to.constData()) == 0)
        return 0;
    return errno == EXDEV ? moveAcrossDevices(from, to) : errno;
}

namespace {

// True when both names lead to one and the same entry that has no other name, as a change of
// letter case does on a case-insensitive volume; renaming it cannot destroy anything.
bool sameSoleEntry(const QByteArray &from, const QByteArray &to)
{
    struct stat a, b;
    if (lstat(from.constData(), &a) != 0 || lstat(to.constData(), &b) != 0)
        return false;
    // A file with a second hard link is left out, because rename() between two links to one file
    // does nothing and still reports success. A folder's link count may include its subfolders, so
    // it is not tested.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (S_ISDIR(a.st_mode) || a.st_nlink == 1);
}

} // namespace

bool FileStat::isDirectory() const
{
    return S_ISDIR(mode);
}

bool FileStat::isSymlink() const
{
    return S_ISLNK(mode);
}

bool FileStat::isRegular() const
{
    return S_ISREG(mode);
}

QString errorText(int error)
{
    char buffer[256];
    // The GNU form returns a pointer that may or may not be the buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

std::optional<FileStat> linkStatus(const QByteArray &path, int *error)
{
    return statAt(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, error);
}

std::optional<FileStat> status(const QByteArray &path, int *error)
{
    return statAt(AT_FDCWD, path.constData(), 0, error);
}

Directory::Directory(const QByteArray &path, bool followLink)
{
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        m_error = errno;
        return;
    }
    // From here on the stream owns the descriptor and closedir() closes it; only when fdopendir()
    // fails is it still ours to close.
    m_dir = fdopendir(fd);
    if (!m_dir) {
        m_error = errno;
        close(fd);
    }
}

Directory::~Directory()
{
    if (m_dir)
        closedir(static_cast<DIR *>(m_dir));
}

const char *Directory::next()
{
    if (!m_dir)
        return nullptr;
    for (;;) {
        // readdir() returns null both at the end and on failure and leaves errno alone at the end,
        // so errno must be cleared before each call to tell the two apart.
        errno = 0;
        const dirent *entry = readdir(static_cast<DIR *>(m_dir));
        if (!entry) {
            m_error = errno;
            return nullptr;
        }
        if (!isDotOrDotDot(entry->d_name))
            return entry->d_name;
    }
}

std::optional<FileStat> Directory::linkStatus(const char *name) const
{
    if (!m_dir)
        return std::nullopt;
    return statAt(dirfd(static_cast<DIR *>(m_dir)), name, AT_SYMLINK_NOFOLLOW, nullptr);
}

int Directory::descriptor() const
{
    return m_dir ? dirfd(static_cast<DIR *>(m_dir)) : -1;
}

std::optional<FileStat> Directory::status(const char *name) const
{
    if (!m_dir)
        return std::nullopt;
    return statAt(dirfd(static_cast<DIR *>(m_dir)), name, 0, nullptr);
}

int readDirectoryNames(const QByteArray &path, QList<QByteArray> &names)
{
    Directory dir(path);
    // Names read before an error stay in the list, so it can be partly filled when the result is
    // not 0.
    while (const char *name = dir.next())
        names.append(QByteArray(name));
    return dir.error();
}

QByteArray resolvedPath(const QByteArray &path)
{
    // With a null buffer realpath() allocates the result, which has to be freed after the copy.
    char *resolved = realpath(path.constData(), nullptr);
    if (!resolved)
        return path;
    QByteArray out(resolved);
    free(resolved);
    return out;
}

int makePath(const QByteArray &path)
{
    if (path.isEmpty())
        return ENOENT;
    // Each prefix that ends a component is created in turn. For "a//b/" these are "a" at i = 1 and
    // "a//b" at i = 4; i = 2 and i = 5 follow a slash and are skipped. Starting at 1 leaves out
    // the root of an absolute path.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        if (path[i - 1] == '/')
            continue;
        const QByteArray prefix = path.left(i);
        if (mkdir(prefix.constData(), 0777) == 0)
            continue;
        const int e = errno;
        struct stat st;
        // mkdir() is tried before looking, so a folder made by another process in between is fine.
        // stat() follows links, so a link to a folder is accepted too.
        if (e == EEXIST && stat(prefix.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        // A file in the way of a parent is reported as such; at the end it simply exists.
        return e == EEXIST && i < path.size() ? ENOTDIR : e;
    }
    return 0;
}

int changeMode(const QByteArray &path, int mode)
{
    // The mask drops the kind bits, so a whole FileStat mode can be passed in.
    return ::chmod(path.constData(), mode_t(mode) & 07777) == 0 ? 0 : errno;
}

int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int e = errno;
    // The kernel or the file system lacks the no-replace flag. EINVAL also means moving a folder
    // into itself, which the plain rename in renameByLinking refuses again.
    if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP)
        return renameByLinking(from, to);
    if (e == EXDEV)
        return moveAcrossDevices(from, to);
    // On a case-insensitive volume "Notes" to "notes" meets itself as an existing destination; a
    // plain rename is then harmless.
    if (e == EEXIST && sameSoleEntry(from, to))
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    return e;
}

int removeTree(const QByteArray &path)
{
    return removeTreeAt(At { AT_FDCWD, path.constData() });
}

bool isNetworkFileSystemType(const QByteArray &type)
{
    static const char *const remote[] = { "nfs", "nfs4", "cifs", "smb3", "smbfs", "smb2", "ncpfs", "9p", "ceph", "afs",
        "coda", "glusterfs", "davfs", "lustre", "orangefs" };
    static const char *const remoteFuse[] = { "sshfs", "rclone", "s3fs", "glusterfs", "curlftpfs", "davfs2", "davfs",
        "smbnetfs", "gvfsd-fuse", "ceph-fuse", "gcsfuse", "goofys", "afpfs", "afpfs-ng", "httpdirfs" };
    for (const char *t : remote) {
        if (type == t)
            return true;
    }
    if (type.startsWith("fuse.") || type.startsWith("fuseblk.")) {
        // "fuse.sshfs" is looked up as "sshfs"; a plain "fuse" names no program and counts as
        // local.
        const QByteArray sub = type.mid(type.indexOf('.') + 1);
        for (const char *t : remoteFuse) {
            if (sub == t)
                return true;
        }
    }
    return false;
}

// The mount table's file-system type of the mount that holds a device, "" when not found.
static QByteArray mountTypeOf(quint64 device)
{
    FILE *f = fopen("/proc/self/mountinfo", "re");
    if (!f)
        return {};
    const QByteArray wanted = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    QByteArray type;
    char *line = nullptr;
    size_t capacity = 0;
    // A line such as "40 25 0:52 / /mnt rw - fuse.sshfs host rw" has the device in field 2. The
    // number of optional fields before the lone "-" varies, so the type is found from the dash.
    // With several matching lines the last one counts.
    while (getline(&line, &capacity, f) > 0) {
        const QList<QByteArray> fields = QByteArray(line).trimmed().split(' ');
        if (fields.size() < 3 || fields[2] != wanted)
            continue;
        const qsizetype dash = fields.indexOf("-");
        if (dash > 0 && dash + 1 < fields.size())
            type = fields[dash + 1];
    }
    free(line);
    fclose(f);
    return type;
}

bool isLocalVolume(const QByteArray &path)
{
    struct statfs fs;
    if (statfs(path.constData(), &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case V9FS_MAGIC:
    case NCP_SUPER_MAGIC:
        return false;
    case FUSE_SUPER_MAGIC: {
        // FUSE serves local disks (ntfs-3g) as well as remote hosts (sshfs): ask the mount table.
        struct stat st;
        if (stat(path.constData(), &st) != 0)
            return true;
        // When the mount table gives no type, the empty text matches no remote name and the volume
        // counts as local.
        return !isNetworkFileSystemType(mountTypeOf(st.st_dev));
    }
    default:
        return true;
    }
}

bool sameDevice(const QByteArray &a, const QByteArray &b)
{
    struct stat sa, sb;
    if (stat(a.constData(), &sa) != 0 || stat(b.constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev;
}

bool walkTree(const QByteArray &root, const std::function<WalkStep(const WalkEntry &)> &visit,
    const std::function<void(const QByteArray &path, int error)> &unreadable)
{
    // The folder of each depth on the way down, by path: the entries' own paths are made from it.
    std::vector<QByteArray> folders { root };
    return walkFolder(
        OpenFolder::open(root, true),
        [&](const TreeEntry &entry) {
            // folders[d - 1] is the folder of the entries at depth d. After "/r/a" was pushed at
            // depth 1, an entry "b" at depth 2 becomes "/r/a/b"; the next entry at depth 1 cuts
            // the list back to "/r".
            folders.resize(size_t(entry.depth));
            QByteArray path = joined(folders.back(), entry.name.constData());
            const WalkStep step = visit(WalkEntry { path, entry.depth, entry.stat });
            // The path is moved only after the visit, because WalkEntry holds a reference to it;
            // the visitor must copy it to keep it.
            if (step == WalkStep::proceed && entry.stat && entry.stat->isDirectory())
                folders.push_back(std::move(path));
            return step;
        },
        [&](int depth, const QByteArray &name, int error) {
            if (unreadable)
                unreadable(depth == 0 ? root : joined(folders[size_t(depth) - 1], name.constData()), error);
        });
}

} // namespace vostrel::platform
