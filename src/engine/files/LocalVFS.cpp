#include "engine/files/LocalVFS.h"

#include <fcntl.h>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>
#include <vector>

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
    return QDateTime::fromMSecsSinceEpoch(st.mtimeSec * 1000 + st.mtimeNsec / 1000000, Qt::UTC);
}

int linkCountOf(const FileStat &own)
{
    return own.isRegular() ? int(qMin<qint64>(own.linkCount, INT_MAX)) : 1;
}

// `followed` is the target's status for a link (the link's own when it is broken).
FileItem makeItem(
    const QUrl &url, const QString &name, const FileStat &own, const FileStat &followed, bool folderKind = true)
{
    const bool isDirectory = followed.isDirectory();
    return FileItem(url, name, isDirectory ? 0 : followed.size, wholeSeconds(followed), isDirectory && folderKind,
        false, own.isSymlink(), LocalVFS::permString(quint16(own.mode)), linkCountOf(own));
}

// Builds the entries of one folder. The records are those of the FileItem constructor, but the
// rows share their folder: its part of every URL and identity is worked out once, and each row
// keeps only its name.
class EntryBuilder
{
public:
    explicit EntryBuilder(const QUrl &folder)
        : m_folder(new ListingFolder(folder))
    { }

    FileItem operator()(QByteArrayView name, qint64 size, const QDateTime &modDate, bool isDirectory, bool isSymlink,
        const QString &attr, int linkCount) const
    {
        FileItem item(m_folder, name);
        item.setSize(size);
        item.setModDate(modDate);
        item.setIsDirectory(isDirectory);
        item.setIsSymlink(isSymlink);
        item.setAttr(attr);
        item.setLinkCount(linkCount);
        return item;
    }

    // A local-volume entry; `followed` as for makeItem().
    FileItem operator()(QByteArrayView name, const FileStat &own, const FileStat &followed) const
    {
        const bool isDirectory = followed.isDirectory();
        return (*this)(name, isDirectory ? 0 : followed.size, wholeSeconds(followed), isDirectory, own.isSymlink(),
            LocalVFS::permString(quint16(own.mode)), linkCountOf(own));
    }

private:
    QExplicitlySharedDataPointer<const ListingFolder> m_folder;
};

void check(int error)
{
    if (error)
        throw VFSError(platform::errorText(error));
}

} // namespace

namespace {

std::optional<FileItem> itemAt(const QUrl &url, const QString &name, platform::At at)
{
    const std::optional<FileStat> own = platform::statusAt(at, false);
    if (!own)
        return std::nullopt;
    std::optional<FileStat> followed;
    if (own->isSymlink())
        followed = platform::statusAt(at, true);
    return makeItem(url, name, *own, followed ? *followed : *own);
}

} // namespace

std::optional<FileItem> LocalVFS::item(const QUrl &url, const std::optional<QString> &name)
{
    const QByteArray path = platform::nativePath(url);
    return itemAt(url, name ? *name : QString::fromUtf8(platform::lastComponent(url)),
        platform::At { AT_FDCWD, path.constData() });
}

std::optional<FileItem> LocalVFS::item(const QUrl &url, platform::At at)
{
    return itemAt(url, QString::fromUtf8(platform::lastComponent(url)), at);
}

QString LocalVFS::permString(quint16 mode)
{
    // Most entries of a folder share a handful of modes; sharing their text saves an
    // allocation per entry.
    thread_local quint16 lastMode = 0;
    thread_local QString lastText;
    if (mode == lastMode && !lastText.isEmpty())
        return lastText;
    char text[10];
    const quint32 kind = mode & 0170000;
    switch (kind) {
    case 0040000: text[0] = 'd'; break;
    case 0120000: text[0] = 'l'; break;
    case 0100000: text[0] = '-'; break;
    case 0010000: text[0] = 'p'; break;
    case 0140000: text[0] = 's'; break;
    case 0020000: text[0] = 'c'; break;
    case 0060000: text[0] = 'b'; break;
    default: text[0] = '?'; break;
    }
    static const char letters[] = "rwx";
    for (int i = 0; i < 9; ++i)
        text[1 + i] = (mode & (0400 >> i)) ? letters[i % 3] : '-';
    lastMode = mode;
    lastText = QString::fromLatin1(text, 10);
    return lastText;
}

QList<FileItem> LocalVFS::listFolder(const QUrl &url)
{
    return platform::isLocalVolume(platform::nativePath(url)) ? listLocalVolume(url) : listNetworkVolume(url);
}

QList<FileItem> LocalVFS::listLocalVolume(const QUrl &url)
{
    platform::Directory dir(platform::nativePath(url));
    check(dir.error());
    const EntryBuilder build(url);
    // `followed` is read only for links; nothing when the entry vanished since the read.
    const auto entry = [&](const char *name) -> std::optional<FileItem> {
        const std::optional<FileStat> own = dir.linkStatus(name);
        if (!own)
            return std::nullopt;
        std::optional<FileStat> followed;
        if (own->isSymlink())
            followed = dir.status(name);
        return build(name, *own, followed ? *followed : *own);
    };

    // The names are read first, in one buffer. A big folder then has its status reads and its
    // records shared out between threads, each writing its rows into their places in the one
    // list, so the directory's order stays.
    QByteArray names;
    std::vector<qsizetype> starts;
    while (const char *name = dir.next()) {
        starts.push_back(names.size());
        names.append(name, qsizetype(std::strlen(name)) + 1);
    }
    check(dir.error());
    constexpr size_t kPart = 4096;
    if (starts.size() < 2 * kPart) {
        QList<FileItem> items;
        items.reserve(qsizetype(starts.size()));
        for (const qsizetype start : starts) {
            if (auto item = entry(names.constData() + start))
                items.append(std::move(*item));
        }
        return items;
    }
    QList<FileItem> items(qsizetype(starts.size()));
    FileItem *rows = items.data();
    std::vector<char> vanished(starts.size(), 0);
    std::vector<size_t> parts((starts.size() + kPart - 1) / kPart);
    std::iota(parts.begin(), parts.end(), size_t(0));
    platform::parallelFor(qsizetype(parts.size()), [&](qsizetype k) {
        const size_t part = parts[size_t(k)];
        const size_t to = std::min(starts.size(), (part + 1) * kPart);
        for (size_t i = part * kPart; i < to; ++i) {
            if (auto item = entry(names.constData() + starts[i]))
                rows[i] = std::move(*item);
            else
                vanished[i] = 1;
        }
    });
    size_t kept = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        if (vanished[i])
            continue;
        if (kept != i)
            rows[kept] = std::move(rows[i]);
        ++kept;
    }
    items.resize(qsizetype(kept));
    return items;
}

QList<FileItem> LocalVFS::listNetworkVolume(const QUrl &url)
{
    platform::Directory dir(platform::resolvedPath(platform::nativePath(url)));
    check(dir.error());
    const EntryBuilder build(url);
    QList<FileItem> items;
    while (const char *name = dir.next()) {
        const std::optional<FileStat> own = dir.linkStatus(name);
        if (!own) {
            items.append(build(name, 0, QDateTime::currentDateTimeUtc(), false, false, {}, 1));
            continue;
        }
        bool isDirectory = own->isDirectory();
        if (own->isSymlink()) {
            if (const std::optional<FileStat> target = dir.status(name))
                isDirectory = target->isDirectory();
        }
        items.append(
            build(name, isDirectory ? 0 : own->size, fullPrecision(*own), isDirectory, own->isSymlink(), {}, 1));
    }
    check(dir.error());
    return items;
}

QList<FileItem> LocalVFS::listOpenFolder(const QUrl &url, const platform::OpenFolder &folder)
{
    platform::FolderEntries entries;
    check(folder.entries(entries));
    const EntryBuilder build(url);
    QList<FileItem> items;
    items.reserve(entries.size());
    for (const auto &[name, own] : std::as_const(entries)) {
        // Nothing for an entry that vanished since the read.
        if (!own)
            continue;
        std::optional<FileStat> followed;
        if (own->isSymlink())
            followed = folder.entryStatus(name, true);
        items.append(build(name, *own, followed ? *followed : *own));
    }
    return items;
}

// GCC 12 mishandles a temporary lambda inside a co_await expression (its captures are
// destroyed one time too many), so every job is bound to a name before it is awaited.

QCoro::Task<QList<FileItem>> LocalVFS::list(QUrl url)
{
    QFuture<QList<FileItem>> job = QtConcurrent::run(&platform::workPool(), [url] { return listFolder(url); });
    QList<FileItem> items = co_await job;
    co_return items;
}

QCoro::Task<std::optional<FileItem>> LocalVFS::fileInfo(QUrl url)
{
    QFuture<std::optional<FileItem>> job = QtConcurrent::run(&platform::workPool(), [url] { return item(url); });
    std::optional<FileItem> found = co_await job;
    co_return found;
}

QCoro::Task<void> LocalVFS::mkdir(QUrl url)
{
    QFuture<void> job
        = QtConcurrent::run(&platform::workPool(), [url] { check(platform::makePath(platform::nativePath(url))); });
    co_await job;
}

QCoro::Task<void> LocalVFS::remove(QUrl url)
{
    QFuture<void> job
        = QtConcurrent::run(&platform::workPool(), [url] { check(platform::removeTree(platform::nativePath(url))); });
    co_await job;
}

QCoro::Task<void> LocalVFS::rename(QUrl from, QUrl to)
{
    QFuture<void> job = QtConcurrent::run(&platform::workPool(),
        [from, to] { check(platform::renameNoReplace(platform::nativePath(from), platform::nativePath(to))); });
    co_await job;
}

QCoro::Task<void> LocalVFS::chmod(QUrl url, int mode)
{
    QFuture<void> job = QtConcurrent::run(
        &platform::workPool(), [url, mode] { check(platform::changeMode(platform::nativePath(url), mode)); });
    co_await job;
}

QCoro::Task<qint64> LocalVFS::directorySize(QUrl url)
{
    QFuture<qint64> job = QtConcurrent::run(&platform::workPool(), [url] { return LocalWalk::totalSize(url); });
    const qint64 size = co_await job;
    co_return size;
}

namespace LocalWalk {

qint64 totalSize(const QUrl &url)
{
    return measure(url).bytes;
}

Measure measure(const QUrl &url)
{
    const QByteArray path = platform::nativePath(url);
    const std::optional<FileStat> own = platform::linkStatus(path);
    if (!own)
        return {};
    if (!own->isDirectory())
        return { own->size, own->isRegular() ? 1 : 0 };
    Measure total;
    platform::walkTree(path, [&](const platform::WalkEntry &entry) {
        if (entry.stat && entry.stat->isRegular()) {
            total.bytes += entry.stat->size;
            ++total.files;
        }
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
    if (limit <= 0)
        return items;
    QByteArray prefix = platform::nativePath(url);
    if (!prefix.endsWith('/'))
        prefix += '/';
    platform::walkTree(platform::nativePath(url), [&](const platform::WalkEntry &entry) {
        const QByteArray name = entry.path.mid(entry.path.lastIndexOf('/') + 1);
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
        items.append(flat);
        return items.size() >= limit ? platform::WalkStep::stop : platform::WalkStep::proceed;
    });
    return items;
}

} // namespace LocalWalk

} // namespace vostrel
