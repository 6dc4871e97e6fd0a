/*
 * Gives the process one shared object whose index call looks for the archive file away from the
 * calling thread and reports failure as VFSError.
 */
#include "remote/ArchiveIndexCache.h"

#include "model/VFS.h"
#include "platform/Paths.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>

namespace vostrel {

ArchiveIndexCache &ArchiveIndexCache::shared()
{
    static ArchiveIndexCache cache;
    return cache;
}

QCoro::Task<std::shared_ptr<const ArchiveIndex>> ArchiveIndexCache::index(QUrl archive)
{
    const QByteArray path = platform::nativePath(archive);
    // stat can block on a slow mount, so it runs on a pool thread; the lambda holds its own copy
    // of path.
    QFuture<bool> examine = QtConcurrent::run([path] {
        struct stat st;
        return ::stat(path.constData(), &st) == 0;
    });
    const bool found = co_await examine;
    if (!found)
        throw VFSError(QString::fromUtf8(platform::lastComponent(archive)) + QStringLiteral(": file not found"));
    // Reading archive listings comes with the archive file system.
    throw VFSError(QStringLiteral("Archives are not available yet"));
}

} // namespace vostrel
