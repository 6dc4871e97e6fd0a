// The drive menu: fixed places, mounted volumes with their eject buttons, SSH locations, saved
// connections and the connections dialog; and the volume actions it shares with the drive bar.

#include "ui/menus/DriveMenu.h"

#include "ui/menus/ClosureMenu.h"
#include "controller/Kestrom.h"
#include "controller/KestromPrivate.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/VolumeList.h"
#include "engine/files/Desktop.h"
#include "platform/FileSystem.h"
#include "platform/Mounts.h"
#include "platform/Paths.h"
#include "platform/Places.h"
#include "platform/WorkPool.h"
#include "engine/remote/ConnectionStore.h"
#include "engine/remote/SSHClient.h"

#include <QMenu>
#include <QWidgetAction>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace vostrel {

namespace {

const char *const kHomeSubfolders[] = { "Desktop", "Documents", "Downloads" };

bool isRemoteURL(const QUrl &url)
{
    return url.scheme() == QLatin1String("sftp") || url.scheme() == QLatin1String("ssh");
}

QList<PaneModel *> bothPanes()
{
    Kestrom &k = Kestrom::shared();
    return { &k.left(), &k.right() };
}

// Every navigation of the drive menu: no focus, recorded in the history, no feed.
void go(PaneModel *pane, const QUrl &url)
{
    if (pane)
        pane->navigate(url, std::nullopt, true, std::nullopt);
}

void addRow(QMenu *menu, EjectRowView *row)
{
    auto *action = new QWidgetAction(menu);
    row->setParent(menu);
    action->setDefaultWidget(row);
    menu->addAction(action);
}

void addPlace(QMenu *menu, const QString &title, const QString &symbol, QPointer<PaneModel> pane, const QUrl &url)
{
    auto *item = new ClosureMenuItem(
        title, [pane, url] { go(pane, url); }, menu);
    item->setIcon(menuSymbol(symbol));
    menu->addAction(item);
}

void addFixedPlaces(QMenu *menu, QPointer<PaneModel> pane)
{
    const auto label = platform::rootVolumeLabel();
    const QString rootTitle = label ? *label + QStringLiteral("  /") : QStringLiteral("/");
    addPlace(menu, rootTitle, QStringLiteral("internaldrive"), pane, platform::localURL(QByteArray("/")));
    const QByteArray home = platform::nativePath(detail::homeURL());
    addPlace(menu, QStringLiteral("Home"), QStringLiteral("house"), pane, platform::localURL(home));
    // A home here need not have these folders (a fresh account has none of them): only those
    // that exist are offered, so that no entry of the menu leads to an error.
    const auto isFolder = [](const QByteArray &path) {
        const auto st = platform::status(path);
        return st && st->isDirectory();
    };
    for (const char *name : kHomeSubfolders) {
        const QByteArray path = home + '/' + name;
        if (isFolder(path))
            addPlace(menu, QString::fromLatin1(name), QStringLiteral("folder"), pane, platform::localURL(path));
    }
    if (isFolder(platform::applicationsFolder())) {
        addPlace(menu, QStringLiteral("Applications"), QStringLiteral("app"), pane,
            platform::localURL(platform::applicationsFolder()));
    }
}

void addVolumes(QMenu *menu, Kestrom &k, QPointer<PaneModel> pane)
{
    // One read of the mount table gives the mounted set and every file-system type, without
    // touching any mount (a dead network mount cannot hold the menu up).
    const QList<VolumeRow> rows = volumeRows(VolumeList::shared().urls(), platform::readMountTable());
    if (rows.isEmpty())
        return;
    menu->addSeparator();
    QPointer<Kestrom> self(&k);
    for (const VolumeRow &row : rows) {
        const QUrl url = row.url;
        auto open = [pane, url] { go(pane, url); };
        std::function<void()> onEject;
        if (row.mounted) {
            onEject = [self, url] {
                if (self)
                    self->eject(url);
            };
        } else {
            onEject = [] { VolumeList::shared().refresh(); };
        }
        const QString symbol
            = row.local ? QStringLiteral("externaldrive") : QStringLiteral("externaldrive.connected.to.line.below");
        const QString tip = row.mounted ? QStringLiteral("Eject") : QStringLiteral("Not mounted: remove from the list");
        addRow(menu, new EjectRowView(row.title, symbol, tip, !row.mounted, open, onEject));
    }
}

void addSSHLocations(QMenu *menu, const QList<SSHTarget> &live, QPointer<PaneModel> pane)
{
    const Kestrom &k = Kestrom::shared();
    const QList<SSHLocation> locations = sshLocations(live, { &k.left(), &k.right() });
    if (locations.isEmpty())
        return;
    menu->addSeparator();
    menu->addAction(QStringLiteral("Open connections"))->setEnabled(false);
    for (const SSHLocation &location : locations) {
        const SSHTarget target = location.target;
        const bool isLive = live.contains(target);
        QString title = target.key();
        if (!location.url)
            title += QStringLiteral("  (no panel)");
        std::function<void()> open;
        if (location.url) {
            const QUrl url = *location.url;
            open = [pane, url] { go(pane, url); };
        } else {
            open = [target, pane] { reconnectTarget(target, pane); };
        }
        std::function<void()> onEject;
        if (isLive)
            onEject = [target] { disconnectTargets({ target }); };
        else
            onEject = [target] { forgetTarget(target); };
        addRow(menu,
            new EjectRowView(title, QStringLiteral("network"),
                isLive ? QStringLiteral("Disconnect") : QStringLiteral("Not connected: forget this location"), !isLive,
                open, onEject));
    }
}

void addConnections(QMenu *menu, QPointer<PaneModel> pane)
{
    const QList<ConnectionProfile> &profiles = ConnectionStore::shared().profiles();
    if (profiles.isEmpty())
        return;
    menu->addSeparator();
    for (const ConnectionProfile &profile : profiles) {
        auto *item = new ClosureMenuItem(
            connectionTitle(profile),
            [profile, pane] {
                if (pane)
                    Kestrom::shared().connect(profile, *pane);
            },
            menu);
        item->setIcon(menuSymbol(QStringLiteral("network")));
        menu->addAction(item);
    }
}

QCoro::Task<void> openDriveMenu(PaneSide side, QPointer<QWidget> table)
{
    Kestrom &k = Kestrom::shared();
    QPointer<PaneModel> pane(&k.pane(side));
    // The connection checks run away from the main thread, each with its time limit, so a
    // connection that does not answer cannot hold the window.
    auto check = [] { return SSHClient::liveTargets(); };
    QFuture<QList<SSHTarget>> checking = QtConcurrent::run(&platform::workPool(), check);
    const QList<SSHTarget> live = co_await checking;
    if (!table || !pane)
        co_return;

    auto *menu = new QMenu(table);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("driveMenu"));
    addFixedPlaces(menu, pane);
    addVolumes(menu, k, pane);
    addSSHLocations(menu, live, pane);
    addConnections(menu, pane);
    menu->addSeparator();
    auto *connectItem = new ClosureMenuItem(
        QStringLiteral("Connect to Server…"), [] { Kestrom::shared().setDialog(Dialog(dialogs::Connections {})); },
        menu);
    connectItem->setIcon(menuSymbol(QStringLiteral("server.rack")));
    menu->addAction(connectItem);
    Kestrom::popUpForPanel(menu, table);
}

} // namespace

// --- Volumes -------------------------------------------------------------------------------

QList<VolumeRow> volumeRows(const QList<QUrl> &volumes, const QList<platform::MountEntry> &table)
{
    QHash<QByteArray, QByteArray> types;
    for (const platform::MountEntry &entry : table)
        types.insert(entry.mountPoint, entry.fsType); // the last mount on a point is the one seen
    QList<VolumeRow> rows;
    for (const QUrl &url : volumes) {
        const QByteArray path = platform::cleanPath(platform::nativePath(url));
        const auto type = types.constFind(path);
        if (path == "/" || (type != types.cend() && *type == "autofs"))
            continue;
        VolumeRow row;
        row.url = url;
        row.title = volumeNameIn(url, table);
        row.mounted = type != types.cend();
        row.local = !row.mounted || !platform::isNetworkFileSystemType(*type);
        rows.append(row);
    }
    return rows;
}

QString volumeNameIn(const QUrl &volume, const QList<platform::MountEntry> &table)
{
    const QByteArray path = platform::cleanPath(platform::nativePath(volume));
    QByteArray source;
    for (const platform::MountEntry &entry : table) {
        if (entry.mountPoint == path)
            source = entry.source;
    }
    if (const auto label = platform::volumeLabel(source))
        return *label;
    return platform::displayPath(platform::lastComponent(volume));
}

// --- SSH locations ---------------------------------------------------------------------------

QList<SSHLocation> sshLocations(const QList<SSHTarget> &live, const QList<const PaneModel *> &panes)
{
    QList<SSHLocation> list;
    for (const SSHTarget &target : live)
        list.append({ target, std::nullopt });
    for (const PaneModel *pane : panes) {
        for (const FolderTab &tab : pane->tabs()) {
            // Only "sftp" locations: a pane always shows a remote folder under that scheme.
            if (tab.url.scheme() != QLatin1String("sftp") || tab.url.host().isEmpty())
                continue;
            const SSHTarget target = *SSHTarget::fromURL(tab.url);
            auto found = std::find_if(
                list.begin(), list.end(), [&](const SSHLocation &entry) { return entry.target == target; });
            if (found == list.end())
                list.append({ target, tab.url });
            else if (!found->url)
                found->url = tab.url;
        }
    }
    return list;
}

QString connectionTitle(const ConnectionProfile &profile)
{
    QString title = profile.name + QStringLiteral("  (");
    if (!profile.user.isEmpty())
        title += profile.user + u'@';
    return title + profile.host + u')';
}

bool isOnTarget(const QUrl &url, const SSHTarget &target)
{
    // Archive locations carry an identifier in the host field; only remote ones name a host.
    if (!isRemoteURL(url) || url.host().isEmpty())
        return false;
    return SSHTarget::fromURL(url) == target;
}

QCoro::Task<void> reconnectTarget(SSHTarget target, QPointer<PaneModel> pane)
{
    std::shared_ptr<SSHClient> client = SSHClient::shared(target);
    const QString command
        = QStringLiteral("cd ") + SSHClient::remotePath(QStringLiteral("/~")) + QStringLiteral(" && pwd");
    QString output;
    bool reached = true;
    try {
        output = co_await client->exec(command);
    } catch (const std::exception &) {
        reached = false;
    }
    if (!reached) {
        Kestrom::shared().showToast(QStringLiteral("Could not reach ") + target.host);
        co_return;
    }
    QString path = output.trimmed();
    if (path.isEmpty())
        path = QStringLiteral("/");
    go(pane, target.url(path));
}

QCoro::Task<void> disconnectTargets(QList<SSHTarget> targets)
{
    if (targets.isEmpty())
        co_return;
    std::optional<QString> failed;
    for (const SSHTarget &target : targets) {
        std::shared_ptr<SSHClient> client = SSHClient::shared(target);
        const std::optional<QString> failure = co_await client->disconnect();
        if (failure) {
            // The connection is still up: the panes on it stay where they are.
            if (!failed)
                failed = QStringLiteral("Could not disconnect from ") + target.host + QStringLiteral(": ") + *failure;
            continue;
        }
        for (PaneModel *pane : bothPanes()) {
            if (isOnTarget(pane->currentURL(), target))
                go(pane, detail::homeURL());
        }
    }
    Kestrom::shared().showToast(failed ? *failed : QStringLiteral("Disconnected from ") + targets.first().host);
}

void forgetTarget(const SSHTarget &target)
{
    const QUrl home = detail::homeURL();
    for (PaneModel *pane : bothPanes()) {
        QList<FolderTab> tabs = pane->tabs();
        bool changed = false;
        for (int i = 0; i < tabs.size(); ++i) {
            if (i != pane->activeTab() && isOnTarget(tabs[i].url, target)) {
                tabs[i].url = home; // no listing; its history stays
                changed = true;
            }
        }
        if (changed)
            pane->assignTabs(tabs);
        if (isOnTarget(pane->currentURL(), target))
            go(pane, home);
    }
}

// --- Kestrom -------------------------------------------------------------------------------

void Kestrom::showDriveMenu(PaneSide side)
{
    QWidget *t = table(side);
    if (!t)
        return;
    setActive(side);
    openDriveMenu(side, QPointer<QWidget>(t));
}

QList<VolumeAction> Kestrom::volumeMenuItems(const QUrl &volume, PaneSide side)
{
    QPointer<Kestrom> self(this);
    const PaneSide otherSide = side == PaneSide::left ? PaneSide::right : PaneSide::left;
    return {
        { QStringLiteral("Open"), QStringLiteral("folder"),
            [self, volume, side] {
                if (self)
                    go(&self->pane(side), volume);
            } },
        { QStringLiteral("Open in Other Panel"), QStringLiteral("rectangle.split.2x1"),
            [self, volume, otherSide] {
                if (self)
                    go(&self->pane(otherSide), volume);
            } },
        { QStringLiteral("Show in File Manager"), QStringLiteral("magnifyingglass"),
            [volume] { platform::revealInFileManager({ volume }); } },
        { QStringLiteral("Eject “") + volumeName(volume) + QStringLiteral("”"), QStringLiteral("eject"),
            [self, volume] {
                if (self)
                    self->eject(volume);
            } },
    };
}

void Kestrom::eject(const QUrl &volume)
{
    const QByteArray path = platform::cleanPath(platform::nativePath(volume));
    for (PaneModel *p : { m_left, m_right }) {
        const QUrl current = p->currentURL();
        if (!detail::isLocal(current))
            continue;
        const QByteArray shown = platform::cleanPath(platform::nativePath(current));
        if (shown == path || shown.startsWith(path + '/'))
            go(p, detail::homeURL());
    }
    const QString name = volumeName(volume);
    auto unmount = [path] { return platform::unmountAndEject(path); };
    QFuture<std::optional<QString>> job = QtConcurrent::run(&platform::workPool(), unmount);
    QPointer<Kestrom> self(this);
    job.then(this, [self, name](const std::optional<QString> &failure) {
        if (self && failure)
            self->showError(QStringLiteral("Cannot eject “") + name + QStringLiteral("”"), *failure);
    });
}

QSet<QByteArray> Kestrom::mountedPaths()
{
    QSet<QByteArray> paths;
    for (const platform::MountEntry &entry : platform::readMountTable())
        paths.insert(entry.mountPoint);
    return paths;
}

QString Kestrom::volumeName(const QUrl &volume)
{
    return volumeNameIn(volume, platform::readMountTable());
}

} // namespace vostrel
