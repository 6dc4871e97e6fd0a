/*
 * Lists, inspects and changes local files for the file panels. The coroutines hand their blocking
 * work to a pool thread and await it, while the static functions do that work directly on the
 * calling thread. listFolder picks one of two listings by the kind of volume, and makeItem
 * combines an entry's own status with that of its link target. Failed operations become a VFSError
 * through check, whereas item, totalSize and flatList answer a missing entry with nothing, zero or
 * an omission.
 */
#include "model/LocalVFS.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <climits>

namespace vostrel {

using platform::FileStat;

namespace {

// Local listings show whole seconds; UTC keeps the per-entry cost down (shown in local time).
QDateTime wholeSeconds(const FileStat &st)
{
    return QDateTime::fromSecsSinceEpoch(st.mtimeSec, Qt::UTC);
}

QDateTime fullPrecision(const FileStat &st)
{
    // Milliseconds are the finest unit QDateTime keeps: 5 s and 250000000 ns give 5250 ms.
    return QDateTime::fromMSecsSinceEpoch(st.mtimeSec * 1000 + st.mtimeNsec / 1000000, Qt::UTC);
}

int linkCountOf(const FileStat &own)
{
    // Just regular files report their count, since on many file systems a folder's count reflects
    // its subfolders. Larger counts are cut to what an int holds.
    return own.isRegular() ? int(qMin<qint64>(own.linkCount, INT_MAX)) : 1;
}

// `followed` is the target's status for a link (the link's own when it is broken).
FileItem makeItem(
    const QUrl &url, const QString &name, const FileStat &own, const FileStat &followed, bool folderKind = true)
{
    // The target decides kind, size and date; the entry itself decides the link mark, the
    // permissions and the link count. A link to a 300-byte file thus shows 300 bytes with
    // permissions that begin with "l". With folderKind false a folder still has size 0 but is not
    // marked as one.
    const bool isDirectory = followed.isDirectory();
    return FileItem(url, name, isDirectory ? 0 : followed.size, wholeSeconds(followed), isDirectory && folderKind,
        false, own.isSymlink(), LocalVFS::permString(quint16(own.mode)), linkCountOf(own));
}

void check(int error)
{
    if (error)
        throw VFSError(platform::errorText(error));
}

} // namespace

std::optional<FileItem> LocalVFS::item(const QUrl &url, const std::optional<QString> &name)
{
    const QByteArray path = platform::nativePath(url);
    const std::optional<FileStat> own = platform::linkStatus(path);
    if (!own)
        return std::nullopt;
    std::optional<FileStat> followed;
    if (own->isSymlink())
        followed = platform::status(path);
    // A given name replaces the last path component for display; the URL stays the same.
    const QString fileName = name ? *name : QString::fromUtf8(platform::lastComponent(url));
    return makeItem(url, fileName, *own, followed ? *followed : *own);
}

QString LocalVFS::permString(quint16 mode)
{
    // Has no terminating zero, which is why the length is passed at the end.
    char text[10];
    const quint32 kind = mode & 0170000;
    text[0] = kind == 0040000 ? 'd' : kind == 0120000 ? 'l' : kind == 0100000 ? '-' : '?';
    static const char letters[] = "rwx";
    // Walks the nine permission bits from the owner's read bit down, with i % 3 choosing the
    // letter: 0754 gives "rwxr-xr--". The setuid, setgid and sticky bits do not appear.
    for (int i = 0; i < 9; ++i)
        text[1 + i] = (mode & (0400 >> i)) ? letters[i % 3] : '-';
    return QString::fromLatin1(text, 10);
}

QList<FileItem> LocalVFS::listFolder(const QUrl &url)
{
    return platform::isLocalVolume(platform::nativePath(url)) ? listLocalVolume(url) : listNetworkVolume(url);
}

QList<FileItem> LocalVFS::listLocalVolume(const QUrl &url)
{
    platform::Directory dir(platform::nativePath(url));
    // Reports a folder that could not be opened before anything is read from it.
    check(dir.error());
    QList<FileItem> items;
    QByteArray name;
    while (dir.next(name)) {
        const std::optional<FileStat> own = dir.linkStatus(name);
        if (!own)
            continue; // vanished since the read
        std::optional<FileStat> followed;
        if (own->isSymlink())
            followed = dir.status(name);
        items.append(
            makeItem(platform::appendingName(url, name), QString::fromUtf8(name), *own, followed ? *followed : *own));
    }
    // The loop also ends when reading breaks off, so the error is checked again; otherwise a
    // partial list would pass for a complete one.
    check(dir.error());
    return items;
}

QList<FileItem> LocalVFS::listNetworkVolume(const QUrl &url)
{
    // The resolved path is used for reading alone. The items' URLs are built from `url`, so they
    // stay below the path the caller asked for.
    platform::Directory dir(platform::resolvedPath(platform::nativePath(url)));
    check(dir.error());
    QList<FileItem> items;
    QByteArray name;
    while (dir.next(name)) {
        const QUrl itemURL = platform::appendingName(url, name);
        const QString text = QString::fromUtf8(name);
        const std::optional<FileStat> own = dir.linkStatus(name);
        if (!own) {
            // Unlike on a local volume, an entry without a status stays in the list, as a plain
            // file of size 0 dated now.
            items.append(FileItem(itemURL, text, 0, QDateTime::currentDateTimeUtc(), false, false, false, {}, 1));
            continue;
        }
        bool isDirectory = own->isDirectory();
        // The target is asked just whether it is a folder. Size and date remain the link's own,
        // unlike in makeItem, and a broken link is listed as a non-folder.
        if (own->isSymlink()) {
            if (const std::optional<FileStat> target = dir.status(name))
                isDirectory = target->isDirectory();
        }
        items.append(FileItem(itemURL, text, isDirectory ? 0 : own->size, fullPrecision(*own), isDirectory, false,
            own->isSymlink(), {}, 1));
    }
    check(dir.error());
    return items;
}

// The URL is taken by value and copied into the lambda, because a reference could dangle while the
// coroutine is suspended. The other coroutines here do the same.
QCoro::Task<QList<FileItem>> LocalVFS::list(QUrl url)
{
    co_return co_await QtConcurrent::run([url] { return listFolder(url); });
}

QCoro::Task<std::optional<FileItem>> LocalVFS::fileInfo(QUrl url)
{
    co_return co_await QtConcurrent::run([url] { return item(url); });
}

QCoro::Task<void> LocalVFS::mkdir(QUrl url)
{
    co_await QtConcurrent::run([url] { check(platform::makePath(platform::nativePath(url))); });
}

QCoro::Task<void> LocalVFS::remove(QUrl url)
{
    co_await QtConcurrent::run([url] { check(platform::removeTree(platform::nativePath(url))); });
}

QCoro::Task<void> LocalVFS::rename(QUrl from, QUrl to)
{
    co_await QtConcurrent::run(
        [from, to] { check(platform::renameNoReplace(platform::nativePath(from), platform::nativePath(to))); });
}

QCoro::Task<void> LocalVFS::chmod(QUrl url, int mode)
{
    co_await QtConcurrent::run([url, mode] { check(platform::changeMode(platform::nativePath(url), mode)); });
}

QCoro::Task<qint64> LocalVFS::directorySize(QUrl url)
{
    co_return co_await QtConcurrent::run([url] { return LocalWalk::totalSize(url); });
}

namespace LocalWalk {

qint64 totalSize(const QUrl &url)
{
    const QByteArray path = platform::nativePath(url);
    const std::optional<FileStat> own = platform::linkStatus(path);
    if (!own)
        return 0;
    // A link given as the start counts with its own size and is not followed.
    if (!own->isDirectory())
        return own->size;
    qint64 total = 0;
    platform::walkTree(path, [&](const platform::WalkEntry &entry) {
        // Folders and links inside the tree add nothing to the sum.
        if (entry.stat && entry.stat->isRegular())
            total += entry.stat->size;
        return platform::WalkStep::proceed;
    });
    return total;
}

bool sameVolume(const QUrl &a, const QUrl &b)
{
    return platform::sameDevice(platform::nativePath(a), platform::nativePath(b));
}

QList<FileItem> flatList(const QUrl &url, bool showHidden, int limit)
{
    QList<FileItem> items;
    // The limit is tested after an item is added, so without this check a limit of 0 would still
    // return one item.
    if (limit <= 0)
        return items;
    QByteArray prefix = platform::nativePath(url);
    // The root folder already ends in a slash. With the slash in the prefix, "/a/b/c/d.txt" listed
    // from "/a/b" becomes "c/d.txt".
    if (!prefix.endsWith('/'))
        prefix += '/';
    platform::walkTree(platform::nativePath(url), [&](const platform::WalkEntry &entry) {
        const QByteArray name = entry.path.mid(entry.path.lastIndexOf('/') + 1);
        // Skipping the children as well keeps everything below a hidden folder out of the list,
        // even entries whose own names are not hidden.
        if (!showHidden && name.startsWith('.'))
            return platform::WalkStep::skipChildren;
        if (!entry.stat)
            return platform::WalkStep::skipChildren;
        if (entry.stat->isDirectory())
            return platform::WalkStep::proceed; // real folders are entered, not listed
        std::optional<FileStat> followed;
        if (entry.stat->isSymlink())
            followed = platform::status(entry.path);
        const QString relative = QString::fromUtf8(entry.path.mid(prefix.size()));
        // A link to a folder is listed, but as a plain entry the branch view does not open.
        FileItem flat = makeItem(
            platform::localURL(entry.path), relative, *entry.stat, followed ? *followed : *entry.stat, false);
        // Base name and extension follow the final component only: sub.d/README has none.
        const QString ext = FileItem::split(QString::fromUtf8(name)).second;
        flat.ext = ext;
        // Cuts the extension and its dot off the relative path: "src/a.cpp" has 9 characters, less
        // 3 and 1 leaves "src/a". Without an extension there is no dot to remove, so the path
        // stays whole.
        flat.baseName = ext.isEmpty() ? relative : relative.left(relative.size() - ext.size() - 1);
        items.append(flat);
        // Ends the walk as soon as the list is full, so a huge tree is not read to its end.
        return items.size() >= limit ? platform::WalkStep::stop : platform::WalkStep::proceed;
    });
    return items;
}

} // namespace LocalWalk

} // namespace vostrel
