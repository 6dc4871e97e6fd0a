// The drive menu's parts that need no menu: the volume rows and actions, ejecting, the SSH
// locations and what their rows do. The menu itself is drawn by the windows.

#include "controller/DriveMenu.h"

#include "controller/Kestrom.h"
#include "controller/KestromPrivate.h"
#include "engine/files/Desktop.h"
#include "engine/panes/PaneModel.h"
#include "engine/remote/ConnectionStore.h"
#include "engine/remote/SSHClient.h"
#include "platform/FileSystem.h"
#include "platform/Mounts.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"

#include <QtConcurrent/QtConcurrentRun>

namespace vostrel {

namespace {

QList<PaneModel *> bothPanes()
{
    Kestrom &k = Kestrom::shared();
    return { &k.left(), &k.right() };
}

} // namespace

// A null pane is allowed and does nothing. Callers that waited pass a QPointer, which turns null
// when its pane is destroyed.
void goFromDriveMenu(PaneModel *pane, const QUrl &url)
{
    if (pane)
        pane->navigate(url, std::nullopt, true, std::nullopt);
}

// --- Volumes -------------------------------------------------------------------------------

QList<VolumeRow> volumeRows(const QList<QUrl> &volumes, const QList<platform::MountEntry> &table)
{
    QHash<QByteArray, QByteArray> types;
    for (const platform::MountEntry &entry : table)
        types.insert(entry.mountPoint, entry.fsType); // the last mount on a point is the one seen
    QList<VolumeRow> rows;
    for (const QUrl &url : volumes) {
        // The lookup compares bytes exactly, so the path has to be in the same form as the table's
        // mount points.
        const QByteArray path = platform::cleanPath(platform::nativePath(url));
        const auto type = types.constFind(path);
        // Leaves out the root and automount points with nothing mounted over them. If the table
        // lists a point first as autofs and later as nfs, the later type is the one stored and the
        // volume gets its row.
        if (path == "/" || (type != types.cend() && *type == "autofs"))
            continue;
        VolumeRow row;
        row.url = url;
        row.title = volumeNameIn(url, table);
        row.mounted = type != types.cend();
        // A volume absent from the table counts as local. The test of `mounted` comes first
        // because `type` must not be dereferenced when nothing was found.
        row.local = !row.mounted || !platform::isNetworkFileSystemType(*type);
        rows.append(row);
    }
    return rows;
}

QString volumeNameIn(const QUrl &volume, const QList<platform::MountEntry> &table)
{
    const QByteArray path = platform::cleanPath(platform::nativePath(volume));
    QByteArray source;
    // No early exit: of several mounts on one point the last wins, which agrees with the types in
    // volumeRows. Without a label the last part of the path serves as the name.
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
    // Live connections come first, without a folder; the tabs then add a folder to them or append
    // targets that have no live connection.
    QList<SSHLocation> list;
    for (const SSHTarget &target : live)
        list.append({ target, std::nullopt });
    for (const PaneModel *pane : panes) {
        for (const FolderTab &tab : pane->tabs()) {
            // Only "sftp" locations: a pane always shows a remote folder under that scheme.
            if (tab.url.scheme() != QLatin1String("sftp") || tab.url.host().isEmpty())
                continue;
            // Dereferenced unchecked, which relies on the scheme and host test just above.
            const SSHTarget target = *SSHTarget::fromURL(tab.url);
            auto found = std::find_if(
                list.begin(), list.end(), [&](const SSHLocation &entry) { return entry.target == target; });
            // The first tab found sets the folder. For a live target with tabs on /a and /b, the
            // entry gets /a and the second tab changes nothing.
            if (found == list.end())
                list.append({ target, tab.url });
            else if (!found->url)
                found->url = tab.url;
        }
    }
    return list;
}

// Gives "web  (root@host)", or "web  (host)" when the profile has no user.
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
    if (!detail::isRemote(url) || url.host().isEmpty())
        return false;
    // fromURL returns an optional; an empty one compares unequal to any target, so an unusable URL
    // gives false.
    return SSHTarget::fromURL(url) == target;
}

// Both arguments are held by value across the wait, and the QPointer notices if the pane is
// destroyed meanwhile.
QCoro::Task<void> reconnectTarget(SSHTarget target, QPointer<PaneModel> pane)
{
    std::shared_ptr<SSHClient> client = SSHClient::shared(target);
    // `pwd` runs only if `cd` succeeded, and its output becomes the folder to open.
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
    // Removes the line feed that `pwd` prints, which would otherwise become part of the path.
    // Empty output falls back to the root.
    QString path = output.trimmed();
    if (path.isEmpty())
        path = QStringLiteral("/");
    goFromDriveMenu(pane, target.url(path));
}

QCoro::Task<void> disconnectTargets(QList<SSHTarget> targets)
{
    // Also protects the final toast, which reads the first target.
    if (targets.isEmpty())
        co_return;
    std::optional<QString> failed;
    for (const SSHTarget &target : targets) {
        std::shared_ptr<SSHClient> client = SSHClient::shared(target);
        const std::optional<QString> failure = co_await client->disconnect();
        // One failure doesn't stop the loop: the remaining targets are still disconnected, and
        // only the first failure's text is kept for the toast.
        if (failure) {
            // The connection is still up: the panes on it stay where they are.
            if (!failed)
                failed = QStringLiteral("Could not disconnect from ") + target.host + QStringLiteral(": ") + *failure;
            continue;
        }
        // Looks only at the folder each pane shows; tabs in the background keep their remote URLs,
        // unlike in forgetTarget.
        for (PaneModel *pane : bothPanes()) {
            if (isOnTarget(pane->currentURL(), target))
                goFromDriveMenu(pane, detail::homeURL());
        }
    }
    Kestrom::shared().showToast(failed ? *failed : QStringLiteral("Disconnected from ") + targets.first().host);
}

void forgetTarget(const SSHTarget &target)
{
    const QUrl home = detail::homeURL();
    for (PaneModel *pane : bothPanes()) {
        // A working copy: edits reach the pane only through assignTabs.
        QList<FolderTab> tabs = pane->tabs();
        bool changed = false;
        for (int i = 0; i < tabs.size(); ++i) {
            // The active tab is left to the navigation below, which goes through the pane instead
            // of just swapping the URL.
            if (i != pane->activeTab() && isOnTarget(tabs[i].url, target)) {
                tabs[i].url = home; // no listing; its history stays
                changed = true;
            }
        }
        // Has to come before the navigation: the copy still holds the active tab's old URL, and
        // assigning it afterwards would hand that back.
        if (changed)
            pane->assignTabs(tabs);
        if (isOnTarget(pane->currentURL(), target))
            goFromDriveMenu(pane, home);
    }
}

// --- Kestrom -------------------------------------------------------------------------------

void Kestrom::showDriveMenu(PaneSide side)
{
    // Without a table on that side the call ends before the active pane is changed.
    if (!table(side))
        return;
    setActive(side);
    if (windows().showDriveMenu)
        windows().showDriveMenu(side);
}

QList<VolumeAction> Kestrom::volumeMenuItems(const QUrl &volume, PaneSide side)
{
    // The actions run after this function has returned, perhaps when the controller is gone, so
    // they check this pointer first. The pane is looked up at that moment too, not when the menu
    // is built.
    QPointer<Kestrom> self(this);
    const PaneSide otherSide = side == PaneSide::left ? PaneSide::right : PaneSide::left;
    return {
        { QStringLiteral("Open"), QStringLiteral("folder"),
            [self, volume, side] {
                if (self)
                    goFromDriveMenu(&self->pane(side), volume);
            } },
        { QStringLiteral("Open in Other Panel"), QStringLiteral("rectangle.split.2x1"),
            [self, volume, otherSide] {
                if (self)
                    goFromDriveMenu(&self->pane(otherSide), volume);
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
        // A remote path could look like one below the mount point, so only local locations are
        // compared.
        if (!detail::isLocal(current))
            continue;
        const QByteArray shown = platform::cleanPath(platform::nativePath(current));
        // The added slash keeps neighbours apart: for /media/usb, the folder /media/usb/x matches
        // and /media/usb2 does not. Panes leave before the unmount starts, since a folder in use
        // can keep a volume busy.
        if (shown == path || shown.startsWith(path + '/'))
            goFromDriveMenu(p, detail::homeURL());
    }
    // Read before the unmount, because the name is looked up through the volume's entry in the
    // mount table, which goes away with it.
    const QString name = volumeName(volume);
    auto unmount = [path] { return platform::unmountAndEject(path); };
    QFuture<std::optional<QString>> job = QtConcurrent::run(&platform::workPool(), unmount);
    QPointer<Kestrom> self(this);
    // Passing `this` as context runs the continuation in the controller's thread, not the
    // worker's, so it may show an error. Success is silent.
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

// Reads the mount table anew on each call; code that names many volumes can read it once and use
// volumeNameIn, as volumeRows does with the table it is given.
QString Kestrom::volumeName(const QUrl &volume)
{
    return volumeNameIn(volume, platform::readMountTable());
}

} // namespace vostrel
