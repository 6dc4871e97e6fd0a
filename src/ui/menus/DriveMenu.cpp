// The drive menu: fixed places, mounted volumes with their eject buttons, SSH locations, saved
// connections and the connections dialog.

#include "ui/menus/Menus.h"

#include "controller/DriveMenu.h"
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

// Puts a row widget into a menu, which takes plain actions only, by wrapping it in a
// QWidgetAction. The action takes ownership of the widget and the menu owns the action, so both go
// when the menu does.
void addRow(QMenu *menu, EjectRowView *row)
{
    auto *action = new QWidgetAction(menu);
    row->setParent(menu);
    action->setDefaultWidget(row);
    menu->addAction(action);
}

// The closure holds copies of the URL and of the guarded pane pointer, because it runs long after
// this call has returned. The pane may be gone by then, in which case goFromDriveMenu receives a
// null pointer.
void addPlace(QMenu *menu, const QString &title, const QString &symbol, QPointer<PaneModel> pane, const QUrl &url)
{
    auto *item = new ClosureMenuItem(
        title, [pane, url] { goFromDriveMenu(pane, url); }, menu);
    item->setIcon(menuSymbol(symbol));
    menu->addAction(item);
}

// Adds the root, the home folder, those of the home subfolders that exist and the applications
// folder, in that order. Root and home are added without a check.
void addFixedPlaces(QMenu *menu, QPointer<PaneModel> pane)
{
    const auto label = platform::rootVolumeLabel();
    // A volume label "Data" gives the title "Data  /"; without a label the title is just "/".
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

// Adds one row per volume, with two actions: a click on the row goes to the volume, and its button
// ejects or refreshes. With no volumes nothing is added, so no divider is left without rows under
// it.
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
        // Copied out of the row, since the closures outlive this loop and the list it walks.
        const QUrl url = row.url;
        auto open = [pane, url] { goFromDriveMenu(pane, url); };
        std::function<void()> onEject;
        if (row.mounted) {
            onEject = [self, url] {
                if (self)
                    self->eject(url);
            };
        } else {
            // There is nothing to eject on a volume that is not mounted, so the button has the
            // shared list read its volumes again instead.
            onEject = [] { VolumeList::shared().refresh(); };
        }
        const QString symbol
            = row.local ? QStringLiteral("externaldrive") : QStringLiteral("externaldrive.connected.to.line.below");
        const QString tip = row.mounted ? QStringLiteral("Eject") : QStringLiteral("Not mounted: remove from the list");
        addRow(menu, new EjectRowView(row.title, symbol, tip, !row.mounted, open, onEject));
    }
}

// Merges the live targets with the locations the two panes show. Two independent facts shape a
// row: whether it has a URL decides what a click does, and whether its target is live decides what
// the button does. A target that is live but shown in no pane, for example, gets "(no panel)",
// reconnects on a click and disconnects by its button.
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
            open = [pane, url] { goFromDriveMenu(pane, url); };
        } else {
            // Without a URL there is no folder to go to, so the target itself is handed over
            // together with the pane.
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

// Each entry keeps its own copy of the profile, because the list is a reference into the store and
// may change while the menu is open. The pane is tested at the click, since connect takes it by
// reference and a null pointer must not be dereferenced.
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

// A coroutine, so its parameters are taken by value: a reference could dangle once the function
// has been suspended. The pane is looked up before the wait, so the menu acts on the pane that was
// asked for.
QCoro::Task<void> openDriveMenu(PaneSide side, QPointer<QWidget> table)
{
    Kestrom &k = Kestrom::shared();
    QPointer<PaneModel> pane(&k.pane(side));
    // The connection checks run away from the main thread, each with its time limit, so a
    // connection that does not answer cannot hold the window.
    auto check = [] { return SSHClient::liveTargets(); };
    QFuture<QList<SSHTarget>> checking = QtConcurrent::run(&platform::workPool(), check);
    const QList<SSHTarget> live = co_await checking;
    // The event loop ran during the wait, so the table or the pane may have been destroyed. Both
    // guarded pointers are tested before the menu is built on them.
    if (!table || !pane)
        co_return;

    auto *menu = new QMenu(table);
    // popUpForPanel returns while the menu is still open, so nothing here can delete it
    // afterwards; the menu deletes itself when it closes.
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
    popUpForPanel(menu, table);
}

} // namespace

// Without a table for that side nothing happens. The returned task is not kept: the coroutine
// starts at once and carries on by itself after this function returns.
void showDriveMenu(PaneSide side)
{
    if (QWidget *t = qobject_cast<QWidget *>(Kestrom::shared().table(side)))
        openDriveMenu(side, QPointer<QWidget>(t));
}

} // namespace vostrel
