// Unpacking a whole archive. Devices, FIFOs and sockets are never made (as root a device
// node would open a disk), and the archive is read once: decompressing a large archive is
// most of the work, and a listing ahead of the extraction would do it twice. With an index
// held for the archive its special members are known and left out by name; else one bsdtar
// copies the archive as a tar stream that TarMemberFilter rids of them on its way to the
// extracting bsdtar.

#include "engine/archive/ArchiveSupport.h"

#include "engine/archive/ArchiveIndexCache.h"
#include "engine/archive/TarMemberFilter.h"
#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "platform/PipeSize.h"
#include "platform/Spawn.h"
#include "platform/WorkPool.h"

#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vostrel::ArchiveSupport {

namespace {

constexpr qsizetype kChunk = 256 << 10;
constexpr qsizetype kErrorKept = 64 << 10;

// Never -P: bsdtar then refuses "..", absolute names and writing through links, so nothing
// lands outside the destination. Owners and set-id bits from the archive are not taken over,
// even when we run as root.
QList<QByteArray> extractArgs(const QByteArray &from, const QByteArray &dest)
{
    return { "-x", "--no-same-owner", "--no-same-permissions", "-f", from, "-C", dest };
}

// One extraction that leaves the named members out.
QString extractLeavingOut(const QUrl &archive, const QUrl &to, QList<QByteArray> leftOut)
{
    int status = 0;
    QByteArray err;
    const QByteArray excludePath = platform::argumentBytes(cacheRoot()) + "/unpack-"
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + ".exclude";
    QList<QByteArray> args = extractArgs(platform::nativePath(archive), platform::nativePath(to));
    args += exclusionArgs(leftOut, excludePath);
    bool started = false;
    try {
        started = runArchiver(args, status, err);
    } catch (...) {
        ::unlink(excludePath.constData());
        throw;
    }
    ::unlink(excludePath.constData());
    if (!started)
        throw VFSError(QStringLiteral("Cannot start bsdtar: ") + QString::fromUtf8(err), status);
    // One short line: an encrypted or damaged archive repeats its complaint per member.
    if (status != 0)
        throw VFSError(archiverFailure(err, archive));
    return leftOutNote(leftOut);
}

// The members the copying bsdtar could not put into its tar stream (sockets, or a kind the
// format has no place for), from its lines "bsdtar: NAME: NAME: pax format cannot archive
// sockets".
QList<QByteArray> uncopiedMembers(const QByteArray &err)
{
    static const QByteArray kSaid(" cannot archive ");
    QList<QByteArray> names;
    for (const QByteArray &line : err.split('\n')) {
        if (!line.startsWith("bsdtar: ") || !line.contains(kSaid))
            continue;
        const QByteArray rest = line.mid(8);
        const qsizetype colon = rest.lastIndexOf(": ", rest.lastIndexOf(kSaid));
        if (colon <= 0)
            continue;
        const QByteArray both = rest.left(colon);
        const qsizetype half = (both.size() - 2) / 2;
        const bool twice = both.size() % 2 == 0 && both.mid(half, 2) == ": " && both.left(half) == both.mid(half + 2);
        names.append(twice ? both.left(half) : both);
    }
    return names;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Reads what is there; false at the end of the stream or on an error.
bool readSome(int fd, QByteArray &buffer)
{
    buffer.resize(kChunk);
    ssize_t n;
    do {
        n = ::read(fd, buffer.data(), size_t(kChunk));
    } while (n < 0 && errno == EINTR);
    buffer.resize(std::max<ssize_t>(n, 0));
    return n > 0;
}

// Reads what a child said into `kept` (its end only, when it says much), or drops it; closes
// the pipe at its end.
void keepOutput(int &fd, QByteArray *kept)
{
    QByteArray chunk;
    if (!readSome(fd, chunk)) {
        closeFd(fd);
        return;
    }
    if (!kept)
        return;
    kept->append(chunk);
    if (kept->size() > kErrorKept)
        *kept = kept->right(kErrorKept);
}

// The one-pass extraction: the note of what was left out, or nothing when the copy may have
// lost data of a hard link (the caller then unpacks the archive as it is, in two passes).
std::optional<QString> extractInOnePass(const QUrl &archive, const QUrl &to)
{
    const QList<QByteArray> environment = platform::mergedEnvironment(env());
    int error = 0;
    // -P: the names as they are stored, for the extracting side to refuse what it refuses.
    platform::SpawnedChild copy = platform::spawnChild(tarPath(),
        { "-c", "-P", "--format=pax", "-f", "-", "@" + platform::nativePath(archive) }, environment, std::nullopt,
        error, true);
    if (copy.pid < 0)
        throw VFSError(QStringLiteral("Cannot start bsdtar: ") + platform::systemErrorText(error), error);
    int feed[2] = { -1, -1 };
    platform::SpawnedChild unpack;
    if ((error = platform::openChildPipe(feed)) == 0) {
        unpack = platform::spawnChild(
            tarPath(), extractArgs("-", platform::nativePath(to)), environment, std::nullopt, error, true, feed[0]);
        closeFd(feed[0]);
    }
    if (unpack.pid < 0) {
        closeFd(feed[1]);
        platform::signalChildGroup(copy.pid, platform::ChildSignal::Kill);
        platform::closeChildFds(copy);
        platform::reapChild(copy.pid);
        throw VFSError(QStringLiteral("Cannot start bsdtar: ") + platform::systemErrorText(error), error);
    }
    int feedFd = feed[1];
    ::fcntl(feedFd, F_SETFL, ::fcntl(feedFd, F_GETFL) | O_NONBLOCK);
    platform::enlargePipe(feedFd, 1 << 20);

    TarMemberFilter filter;
    QByteArray chunk;
    QByteArray pending; // what passed the filter and is not yet written
    qsizetype sent = 0;
    QByteArray copyErr;
    QByteArray unpackErr;
    bool lostData = false;
    bool stopped = false;
    // The copy streams the whole archive: it may take long, but not long without progress.
    ChildWatch limit(ChildWatch::Kind::stall, childLimitMs(kArchiverStallMs));
    qint64 copyHeard = 0;
    std::optional<ChildWatch::Verdict> ended;
    bool unpackSpoke = false;
    const auto stop = [&] {
        stopped = true;
        platform::signalChildGroup(copy.pid, platform::ChildSignal::Kill);
        platform::signalChildGroup(unpack.pid, platform::ChildSignal::Kill);
        closeFd(copy.outFd);
        closeFd(feedFd);
        pending.clear();
        sent = 0;
    };
    while (copy.outFd >= 0 || copy.errFd >= 0 || unpack.outFd >= 0 || unpack.errFd >= 0 || feedFd >= 0) {
        if (feedFd >= 0 && copy.outFd < 0 && sent == pending.size())
            closeFd(feedFd); // the whole stream is in: the extracting side finishes
        enum Source { copyOut, copyError, unpackOut, unpackError, feeding };
        pollfd fds[5];
        Source which[5];
        nfds_t count = 0;
        const auto watch = [&](int fd, short events, Source source) {
            if (fd < 0)
                return;
            fds[count] = { fd, events, 0 };
            which[count++] = source;
        };
        // The next chunk is read only when the last one is written: the copy waits for the
        // extraction, and what we hold stays small.
        if (sent == pending.size())
            watch(copy.outFd, POLLIN, copyOut);
        watch(copy.errFd, POLLIN, copyError);
        watch(unpack.outFd, POLLIN, unpackOut);
        watch(unpack.errFd, POLLIN, unpackError);
        if (sent < pending.size())
            watch(feedFd, POLLOUT, feeding);
        if (count == 0)
            break;
        if (::poll(fds, count, ChildWatch::kTickMs) < 0) {
            if (errno == EINTR)
                continue;
            stop();
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (!fds[k].revents)
                continue;
            switch (which[k]) {
            case copyOut:
                if (!readSome(copy.outFd, chunk)) {
                    closeFd(copy.outFd);
                    filter.finish();
                    break;
                }
                pending.clear();
                sent = 0;
                copyHeard += chunk.size();
                limit.progressed();
                if (!filter.feed(chunk.constData(), chunk.size(), pending) || filter.linkMayHaveLostData()) {
                    lostData = filter.linkMayHaveLostData();
                    stop();
                }
                break;
            case copyError: {
                const qsizetype before = copyErr.size();
                keepOutput(copy.errFd, &copyErr);
                copyHeard += std::max<qsizetype>(copyErr.size() - before, 0);
                break;
            }
            case unpackOut: {
                // An extraction says nothing on standard output: whatever comes there is no bsdtar.
                QByteArray said;
                keepOutput(unpack.outFd, &said);
                if (!said.isEmpty() && !stopped) {
                    unpackSpoke = true;
                    stop();
                }
                break;
            }
            case unpackError:
                keepOutput(unpack.errFd, &unpackErr);
                break;
            case feeding: {
                if (feedFd < 0)
                    break;
                const qsizetype n = platform::writeToChild(feedFd, pending.constData() + sent, pending.size() - sent);
                if (n >= 0) {
                    sent += n;
                } else if (n != -EAGAIN) {
                    // The extracting side has ended: what it said tells why.
                    closeFd(feedFd);
                    closeFd(copy.outFd);
                    platform::signalChildGroup(copy.pid, platform::ChildSignal::Kill);
                    pending.clear();
                    sent = 0;
                }
                break;
            }
            }
        }
        if (!stopped) {
            const ChildWatch::Verdict verdict = limit.check({ copy.pid, unpack.pid }, copyHeard);
            if (verdict != ChildWatch::Verdict::go) {
                ended = verdict;
                stop();
            }
        }
    }
    closeFd(feedFd);
    platform::closeChildFds(copy);
    platform::closeChildFds(unpack);
    bool copyKilled = false;
    bool unpackKilled = false;
    const int copyStatus = platform::reapChild(copy.pid, &copyKilled);
    const int unpackStatus = platform::reapChild(unpack.pid, &unpackKilled);
    limit.raise(ended.value_or(ChildWatch::Verdict::go), QStringLiteral("bsdtar"));
    if (unpackSpoke)
        throw VFSError(QStringLiteral("bsdtar wrote output an extraction never writes"));
    if (lostData)
        return std::nullopt;
    if ((copyStatus != 0 || copyKilled) && !stopped)
        throw VFSError(archiverFailure(copyErr + '\n' + unpackErr, archive));
    if (!filter.error().isEmpty())
        throw VFSError(QStringLiteral("Cannot unpack %1: %2")
                           .arg(QString::fromUtf8(platform::lastComponent(archive)), filter.error()));
    if (unpackStatus != 0 || unpackKilled)
        throw VFSError(archiverFailure(unpackErr + '\n' + copyErr, archive));
    QList<QByteArray> leftOut = filter.leftOut() + uncopiedMembers(copyErr);
    std::sort(leftOut.begin(), leftOut.end());
    return leftOutNote(leftOut);
}

} // namespace

QString extractAllNow(const QUrl &archive, const QUrl &to)
{
    // The index names the special members, and the hard links that lead to them, which
    // cannot be made without them.
    if (const auto index = ArchiveIndexCache::shared().fresh(archive))
        return extractLeavingOut(archive, to, specialMembers(*index));
    if (const std::optional<QString> note = extractInOnePass(archive, to))
        return *note;
    // What the one pass wrote is written again, now with the links' own data.
    return extractLeavingOut(archive, to, specialMembers(archive));
}

QCoro::Task<void> extract(QUrl archive, QUrl to)
{
    QFuture<void> work = QtConcurrent::run(&platform::workPool(), [archive, to] { (void)extractAllNow(archive, to); });
    co_await work;
}

} // namespace vostrel::ArchiveSupport
