#include "engine/tools/SyncModel.h"

#include "engine/files/LocalVFS.h"
#include "engine/files/VFS.h"
#include "engine/transfer/TransferJob.h"
#include "platform/InodeAttributes.h"
#include "platform/OpenFolder.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/SafeSave.h"
#include "platform/WorkPool.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QPointer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

namespace vostrel {

namespace {

const char16_t *const kGlyphs[] = { u"→", u"←", u"=", u"≠", u"·" };

QString textOf(const QUrl &url)
{
    return url.isLocalFile() ? QString::fromUtf8(platform::nativePath(url)) : url.toString();
}

bool isLocalURL(const QUrl &url)
{
    return url.scheme() == QLatin1String("file");
}

QString encodedPath(const QUrl &url)
{
    QString p = url.path(QUrl::FullyEncoded);
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

// One root inside the other (or the same) would copy a tree into itself. Local folders are
// the same by device and inode, whatever links their paths pass through.
bool nested(const QUrl &a, const QUrl &b)
{
    if (a.scheme() != b.scheme() || a.host() != b.host() || a.port() != b.port())
        return false;
    if (isLocalURL(a)) {
        const QByteArray pa = platform::nativePath(a), pb = platform::nativePath(b);
        return platform::folderHolds(pa, pb) || platform::folderHolds(pb, pa);
    }
    const QString pa = encodedPath(a) + u'/', pb = encodedPath(b) + u'/';
    return pa.startsWith(pb) || pb.startsWith(pa) || pa == QLatin1String("//") || pb == QLatin1String("//");
}

// The destination of an item: its path below the source root, put below the other root.
QUrl destinationOf(const QUrl &item, const QUrl &srcRoot, const QUrl &dstRoot)
{
    const QString rel = encodedPath(item).mid(encodedPath(srcRoot).size());
    QUrl out = dstRoot;
    QString base = encodedPath(dstRoot);
    if (base == QLatin1String("/"))
        base.clear();
    out.setPath(base + rel, QUrl::TolerantMode);
    return out;
}

using Items = QHash<QString, FileItem>;

QFuture<QList<SyncRow>> rowsLater(Items l, Items r, Items lf, Items rf, bool content, bool noDate)
{
    return QtConcurrent::run(&platform::workPool(),
        [l, r, lf, rf, content, noDate] { return SyncModel::buildRows(l, r, lf, rf, content, noDate); });
}

QString comparingText(const Items &l, const Items &r)
{
    qsizetype n = l.size();
    for (auto it = r.keyBegin(); it != r.keyEnd(); ++it)
        n += l.contains(*it) ? 0 : 1;
    return QStringLiteral("Comparing ") + QString::number(n) + QStringLiteral(" entries…");
}

} // namespace

QString toString(SyncAction action)
{
    return QString::fromUtf16(kGlyphs[int(action)]);
}

std::optional<SyncAction> syncActionFromString(const QString &text)
{
    for (int i = 0; i < 5; ++i)
        if (text == QString::fromUtf16(kGlyphs[i]))
            return SyncAction(i);
    return std::nullopt;
}

SyncModel::SyncModel(const QUrl &left, const QUrl &right, QObject *parent)
    : QObject(parent), leftText(textOf(left)), rightText(textOf(right)), m_leftStart(left), m_rightStart(right)
{
}

std::optional<QUrl> SyncModel::rootOf(const QString &text, bool left) const
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    const QUrl base = paneFolder ? paneFolder(left) : (left ? m_leftStart : m_rightStart);
    if (parseLocation)
        return parseLocation(text, base);
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(u'/'))
        return platform::localURL(trimmed);
    return platform::appendingName(base, trimmed);
}

namespace {

void checkName(const FileItem &item, const QUrl &folder)
{
    if (item.fileName().isEmpty() || item.fileName().contains(u'/') || item.fileName() == QLatin1String(".")
        || item.fileName() == QLatin1String(".."))
        throw VFSError(
            QStringLiteral("Invalid name in the listing of ") + textOf(folder) + QStringLiteral(": ") + item.fileName());
}

// Lists a folder into `into` and, when recursing, every folder below it; says whether the
// folder held anything. The listings of all subfolders of a folder are started before any is
// awaited, so a tree of many folders is listed on several threads at once; their results are
// merged here, on the calling thread.
QCoro::Task<bool> walkFolder(QUrl url, QString rel, Items &into, bool recurse, Items *folders)
{
    const QList<FileItem> items = co_await vfs(url)->list(url);
    // A listed name must stay one component: no destination may leave its root. Checked
    // before any subfolder is started, so that a failure leaves nothing running.
    for (const FileItem &item : items)
        checkName(item, url);
    struct Below
    {
        QString key;
        const FileItem *item;
        QCoro::Task<bool> walk;
    };
    std::vector<Below> below;
    for (const FileItem &item : items) {
        const QString key = rel.isEmpty() ? item.fileName() : rel + u'/' + item.fileName();
        if (item.isDirectory() && recurse && !item.isSymlink())
            below.push_back({key, &item, walkFolder(item.url(), key, into, true, folders)});
        else
            into.insert(key, item);
    }
    // Every walk started is awaited, also after a failure, so none outlives `into`.
    std::exception_ptr failure;
    for (Below &b : below) {
        try {
            const bool held = co_await b.walk;
            // An empty folder is an entry of its own; a folder with entries is known apart.
            if (!held)
                into.insert(b.key, *b.item);
            else if (folders)
                folders->insert(b.key, *b.item);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return !items.isEmpty();
}

// The entries of a local tree, the same as walkFolder() gathers; the walks of several folders
// add theirs under the lock, a folder's at once.
struct LocalTree
{
    std::mutex lock;
    Items into;
    Items folders;
};

// Below this depth a folder's subfolders are walked on several threads; deeper down the
// folders are too small a piece of work for a thread each.
constexpr int kSpreadDepth = 2;

// A local tree from one open folder to the next: a tree of any depth is walked, no path is
// looked up again for each level, and a folder swapped for a link since its listing is an
// error, as a folder that cannot be listed is, never entered. Says whether the folder held
// anything.
bool walkLocal(
    const platform::OpenFolder &dir, const QUrl &url, const QString &rel, bool recurse, LocalTree &tree, int depth)
{
    QList<FileItem> items = LocalVFS::listOpenFolder(url, dir);
    for (const FileItem &item : std::as_const(items))
        checkName(item, url);
    const bool held = !items.isEmpty();
    std::vector<std::pair<QString, FileItem>> below;
    {
        std::lock_guard guard(tree.lock);
        for (FileItem &item : items) {
            QString key = rel.isEmpty() ? item.fileName() : rel + u'/' + item.fileName();
            if (!item.isDirectory() || !recurse || item.isSymlink())
                tree.into.emplace(std::move(key), std::move(item));
            else
                below.emplace_back(std::move(key), std::move(item));
        }
    }
    std::vector<std::exception_ptr> failures(below.size());
    auto walkOne = [&](qsizetype i) {
        auto &[key, item] = below[size_t(i)];
        try {
            int error = 0;
            const auto child = platform::OpenFolder::open(dir.at(platform::lastComponent(item.url())), false, &error);
            if (!child)
                throw VFSError(platform::errorText(error));
            // An empty folder is an entry of its own; a folder with entries is known apart.
            const bool childHeld = walkLocal(*child, item.url(), key, true, tree, depth + 1);
            std::lock_guard guard(tree.lock);
            (childHeld ? tree.folders : tree.into).emplace(std::move(key), std::move(item));
        } catch (...) {
            failures[size_t(i)] = std::current_exception();
        }
    };
    if (depth < kSpreadDepth && below.size() > 1)
        platform::parallelFor(qsizetype(below.size()), walkOne);
    else
        for (size_t i = 0; i < below.size(); ++i) {
            walkOne(qsizetype(i));
            if (failures[i])
                break;
        }
    // The first failure in listing order, as a walk one folder after the other meets it.
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return held;
}

void mergeInto(Items &to, Items &&from)
{
    if (to.isEmpty()) {
        to = std::move(from);
        return;
    }
    for (auto it = from.begin(); it != from.end(); ++it)
        to.emplace(it.key(), std::move(it.value()));
}

} // namespace

QCoro::Task<void> SyncModel::walk(
    QUrl url, QString rel, QHash<QString, FileItem> &into, bool recurse, QHash<QString, FileItem> *folders)
{
    if (!isLocalURL(url) || !platform::isLocalVolume(platform::nativePath(url))) {
        const bool held = co_await walkFolder(std::move(url), std::move(rel), into, recurse, folders);
        Q_UNUSED(held);
        co_return;
    }
    auto work = [url, rel, recurse] {
        int error = 0;
        // The root is the folder a link there leads to, as a listing of it shows.
        const auto root = platform::OpenFolder::open(platform::nativePath(url), true, &error);
        if (!root)
            throw VFSError(platform::errorText(error));
        auto tree = std::make_shared<LocalTree>();
        walkLocal(*root, url, rel, recurse, *tree, 0);
        return tree;
    };
    QFuture<std::shared_ptr<LocalTree>> job = QtConcurrent::run(&platform::workPool(), work);
    const std::shared_ptr<LocalTree> tree = co_await job;
    mergeInto(into, std::move(tree->into));
    if (folders)
        mergeInto(*folders, std::move(tree->folders));
}

bool SyncModel::sameContent(const QUrl &a, const QUrl &b)
{
    // Only regular files are opened: a FIFO or device never compares equal.
    auto fa = platform::openRegularFile(platform::nativePath(a));
    auto fb = platform::openRegularFile(platform::nativePath(b));
    if (!fa || !fb)
        return false;
    constexpr qint64 chunk = 1048576;
    for (;;) {
        const QByteArray ca = fa->read(chunk);
        const QByteArray cb = fb->read(chunk);
        // A failed read means the two could not be shown equal.
        if (fa->error() != QFileDevice::NoError || fb->error() != QFileDevice::NoError)
            return false;
        if (ca != cb)
            return false;
        if (ca.isEmpty())
            return true;
    }
}

QList<SyncRow> SyncModel::buildRows(const QHash<QString, FileItem> &left, const QHash<QString, FileItem> &right,
    const QHash<QString, FileItem> &leftFolders, const QHash<QString, FileItem> &rightFolders, bool byContent,
    bool ignoreDate)
{
    // The C locale has no collation rules (no numeric order): fall back to English ones.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QStringList keys = left.keys();
    for (auto it = right.cbegin(); it != right.cend(); ++it)
        if (!left.contains(it.key()))
            keys.append(it.key());
    // A file on one side against a non-empty folder on the other is one conflict: neither can
    // be copied onto the other, and nothing below the folder can be copied under the file. A
    // link, to a folder too, is such a file: what lies below the folder on one side must never
    // be written through the link on the other, into a folder outside both trees.
    const auto isEntry = [](const FileItem &item) { return !item.isDirectory() || item.isSymlink(); };
    QSet<QString> clashes;
    for (auto it = leftFolders.cbegin(); it != leftFolders.cend(); ++it)
        if (const auto r = right.constFind(it.key()); r != right.cend() && isEntry(*r))
            clashes.insert(it.key());
    for (auto it = rightFolders.cbegin(); it != rightFolders.cend(); ++it)
        if (const auto l = left.constFind(it.key()); l != left.cend() && isEntry(*l))
            clashes.insert(it.key());
    if (!clashes.isEmpty()) {
        keys.removeIf([&](const QString &k) {
            for (qsizetype s = k.indexOf(u'/'); s >= 0; s = k.indexOf(u'/', s + 1))
                if (clashes.contains(k.left(s)))
                    return true;
            return false;
        });
    }
    // A folder empty on one side and holding entries on the other is there on both sides:
    // the rows of its entries say what to copy, and the folder itself has nothing to copy.
    keys.removeIf([&](const QString &k) {
        if (clashes.contains(k))
            return false;
        const auto l = left.constFind(k), r = right.constFind(k);
        return (l != left.cend() && l->isDirectory() && r == right.cend() && rightFolders.contains(k))
            || (r != right.cend() && r->isDirectory() && l == left.cend() && leftFolders.contains(k));
    });
    std::vector<std::pair<QCollatorSortKey, QString>> sorted;
    sorted.reserve(size_t(keys.size()));
    for (const QString &k : keys)
        sorted.emplace_back(collator.sortKey(k), k);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });

    QList<SyncRow> rows;
    rows.reserve(qsizetype(sorted.size()));
    for (const auto &[sk, key] : sorted) {
        SyncRow row;
        row.rel = key;
        const auto l = left.constFind(key), r = right.constFind(key);
        if (clashes.contains(key)) {
            row.left = l != left.cend() ? *l : leftFolders.value(key);
            row.right = r != right.cend() ? *r : rightFolders.value(key);
            row.action = SyncAction::conflict;
        } else if (r == right.cend()) {
            row.left = *l;
            row.action = SyncAction::toRight;
        } else if (l == left.cend()) {
            row.right = *r;
            row.action = SyncAction::toLeft;
        } else {
            row.left = *l;
            row.right = *r;
            if (l->isDirectory() && r->isDirectory()) {
                row.action = SyncAction::equal;
            } else if (l->isDirectory() != r->isDirectory()) {
                row.action = SyncAction::conflict;
            } else {
                const double dt = double(r->modDate().msecsTo(l->modDate())) / 1000.0;
                const bool sameTime = std::abs(dt) <= 2.0;
                const SyncAction newer = dt > 0 ? SyncAction::toRight : SyncAction::toLeft;
                if (l->size() != r->size())
                    row.action = ignoreDate || sameTime ? SyncAction::conflict : newer;
                else if (sameTime || ignoreDate)
                    row.action = SyncAction::equal;
                else if (byContent && isLocalURL(l->url()) && isLocalURL(r->url()))
                    row.action = sameContent(l->url(), r->url()) ? SyncAction::equal : newer;
                else
                    row.action = newer;
            }
        }
        row.checked = row.action == SyncAction::toRight || row.action == SyncAction::toLeft;
        rows.append(std::move(row));
    }
    return rows;
}

QCoro::Task<void> SyncModel::compare()
{
    const auto leftRoot = rootOf(leftText, true);
    if (!leftRoot)
        co_return;
    const auto rightRoot = rootOf(rightText, false);
    if (!rightRoot)
        co_return;
    const int generation = ++m_generation;
    QPointer<SyncModel> self(this);
    scanning = true;
    status = QStringLiteral("Scanning…");
    rows.clear();
    Q_EMIT changed();
    auto fail = [&](const QString &text) {
        if (generation != m_generation)
            return;
        status = QStringLiteral("Error: ") + text;
        scanning = false;
        Q_EMIT changed();
    };
    if (nested(*leftRoot, *rightRoot)) {
        fail(QStringLiteral("the two folders are the same, or one holds the other"));
        co_return;
    }
    QHash<QString, FileItem> l, r, lf, rf;
    // Both sides are walked at once; each walk is awaited, also after the other failed, so that
    // none outlives the tables it fills. The left side's failure is the one told.
    QCoro::Task<void> leftWalk = walk(*leftRoot, {}, l, subdirs, &lf);
    QCoro::Task<void> rightWalk = walk(*rightRoot, {}, r, subdirs, &rf);
    std::optional<QString> failure;
    try {
        co_await leftWalk;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    try {
        co_await rightWalk;
    } catch (const std::exception &e) {
        if (!failure)
            failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (failure) {
        fail(*failure);
        co_return;
    }
    if (!self || generation != m_generation)
        co_return; // a newer comparison has started: this one's result is dropped
    const bool content = byContent, noDate = ignoreDate;
    status = comparingText(l, r);
    Q_EMIT changed();
    QList<SyncRow> built = co_await rowsLater(l, r, lf, rf, content, noDate);
    if (!self || generation != m_generation)
        co_return;
    rows = std::move(built);
    m_comparedLeft = *leftRoot;
    m_comparedRight = *rightRoot;
    updateStatus();
    scanning = false;
    Q_EMIT changed();
}

bool SyncModel::visible(const SyncRow &row) const
{
    switch (row.action) {
    case SyncAction::toRight:
        return row.right ? showNewerLeft : showLeftOnly;
    case SyncAction::toLeft:
        return row.left ? showNewerRight : showRightOnly;
    case SyncAction::equal:
        return showEqual;
    case SyncAction::conflict:
        return showConflict;
    case SyncAction::skip:
        return true;
    }
    return true;
}

void SyncModel::cycle(const QString &rel)
{
    for (SyncRow &row : rows) {
        if (row.rel != rel)
            continue;
        switch (row.action) {
        case SyncAction::toRight:
            row.action = SyncAction::toLeft;
            break;
        case SyncAction::toLeft:
            row.action = SyncAction::skip;
            break;
        default:
            row.action = SyncAction::toRight;
            break;
        }
        row.checked = row.action == SyncAction::toRight || row.action == SyncAction::toLeft;
        updateStatus();
        return;
    }
}

void SyncModel::setChecked(const QString &rel, bool checked)
{
    for (SyncRow &row : rows)
        if (row.rel == rel) {
            row.checked = checked;
            updateStatus();
            return;
        }
}

void SyncModel::updateStatus()
{
    qsizetype n = 0, m = 0;
    // Read-only: a detach would copy every row while the result of the comparison still shares them.
    for (const SyncRow &row : std::as_const(rows)) {
        // A row that has no item in its direction copies nothing, so it is not counted.
        if (row.checked
            && ((row.action == SyncAction::toRight && row.left) || (row.action == SyncAction::toLeft && row.right)))
            ++n;
        if (row.action == SyncAction::equal)
            ++m;
    }
    status = QString::number(rows.size()) + QStringLiteral(" entries · ") + QString::number(n)
        + QStringLiteral(" to synchronize · ") + QString::number(m) + QStringLiteral(" equal");
    Q_EMIT changed();
}

void SyncModel::synchronize()
{
    const auto leftRoot = rootOf(leftText, true);
    const auto rightRoot = rootOf(rightText, false);
    if (!leftRoot || !rightRoot)
        return;
    if (rows.isEmpty() || *leftRoot != m_comparedLeft || *rightRoot != m_comparedRight) {
        status = QStringLiteral("The folders have changed since the last comparison: press Compare");
        Q_EMIT changed();
        return;
    }
    QList<TransferItem> items;
    QStringList leftOut;
    QStringList mixedKinds;
    for (const SyncRow &row : rows) {
        if (!row.checked)
            continue;
        const std::optional<FileItem> &src = row.action == SyncAction::toRight ? row.left : row.right;
        const std::optional<FileItem> &dst = row.action == SyncAction::toRight ? row.right : row.left;
        if ((row.action != SyncAction::toRight && row.action != SyncAction::toLeft) || !src)
            continue;
        // Either way, one side would take the other's place and its content would be gone: a
        // synchronization only adds and replaces like with like, and a folder and a link to a
        // folder are not alike.
        if (dst
            && (dst->isDirectory() != src->isDirectory()
                || (dst->isDirectory() && dst->isSymlink() != src->isSymlink()))) {
            mixedKinds.append(row.rel);
            continue;
        }
        const QUrl srcRoot = row.action == SyncAction::toRight ? m_comparedLeft : m_comparedRight;
        const QUrl dstRoot = row.action == SyncAction::toRight ? m_comparedRight : m_comparedLeft;
        const QUrl to = destinationOf(src->url(), srcRoot, dstRoot);
        if (isLocalURL(to)) {
            // What the comparison saw must still be there, else the user decided about another file.
            const auto now = platform::fileIdentity(platform::nativePath(to));
            const bool unchanged = dst ? (now.exists && (dst->isDirectory() || (now.size == dst->size()
                                                          && now.mtimeNs / 1000000000 == dst->modDate().toSecsSinceEpoch())))
                                       : !now.exists;
            if (!unchanged) {
                leftOut.append(row.rel);
                continue;
            }
        }
        items.append(TransferItem { src->url(), to });
    }
    const QString mixedLine = mixedKinds.isEmpty()
        ? QString()
        : QStringLiteral(" · a file and a folder of one name are never synchronized: ")
            + mixedKinds.join(QStringLiteral(", "));
    if (items.isEmpty()) {
        status = leftOut.isEmpty() ? QStringLiteral("Nothing to synchronize")
                                   : QStringLiteral("Nothing to synchronize; changed since Compare: ") + leftOut.join(QStringLiteral(", "));
        status += mixedLine;
        Q_EMIT changed();
        return;
    }
    const QString n = QString::number(items.size());
    auto job = std::make_shared<TransferJob>(
        TransferKind::copy, items, QStringLiteral("Synchronizing ") + n + QStringLiteral(" item(s)"), false);
    job->setPresetPolicy(ConflictChoice::overwriteAll);
    // Every destination lies below a compared root and is reached from it, never through a link.
    job->setDestinationRoots({ m_comparedLeft, m_comparedRight });
    if (enqueue)
        enqueue(job);
    status = QStringLiteral("Synchronizing ") + n + QStringLiteral(" item(s)… press Compare again when finished");
    if (!leftOut.isEmpty())
        status += QStringLiteral(" · changed since Compare, left out: ") + leftOut.join(QStringLiteral(", "));
    status += mixedLine;
    Q_EMIT changed();
}

} // namespace vostrel
