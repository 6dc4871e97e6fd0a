// Pane start, persisted state and folder watching.
#include "engine/panes/PaneModel.h"

#include "engine/files/Fmt.h"
#include "engine/panes/FolderWatcher.h"
#include "engine/panes/PaneLocations.h"
#include "platform/DirectoryEvents.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "platform/WorkPool.h"

#include <QDir>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>

namespace vostrel {

using pane::isLocal;
using pane::standardized;

namespace {

// Builds a pane's tabs from given folders or from the settings store, writes them back, and
// watches the current folder for changes. Both ways of making a pane run the StartOnly
// constructor, which fills the tabs without listing anything; reload() follows once tabs, locks
// and active tab are settled. Saved folders and lock flags are two lists matched by position, so
// they are written together and their lengths compared on reading. Change events pass through
// m_reloadDebounce and end in the same reload().
int g_branchLimit = PaneModel::kBranchLimit;
int g_backgroundFrom = PaneModel::kBackgroundFrom;

QString key(const char *prefix, PaneSide side, const char *suffix = "")
{
    return QLatin1String(prefix) + toString(side) + QLatin1String(suffix);
}

bool isValidUtf8(const QByteArray &bytes)
{
    // Invalid sequences decode to U+FFFD, which encodes differently.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// Tab folders are saved as their path text. A path that is not valid UTF-8 cannot pass
// through text losslessly, so it is saved as its percent-encoded file URL instead.
QString savedPath(const QUrl &url)
{
    const QByteArray path = platform::nativePath(url);
    if (isValidUtf8(path))
        return QString::fromUtf8(path);
    return url.toString(QUrl::FullyEncoded);
}

QUrl urlFromSaved(const QString &text)
{
    // Undoes both forms written by savedPath(). Going through the native bytes gives a file URL
    // and a plain path the same kind of result.
    if (text.startsWith(QLatin1String("file:")))
        return platform::localURL(platform::nativePath(QUrl(text, QUrl::StrictMode)));
    return platform::localURL(text.toUtf8());
}

// A list that holds anything but flags counts as no list.
std::optional<QList<bool>> readFlags(const std::optional<QStringList> &texts)
{
    // No stored list and an empty list stay distinct: the first gives nullopt, the second an empty
    // list of flags.
    if (!texts)
        return std::nullopt;
    QList<bool> flags;
    for (const QString &text : *texts) {
        const QString t = text.trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1"))
            flags.append(true);
        else if (t == QLatin1String("false") || t == QLatin1String("0"))
            flags.append(false);
        else
            return std::nullopt;
    }
    return flags;
}

bool somethingAt(const QByteArray &path)
{
    // stat follows symbolic links, so a link whose target is gone counts as missing, as does a
    // path that cannot be reached.
    struct stat st;
    return ::stat(path.constData(), &st) == 0;
}

QUrl homeURL()
{
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty())
        home = QDir::homePath().toUtf8();
    return platform::localURL(home);
}

} // namespace

int PaneModel::branchLimit()
{
    return g_branchLimit;
}

// The value is one global, so a change applies to the panes of both sides.
void PaneModel::setBranchLimit(int limit)
{
    g_branchLimit = limit;
}

int PaneModel::backgroundFrom()
{
    return g_backgroundFrom;
}

void PaneModel::setBackgroundFrom(int rows)
{
    g_backgroundFrom = rows;
}

// --- Start ------------------------------------------------------------------------------------

PaneModel::PaneModel(PaneSide side, const QList<QUrl> &initialURLs, QObject *parent)
    : PaneModel(side, initialURLs, parent, StartOnly {})
{
    reload();
}

PaneModel::PaneModel(PaneSide side, const QList<QUrl> &initialURLs, QObject *parent, StartOnly)
    : QObject(parent)
    , m_side(side)
{
    // Single shot, and started anew by each change event, so a burst of events leads to one reload
    // after the folder has been quiet for the interval.
    m_reloadDebounce.setSingleShot(true);
    m_reloadDebounce.setInterval(kReloadDebounceMs);
    connect(&m_reloadDebounce, &QTimer::timeout, this, [this] { reload(); });

    // An empty list becomes the home folder, so a pane starts with at least one tab.
    const QList<QUrl> locations = initialURLs.isEmpty() ? QList<QUrl> { homeURL() } : initialURLs;
    for (const QUrl &url : locations)
        m_tabs.append(FolderTab::make(url));
    restoreSort();
    const auto flags = readFlags(platform::SettingsStore::shared().stringListValue(key("tabsLocked.", m_side)));
    if (flags && flags->size() == m_tabs.size()) {
        for (int i = 0; i < m_tabs.size(); ++i)
            m_tabs[i].locked = (*flags)[i];
    }
}

PaneModel *PaneModel::restore(PaneSide side, const QUrl &fallback, QObject *parent)
{
    const SessionTabs saved = sessionURLs(side);
    auto *pane
        = new PaneModel(side, saved.urls.isEmpty() ? QList<QUrl> { fallback } : saved.urls, parent, StartOnly {});
    if (!saved.urls.isEmpty()) {
        // These flags replace what the constructor read: sessionURLs() has already dropped the
        // entries of missing folders, so position i here matches tab i.
        for (int i = 0; i < pane->m_tabs.size(); ++i)
            pane->m_tabs[i].locked = saved.locked.value(i, false);
        if (saved.active >= 0 && saved.active < pane->m_tabs.size())
            pane->m_activeTab = saved.active;
    }
    pane->reload();
    return pane;
}

PaneModel::SessionTabs PaneModel::sessionURLs(PaneSide side)
{
    auto &store = platform::SettingsStore::shared();
    const QStringList saved = store.stringListValue(key("tabs.", side)).value_or(QStringList());
    const auto flags = readFlags(store.stringListValue(key("tabsLocked.", side)));
    // Compared with the full saved list, before missing folders are skipped, because the flags
    // were stored for that list.
    const bool flagsFit = flags && flags->size() == saved.size();
    const qint64 active = store.intValue(key("activeTab.", side)).value_or(0);

    // A folder that is missing now (an unmounted disk) takes its lock flag with it, and the
    // active position follows the tab it named rather than the count.
    SessionTabs tabs;
    int activeAt = -1;
    for (int i = 0; i < saved.size(); ++i) {
        const QUrl url = urlFromSaved(saved[i]);
        if (!somethingAt(platform::nativePath(url)))
            continue;
        tabs.urls.append(url);
        tabs.locked.append(flagsFit && (*flags)[i]);
        // The first surviving tab at or after the saved position wins. With A, B, C saved, active
        // 1 and B missing, C has i = 2 and becomes active at position 1.
        if (activeAt < 0 && i >= active)
            activeAt = int(tabs.urls.size()) - 1;
    }
    // A saved position outside the list selects the first tab. When nothing survives at or after a
    // valid position, the last remaining tab is taken, and qMax keeps the result at 0 for an empty
    // list.
    if (active < 0 || active >= saved.size())
        tabs.active = 0;
    else if (activeAt >= 0)
        tabs.active = activeAt; // the saved active tab, or the one after it when it is gone
    else
        tabs.active = qMax(0, int(tabs.urls.size()) - 1);
    return tabs;
}

void PaneModel::restoreSort()
{
    auto &store = platform::SettingsStore::shared();
    // Each setting is restored on its own; an absent or unknown value leaves the current one in
    // place.
    if (auto text = store.stringValue(key("sort.", m_side, ".key"))) {
        if (auto sortKey = sortKeyFromString(*text))
            setSortKey(*sortKey);
    }
    if (auto ascending = store.boolValue(key("sort.", m_side, ".asc")))
        setSortAscending(*ascending);
    if (auto text = store.stringValue(key("view.", m_side))) {
        if (auto mode = viewModeFromString(*text))
            setViewMode(*mode);
    }
}

void PaneModel::saveSession()
{
    auto &store = platform::SettingsStore::shared();
    store.setString(key("sort.", m_side, ".key"), toString(m_sortKey));
    store.setBool(key("sort.", m_side, ".asc"), m_sortAscending);
    store.setString(key("view.", m_side), toString(m_viewMode));
    QStringList paths;
    QStringList locks;
    int activePosition = 0;
    for (int i = 0; i < m_tabs.size(); ++i) {
        if (!isLocal(m_tabs[i].url))
            continue;
        // The position counts local tabs only, as the others are not saved. For a remote tab
        // followed by A and B with B active, 1 is stored rather than 2. If the active tab is
        // itself remote, 0 is stored.
        if (i == m_activeTab)
            activePosition = int(paths.size());
        paths.append(savedPath(m_tabs[i].url));
        locks.append(m_tabs[i].locked ? QStringLiteral("true") : QStringLiteral("false"));
    }
    store.setStringList(key("tabs.", m_side), paths);
    store.setStringList(key("tabsLocked.", m_side), locks);
    store.setInt(key("activeTab.", m_side), activePosition);
}

// --- Watching ---------------------------------------------------------------------------------

void PaneModel::startWatching()
{
    // The old watch ends before the local check, so moving to a remote folder leaves none running.
    m_watcher.reset();
    const QUrl url = currentURL();
    if (!isLocal(url))
        return;
    armWatcher(platform::nativePath(url));
}

QCoro::Task<void> PaneModel::armWatcher(QByteArray path)
{
    // The pane can be destroyed while the coroutine is suspended, so self is tested before any
    // member is touched again.
    QPointer<PaneModel> self(this);
    // Setting up the watch looks the path up, which can hang on a dead network mount.
    QFuture<int> opening
        = QtConcurrent::run(&platform::workPool(), [path] { return platform::openDirectoryEvents(path); });
    const int fd = co_await opening;
    if (fd < 0)
        co_return;
    // The pane may have gone or changed folder during the wait. The descriptor has no other owner
    // yet, so it must be closed here.
    if (!self || platform::nativePath(currentURL()) != path) {
        platform::closeDirectoryEvents(fd);
        co_return;
    }
    m_watcher = std::make_unique<FolderWatcher>(fd);
    connect(m_watcher.get(), &FolderWatcher::changed, this, [this] { m_reloadDebounce.start(); });
}

} // namespace vostrel
