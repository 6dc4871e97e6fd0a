/*
 * Answers listings, item look-ups and folder sizes for URLs that point into an archive, working
 * from the archive's index. The public coroutines hand a plain blocking function to the worker
 * pool and await its future, so the calling thread does not wait. Those functions begin with
 * resolve(), which splits the URL into archive and inner path and fetches the index; the entries
 * found there become FileItems. Operations that would change an archive throw the same read-only
 * error.
 */
#include "engine/archive/ArchiveVFS.h"

#include "platform/Paths.h"
#include "platform/WorkPool.h"
#include "engine/archive/ArchiveIndexCache.h"
#include "engine/archive/ArchiveURL.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <vector>

#include <qcoro/qcorofuture.h>

namespace vostrel {

namespace {

const QString &readOnlyMessage()
{
    static const QString text = QStringLiteral("Archives are read-only. Use Pack (Alt+F5) to create archives.");
    return text;
}

// A URL taken apart, with the index it leads to. The shared pointer keeps that index alive for as
// long as the caller works on it, and an empty inner path stands for the archive's root.
struct Resolved
{
    std::shared_ptr<const ArchiveIndex> index;
    QString inner;
    QUrl archive;
};

// Throws when the URL does not parse as an archive URL. The index is fetched on the calling
// thread, which is why the coroutines below come here from the worker pool.
Resolved resolve(const QUrl &url)
{
    const auto parts = ArchiveURL::parse(url);
    if (!parts)
        throw VFSError(QStringLiteral("Unknown archive"));
    return {ArchiveIndexCache::shared().indexNow(parts->archive), parts->inner, parts->archive};
}

FileItem item(const ArchiveEntry &entry, const QUrl &archive)
{
    const QUrl url = ArchiveURL::make(archive, entry.path);
    // Without a slash lastIndexOf gives -1, so the name starts at 0: "a/b.txt" gives "b.txt" and
    // "b.txt" stays whole.
    const QString name = entry.path.mid(entry.path.lastIndexOf(u'/') + 1);
    return FileItem(url, name, entry.size, entry.date, entry.isDir, false, entry.isSymlink, entry.attr, 1);
}

// Makes the items of one folder. A folder may hold 100,000 members, and the general way
// costs a registry look-up, a URL built from its parts and the URL's text form for the id
// each; most names are plain ASCII, whose URL is the root's with the path set, and whose id
// is the root's id plus that path as it stands.
constexpr qsizetype kItemsPerPart = 8192;

// The root's URL and id are worked out once in the constructor and then only read, so listNow can
// share one object between its threads.
class FolderItems
{
public:
    explicit FolderItems(const QUrl &archive)
        : m_archive(archive)
        , m_root(ArchiveURL::make(archive, QString()))
        , m_rootID(FileItem::makeID(m_root))
    { }

    FileItem operator()(const ArchiveEntry &entry) const
    {
        // Latin-1 cannot hold every character, so a path with anything beyond ASCII takes the
        // general way.
        if (!isPlainText(entry.path))
            return item(entry, m_archive);
        // The slashes stay as they are and the rest is escaped: "a b/c" becomes "/a%20b/c". A
        // percent sign in a member's name becomes "%25", so the strict parse below does not take
        // it for the start of an escape.
        const QByteArray path = (u'/' + entry.path).toLatin1().toPercentEncoding("/");
        FileItem out;
        QUrl url = m_root;
        url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
        out.setUrl(url);
        // Joining root id and path is the shortcut for paths without an escape; with one, makeID
        // decides how the id spells it.
        out.setId(path.contains('%') ? FileItem::makeID(url) : m_rootID + QLatin1String(path));
        out.setFileName(entry.path.mid(entry.path.lastIndexOf(u'/') + 1));
        out.setSize(entry.size);
        out.setModDate(entry.date);
        out.setIsDirectory(entry.isDir);
        out.setIsSymlink(entry.isSymlink);
        out.setAttr(entry.attr);
        out.setLinkCount(1);
        return out;
    }

private:
    static bool isPlainText(const QString &path)
    {
        for (QChar c : path) {
            if (c.unicode() >= 0x80)
                return false;
        }
        return true;
    }

    QUrl m_archive;
    QUrl m_root;
    QString m_rootID;
};

// A path the index does not know gives no value rather than an error; a URL that is no archive URL
// still throws, from resolve().
std::optional<FileItem> fileInfoNow(const QUrl &url)
{
    const Resolved r = resolve(url);
    if (r.inner.isEmpty()) {
        // The root is not looked up among the entries: its item is made here as a folder, named
        // after the archive file, with size 0 and the current time as its date.
        const QString name = platform::pathIdentity(platform::lastComponent(r.archive));
        return FileItem(url, name, 0, QDateTime::currentDateTime(), true, false, false, QString(), 1);
    }
    auto it = r.index->entries.constFind(r.inner);
    if (it == r.index->entries.constEnd())
        return std::nullopt;
    return item(*it, r.archive);
}

// Sums the sizes of the entries below the inner path; a path with nothing below it gives 0, not an
// error.
qint64 sizeNow(const QUrl &url)
{
    const Resolved r = resolve(url);
    qint64 total = 0;
    for (const ArchiveEntry &entry : r.index->descendants(r.inner))
        total += entry.size;
    return total;
}

} // namespace

QList<FileItem> ArchiveVFS::listNow(const QUrl &url)
{
    const Resolved r = resolve(url);
    const ArchiveIndex &index = *r.index;
    // The root is listed without a look-up, as in fileInfoNow. For other paths, a missing entry
    // and a file both end in the same error.
    if (!r.inner.isEmpty()) {
        auto it = index.entries.constFind(r.inner);
        if (it == index.entries.constEnd() || !it->isDir)
            throw VFSError(QStringLiteral("Folder not found in archive"));
    }
    QList<FileItem> items;
    auto names = index.children.constFind(r.inner);
    // A folder without a list of children is an empty folder, so the result is an empty list and
    // no error.
    if (names == index.children.constEnd())
        return items;
    const FolderItems make(r.archive);
    const QList<QString> &children = *names;
    const auto itemsOf = [&](qsizetype from, qsizetype to) {
        QList<FileItem> part;
        part.reserve(to - from);
        // Relies on the index naming in children only paths that are also keys of entries, as the
        // look-up's result is used unchecked.
        for (qsizetype i = from; i < to; ++i)
            part.append(make(*index.entries.constFind(children[i])));
        return part;
    };
    // A folder of many members is made in parts on several threads, each part into its place.
    const qsizetype n = children.size();
    // The division rounds down, so a split folder has at least 8192 members per part: 16,383
    // members still make one part, 20,000 make two of 10,000.
    const qsizetype parts = std::max<qsizetype>(n / kItemsPerPart, 1);
    if (parts == 1)
        return itemsOf(0, n);
    std::vector<QList<FileItem>> made(static_cast<size_t>(parts));
    // Part p ends where part p + 1 starts, so no member is missed or made twice: 25,000 members in
    // three parts are cut at 8333 and 16,666. Each part writes to its own element of a vector
    // sized beforehand, which needs no lock and keeps the children's order.
    platform::parallelFor(parts, [&](qsizetype p) { made[size_t(p)] = itemsOf(n * p / parts, n * (p + 1) / parts); });
    items.reserve(n);
    for (QList<FileItem> &part : made)
        items.append(std::move(part));
    return items;
}

// Futures and results are bound to names: GCC 12 destroys temporaries of a co_await
// expression twice.
std::optional<QString> ArchiveVFS::listingNotice(const QUrl &url) const
{
    // Only the index already at hand: the notice never costs a listing of its own.
    const auto parts = ArchiveURL::parse(url);
    // The notice belongs to the whole archive and is given at its root alone, not in the folders
    // inside.
    if (!parts || !parts->inner.isEmpty())
        return std::nullopt;
    const auto index = ArchiveIndexCache::shared().cached(parts->archive);
    if (!index || index->incomplete.isEmpty())
        return std::nullopt;
    return index->incomplete;
}

// Both the coroutine and the lambda hold the URL by value, so the worker does not depend on an
// object of the caller.
QCoro::Task<QList<FileItem>> ArchiveVFS::list(QUrl url)
{
    QFuture<QList<FileItem>> work = QtConcurrent::run(&platform::workPool(), [url] { return listNow(url); });
    QList<FileItem> items = co_await work;
    co_return items;
}

QCoro::Task<std::optional<FileItem>> ArchiveVFS::fileInfo(QUrl url)
{
    QFuture<std::optional<FileItem>> work
        = QtConcurrent::run(&platform::workPool(), [url] { return fileInfoNow(url); });
    std::optional<FileItem> info = co_await work;
    co_return info;
}

// The co_return after the throw is never reached but makes this a coroutine: the error is then
// kept in the task and comes out when it is awaited, not from the call itself. The other refusing
// operations do the same.
QCoro::Task<void> ArchiveVFS::mkdir(QUrl)
{
    throw VFSError(readOnlyMessage());
    co_return;
}

QCoro::Task<void> ArchiveVFS::remove(QUrl)
{
    throw VFSError(readOnlyMessage());
    co_return;
}

QCoro::Task<void> ArchiveVFS::rename(QUrl, QUrl)
{
    throw VFSError(readOnlyMessage());
    co_return;
}

QCoro::Task<void> ArchiveVFS::chmod(QUrl, int)
{
    throw VFSError(readOnlyMessage());
    co_return;
}

QCoro::Task<qint64> ArchiveVFS::directorySize(QUrl url)
{
    QFuture<qint64> work = QtConcurrent::run(&platform::workPool(), [url] { return sizeNow(url); });
    const qint64 size = co_await work;
    co_return size;
}

} // namespace vostrel
