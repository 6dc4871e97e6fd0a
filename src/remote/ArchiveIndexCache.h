#pragma once

// The process-wide cache of archive listings. Its operations are awaited from the main thread.

#include <QUrl>

#include <memory>

#include <qcoro/qcorotask.h>

namespace vostrel {

// The tree of members of one archive listing; complete when handed out, never changed after.
class ArchiveIndex;

class ArchiveIndexCache
{
public:
    static ArchiveIndexCache &shared();

    // The index of a local archive file, read anew when the file's modification time or size
    // changed since the cached read. Fails with VFSError: "<name>: file not found" when the
    // file cannot be examined, else the archiver's message.
    QCoro::Task<std::shared_ptr<const ArchiveIndex>> index(QUrl archive);

private:
    ArchiveIndexCache() = default;
};

} // namespace vostrel
