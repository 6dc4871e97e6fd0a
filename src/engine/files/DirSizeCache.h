#pragma once

// Folder sizes the user had computed, remembered so that a pane shows them again after a
// reload or when it comes back to the folder. In memory only; main thread only.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

namespace vostrel::DirSizeCache {

struct Entry
{
    qint64 size = 0;
    QDateTime stored; // UTC
};

// Entries live this long; an entry exactly this old still answers.
inline constexpr qint64 kMaxAgeSeconds = 1800;

// Entry id (FileItem::id) → size and the time it was stored.
QHash<QString, Entry> &entries();

// Stores (size, now) under the id, replacing an earlier entry.
void store(const QString &id, qint64 size);

// The stored size, or nothing when absent or older than kMaxAgeSeconds (then it is removed).
std::optional<qint64> size(const QString &id);

// Drops the entries of the touched locations and of every folder above them, and with
// includingBelow also those below them.
void invalidate(const QList<QUrl> &touching, bool includingBelow);

// The ids among `ids` that invalidate() drops for these locations. Touches no table, so a
// large job's locations are matched on a worker.
QList<QString> touchedIDs(const QList<QString> &ids, const QList<QUrl> &touching, bool includingBelow);

// The size of a folder through its file system, waiting for a free place first: only a
// few size computations run at once per kind of location (local disks would thrash, and a
// remote server refuses sessions beyond its limit). May fail like VFS::directorySize.
QCoro::Task<qint64> directorySize(QUrl url);

// How many size computations hold a place now, and how many wait for one (all kinds).
int runningCount();
int waitingCount();

} // namespace vostrel::DirSizeCache
