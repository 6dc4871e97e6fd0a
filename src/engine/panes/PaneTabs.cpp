// Pane tabs and their history.
#include "engine/panes/PaneModel.h"

#include "engine/panes/PaneLocations.h"
#include "platform/Paths.h"
#include "engine/archive/ArchiveURL.h"

namespace vostrel {

namespace {

// The 30 most recent folders are offered by the history menu.
constexpr int kHistoryShown = 30;

// The entry the cursor was on when the pane last left the folder it now shows, if any.
std::optional<QString> rememberedCursor(const PaneModel &pane)
{
    const auto memory = pane.cursorMemory().constFind(FileItem::makeID(pane.currentURL()));
    if (memory == pane.cursorMemory().constEnd())
        return std::nullopt;
    return *memory;
}

} // namespace

FolderTab FolderTab::make(const QUrl &url)
{
    FolderTab tab;
    tab.id = QUuid::createUuid();
    tab.url = pane::standardized(url);
    return tab;
}

QString FolderTab::title() const
{
    if (auto parts = ArchiveURL::parse(url)) {
        if (parts->inner.isEmpty())
            return platform::displayPath(platform::lastComponent(parts->archive));
        const QStringList components = parts->inner.split(u'/', Qt::SkipEmptyParts);
        return components.isEmpty() ? QString() : components.last();
    }
    const QString last = platform::displayPath(platform::lastComponent(url));
    if (!last.isEmpty() && last != QLatin1String("/"))
        return last;
    if (!pane::isLocal(url) && !url.host().isEmpty())
        return url.host();
    return QStringLiteral("/");
}

void PaneModel::addTab(const std::optional<QUrl> &url)
{
    QList<FolderTab> tabs = m_tabs;
    tabs.insert(m_activeTab + 1, FolderTab::make(url ? *url : currentURL()));
    changeTabs(std::move(tabs), m_activeTab + 1);
    reload();
}

void PaneModel::closeTab(int index)
{
    if (m_tabs.size() < 2 || index < 0 || index >= m_tabs.size() || m_tabs[index].locked)
        return;
    const bool wasActive = index == m_activeTab;
    if (wasActive)
        setBranchMode(false);
    QList<FolderTab> tabs = m_tabs;
    tabs.removeAt(index);
    const int count = int(tabs.size());
    int active = m_activeTab;
    if (active < count) {
        if (index < active)
            --active;
    } else {
        active = count - 1;
    }
    changeTabs(std::move(tabs), active);
    // The tab at the active index may be another one now even when the index stayed.
    ++m_moves;
    // A tab that becomes active shows its cursor where the user left that folder.
    reload(wasActive ? rememberedCursor(*this) : std::nullopt);
    saveSession();
}

void PaneModel::nextTab(int delta)
{
    const int count = int(m_tabs.size());
    selectTab(((m_activeTab + delta) % count + count) % count);
}

void PaneModel::selectTab(int index)
{
    if (index < 0 || index >= m_tabs.size() || index == m_activeTab)
        return;
    rememberCursor();
    activate(index);
    setBranchMode(false);
    // The reload keeps the cursor of the folder on screen; the folder of the tab now shown
    // gets back the entry it was on when it was left.
    reload(rememberedCursor(*this));
}

void PaneModel::toggleLock(int index)
{
    if (index < 0 || index >= m_tabs.size())
        return;
    m_tabs[index].locked = !m_tabs[index].locked;
    Q_EMIT tabsChanged();
    bumpVersion();
    saveSession();
}

void PaneModel::setTabs(const QList<QUrl> &urls, const QList<bool> &locked, int active)
{
    if (urls.isEmpty())
        return;
    setBranchMode(false);
    QList<FolderTab> tabs;
    for (int k = 0; k < urls.size(); ++k) {
        FolderTab tab = FolderTab::make(urls[k]);
        tab.locked = locked.value(k, false);
        tabs.append(tab);
    }
    m_tabs = tabs;
    m_activeTab = qBound(0, active, int(m_tabs.size()) - 1);
    ++m_moves;
    Q_EMIT tabsChanged();
    Q_EMIT activeTabChanged();
    reload();
    saveSession();
}

void PaneModel::goBack()
{
    FolderTab &tab = m_tabs[m_activeTab];
    if (tab.back.isEmpty())
        return;
    const QUrl target = tab.back.takeLast();
    tab.forward.append(tab.url);
    Q_EMIT tabsChanged();
    navigate(target, std::nullopt, false, std::nullopt);
}

void PaneModel::goForward()
{
    FolderTab &tab = m_tabs[m_activeTab];
    if (tab.forward.isEmpty())
        return;
    const QUrl target = tab.forward.takeLast();
    tab.back.append(tab.url);
    Q_EMIT tabsChanged();
    navigate(target, std::nullopt, false, std::nullopt);
}

QList<QUrl> PaneModel::historyURLs() const
{
    const QList<QUrl> &back = m_tabs[m_activeTab].back;
    return back.mid(qMax<qsizetype>(0, back.size() - kHistoryShown));
}

} // namespace vostrel
