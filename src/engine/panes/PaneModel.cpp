// Pane listing and navigation: the load pipeline, locations and archives.
#include "engine/panes/PaneModel.h"

#include "engine/files/AppSettings.h"
#include "engine/files/DirSizeCache.h"
#include "engine/files/Fmt.h"
#include "engine/panes/FolderWatcher.h"
#include "engine/files/LocalVFS.h"
#include "engine/panes/PaneLocations.h"
#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"
#include "engine/archive/ArchiveIndexCache.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/archive/ArchiveURL.h"

#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>

#include <algorithm>
#include <coroutine>

namespace vostrel {

namespace {

using pane::isLocal;
using pane::NextTurn;
using pane::standardized;

bool pathExists(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

bool isHidden(const FileItem &item)
{
    return !item.isParentUp() && item.fileName().startsWith(u'.');
}

void dropHidden(QList<FileItem> &items)
{
    if (items.isDetached()) {
        items.removeIf(isHidden);
        return;
    }
    // Shared with another owner: copying only what stays beats detaching everything first.
    QList<FileItem> kept;
    kept.reserve(items.size());
    for (const FileItem &item : std::as_const(items)) {
        if (!isHidden(item))
            kept.append(item);
    }
    items = std::move(kept);
}

FileItem parentRow(const QUrl &parent)
{
    static const QDateTime distantPast(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return FileItem(parent, QStringLiteral(".."), 0, distantPast, true, true, false, QString(), 1);
}

// The path of a location as failure messages show it.
QString pathText(const QUrl &url)
{
    if (isLocal(url))
        return platform::displayPath(platform::nativePath(url));
    return url.path(QUrl::FullyDecoded);
}

} // namespace

QString toString(PaneSide side)
{
    return side == PaneSide::left ? QStringLiteral("left") : QStringLiteral("right");
}

size_t qHash(const ArchiveInfo &info, size_t seed)
{
    return qHashMulti(seed, info.archiveURL, info.inner);
}

PaneModel::~PaneModel() = default;

// --- Published properties ---------------------------------------------------------------------

void PaneModel::assignTabs(const QList<FolderTab> &tabs)
{
    if (tabs.isEmpty())
        return;
    changeTabs(tabs, qMin(m_activeTab, int(tabs.size()) - 1));
}

void PaneModel::changeTabs(QList<FolderTab> tabs, int active)
{
    // Listeners read the current location from inside these signals, so the list and the index
    // must agree before the first one goes out.
    const bool moved = active != m_activeTab;
    m_tabs = std::move(tabs);
    m_activeTab = active;
    if (moved)
        ++m_moves;
    Q_EMIT tabsChanged();
    if (moved)
        Q_EMIT activeTabChanged();
}

void PaneModel::setActiveTab(int index)
{
    if (index < 0 || index >= m_tabs.size() || index == m_activeTab)
        return;
    // A load started for the tab shown until now must not land in this one.
    ++m_loadToken;
    activate(index);
}

void PaneModel::activate(int index)
{
    if (index == m_activeTab)
        return;
    m_activeTab = index;
    ++m_moves;
    Q_EMIT activeTabChanged();
}

void PaneModel::setItems(const QList<FileItem> &items)
{
    QList<FileItem> old = std::exchange(m_items, items);
    std::optional<RowIndex> oldIndex = std::exchange(m_idIndexCache, std::nullopt);
    ++m_itemsVersion;
    Q_EMIT itemsChanged();
    // A big listing left is freed on a pool thread, and its pages then go back to the system
    // (the allocator would otherwise keep them for the life of the process).
    if (old.size() >= backgroundFrom())
        pane::dropElsewhere(items.size() < old.size() / 2, std::move(old), std::move(oldIndex));
}

void PaneModel::setCursorID(const std::optional<QString> &id)
{
    if (m_cursorID == id)
        return;
    m_cursorID = id;
    Q_EMIT cursorIDChanged();
}

void PaneModel::setMarked(const QSet<QString> &ids)
{
    // Only a real change overrules a mark still being made in the background: the same set
    // given again (a reload keeping marks) must not throw away the user's mark-all.
    if (m_marked == ids)
        return;
    ++m_markToken;
    QSet<QString> old = std::exchange(m_marked, ids);
    Q_EMIT markedChanged();
    if (old.size() >= backgroundFrom())
        pane::dropElsewhere(true, std::move(old));
}

void PaneModel::setQuickSearch(const std::optional<QString> &text)
{
    if (m_quickSearch == text)
        return;
    m_quickSearch = text;
    Q_EMIT quickSearchChanged();
}

void PaneModel::setSortKey(SortKey key)
{
    const bool changed = m_sortKey != key;
    m_sortKey = key;
    if (changed)
        Q_EMIT sortKeyChanged();
    resort();
}

void PaneModel::setSortAscending(bool ascending)
{
    const bool changed = m_sortAscending != ascending;
    m_sortAscending = ascending;
    if (changed)
        Q_EMIT sortAscendingChanged();
    resort();
}

void PaneModel::setViewMode(ViewMode mode)
{
    if (m_viewMode != mode) {
        m_viewMode = mode;
        Q_EMIT viewModeChanged();
    }
    bumpVersion();
}

void PaneModel::setLoading(bool on)
{
    if (m_loading == on)
        return;
    const bool before = settling();
    m_loading = on;
    Q_EMIT loadingChanged();
    noteSettling(before);
}

void PaneModel::setSortRunning(quint64 token)
{
    const bool before = settling();
    m_sortRunning = token;
    noteSettling(before);
}

void PaneModel::setMarkRunning(quint64 token)
{
    const bool before = settling();
    m_markRunning = token;
    noteSettling(before);
}

void PaneModel::noteSettling(bool before)
{
    if (settling() != before)
        Q_EMIT settlingChanged();
}

void PaneModel::setLoadingText(const QString &text)
{
    if (m_loadingText == text)
        return;
    m_loadingText = text;
    Q_EMIT loadingTextChanged();
}

void PaneModel::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void PaneModel::setFreeSpace(const QString &text)
{
    if (m_freeSpace == text)
        return;
    m_freeSpace = text;
    Q_EMIT freeSpaceChanged();
}

void PaneModel::setVersion(int version)
{
    if (m_version == version)
        return;
    m_version = version;
    Q_EMIT versionChanged();
}

void PaneModel::setEditingPath(bool on)
{
    if (m_editingPath == on)
        return;
    m_editingPath = on;
    Q_EMIT editingPathChanged();
}

void PaneModel::setCalculating(const QSet<QString> &ids)
{
    if (m_calculating == ids)
        return;
    m_calculating = ids;
    Q_EMIT calculatingChanged();
}

void PaneModel::setDownloading(const QSet<QString> &ids)
{
    if (m_downloading == ids)
        return;
    m_downloading = ids;
    Q_EMIT downloadingChanged();
}

void PaneModel::setBranchMode(bool on)
{
    if (m_branchMode != on) {
        m_branchMode = on;
        Q_EMIT branchModeChanged();
    }
    setFeed(std::nullopt);
}

void PaneModel::setFeed(const std::optional<QList<QUrl>> &urls)
{
    if (m_feed == urls)
        return;
    m_feed = urls;
    Q_EMIT feedChanged();
}

void PaneModel::setBranchTruncated(bool on)
{
    if (m_branchTruncated == on)
        return;
    m_branchTruncated = on;
    Q_EMIT branchTruncatedChanged();
}

// --- Location ---------------------------------------------------------------------------------

std::optional<ArchiveInfo> PaneModel::archive() const
{
    if (auto parts = ArchiveURL::parse(currentURL()))
        return ArchiveInfo { parts->archive, parts->inner };
    return std::nullopt;
}

QString PaneModel::displayPath() const
{
    const QUrl url = currentURL();
    if (auto parts = ArchiveURL::parse(url))
        return platform::displayPath(platform::nativePath(parts->archive)) + u'/' + parts->inner;
    if (isLocal(url))
        return platform::displayPath(platform::nativePath(url));
    const QByteArray encoded = url.toEncoded();
    const QByteArray decoded = QByteArray::fromPercentEncoding(encoded);
    QString text = QString::fromUtf8(decoded);
    if (text.toUtf8() != decoded) // not UTF-8 once decoded: show the raw text
        text = QString::fromLatin1(encoded);
    const QString path = url.path();
    if (text.endsWith(u'/') && text.size() >= 2 && path != QLatin1String("/"))
        text.chop(1);
    return text;
}

std::optional<int> PaneModel::index(const QString &id) const
{
    return rowIndex().find(m_items, id);
}

const RowIndex &PaneModel::rowIndex() const
{
    if (!m_idIndexCache)
        m_idIndexCache = RowIndex(m_items);
    return *m_idIndexCache;
}

std::vector<int> PaneModel::markedRows() const
{
    // From the marks to the rows: a row's id is made only when asked for, and a big listing
    // has far more rows than marks.
    std::vector<int> rows;
    if (m_marked.isEmpty())
        return rows;
    const RowIndex &index = rowIndex();
    for (const QString &id : m_marked)
        index.forEach(m_items, id, [&](int row) { rows.push_back(row); });
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::optional<QUrl> PaneModel::parentURL(const QUrl &url)
{
    if (auto parts = ArchiveURL::parse(url)) {
        if (parts->inner.isEmpty())
            return platform::parentURL(parts->archive);
        QStringList components = parts->inner.split(u'/', Qt::SkipEmptyParts);
        components.removeLast();
        return ArchiveURL::make(parts->archive, components.join(u'/'));
    }
    if (isLocal(url)) {
        if (platform::cleanPath(platform::nativePath(url)) == "/")
            return std::nullopt;
        return platform::parentURL(standardized(url));
    }
    const QString path = url.path();
    if (path.isEmpty() || path == QLatin1String("/"))
        return std::nullopt;
    return platform::parentURL(url);
}

// --- Pipeline ---------------------------------------------------------------------------------

PaneModel::PrepSpec PaneModel::currentSpec() const
{
    return PrepSpec { m_sortKey, m_sortAscending, AppSettings::shared().showHidden() };
}

QList<FileItem> PaneModel::sorted(const QList<FileItem> &items) const
{
    return sort(items, m_sortKey, m_sortAscending);
}

void PaneModel::resort()
{
    if (m_items.isEmpty())
        return;
    const quint64 token = ++m_sortToken;
    if (m_items.size() >= backgroundFrom()) {
        setSortRunning(token);
        resortInBackground(token);
        return;
    }
    setItems(sorted(m_items));
    bumpVersion();
    // A sort still running in the background is overtaken by this one.
    setSortRunning(0);
}

void PaneModel::navigate(
    const QUrl &url, const std::optional<QString> &focus, bool addHistory, const std::optional<QList<QUrl>> &feed)
{
    const quint64 token = ++m_loadToken;
    ++m_moves;
    const QUrl target = standardized(url);
    const bool same = target == currentURL();
    if (!same) {
        // The folder is being left: a change in it must not reload it over this navigation
        // (a busy folder would otherwise keep the user from ever leaving it).
        m_reloadDebounce.stop();
        m_watcher.reset();
    }
    if (m_tabs[m_activeTab].locked && !same) {
        rememberCursor();
        m_tabs.insert(m_activeTab + 1, FolderTab::make(target));
        Q_EMIT tabsChanged();
        activate(m_activeTab + 1);
        setItems({});
    }
    if (!same || feed) {
        setBranchMode(false);
        setFeed(feed);
    }
    setLoading(true);
    setLoadingText(QStringLiteral("Loading…"));
    load(token, target, focus, addHistory, false);
}

void PaneModel::stopLoading()
{
    if (!m_loading)
        return;
    // Neither the listing under way nor an archive index being read lands any more.
    ++m_loadToken;
    ++m_moves;
    setLoading(false);
    // navigate() stopped watching the folder it was leaving, which is still the one shown.
    if (!m_watcher)
        startWatching();
}

void PaneModel::reload(const std::optional<QString> &focus)
{
    const QUrl url = currentURL();
    DirSizeCache::invalidate({ url }, false);
    const quint64 token = ++m_loadToken;
    load(token, url, focus, false, true);
}

QCoro::Task<void> PaneModel::load(quint64 token, QUrl url, std::optional<QString> focus, bool addHistory, bool isReload)
{
    QPointer<PaneModel> self(this);
    std::optional<Listing> listed;
    QString failure;
    try {
        Listing got = co_await listing(url);
        listed = std::move(got);
    } catch (const std::exception &error) {
        failure = errorText(error);
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    co_await NextTurn();
    if (!self)
        co_return;
    if (!listed) {
        if (m_loadToken != token)
            co_return;
        showFailure(url, failure, isReload);
        if (isReload)
            co_await afterReloadFailure(token, url);
        co_return;
    }
    const bool truncated = listed->truncated;
    Prepared prepared = co_await prepare(std::move(listed->items), url);
    if (!self || m_loadToken != token)
        co_return;
    install(std::move(prepared), url, focus, addHistory, isReload, truncated);
}

void PaneModel::install(Prepared prepared, const QUrl &url, const std::optional<QString> &focus, bool addHistory,
    bool isReload, bool truncated)
{
    if (isReload) {
        apply(std::move(prepared.items), url, focus ? focus : m_cursorID, true, prepared.spec, truncated);
        return;
    }
    if (addHistory && url != currentURL()) {
        FolderTab &tab = m_tabs[m_activeTab];
        if (tab.back.size() >= kHistoryLimit)
            tab.back.removeFirst();
        tab.back.append(tab.url);
        tab.forward.clear();
        Q_EMIT tabsChanged();
    }
    rememberCursor();
    apply(std::move(prepared.items), url, focus, false, prepared.spec, truncated);
}

void PaneModel::showFailure(const QUrl &url, const QString &failure, bool isReload)
{
    setLoading(false);
    if (isReload) {
        setErrorMessage(failure);
        return;
    }
    setErrorMessage(singleLine(pathText(url)) + QStringLiteral(": ") + failure);
    alertSound();
    // The folder shown before is still shown; watch it again.
    startWatching();
}

QCoro::Task<void> PaneModel::afterReloadFailure(quint64 token, QUrl url)
{
    QPointer<PaneModel> self(this);
    const std::optional<ArchiveURL::Parts> parts = ArchiveURL::parse(url);
    if (!isLocal(url) && !parts)
        co_return;
    const QByteArray path = platform::nativePath(parts ? parts->archive : url);
    QFuture<bool> check = QtConcurrent::run(&platform::workPool(), [path] { return pathExists(path); });
    const bool exists = co_await check;
    if (!self || m_loadToken != token || exists)
        co_return;
    // The folder (or the archive) went away: show what holds it, without a history entry.
    const std::optional<QUrl> holder
        = parts ? std::optional<QUrl>(platform::parentURL(parts->archive)) : parentURL(url);
    if (holder)
        navigate(*holder, std::nullopt, false, std::nullopt);
}

QCoro::Task<PaneModel::Listing> PaneModel::listing(QUrl url)
{
    if (m_feed && isLocal(url)) {
        const QList<QUrl> feed = *m_feed;
        QFuture<QList<FileItem>> job
            = QtConcurrent::run(&platform::workPool(), [feed, url] { return feedItems(feed, url); });
        QList<FileItem> rows = co_await job;
        co_return Listing { std::move(rows), false };
    }
    if (m_branchMode && isLocal(url)) {
        const bool hidden = AppSettings::shared().showHidden();
        const int limit = branchLimit();
        // One more than the limit tells a tree of exactly `limit` entries from a longer one.
        QFuture<QList<FileItem>> walk = QtConcurrent::run(
            &platform::workPool(), [url, hidden, limit] { return LocalWalk::flatList(url, hidden, limit + 1); });
        QList<FileItem> items = co_await walk;
        const bool truncated = items.size() > limit;
        if (truncated)
            items.resize(limit);
        co_return Listing { std::move(items), truncated };
    }
    const std::shared_ptr<VFS> fs = vfs(url);
    QList<FileItem> entries = co_await fs->list(url);
    if (const auto notice = fs->listingNotice(url))
        Q_EMIT toast(*notice);
    co_return Listing { std::move(entries), false };
}

QCoro::Task<PaneModel::Prepared> PaneModel::prepare(QList<FileItem> items, QUrl url)
{
    const PrepSpec spec = currentSpec();
    // The parent row goes in with the sorted rows, so the list is built once, off the main thread.
    std::optional<FileItem> head;
    if (auto parent = parentURL(url))
        head = parentRow(*parent);
    // Handed over through a holder: arguments of a pool job reach it as copies, and a shared
    // list would have to be copied row by row instead of moved.
    auto rows = std::make_shared<QList<FileItem>>(std::move(items));
    QFuture<QList<FileItem>> job = QtConcurrent::run(&platform::workPool(), [rows, spec, head] {
        QList<FileItem> list = std::move(*rows);
        if (!spec.hidden)
            dropHidden(list);
        return sortRows(std::move(list), spec.key, spec.asc, head);
    });
    QList<FileItem> ready = co_await job;
    co_return Prepared { std::move(ready), spec };
}

void PaneModel::apply(QList<FileItem> list, const QUrl &url, const std::optional<QString> &focus, bool keepMarks,
    const std::optional<PrepSpec> &preparedWith, bool truncated)
{
    int oldRow = 0;
    if (m_cursorID) {
        if (auto row = index(*m_cursorID))
            oldRow = *row;
    }

    // The user changed sort or hidden files while the load ran; names dropped before stay out.
    bool unsorted = false;
    if (!preparedWith || *preparedWith != currentSpec()) {
        if (!AppSettings::shared().showHidden())
            dropHidden(list);
        unsorted = true;
    }

    bool sizesArrived = false;
    if (keepMarks) {
        QHash<QString, qint64> known;
        for (const FileItem &item : std::as_const(m_items)) {
            if (item.calculatedSize())
                known.insert(item.id(), *item.calculatedSize());
        }
        if (!known.isEmpty()) {
            for (FileItem &item : list) {
                if (!item.isDirectory())
                    continue;
                auto it = known.constFind(item.id());
                item.setCalculatedSize(it != known.constEnd() ? std::optional<qint64>(*it) : std::nullopt);
                sizesArrived = sizesArrived || item.calculatedSize().has_value();
            }
        }
    }
    if (!DirSizeCache::entries().isEmpty()) {
        for (FileItem &item : list) {
            if (!item.isDirectory() || item.isParentUp() || item.calculatedSize())
                continue;
            if (auto size = DirSizeCache::size(item.id())) {
                item.setCalculatedSize(size);
                sizesArrived = true;
            }
        }
    }
    // Without new sizes a list prepared by size is already in order.
    if (unsorted || (m_sortKey == SortKey::size && sizesArrived))
        list = sorted(list);

    if (list.isEmpty() || !list.constFirst().isParentUp()) {
        if (auto parent = parentURL(url))
            list.prepend(parentRow(*parent));
    }

    if (m_tabs[m_activeTab].url != url) {
        m_tabs[m_activeTab].url = url;
        Q_EMIT tabsChanged();
    }
    setItems(list);

    if (keepMarks) {
        QSet<QString> kept;
        for (const QString &id : std::as_const(m_marked)) {
            if (index(id))
                kept.insert(id);
        }
        setMarked(kept);
    } else {
        setMarked({});
        // A mark of every row of the folder left must not land on the new one's rows.
        ++m_markToken;
    }

    std::optional<QString> cursor;
    if (focus && index(*focus)) {
        cursor = focus;
    } else if (keepMarks) {
        if (!m_items.isEmpty())
            cursor = m_items.at(std::min<qsizetype>(oldRow, m_items.size() - 1)).id();
    } else {
        auto memory = m_cursorMemory.constFind(FileItem::makeID(url));
        if (memory != m_cursorMemory.constEnd() && index(*memory))
            cursor = *memory;
        else if (!m_items.isEmpty())
            cursor = m_items.constFirst().id();
    }
    setCursorID(cursor);

    setBranchTruncated(truncated);
    setLoading(false);
    setErrorMessage(std::nullopt);
    bumpVersion();
    updateFreeSpace();
    startWatching();
}

void PaneModel::rememberCursor()
{
    if (m_cursorID)
        m_cursorMemory.insert(FileItem::makeID(currentURL()), *m_cursorID);
}

void PaneModel::alertSound()
{
    // Whoever owns the pane plays the sound: a model has no speaker of its own.
    Q_EMIT beeped();
}

// --- Moving around ----------------------------------------------------------------------------

void PaneModel::goUp()
{
    const QUrl url = currentURL();
    const std::optional<QUrl> parent = parentURL(url);
    if (!parent)
        return;
    QString focus = FileItem::makeID(url);
    if (auto parts = ArchiveURL::parse(url); parts && parts->inner.isEmpty())
        focus = FileItem::makeID(parts->archive);
    navigate(*parent, focus, true, std::nullopt);
}

QCoro::Task<bool> PaneModel::open(FileItem item)
{
    if (item.isParentUp()) {
        goUp();
        co_return true;
    }
    if (item.isDirectory()) {
        navigate(item.url(), std::nullopt, true, std::nullopt);
        co_return true;
    }
    if (isLocal(item.url()) && ArchiveSupport::exts().contains(item.ext().toLower())) {
        co_await enterArchive(item);
        co_return true;
    }
    co_return false;
}

QCoro::Task<void> PaneModel::enterArchive(FileItem item)
{
    QPointer<PaneModel> self(this);
    // Reading an index can take long; when the user moves elsewhere meanwhile, its result
    // (success or failure) must not pull the pane back.
    const quint64 moves = m_moves;
    const QUuid tab = m_tabs[m_activeTab].id;
    const QUrl from = currentURL();
    auto movedOn = [&] { return m_moves != moves || m_tabs[m_activeTab].id != tab || currentURL() != from; };

    setLoading(true);
    setLoadingText(QStringLiteral("Reading ") + singleLine(item.fileName()) + QStringLiteral("…"));
    std::optional<QString> failure;
    try {
        // Bound to a name: a discarded co_await result would be destroyed twice by GCC 12.
        [[maybe_unused]] const std::shared_ptr<const ArchiveIndex> index
            = co_await ArchiveIndexCache::shared().index(item.url());
    } catch (const std::exception &error) {
        failure = errorText(error);
    } catch (...) {
        failure = QStringLiteral("Cannot read archive");
    }
    if (!self || movedOn())
        co_return;
    if (failure) {
        setLoading(false);
        setErrorMessage(singleLine(item.fileName()) + QStringLiteral(": ") + *failure);
        alertSound();
        co_return;
    }
    navigate(ArchiveURL::make(item.url(), QString()), std::nullopt, true, std::nullopt);
}

void PaneModel::feedRenamed(const QUrl &from, const QUrl &to)
{
    if (!m_feed)
        return;
    const QUrl old = standardized(from);
    QList<QUrl> urls = *m_feed;
    for (QUrl &url : urls) {
        if (standardized(url) == old) {
            url = to;
            setFeed(urls);
            return;
        }
    }
}

QList<FileItem> PaneModel::feedItems(const QList<QUrl> &urls, const QUrl &root)
{
    QByteArray prefix = platform::cleanPath(platform::nativePath(root));
    if (!prefix.endsWith('/'))
        prefix += '/';
    QList<FileItem> rows;
    rows.reserve(urls.size());
    QSet<QByteArray> seen;
    for (const QUrl &url : urls) {
        const QByteArray path = platform::cleanPath(platform::nativePath(url));
        if (seen.contains(path))
            continue;
        seen.insert(path);
        const QByteArray name = path.startsWith(prefix) ? path.mid(prefix.size()) : path;
        if (auto row = LocalVFS::item(platform::localURL(path), platform::displayPath(name)))
            rows.append(std::move(*row));
    }
    return rows;
}

} // namespace vostrel
