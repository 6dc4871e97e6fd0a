// The controller's file operations: copy and move requests, deletes, drops and pastes, adding
// to archives, and the make-folder, new-file and rename actions of the name prompts. Copy,
// move and delete become jobs of the transfer queue; the other three act at once.

#include "controller/Kestrom.h"

#include "controller/KestromPrivate.h"
#include "engine/files/AppSettings.h"
#include "engine/files/Fmt.h"
#include "engine/files/LocalVFS.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/VFS.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/FileCreation.h"
#include "controller/DeleteFix.h"
#include "platform/Spawn.h"
#include "engine/archive/ArchiveIndexCache.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/archive/ArchiveURL.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"

#include "platform/WorkPool.h"

#include <QHash>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <atomic>
#include <map>
#include <numeric>
#include <vector>

namespace vostrel {

namespace {

QString refuseTitleCopy()
{
    return QStringLiteral("Invalid operation");
}

// The last path component of a source as a name for its copy: exact bytes for a local or
// remote item, the decoded name otherwise. Never the listing's display name, which for search
// results is a relative path, and never a decoded name where bytes can go (a name that is
// not UTF-8 would arrive with replacement characters).
QUrl appendLeaf(const QUrl &folder, const QUrl &src)
{
    std::optional<QByteArray> leaf;
    if (detail::isLocal(src)) {
        leaf = platform::lastComponent(src);
    } else if (detail::isRemote(src)) {
        const QByteArray path = SFTPVFS::remoteBytes(src.adjusted(QUrl::StripTrailingSlash));
        leaf = path.mid(path.lastIndexOf('/') + 1);
    }
    if (leaf && detail::isLocal(folder))
        return platform::appendingName(folder, *leaf);
    if (leaf && detail::isRemote(folder))
        return SFTPVFS::appending(folder, *leaf);
    if (leaf)
        return platform::appendingName(folder, platform::displayPath(*leaf));
    return platform::appendingName(folder, src.fileName(QUrl::FullyDecoded));
}

QByteArray cleanLocal(const QUrl &url)
{
    return platform::cleanPath(platform::nativePath(url));
}

bool isLocalFolder(const QUrl &url)
{
    if (url.path().endsWith(u'/'))
        return true;
    const auto st = platform::status(platform::nativePath(url));
    return st && st->isDirectory();
}

// The destination lies inside the source folder. The source's status is read only where the
// paths say so: of a million items, only those the destination lies under need it.
bool intoItself(const TransferItem &item)
{
    if (!item.dst || !detail::isLocal(item.src) || !detail::isLocal(*item.dst))
        return false;
    const QByteArray src = cleanLocal(item.src);
    const QByteArray dst = cleanLocal(*item.dst);
    const bool under
        = (dst.size() > src.size() && dst.startsWith(src) && dst[src.size()] == '/') || (src == "/" && dst != "/");
    return under && isLocalFolder(item.src);
}

// Source and destination are one and the same entry.
bool sameEntry(const TransferItem &item)
{
    if (!item.dst)
        return false;
    if (detail::isLocal(item.src) && detail::isLocal(*item.dst))
        return cleanLocal(item.src) == cleanLocal(*item.dst);
    return item.src.adjusted(QUrl::StripTrailingSlash) == item.dst->adjusted(QUrl::StripTrailingSlash);
}

constexpr qsizetype kPiece = 4096;

// Runs fn(begin, end) over [0, n) in pieces of kPiece on several threads: each item of a large
// request is looked at on its own, so the pieces need nothing from each other.
void inPieces(qsizetype n, const std::function<void(qsizetype, qsizetype)> &fn)
{
    const qsizetype pieces = (n + kPiece - 1) / kPiece;
    platform::parallelFor(pieces, [&](qsizetype p) { fn(p * kPiece, std::min(n, (p + 1) * kPiece)); });
}

// Lets a large value go on a worker: freeing a million names or items takes a while.
template <typename T> void releaseOnWorker(T value)
{
    if (value.size() <= Kestrom::inlineWorkItems)
        return;
    auto drop = [value = std::move(value)]() mutable { value = T(); };
    (void)QtConcurrent::run(&platform::workPool(), std::move(drop));
}

void clearMarks(PaneModel &pane)
{
    QSet<QString> old = pane.marked();
    pane.setMarked({});
    pane.setVersion(pane.version() + 1);
    releaseOnWorker(std::move(old));
}

QCoro::Task<std::optional<FileItem>> infoOf(QUrl url)
{
    std::optional<FileItem> found;
    try {
        const std::shared_ptr<VFS> fs = vfs(url);
        found = co_await fs->fileInfo(url);
    } catch (const std::exception &) {
        found.reset();
    }
    co_return found;
}

// Nothing on success, else the error's text.
QCoro::Task<std::optional<QString>> makeFolder(QUrl url)
{
    std::optional<QString> failure;
    try {
        const std::shared_ptr<VFS> fs = vfs(url);
        co_await fs->mkdir(url);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    co_return failure;
}

QCoro::Task<std::optional<QString>> renameEntry(QUrl from, QUrl to)
{
    std::optional<QString> failure;
    try {
        const std::shared_ptr<VFS> fs = vfs(from);
        co_await fs->rename(from, to);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    co_return failure;
}

QString countOrName(const QList<FileItem> &items, const QString &plural)
{
    if (items.size() == 1)
        return items.first().fileName();
    return QString::number(items.size()) + plural;
}

// A free name "base copy n.ext" beside the item, for a copy dropped onto its own folder.
QUrl freeCopyName(const QUrl &folder, const QUrl &src)
{
    // Built on the name's bytes, so that a name that is not UTF-8 keeps them in its copy.
    const QByteArray name = platform::lastComponent(src);
    const qsizetype dot = name.lastIndexOf('.');
    const bool hasExt = dot > 0 && dot < name.size() - 1;
    const QByteArray base = hasExt ? name.left(dot) : name;
    for (int n = 2;; ++n) {
        QByteArray candidate = base + " copy " + QByteArray::number(n);
        if (hasExt)
            candidate += name.mid(dot);
        const QUrl url = platform::appendingName(folder, candidate);
        if (!platform::linkStatus(platform::nativePath(url)))
            return url;
    }
}

} // namespace

// --- Locations ------------------------------------------------------------------------------

QString Kestrom::locationString(const PaneModel &pane)
{
    const QUrl url = pane.currentURL();
    QString text;
    if (detail::isLocal(url)) {
        // The lossless form: a folder name that is not UTF-8 keeps its bytes when the text
        // comes back as a destination.
        text = platform::pathIdentity(platform::nativePath(url));
    } else {
        // Decoded, so that the user reads and edits real names; destinationURL() takes this
        // form back without parsing "#", "?" or "%" in it as URL syntax.
        text = url.scheme() + QStringLiteral("://");
        if (!url.userName().isEmpty())
            text += url.userName(QUrl::FullyDecoded) + u'@';
        text += url.host(QUrl::FullyDecoded);
        if (url.port() >= 0)
            text += u':' + QString::number(url.port());
        text += url.path(QUrl::FullyDecoded);
    }
    if (!text.endsWith(u'/'))
        text += u'/';
    return text;
}

std::optional<QUrl> Kestrom::destinationURL(const QString &text, const QUrl &base)
{
    const QString trimmed = detail::trimBlanks(text);
    if (trimmed.startsWith(QLatin1String("arc://"))) {
        // arc://<id>/<inner path>: the id names an archive this run opened; the rest is the
        // member path as written.
        const QString rest = trimmed.mid(6);
        const qsizetype slash = rest.indexOf(u'/');
        const QString id = slash < 0 ? rest : rest.left(slash);
        const QString inner = slash < 0 ? QString() : rest.mid(slash + 1);
        QUrl root;
        root.setScheme(QStringLiteral("arc"));
        root.setHost(id);
        root.setPath(QStringLiteral("/"));
        const auto parts = ArchiveURL::parse(root);
        if (!parts)
            return std::nullopt;
        return ArchiveURL::make(parts->archive, inner);
    }
    return parseLocation(text, base);
}

// --- Copy and move --------------------------------------------------------------------------

void Kestrom::startCopyMove(TransferKind kind)
{
    if (active().marked().size() > inlineWorkItems) {
        startLargeCopyMove(kind);
        return;
    }
    askCopyMove(kind, active().targetItems(), locationString(other()));
}

QCoro::Task<void> Kestrom::startLargeCopyMove(TransferKind kind)
{
    // The marked rows are picked out of the listing on a worker, from the listing and marks
    // as they were at the key press.
    const QString dest = locationString(other());
    // Copying a million rows one after the other waits on memory for each of them: each piece
    // copies its own into the places a count of the pieces gave it.
    auto pick = [all = active().items(), marked = active().marked()] {
        const qsizetype n = all.size();
        std::vector<char> chosen(n);
        std::vector<qsizetype> starts((n + kPiece - 1) / kPiece + 1);
        inPieces(n, [&](qsizetype begin, qsizetype end) {
            qsizetype count = 0;
            for (qsizetype i = begin; i < end; ++i) {
                chosen[i] = marked.contains(all[i].id());
                count += chosen[i];
            }
            starts[begin / kPiece + 1] = count;
        });
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        QList<FileItem> out(starts.back());
        FileItem *places = out.data();
        inPieces(n, [&](qsizetype begin, qsizetype end) {
            FileItem *place = places + starts[begin / kPiece];
            for (qsizetype i = begin; i < end; ++i) {
                if (chosen[i])
                    *place++ = all[i];
            }
        });
        return out;
    };
    QPointer<Kestrom> self(this);
    const QList<FileItem> items = co_await QtConcurrent::run(&platform::workPool(), pick);
    if (self)
        askCopyMove(kind, items, dest);
}

void Kestrom::askCopyMove(TransferKind kind, const QList<FileItem> &items, QString dest)
{
    if (items.isEmpty()) {
        beep();
        return;
    }
    if (items.size() == 1 && active().currentURL() == other().currentURL()) {
        const QUrl &url = items.first().url();
        dest = detail::isLocal(url) ? platform::pathIdentity(platform::lastComponent(url)) : items.first().fileName();
    }
    CopyMoveRequest req { kind, items, dest };
    if (AppSettings::shared().confirmCopy()) {
        setDialog(Dialog(dialogs::CopyMove { req }));
        return;
    }
    QTimer::singleShot(0, this, [this, req] { executeCopyMove(req, req.dest); });
}

namespace {

// Where the items of a request come from.
struct Origins
{
    bool fromArchive = false;
    bool allLocal = true;
};

// The transfer items of a request and the first reason to refuse it.
struct BuiltRequest
{
    QList<TransferItem> items;
    QString refusal;
};

// One item to the destination itself, or each into the destination folder under its own name;
// a folder into itself or an item onto itself refuses the whole request.
BuiltRequest buildRequest(const QList<FileItem> &picked, const QHash<QUrl, QUrl> &staged, const QUrl &dest, bool single)
{
    BuiltRequest out;
    const qsizetype n = picked.size();
    out.items.resize(n);
    TransferItem *items = out.items.data();
    std::atomic<bool> into = false;
    std::atomic<bool> same = false;
    inPieces(n, [&](qsizetype begin, qsizetype end) {
        bool pieceInto = false;
        bool pieceSame = false;
        for (qsizetype i = begin; i < end; ++i) {
            const QUrl url = picked[i].url();
            TransferItem &item = items[i];
            item.src = staged.isEmpty() ? url : staged.value(url, url);
            item.dst = single ? dest : appendLeaf(dest, item.src);
            pieceInto = pieceInto || intoItself(item);
            pieceSame = pieceSame || sameEntry(item);
        }
        if (pieceInto)
            into = true;
        if (pieceSame)
            same = true;
    });
    if (into)
        out.refusal = QStringLiteral("Cannot copy or move a folder into itself.");
    else if (same)
        out.refusal = QStringLiteral("Source and destination are the same");
    return out;
}

} // namespace

QCoro::Task<void> Kestrom::executeCopyMove(CopyMoveRequest req, QString text)
{
    const bool move = req.kind == TransferKind::move;
    const std::optional<QUrl> resolved = destinationURL(text, active().currentURL());
    if (!resolved || req.items.isEmpty())
        co_return;
    const QUrl dest = *resolved;
    const QUrl from = active().currentURL();
    QPointer<Kestrom> self(this);

    // Every item of a request of any size is looked at on a worker.
    auto scan = [items = req.items, local = detail::isLocal(from)] {
        std::atomic<bool> fromArchive = false;
        std::atomic<bool> allLocal = local;
        inPieces(items.size(), [&](qsizetype begin, qsizetype end) {
            for (qsizetype i = begin; i < end; ++i) {
                const QUrl url = items[i].url();
                if (detail::isArchive(url))
                    fromArchive = true;
                if (!detail::isLocal(url))
                    allLocal = false;
            }
        });
        return Origins { fromArchive.load(), allLocal.load() };
    };
    const Origins origins = co_await QtConcurrent::run(&platform::workPool(), scan);
    if (!self)
        co_return;
    if (detail::isArchive(dest)) {
        if (!origins.allLocal) {
            showError(QStringLiteral("Cannot add to archive"), QStringLiteral("Only local files can be added to an archive."));
            co_return;
        }
        QStringList names;
        for (const FileItem &item : req.items)
            names.append(platform::pathIdentity(platform::lastComponent(item.url())));
        co_await addToArchive(names, from, dest, move);
        co_return;
    }
    if (origins.fromArchive && move) {
        showError(QStringLiteral("Read-only archive"),
                  QStringLiteral("Files cannot be moved out of an archive. Use Copy (F5) instead."));
        co_return;
    }
    const std::optional<FileItem> existing = co_await infoOf(dest);
    const bool existingFolder = existing && existing->isDirectory();

    // Members of an archive are copied from their extracted copies; the queue removes the
    // staging folder when the job ends.
    std::optional<QUrl> stagingRoot;
    QHash<QUrl, QUrl> stagedMap;
    if (origins.fromArchive) {
        QList<QUrl> sources;
        for (const FileItem &item : req.items)
            sources.append(item.url());
        setBusyText(QStringLiteral("Extracting…"));
        ArchiveSupport::Staged staged;
        QString failure;
        try {
            staged = co_await ArchiveSupport::stage(sources);
        } catch (const std::exception &error) {
            failure = errorText(error);
        }
        if (!self) {
            if (!staged.root.isEmpty())
                (void)platform::removeTree(platform::nativePath(staged.root));
            co_return;
        }
        setBusyText(std::nullopt);
        if (!failure.isEmpty()) {
            showError(QStringLiteral("Extract failed"), failure);
            co_return;
        }
        stagingRoot = staged.root;
        stagedMap = staged.map;
    }
    const auto dropStaging = [&stagingRoot] {
        if (stagingRoot)
            (void)platform::removeTree(platform::nativePath(*stagingRoot));
    };

    const bool single = req.items.size() == 1 && !detail::trimBlanks(text).endsWith(u'/') && !existingFolder;
    if (single) {
        const QUrl parent = platform::parentURL(dest);
        const std::optional<QString> ignored = co_await makeFolder(parent);
        Q_UNUSED(ignored);
    } else if (!existingFolder) {
        const std::optional<QString> failure = co_await makeFolder(dest);
        if (failure) {
            dropStaging();
            showError(QStringLiteral("Cannot create folder"), *failure);
            co_return;
        }
    }
    auto build = [picked = req.items, stagedMap, dest, single] { return buildRequest(picked, stagedMap, dest, single); };
    BuiltRequest built = co_await QtConcurrent::run(&platform::workPool(), build);
    if (!self) {
        dropStaging();
        co_return;
    }
    if (!built.refusal.isEmpty()) {
        dropStaging();
        showError(refuseTitleCopy(), built.refusal);
        co_return;
    }

    const QString title = (move ? QStringLiteral("Moving ") : QStringLiteral("Copying "))
        + countOrName(req.items, QStringLiteral(" items"));
    auto job = std::make_shared<TransferJob>(req.kind, std::move(built.items), title, false);
    job->setTempDir(stagingRoot);
    clearMarks(active());
    enqueue(job);
    releaseOnWorker(std::move(req.items));
}

// --- Delete ---------------------------------------------------------------------------------

void Kestrom::requestDelete(bool permanent)
{
    if (detail::isArchive(active().currentURL())) {
        showError(QStringLiteral("Read-only archive"), QStringLiteral("Files cannot be deleted from an archive."));
        return;
    }
    const QList<FileItem> items = active().targetItems();
    if (items.isEmpty()) {
        beep();
        return;
    }
    // Only a delete that can be undone from the Trash goes without asking: a permanent one is
    // always confirmed, also when the Trash is off or the items are remote.
    const bool toTrash = !permanent && AppSettings::shared().useTrash() && detail::isLocal(items.first().url());
    if (!AppSettings::shared().confirmDelete() && toTrash) {
        executeDelete(items, false);
        return;
    }
    setDialog(Dialog(dialogs::Delete { items, permanent }));
}

void Kestrom::executeDelete(const QList<FileItem> &items, bool permanent)
{
    QList<TransferItem> work;
    for (const FileItem &item : items)
        work.append(TransferItem { item.url(), std::nullopt });
    const QString title = QStringLiteral("Deleting ")
        + (items.size() == 1 ? singleLine(items.first().fileName()) : QString::number(items.size()) + QStringLiteral(" items"));
    const bool useTrash = !permanent && AppSettings::shared().useTrash()
        && (items.isEmpty() || detail::isLocal(items.first().url()));
    auto job = std::make_shared<TransferJob>(TransferKind::delete_, work, title, useTrash);
    clearMarks(active());
    enqueue(job);
}

// --- Drops, pastes and archives -------------------------------------------------------------

void Kestrom::dropFiles(const QList<QUrl> &urls, const QUrl &folder, bool move)
{
    if (detail::isArchive(folder)) {
        std::map<QString, std::pair<QUrl, QStringList>> groups;
        for (const QUrl &url : urls) {
            if (!detail::isLocal(url))
                continue;
            const QUrl parent = platform::parentURL(url);
            auto &group = groups[parent.toString(QUrl::FullyEncoded)];
            group.first = parent;
            group.second.append(platform::pathIdentity(platform::lastComponent(url)));
        }
        QList<std::pair<QUrl, QStringList>> list;
        for (const auto &[key, group] : groups)
            list.append(group);
        QPointer<Kestrom> self(this);
        [](QPointer<Kestrom> self, QList<std::pair<QUrl, QStringList>> list, QUrl folder, bool move) -> QCoro::Task<void> {
            for (const auto &group : list) {
                if (!self)
                    co_return;
                co_await self->addToArchive(group.second, group.first, folder, move);
            }
        }(self, list, folder, move);
        return;
    }
    QList<TransferItem> items;
    for (const QUrl &url : urls) {
        QUrl dst = appendLeaf(folder, url);
        const bool ownFolder = detail::isLocal(url) && detail::isLocal(folder)
            && cleanLocal(platform::parentURL(url)) == cleanLocal(folder);
        if (ownFolder) {
            if (move)
                continue;
            dst = freeCopyName(folder, url);
        }
        TransferItem item { url, dst };
        if (intoItself(item) || (!ownFolder && sameEntry(item))) {
            showError(refuseTitleCopy(), QStringLiteral("Cannot copy or move a folder into itself."));
            return;
        }
        items.append(item);
    }
    if (items.isEmpty())
        return;
    const QString title = (move ? QStringLiteral("Moving ") : QStringLiteral("Copying ")) + QString::number(items.size())
        + QStringLiteral(" item(s)");
    enqueue(std::make_shared<TransferJob>(move ? TransferKind::move : TransferKind::copy, items, title, false));
}

QCoro::Task<void> Kestrom::addToArchive(QStringList names, QUrl from, QUrl into, bool move)
{
    QUrl archive = into;
    QString inner;
    if (const auto parts = ArchiveURL::parse(into)) {
        archive = parts->archive;
        inner = parts->inner;
    }
    const QString display = singleLine(platform::displayPath(platform::lastComponent(archive)));
    const QString title = QStringLiteral("Cannot add to archive");
    const std::optional<PackFormat> format = ArchiveSupport::writableFormat(archive);
    if (!format) {
        showError(title, display
                + QStringLiteral(" is read-only: files can be added to zip and tar archives (.tar, .tar.gz, .tar.bz2, .tar.xz)."));
        co_return;
    }
    if (names.isEmpty() || !detail::isLocal(from))
        co_return;
    const QByteArray archivePath = cleanLocal(archive);
    for (const QString &name : names) {
        const QByteArray source = cleanLocal(platform::appendingName(from, platform::argumentBytes(name)));
        if (archivePath == source || archivePath.startsWith(source + '/')) {
            showError(title, QStringLiteral("The archive cannot be added to itself."));
            co_return;
        }
    }

    QPointer<Kestrom> self(this);
    std::shared_ptr<const ArchiveIndex> index;
    try {
        index = co_await ArchiveIndexCache::shared().index(archive);
    } catch (const std::exception &) {
        // Unreadable: nothing to ask about; the job reports what the archiver says.
    }
    if (!self)
        co_return;
    if (index) {
        QStringList present;
        for (const QString &name : std::as_const(names)) {
            const QString member = inner.isEmpty() ? name : inner + u'/' + name;
            const auto it = index->entries.constFind(member);
            if (it == index->entries.constEnd())
                continue;
            if (it->isDir) {
                // A folder merges into the archive's folder of the same name: nothing to ask.
                const auto local = platform::linkStatus(platform::nativePath(platform::appendingName(from, platform::argumentBytes(name))));
                if (local && local->isDirectory())
                    continue;
            }
            present.append(name);
        }
        if (!present.isEmpty()) {
            const QString message = present.size() == 1
                ? u'\u201C' + singleLine(platform::displayPath(platform::argumentBytes(present.first()))) + QStringLiteral("\u201D is already in ") + display
                : QString::number(present.size()) + QStringLiteral(" items are already in ") + display;
            const int answer = DeleteFix::asker()(message, QStringLiteral("Replace them with the new files?"),
                                                  { QStringLiteral("Replace"), QStringLiteral("Cancel") });
            if (answer != 0 || !self)
                co_return;
        }
    }

    QList<TransferItem> items;
    for (const QString &name : std::as_const(names))
        items.append(TransferItem { platform::appendingName(from, platform::argumentBytes(name)), std::nullopt });
    const QString what = names.size() == 1 ? singleLine(platform::displayPath(platform::argumentBytes(names.first())))
                                           : QString::number(names.size()) + QStringLiteral(" items");
    const QString jobTitle = (move ? QStringLiteral("Moving ") : QStringLiteral("Adding ")) + what + QStringLiteral(" to ") + display;
    auto job = std::make_shared<TransferJob>(TransferKind::pack, items, jobTitle, false);
    PackSpec spec;
    spec.names = names;
    spec.dir = from;
    spec.archive = archive;
    spec.format = *format;
    spec.append = true;
    spec.inner = inner;
    spec.deleteSources = move;
    job->setPackSpec(spec);
    clearMarks(active());
    enqueue(job);
}

// --- Make folder, new file, rename ----------------------------------------------------------

QCoro::Task<void> Kestrom::executeMkdir(QString name)
{
    const QString trimmed = detail::trimBlanks(name);
    if (trimmed.isEmpty())
        co_return;
    QPointer<PaneModel> pane(&active());
    const QUrl folder = pane->currentURL();
    QUrl target = folder;
    const QStringList parts = trimmed.split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts)
        target = platform::appendingName(target, part);
    if (parts.isEmpty())
        co_return;
    const std::optional<QString> failure = co_await makeFolder(target);
    if (failure) {
        showError(QStringLiteral("Cannot create folder"), *failure);
        co_return;
    }
    if (pane)
        pane->reload(FileItem::makeID(platform::appendingName(folder, parts.first())));
}

QCoro::Task<void> Kestrom::executeNewFile(QString name)
{
    const QString trimmed = detail::trimBlanks(name);
    if (trimmed.isEmpty())
        co_return;
    QPointer<PaneModel> pane(&active());
    const QUrl folder = pane->currentURL();
    if (detail::isRemote(folder)) {
        // Made over the shared connection and not opened: an existing file only gets a new date.
        const QUrl url = SFTPVFS::appending(folder, platform::argumentBytes(trimmed));
        std::optional<QString> failure;
        try {
            const std::optional<SSHTarget> target = SSHTarget::fromURL(url);
            if (!target)
                throw VFSError(QStringLiteral("No host in %1").arg(url.toDisplayString()));
            co_await SSHClient::shared(*target)->exec(QStringLiteral("touch -- ")
                                                      + SSHClient::quote(SFTPVFS::remoteText(url)));
        } catch (const std::exception &error) {
            failure = errorText(error);
        }
        if (failure) {
            showError(QStringLiteral("Cannot create file"), *failure);
            co_return;
        }
        if (pane)
            pane->reload(FileItem::makeID(url));
        co_return;
    }
    if (!detail::isLocal(folder)) {
        showError(QStringLiteral("Cannot create file"), QStringLiteral("Archives are read-only."));
        co_return;
    }
    const QUrl url = platform::appendingName(folder, trimmed);
    if (platform::linkStatus(platform::nativePath(url))) {
        showError(QStringLiteral("Exists"), singleLine(trimmed) + QStringLiteral(" already exists."));
        co_return;
    }
    // Created exclusively: a file that appeared meanwhile is never truncated.
    const int error = platform::createNewFile(platform::nativePath(url));
    if (error != 0) {
        showError(QStringLiteral("Cannot create file"), platform::errorText(error));
        co_return;
    }
    if (pane)
        pane->reload(FileItem::makeID(url));
    openInEditor(url);
}

QCoro::Task<void> Kestrom::executeRename(FileItem item, QString newName)
{
    const QString trimmed = detail::trimBlanks(newName);
    const QString oldName = detail::isLocal(item.url()) ? platform::displayPath(platform::lastComponent(item.url())) : item.fileName();
    if (trimmed.isEmpty() || trimmed == oldName || trimmed.contains(u'/'))
        co_return;
    const QUrl target = platform::appendingName(platform::parentURL(item.url()), trimmed);
    QPointer<PaneModel> pane(&active());

    // A change of letter case only on a volume that ignores case finds the item itself under
    // the new name; the same device and inode tell it apart from another item.
    bool sameItem = false;
    if (detail::isLocal(item.url()) && trimmed.toLower() == oldName.toLower()) {
        const auto a = platform::linkStatus(platform::nativePath(item.url()));
        const auto b = platform::linkStatus(platform::nativePath(target));
        sameItem = a && b && a->device == b->device && a->inode == b->inode;
    }
    if (!sameItem) {
        const std::optional<FileItem> taken = co_await infoOf(target);
        if (taken) {
            showError(QStringLiteral("Rename failed"), singleLine(trimmed) + QStringLiteral(" already exists"));
            co_return;
        }
    }
    const std::optional<QString> failure = co_await renameEntry(item.url(), target);
    if (failure) {
        showError(QStringLiteral("Rename failed"), *failure);
        co_return;
    }
    if (pane) {
        pane->feedRenamed(item.url(), target);
        pane->reload(FileItem::makeID(target));
    }
}

} // namespace vostrel
