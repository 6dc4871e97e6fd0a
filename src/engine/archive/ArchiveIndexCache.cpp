#include "engine/archive/ArchiveIndexCache.h"

#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PipeSize.h"
#include "platform/Spawn.h"
#include "platform/WorkPool.h"
#include "engine/archive/ArchiveSupport.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vostrel {

ArchiveIndexCache &ArchiveIndexCache::shared()
{
    // Never destroyed: freeing indexes of 100,000 members one by one at exit only costs time.
    static ArchiveIndexCache *cache = new ArchiveIndexCache();
    return *cache;
}

namespace {

constexpr qsizetype kBatchBytes = 128 << 10;
constexpr std::chrono::milliseconds kBatchPause(2);

} // namespace

ArchiveIndex listArchive(const QByteArray &path)
{
    int error = 0;
    platform::SpawnedChild child = platform::spawnChild(ArchiveSupport::tarPath(), {"-tvf", path},
                                                        platform::mergedEnvironment(ArchiveSupport::env()),
                                                        std::nullopt, error, true);
    if (child.pid < 0)
        throw VFSError(QStringLiteral("Cannot start bsdtar: ") + platform::systemErrorText(error), error);
    // bsdtar writes every line by a system call of its own; a roomy pipe lets it run ahead.
    platform::enlargePipe(child.outFd, 1 << 20);
    ArchiveListingParser parser;
    QByteArray out;
    QByteArray err;
    // A listing reads the whole archive: it may take long, but not long without progress.
    ChildWatch watch(ChildWatch::Kind::stall, childLimitMs(ArchiveSupport::kArchiverStallMs));
    qint64 heard = 0;
    std::optional<ChildWatch::Verdict> stopped;
    bool garbled = false;
    while (child.outFd >= 0 || child.errFd >= 0) {
        const qsizetype errBefore = err.size();
        platform::waitForOutput(child, out, err, ChildWatch::kTickMs);
        heard += out.size() + (err.size() - errBefore);
        // bsdtar writes every byte of a name that is no printable one as an escape: a control
        // byte other than a line's end or a tab is no listing.
        garbled = garbled || std::any_of(out.cbegin(), out.cend(), [](char c) {
            return uchar(c) < 0x20 && c != '\n' && c != '\t';
        });
        if (ArchiveSupport::mustEnd(watch, child.pid, heard, garbled, stopped))
            break;
        if (!out.isEmpty()) {
            watch.progressed();
            parser.feed(out.constData(), out.size());
            // A short read means we keep up with bsdtar, and then each of its writes would
            // wake us for one line: every write of a pipe that a reader waits on costs a
            // switch between the two processes, which doubles the time of a large listing.
            // A short pause lets a batch gather in the pipe meanwhile.
            if (out.size() < kBatchBytes && child.outFd >= 0)
                std::this_thread::sleep_for(kBatchPause);
            // Keeps the buffer: a fresh one per read costs a mapping and its page faults.
            out.resize(0);
        }
        if (err.size() > (64 << 10))
            err = err.right(64 << 10);
    }
    platform::closeChildFds(child);
    const int status = platform::reapChild(child.pid);
    watch.raise(stopped.value_or(ChildWatch::Verdict::go), QStringLiteral("bsdtar"));
    if (garbled)
        throw VFSError(QStringLiteral("bsdtar wrote what is no listing of %1")
                           .arg(QString::fromUtf8(platform::lastComponent(platform::localURL(path)))));
    ArchiveIndex index = parser.finish();
    if (status != 0 && index.entries.isEmpty()) {
        const QString text = QString::fromUtf8(err).trimmed();
        throw VFSError(text.isEmpty() ? QStringLiteral("Cannot read archive") : text);
    }
    // A damaged or cut archive lists the members before the damage and then fails: what is
    // shown is only part of it, and the user must be told.
    if (status != 0)
        index.incomplete = QStringLiteral("The listing of %1 is incomplete: %2")
                               .arg(QString::fromUtf8(platform::lastComponent(platform::localURL(path))),
                                    ArchiveSupport::archiverFailure(err, platform::localURL(path)));
    return index;
}

namespace {

// What tells one state of an archive file from another: modification time and size.
std::optional<QString> stampOf(const QByteArray &path)
{
    const auto st = platform::status(path);
    if (!st)
        return std::nullopt;
    return QString::number(double(st->mtimeSec) + st->mtimeNsec / 1e9, 'g', 17) + u'/' + QString::number(st->size);
}

} // namespace

std::shared_ptr<const ArchiveIndex> ArchiveIndexCache::fresh(const QUrl &archive) const
{
    const QByteArray path = platform::nativePath(archive);
    const std::optional<QString> stamp = stampOf(path);
    QMutexLocker locker(&m_lock);
    auto it = m_cache.constFind(path);
    if (!stamp || it == m_cache.constEnd() || it->stamp != *stamp)
        return nullptr;
    return it->index;
}

std::shared_ptr<const ArchiveIndex> ArchiveIndexCache::indexNow(const QUrl &archive)
{
    const QByteArray path = platform::nativePath(archive);
    const std::optional<QString> found = stampOf(path);
    if (!found)
        throw VFSError(QString::fromUtf8(platform::lastComponent(archive)) + QStringLiteral(": file not found"));
    const QString &stamp = *found;
    {
        QMutexLocker locker(&m_lock);
        auto it = m_cache.constFind(path);
        if (it != m_cache.constEnd() && it->stamp == stamp)
            return it->index;
        ++m_runs;
    }
    auto index = std::make_shared<const ArchiveIndex>(listArchive(path));
    QMutexLocker locker(&m_lock);
    if (m_cache.size() >= kCapacity)
        m_cache.clear();
    m_cache.insert(path, Cached {stamp, index});
    return index;
}

QCoro::Task<std::shared_ptr<const ArchiveIndex>> ArchiveIndexCache::index(QUrl archive)
{
    // Bound to names: GCC 12 destroys temporaries of a co_await expression twice.
    QFuture<std::shared_ptr<const ArchiveIndex>> work
        = QtConcurrent::run(&platform::workPool(), [this, archive] { return indexNow(archive); });
    std::shared_ptr<const ArchiveIndex> index = co_await work;
    co_return index;
}

std::shared_ptr<const ArchiveIndex> ArchiveIndexCache::cached(const QUrl &archive) const
{
    QMutexLocker locker(&m_lock);
    auto it = m_cache.constFind(platform::nativePath(archive));
    return it == m_cache.constEnd() ? nullptr : it->index;
}

int ArchiveIndexCache::listingRuns() const
{
    QMutexLocker locker(&m_lock);
    return m_runs;
}

} // namespace vostrel
