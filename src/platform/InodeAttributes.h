#pragma once

// What the attributes tool reads and changes on one entry: the permission bits, the
// modification time and the immutable inode flag. Every change is made relative to an open
// parent folder and never follows a symbolic link in the entry's own name, so a walk over a
// tree cannot be redirected by a link swapped into it between reading and changing.

#include "platform/FileSystem.h"

#include <QByteArray>

#include <optional>

namespace vostrel::platform {

// One entry as the attributes tool sees it (a link itself, never its target).
struct EntryAttributes
{
    FileStat stat;
    bool immutable = false;
    // The birth time, where the file system records one.
    std::optional<qint64> birthMsec;
};

// Whether this process may set and clear the immutable flag (CAP_LINUX_IMMUTABLE).
bool canChangeImmutable();

// The attributes of the entry at a path (a link in the last component is not followed).
std::optional<EntryAttributes> entryAttributes(const QByteArray &path, int *error = nullptr);

// Whether the folder `outer` is `inner` or holds it at any depth, decided by device and inode
// of `inner` and each folder above it (links in both paths are followed). False when either
// cannot be read.
bool folderHolds(const QByteArray &outer, const QByteArray &inner);

// An open folder (O_DIRECTORY) that the calls on its entries are relative to.
class FolderHandle
{
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle &&other) noexcept;
    FolderHandle &operator=(FolderHandle &&other) noexcept;
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;

    // Opens a folder by path. A link as the last component is refused unless followLink: the
    // folder that holds a chosen entry may be reached through links (/bin, a linked folder).
    static FolderHandle open(const QByteArray &path, int *error, bool followLink = false);
    // Opens a folder below this one, one component of `relative` at a time, refusing a link
    // at every step ("" gives a second handle of this folder).
    FolderHandle below(const QByteArray &relative, int *error) const;

    bool isOpen() const { return m_fd >= 0; }

    std::optional<EntryAttributes> attributes(const QByteArray &name, int *error = nullptr) const;
    // Sets the permission bits (set-user-ID, set-group-ID and sticky included); 0 or the error.
    int changeMode(const QByteArray &name, quint32 mode) const;
    // Sets the modification time, to the nanosecond; the access time stays. A link's own time.
    int setModified(const QByteArray &name, qint64 sec, qint32 nsec) const;
    // Sets or clears the immutable flag of a regular file or folder, writing the whole flag word
    // back so every other flag stays. `expected` is the status read before: the call refuses an
    // entry that is not that same file. Other kinds of entry get EOPNOTSUPP.
    int setImmutable(const QByteArray &name, bool on, const FileStat &expected) const;

private:
    explicit FolderHandle(int fd)
        : m_fd(fd)
    {
    }
    int m_fd = -1;
};

} // namespace vostrel::platform
