#pragma once

#include "engine/files/VFS.h"
#include "platform/OpenFolder.h"

namespace vostrel {

// The local disk. Stateless: every call reads the disk afresh, and the operations never touch
// the object itself, so a task may outlive the value that started it.
class LocalVFS : public VFS
{
public:
    QCoro::Task<QList<FileItem>> list(QUrl url) override;
    QCoro::Task<std::optional<FileItem>> fileInfo(QUrl url) override;
    QCoro::Task<void> mkdir(QUrl url) override;
    QCoro::Task<void> remove(QUrl url) override;
    QCoro::Task<void> rename(QUrl from, QUrl to) override;
    QCoro::Task<void> chmod(QUrl url, int mode) override;
    QCoro::Task<qint64> directorySize(QUrl url) override;

    // The entry at a local URL, or nothing when its status cannot be read. A link shows its
    // own mode but the size, time and folder kind of its target (its own when broken).
    static std::optional<FileItem> item(const QUrl &url, const std::optional<QString> &name = std::nullopt);
    // The same for an entry by its place in an open folder (any depth); url names it.
    static std::optional<FileItem> item(const QUrl &url, platform::At at);

    // Ten characters: the kind as ls writes it ("d", "l", "-", "p" for a named pipe, "s" for a
    // socket, "c" and "b" for devices, else "?") and rwx for owner, group and others.
    static QString permString(quint16 mode);

    // The synchronous work of list(): the folder's entries in directory-read order. Local
    // volumes give exact modes and link counts and leave out entries that vanish meanwhile;
    // network volumes give what one read per entry tells, with defaults where it fails.
    static QList<FileItem> listFolder(const QUrl &url);
    static QList<FileItem> listLocalVolume(const QUrl &url);
    static QList<FileItem> listNetworkVolume(const QUrl &url);
    // The entries of a folder already open (at any depth; url names it), as a local volume lists
    // them. Throws VFSError when it cannot be read.
    static QList<FileItem> listOpenFolder(const QUrl &url, const platform::OpenFolder &folder);
};

// Walks over local trees; synchronous, for background tasks.
namespace LocalWalk {

// Bytes of every regular file below a folder (per hard link, links not followed), or the
// size of a single entry; 0 when nothing can be read.
qint64 totalSize(const QUrl &url);
// The same bytes together with the number of regular files they lie in.
struct Measure
{
    qint64 bytes = 0;
    qint64 files = 0;
};
Measure measure(const QUrl &url);

// Both locations exist and lie on one volume.
bool sameVolume(const QUrl &a, const QUrl &b);

// Everything below a folder except real folders, depth first, named by the path relative to
// it ("sub/file.txt"); stops after `limit` entries. Without showHidden dot-names are left out
// and hidden folders are not entered.
QList<FileItem> flatList(const QUrl &url, bool showHidden, int limit);

} // namespace LocalWalk

} // namespace vostrel
