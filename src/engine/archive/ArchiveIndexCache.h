#pragma once

// The process-wide cache of archive listings.

#include "engine/archive/ArchiveIndex.h"

#include <QHash>
#include <QMutex>
#include <QUrl>

#include <memory>

#include <qcoro/qcorotask.h>

namespace vostrel {

class ArchiveIndexCache
{
public:
    static ArchiveIndexCache &shared();

    // The index of a local archive file, read anew when the file's modification time or size
    // changed since the cached read. Fails with VFSError: "<name>: file not found" when the
    // file cannot be examined, else bsdtar's message ("Cannot read archive" when it has none).
    QCoro::Task<std::shared_ptr<const ArchiveIndex>> index(QUrl archive);
    // The same on the calling thread (a worker).
    std::shared_ptr<const ArchiveIndex> indexNow(const QUrl &archive);

    // The index read last for the archive, without looking at the file: nothing when there
    // is none. Never runs bsdtar.
    std::shared_ptr<const ArchiveIndex> cached(const QUrl &archive) const;

    // The cached index when it is still that of the file as it is now (same modification
    // time and size), else nothing. Never runs bsdtar.
    std::shared_ptr<const ArchiveIndex> fresh(const QUrl &archive) const;

    // How many listings bsdtar produced so far (for tests).
    int listingRuns() const;

    static constexpr int kCapacity = 8;

private:
    ArchiveIndexCache() = default;

    struct Cached
    {
        QString stamp;
        std::shared_ptr<const ArchiveIndex> index;
    };
    mutable QMutex m_lock;
    QHash<QByteArray, Cached> m_cache;
    int m_runs = 0;
};

// Runs bsdtar -tvf on the archive and parses its listing as it comes. Throws VFSError.
ArchiveIndex listArchive(const QByteArray &path);

} // namespace vostrel
