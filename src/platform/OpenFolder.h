#pragma once

// Work on a tree relative to open folders. Each entry is named by the folder that holds it and
// its own name, so a tree of any depth is reached (a path handed to the system stops at 4,096
// bytes), every step is one component that never follows a link unless asked, and a folder
// swapped for a link while a walk is inside it cannot lead the walk elsewhere.

#include "platform/FileSystem.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vostrel::platform {

// An entry by the open folder that holds it and its name. The folder AT_FDCWD (-100) with a
// path reaches an entry the usual way.
struct At
{
    int folder;
    const char *name;
};

// The names of a folder's entries with their own status (a link is not followed; nothing where
// it could not be read), in directory-read order.
using FolderEntries = QList<std::pair<QByteArray, std::optional<FileStat>>>;

// An open folder, shared by everything that works inside it and closed with its last user.
class OpenFolder
{
public:
    ~OpenFolder();
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;

    // A folder by path or by its place in another; a link as the last component is opened
    // only with followLink. Nothing, and the reason in *error, when it cannot be opened.
    static std::shared_ptr<OpenFolder> open(const QByteArray &path, bool followLink, int *error = nullptr);
    static std::shared_ptr<OpenFolder> open(At at, bool followLink, int *error = nullptr);
    // The folder that holds the entry at an absolute path of any length, and the entry's name
    // in *name. The folders on the way are opened a stretch at a time, each stretch shorter
    // than the system's limit, with links followed as the whole path's would be.
    static std::shared_ptr<OpenFolder> openHolder(const QByteArray &path, QByteArray *name, int *error = nullptr);

    // A folder to make entries in: one that may be written and searched but not read opens
    // too (then it cannot be listed).
    static std::shared_ptr<OpenFolder> openTarget(At at, bool followLink, int *error = nullptr);

    int fd() const { return m_fd; }
    // Sets the folder's own permission bits and modification time; 0 or the first error.
    int setModeAndTime(quint32 mode, qint64 sec, qint32 nsec) const;
    At at(const QByteArray &name) const { return { m_fd, name.constData() }; }

    // The folder's own status.
    std::optional<FileStat> status() const;
    // An entry's status: its own, or (follow) that of what a link leads to.
    std::optional<FileStat> entryStatus(const QByteArray &name, bool follow = false, int *error = nullptr) const;
    // Every entry; 0 or the error of the listing.
    int entries(FolderEntries &out) const;

private:
    explicit OpenFolder(int fd)
        : m_fd(fd)
    { }
    int m_fd;
};

// The folder `names` lead to below an open folder, to make entries in (see openTarget): each
// step is one component that is never followed when it is a link, and a missing folder is made
// (as mkdir -p makes it). Nothing, and the reason in *error (ELOOP where a link is in the way),
// when it cannot be had.
std::shared_ptr<OpenFolder> openOrMakeBelow(
    const std::shared_ptr<OpenFolder> &top, const QList<QByteArray> &names, int *error = nullptr);

// Status of an entry by its place; *error gets the reason when there is none.
std::optional<FileStat> statusAt(At at, bool follow, int *error = nullptr);

// Walks the tree below the folder depth first, each folder's entries in directory-read order,
// without following links; a folder is visited before its contents. Only the top and the
// last few folders on the way down stay open (see FolderChain), so neither depth nor the
// process's descriptor limit cuts a walk short. `visit` gets the open folder that holds the
// entry (`shared`: the same, for keeping it open), the entry's name, its depth (1 directly
// inside the root) and its status, and says whether to go into a folder, pass it or stop.
// A folder that cannot be opened, listed or come back to is passed, and `unreadable` is told
// of it: the depth and name its own entry was visited with (0 and nothing for the root) and
// the reason. A folder swapped for a link or gone since its listing is passed without a word,
// as the entry it has become. False when the root cannot be opened.
struct TreeEntry
{
    const OpenFolder &folder;
    const QByteArray &name;
    int depth;
    const std::optional<FileStat> &stat;
    const std::shared_ptr<OpenFolder> &shared;
};
using UnreadableFolder = std::function<void(int depth, const QByteArray &name, int error)>;
bool walkFolder(const std::shared_ptr<OpenFolder> &root, const std::function<WalkStep(const TreeEntry &)> &visit,
    const UnreadableFolder &unreadable = {});

// Regular-file bytes and count below an entry (a folder's whole tree, per hard link, links
// not followed; a single entry's own size). `error`: the reason of the first folder that could
// not be read, when the figures are short of the whole tree's.
struct TreeSize
{
    qint64 bytes = 0;
    qint64 files = 0;
    int error = 0;
};
TreeSize treeSize(At at);

// Where a removal stopped: the failing entry's path below the one removed (empty for that one
// itself, else starting with "/"), and whether the entry changed under the removal (became a
// folder after its status said it was none: EISDIR; stopped being a folder: ENOTDIR; a folder
// that got new entries once emptied: ENOTEMPTY).
struct RemoveFailure
{
    QByteArray below;
    bool changed = false;
};

// Removes the entry and, for a folder, everything in it, never following a link; stops at
// the first failure. A tree of any depth is removed whole with a few folders open at a time.
// 0 or the error, and where and how it came in *failure when given.
int removeTreeAt(At at, RemoveFailure *failure = nullptr);

// Steps of a removal that another party may race with; tests change the tree there.
enum class RemoveStep {
    unlinkAfterStatus, // an entry whose status said it is no folder is about to be unlinked
    removeEmptied, // a folder just emptied is about to be removed
};
void setRemoveHook(std::function<void(RemoveStep step, int folder, const char *name)> hook);

} // namespace vostrel::platform
