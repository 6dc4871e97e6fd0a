#pragma once

// The drive menu's parts that do not need a menu: the list of SSH locations it offers and
// what its SSH rows do.

#include "platform/Mounts.h"
#include "engine/remote/SSHTarget.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

namespace vostrel {

class Kestrom;
class PaneModel;
struct ConnectionProfile;

// One volume row of the drive menu.
struct VolumeRow
{
    QUrl url;
    QString title;
    bool local = true; // not a network file system (unknown counts as local)
    bool mounted = true; // still in the mount table; else its button only drops it from the list

    bool operator==(const VolumeRow &) const = default;
};

// The rows for the listed volumes, given the mount table: the root volume and automounter
// mounts are left out.
QList<VolumeRow> volumeRows(const QList<QUrl> &volumes, const QList<platform::MountEntry> &table);

// The volume's display name as the mount table gives it: the label of its device, else the
// name of its folder.
QString volumeNameIn(const QUrl &volume, const QList<platform::MountEntry> &table);

// An SSH target with the location of the first pane tab that shows it, if any.
struct SSHLocation
{
    SSHTarget target;
    std::optional<QUrl> url;

    bool operator==(const SSHLocation &) const = default;
};

// The live targets (each without a location), then every remote tab of the panes, left pane
// first, tabs in order: a tab on a listed target gives that entry its location when it has
// none yet, a tab on another target adds an entry.
QList<SSHLocation> sshLocations(const QList<SSHTarget> &live, const QList<const PaneModel *> &panes);

// The saved connection's menu title: "name  (user@host)".
QString connectionTitle(const ConnectionProfile &profile);

// Whether a pane location lies on the target (a remote URL with its user, host and port).
bool isOnTarget(const QUrl &url, const SSHTarget &target);

// Every navigation of the drive menu (and of the drive bar's volume actions): no focus,
// recorded in the history, no feed. Nothing for a pane that has gone.
void goFromDriveMenu(PaneModel *pane, const QUrl &url);

// Opens the target's remote home folder in the pane; "Could not reach host" when that fails.
QCoro::Task<void> reconnectTarget(SSHTarget target, QPointer<PaneModel> pane);
// Closes each target's shared connection and moves the panes that show it to the home
// folder; tells the user whether the connections really closed.
QCoro::Task<void> disconnectTargets(QList<SSHTarget> targets);
// Moves every tab on the target to the home folder: inactive tabs directly, the shown one
// by navigating.
void forgetTarget(const SSHTarget &target);

} // namespace vostrel
