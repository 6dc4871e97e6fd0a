#pragma once

// Hidden names a transfer makes on a host (".vsr-<UUID>.part" beside an upload's target).
// Each is written down before the transfer starts and struck off once it is gone, so that
// one the program could not remove (it was killed, the connection dropped) is removed at the
// next connection to that host. The list lives in a private file of the application's data
// folder. Any thread.

#include <QByteArray>
#include <QList>
#include <QString>

namespace vostrel::RemoteLeftovers {

// True for the names the transfers give their hidden entries, and for nothing else: only
// such names are ever written down or removed.
bool isHiddenName(const QByteArray &name);

// Writes down / strikes off a hidden remote path of the target (SSHTarget::key()).
void add(const QString &key, const QByteArray &path);
void remove(const QString &key, const QByteArray &path);
// What is written down for the target.
QList<QByteArray> pending(const QString &key);

// The leftovers of earlier runs of the program on the target, as a shell line that removes
// them ahead of a command; empty when there are none or they are already being taken care
// of. Entries of this run are never in it: their transfers may still be going on.
struct Sweep
{
    QString prefix;
    QList<QByteArray> paths;
};
Sweep beginSweep(const QString &key);
// After the command of a sweep: struck off when it ran over a working connection, else left
// for the next command.
void endSweep(const QString &key, const Sweep &sweep, bool ran);

} // namespace vostrel::RemoteLeftovers
