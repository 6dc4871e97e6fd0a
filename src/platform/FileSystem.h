#pragma once

// The file-system calls the local file system needs, as small named functions. Paths and
// names are bytes (see Paths.h). Functions that can fail return 0 or the system's error
// number; errorText() gives the system's own description of it ("Permission denied").

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace vostrel::platform {

// What a status read reports about one entry.
struct FileStat
{
    quint32 mode = 0; // kind and permission bits
    qint64 size = 0;
    qint64 mtimeSec = 0;
    qint32 mtimeNsec = 0;
    qint64 linkCount = 0;
    quint64 device = 0;
    quint64 inode = 0;

    bool isDirectory() const;
    bool isSymlink() const;
    bool isRegular() const;
};

// The system's own description of an error number, in the user's language.
QString errorText(int error);

// Status of the entry itself (a link is not followed), or nothing; *error gets the reason.
std::optional<FileStat> linkStatus(const QByteArray &path, int *error = nullptr);
// Status with links followed, or nothing (also for a broken link).
std::optional<FileStat> status(const QByteArray &path, int *error = nullptr);

// An open folder whose entry names are read as bytes, with status reads relative to it so
// that a listing costs no path lookup per entry.
class Directory
{
public:
    // followLink false: a link in the last component is not opened (ELOOP).
    explicit Directory(const QByteArray &path, bool followLink = true);
    ~Directory();
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;

    bool isOpen() const { return m_dir != nullptr; }
    // 0, or the error of opening or of the last read.
    int error() const { return m_error; }

    // The next name in directory-read order, "." and ".." skipped; it stays valid until the
    // next call (no copy per entry). Nothing at the end and on a read error (then error() is set).
    const char *next();

    std::optional<FileStat> linkStatus(const char *name) const;
    std::optional<FileStat> status(const char *name) const;
    // The folder's own descriptor, for opening entries relative to it; -1 when it is not open.
    int descriptor() const;

private:
    void *m_dir = nullptr;
    int m_error = 0;
};

// Every entry name of a folder in directory-read order; 0 or the error.
int readDirectoryNames(const QByteArray &path, QList<QByteArray> &names);

// The path with every symbolic link resolved, or the path itself when that fails.
QByteArray resolvedPath(const QByteArray &path);

// Creates the folder and each missing parent (an existing folder is fine).
int makePath(const QByteArray &path);

// Sets the permission bits of the entry (a link's target).
int changeMode(const QByteArray &path, int mode);

// Moves one entry and never replaces an existing destination: an atomic no-replace rename,
// on file systems without it a hard link and unlink, and across volumes a copy of the whole
// tree followed by its removal. A failed copy removes what it made and leaves the source.
int renameNoReplace(const QByteArray &from, const QByteArray &to);

// The same move for file systems that lack the atomic no-replace rename: a file is hard-linked
// to the destination (which refuses an existing one) and then unlinked; a folder is renamed
// after checking that the destination is free.
int renameByLinking(const QByteArray &from, const QByteArray &to);

// Deletes the entry and, for a folder, everything in it. A symbolic link is removed itself
// and never followed, so nothing outside the tree is touched. Stops at the first failure.
int removeTree(const QByteArray &path);

// False for network file systems (NFS, SMB/CIFS, sshfs and other remote FUSE mounts); true
// for local ones and when the volume cannot be asked.
bool isLocalVolume(const QByteArray &path);
// Whether a mount's file-system type (as in /proc/self/mountinfo, "fuse.sshfs") is remote.
bool isNetworkFileSystemType(const QByteArray &type);

// Both paths exist (links followed) and lie on the same device.
bool sameDevice(const QByteArray &a, const QByteArray &b);

// One entry met by walkTree.
struct WalkEntry
{
    const QByteArray &path;
    int depth; // 1 for the entries directly inside the root
    std::optional<FileStat> stat; // link status; nothing when it could not be read
};

enum class WalkStep { proceed, skipChildren, stop };

// Walks the tree below a folder depth first, each folder's entries in directory-read order,
// without following links; a folder is visited before its contents. A folder that cannot be
// read (wholly or from some entry on) is passed and told to `unreadable` by its path, with
// the reason. False when the root cannot be opened. It goes from one open folder to the next
// (walkFolder in OpenFolder.h), so depth has no limit; the paths are for the caller.
bool walkTree(const QByteArray &root, const std::function<WalkStep(const WalkEntry &)> &visit,
    const std::function<void(const QByteArray &path, int error)> &unreadable = {});

} // namespace vostrel::platform
