// The transfer queue of the controller: one job at a time, first in, first out, saved after
// every change so that it survives a restart.

#include "controller/Kestrom.h"

#include "controller/KestromPrivate.h"
#include "engine/files/DirSizeCache.h"
#include "engine/files/Fmt.h"
#include "engine/files/LocalVFS.h"
#include "engine/panes/PaneModel.h"
#include "engine/remote/SSHClient.h"
#include "engine/remote/SSHTarget.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include "platform/WorkPool.h"

#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vostrel {

namespace {

constexpr int kReportedLines = 12;
constexpr int kResumeLinesShown = 8;
const QString kResumedMark = QStringLiteral(" (resumed)");

void removeTempDir(const std::optional<QUrl> &dir)
{
    if (dir && dir->isLocalFile())
        platform::removeTree(platform::nativePath(*dir));
}

// What a job's saved record is made from, taken on the main thread; the items are shared, not
// copied, so taking it costs nothing whatever the job's size.
struct JobShot
{
    TransferKind kind;
    QList<TransferItem> items;
    QString title;
    std::optional<ConflictChoice> preset;
    bool staged; // packs and archive extracts are not resumed
    bool interrupted;
    QList<QUrl> roots;
};

JobShot shotOf(const TransferJob &job, bool interrupted)
{
    return { job.kind(), job.items(), job.title(), job.presetPolicy(), job.packSpec() || job.tempDir(), interrupted,
        job.destinationRoots() };
}

bool isSaved(const JobShot &job)
{
    return (job.kind == TransferKind::copy || job.kind == TransferKind::move) && !job.staged;
}

// The record's own fields, its lists left empty.
QueuedTransfer fieldsOf(const JobShot &job)
{
    QueuedTransfer out;
    out.move = job.kind == TransferKind::move;
    out.title = job.title;
    // A resumed job keeps the title it had: interrupted again it is listed once more as
    // "<title> (interrupted)" and resumed as "<title> (resumed)", never with the marks piled up.
    if (job.preset == ConflictChoice::skipIfSame && out.title.endsWith(kResumedMark))
        out.title.chop(kResumedMark.size());
    out.interrupted = job.interrupted;
    for (const QUrl &root : job.roots)
        out.roots.append(root.toString(QUrl::FullyEncoded));
    return out;
}

// The hosts of a run of items, each once, in the order they first appear.
struct Hosts
{
    QList<SSHTarget> list;
    QSet<QString> seen;

    void note(const SSHTarget &target)
    {
        if (seen.contains(target.key()))
            return;
        seen.insert(target.key());
        list.append(target);
    }
    void note(const QUrl &url)
    {
        if (const auto target = detail::isRemote(url) ? SSHTarget::fromURL(url) : std::nullopt)
            note(*target);
    }
    void note(const TransferItem &item)
    {
        note(item.src);
        if (item.dst)
            note(*item.dst);
    }
};

// A host reached through a connection's own key or jump host would refuse a resumed job
// that knows only its address.
QList<SavedLogin> loginsOf(const QList<SSHTarget> &hosts)
{
    QList<SavedLogin> out;
    for (const SSHTarget &target : hosts) {
        const SavedLogin login { target.key(), SSHClient::extraArgs(target.key()), SSHClient::jumpHosts(target.key()) };
        if (!login.args.isEmpty() || !login.jumpHosts.isEmpty())
            out.append(login);
    }
    return out;
}

std::optional<QueuedTransfer> recordOf(const JobShot &job)
{
    if (!isSaved(job))
        return std::nullopt;
    QueuedTransfer out = fieldsOf(job);
    Hosts hosts;
    for (const TransferItem &item : job.items) {
        hosts.note(item);
        if (!item.dst)
            continue;
        out.src.append(item.src.toString(QUrl::FullyEncoded));
        out.dst.append(item.dst->toString(QUrl::FullyEncoded));
    }
    if (out.src.isEmpty())
        return std::nullopt;
    out.logins = loginsOf(hosts.list);
    return out;
}

// The record as recordOf() makes it, its lists encoded straight from the URLs in pieces on
// several threads: a job of a million items is saved before it starts.
std::optional<QueueFile::EncodedTransfer> encodedOf(const JobShot &job)
{
    if (!isSaved(job))
        return std::nullopt;
    struct Piece
    {
        QByteArray src;
        QByteArray dst;
        Hosts hosts;
    };
    constexpr qsizetype kPiece = 4096;
    const qsizetype n = job.items.size();
    std::vector<Piece> pieces((n + kPiece - 1) / kPiece);
    platform::parallelFor(qsizetype(pieces.size()), [&](qsizetype p) {
        Piece &piece = pieces[p];
        for (qsizetype i = p * kPiece, end = std::min(n, (p + 1) * kPiece); i < end; ++i) {
            const TransferItem &item = job.items[i];
            piece.hosts.note(item);
            if (!item.dst)
                continue;
            if (!piece.src.isEmpty()) {
                piece.src += ',';
                piece.dst += ',';
            }
            QueueFile::appendURL(piece.src, item.src);
            QueueFile::appendURL(piece.dst, *item.dst);
        }
    });
    QueueFile::EncodedTransfer out { fieldsOf(job), "[", "[" };
    Hosts hosts;
    for (const Piece &piece : pieces) {
        if (!piece.src.isEmpty()) {
            if (out.src.size() > 1) {
                out.src += ',';
                out.dst += ',';
            }
            out.src += piece.src;
            out.dst += piece.dst;
        }
        for (const SSHTarget &target : piece.hosts.list)
            hosts.note(target);
    }
    if (out.src.size() == 1)
        return std::nullopt;
    out.src += ']';
    out.dst += ']';
    out.fields.logins = loginsOf(hosts.list);
    return out;
}

void writeShots(const QList<JobShot> &shots)
{
    QList<QueueFile::EncodedTransfer> records;
    for (const JobShot &shot : shots) {
        if (auto r = encodedOf(shot))
            records.append(std::move(*r));
    }
    if (!QueueFile::writeLists(records))
        QueueFile::write({});
}

// The saves of the queue file, one at a time and in the order they were asked for. A large
// queue's records are made, encoded and written on a worker, and a save asked for meanwhile
// replaces the one still waiting (each file holds the whole queue, so the newest is enough);
// a small one is written at once on the calling thread, after the large one on its way. The
// file itself is always replaced in one step, so a crash at any moment leaves a whole list.
class QueueSaver
{
public:
    static QueueSaver &shared()
    {
        static QueueSaver saver;
        return saver;
    }

    void saveNow(const QList<JobShot> &shots)
    {
        std::unique_lock lock(m_lock);
        m_next.reset();
        m_idle.wait(lock, [this] { return !m_running; });
        writeShots(shots);
        release(std::exchange(m_waiting, {}));
    }

    // `done` goes to `context`'s thread once these shots or later ones are written.
    void saveLater(QList<JobShot> shots, QObject *context, std::function<void()> done)
    {
        std::lock_guard lock(m_lock);
        m_next = std::move(shots);
        if (done)
            m_waiting.append({ QPointer(context), std::move(done) });
        if (m_running)
            return;
        m_running = true;
        auto work = [this] { drain(); };
        (void)QtConcurrent::run(&platform::workPool(), work);
    }

private:
    using Waiting = QList<std::pair<QPointer<QObject>, std::function<void()>>>;

    static void release(const Waiting &waiting)
    {
        for (const auto &[context, done] : waiting)
            QMetaObject::invokeMethod(context.data(), done, Qt::QueuedConnection);
    }

    void drain()
    {
        for (;;) {
            std::unique_lock lock(m_lock);
            if (!m_next) {
                m_running = false;
                m_idle.notify_all();
                return;
            }
            const QList<JobShot> shots = *std::exchange(m_next, std::nullopt);
            const Waiting waiting = std::exchange(m_waiting, {});
            lock.unlock();
            writeShots(shots);
            release(waiting);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_idle;
    bool m_running = false;
    std::optional<QList<JobShot>> m_next;
    Waiting m_waiting;
};

// Every location a job's items and archive name.
QList<QUrl> touchedBy(const QList<TransferItem> &items, const std::optional<QUrl> &archive)
{
    QList<QUrl> touched;
    if (archive)
        touched.append(*archive);
    for (const TransferItem &item : items) {
        touched.append(item.src);
        if (item.dst)
            touched.append(*item.dst);
    }
    return touched;
}

// The sizes a large job may have changed are matched to its locations on a worker; the panes
// reload once they are forgotten, so that no pane shows one of them again. A size stored
// meanwhile was computed after the job and stays.
QCoro::Task<void> forgetSizesThenReload(QPointer<Kestrom> self, QList<TransferItem> items, std::optional<QUrl> archive)
{
    const QList<QString> ids = DirSizeCache::entries().keys();
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    auto match = [items = std::move(items), archive, ids] {
        return DirSizeCache::touchedIDs(ids, touchedBy(items, archive), true);
    };
    // Moved in, so that the items are let go on the worker.
    const QList<QString> gone = co_await QtConcurrent::run(&platform::workPool(), std::move(match));
    auto &table = DirSizeCache::entries();
    for (const QString &id : gone) {
        const auto it = table.find(id);
        if (it != table.end() && it->stored <= asked)
            table.erase(it);
    }
    if (self) {
        self->left().reload();
        self->right().reload();
    }
}

} // namespace

void Kestrom::enqueue(const std::shared_ptr<TransferJob> &job)
{
    QPointer<Kestrom> self(this);
    job->onFinish = [self](const std::shared_ptr<TransferJob> &finished) {
        if (self)
            self->jobFinished(finished);
    };
    if (!m_currentJob && !m_queuePaused) {
        setCurrentJob(job);
        // Saved before it starts: a crash from its first byte on finds it in the saved queue.
        saveQueue([job] { job->start(); });
        return;
    }
    QList<std::shared_ptr<TransferJob>> waiting = m_pendingJobs;
    waiting.append(job);
    setPendingJobs(waiting);
    showToast(m_queuePaused ? QStringLiteral("Added to the transfer queue (paused)")
                            : QStringLiteral("Added to the transfer queue (%1 waiting)").arg(waiting.size()));
    saveQueue();
}

void Kestrom::startNextJob()
{
    if (m_currentJob || m_queuePaused || m_pendingJobs.isEmpty())
        return;
    QList<std::shared_ptr<TransferJob>> waiting = m_pendingJobs;
    const std::shared_ptr<TransferJob> next = waiting.takeFirst();
    setPendingJobs(waiting);
    setCurrentJob(next);
    saveQueue([next] { next->start(); });
}

void Kestrom::jobFinished(const std::shared_ptr<TransferJob> &job)
{
    // Most runs have no folder sizes to forget: then a job's locations are not even looked at.
    const std::optional<QUrl> archive = job->packSpec() ? std::optional(job->packSpec()->archive) : std::nullopt;
    if (DirSizeCache::entries().isEmpty()) {
        left().reload();
        right().reload();
    } else if (job->items().size() > inlineWorkItems) {
        forgetSizesThenReload(QPointer(this), job->items(), archive);
    } else {
        DirSizeCache::invalidate(touchedBy(job->items(), archive), true);
        left().reload();
        right().reload();
    }
    removeTempDir(job->tempDir());

    QStringList reported = job->errors();
    reported.removeAll(QStringLiteral("Cancelled"));
    const bool cancelled = job->errors().contains(QStringLiteral("Cancelled"));
    if (job->packSpec() && job->errors().isEmpty()) {
        const QString archive = QString::fromUtf8(platform::lastComponent(job->packSpec()->archive));
        showToast((job->packSpec()->append ? QStringLiteral("Updated ") : QStringLiteral("Created ")) + archive);
    }
    if (m_currentJob == job)
        setCurrentJob(nullptr);

    // Deletes the system refused get the repair offer in place of the end-of-job message.
    const QList<QUrl> denied = job->kind() == TransferKind::delete_ ? job->state().denied() : QList<QUrl>();
    if (!denied.isEmpty()) {
        offerDeleteFix(denied, job->useTrash(), reported);
    } else if (!reported.isEmpty()) {
        QStringList lines;
        for (const QString &line : reported.mid(0, kReportedLines))
            lines.append(singleLine(line));
        showError(QStringLiteral("Finished with %1 error(s)").arg(reported.size()), lines.join(u'\n'));
    } else if (cancelled) {
        showToast(QStringLiteral("Operation cancelled"));
    }
    saveQueue();
    startNextJob();
    focusActiveTable();
}

void Kestrom::moveQueued(const std::shared_ptr<TransferJob> &job, int by)
{
    QList<std::shared_ptr<TransferJob>> waiting = m_pendingJobs;
    const qsizetype index = waiting.indexOf(job);
    if (index < 0)
        return;
    const qsizetype target = std::max<qsizetype>(std::min<qsizetype>(index + by, waiting.size() - 1), 0);
    if (target == index)
        return;
    waiting.move(index, target);
    setPendingJobs(waiting);
    saveQueue();
}

void Kestrom::removeQueued(const std::shared_ptr<TransferJob> &job)
{
    QList<std::shared_ptr<TransferJob>> waiting = m_pendingJobs;
    waiting.removeAll(job);
    setPendingJobs(waiting);
    removeTempDir(job->tempDir());
    saveQueue();
}

// --- Persistence ----------------------------------------------------------------------------

std::optional<QueuedTransfer> Kestrom::record(const TransferJob &job, bool interrupted)
{
    return recordOf(shotOf(job, interrupted));
}

void Kestrom::saveQueue(std::function<void()> then)
{
    if (!persistQueue) {
        if (then)
            then();
        return;
    }
    QList<JobShot> shots;
    qsizetype items = 0;
    if (m_currentJob && !m_currentJob->isFinished())
        shots.append(shotOf(*m_currentJob, true));
    for (const auto &job : std::as_const(m_pendingJobs))
        shots.append(shotOf(*job, false));
    for (const JobShot &shot : std::as_const(shots))
        items += shot.items.size();
    if (items > inlineWorkItems) {
        QueueSaver::shared().saveLater(std::move(shots), this, std::move(then));
        return;
    }
    QueueSaver::shared().saveNow(shots);
    if (then)
        then();
}

QList<QueuedTransfer> Kestrom::loadQueue()
{
    return QueueFile::read();
}

QList<std::shared_ptr<TransferJob>> Kestrom::jobs(const QList<QueuedTransfer> &records)
{
    QList<std::shared_ptr<TransferJob>> out;
    for (const QueuedTransfer &r : records) {
        QList<TransferItem> items;
        const qsizetype n = std::min(r.src.size(), r.dst.size());
        for (qsizetype i = 0; i < n; ++i) {
            const QUrl src(r.src[i], QUrl::StrictMode);
            const QUrl dst(r.dst[i], QUrl::StrictMode);
            if (!src.isValid() || !dst.isValid() || src.isEmpty() || dst.isEmpty())
                continue;
            if (src.isLocalFile() && !LocalVFS::item(src))
                continue;
            items.append({src, dst});
        }
        if (items.isEmpty())
            continue;
        // The way the job's hosts were reached, unless this run reached them already.
        for (const SavedLogin &login : r.logins) {
            if (SSHClient::extraArgs(login.target).isEmpty() && SSHClient::jumpHosts(login.target).isEmpty())
                SSHClient::registerProfile(login.target, login.args, login.jumpHosts);
        }
        auto job = std::make_shared<TransferJob>(r.move ? TransferKind::move : TransferKind::copy, items,
                                                 r.interrupted ? r.title + kResumedMark : r.title,
                                                 false);
        // What the interrupted run finished is skipped without a question (same size and
        // time as the source); every other existing target is asked about, since the user may
        // have kept it on purpose before the interruption.
        if (r.interrupted)
            job->setPresetPolicy(ConflictChoice::skipIfSame);
        QList<QUrl> roots;
        for (const QString &root : r.roots)
            if (const QUrl url(root, QUrl::StrictMode); url.isValid() && !url.isEmpty())
                roots.append(url);
        job->setDestinationRoots(roots);
        out.append(job);
    }
    return out;
}

QString Kestrom::resumeMessage(const QList<QueuedTransfer> &records)
{
    if (records.size() == 1)
        return QStringLiteral("A transfer did not finish last time");
    return QString::number(records.size()) + QStringLiteral(" transfers did not finish last time");
}

QString Kestrom::resumeDetails(const QList<QueuedTransfer> &records)
{
    QStringList lines;
    for (const QueuedTransfer &r : records.mid(0, kResumeLinesShown))
        lines.append(QStringLiteral("\u2022 ") + singleLine(r.title)
                     + (r.interrupted ? QStringLiteral(" (interrupted)") : QStringLiteral(" (waiting)")));
    return lines.join(u'\n') + QStringLiteral("\n\nResume them? Files already copied (same size) are skipped.");
}

std::function<bool(const QString &, const QString &)> &Kestrom::resumeAsker()
{
    // Empty: the question goes to the windows.
    static std::function<bool(const QString &, const QString &)> asker;
    return asker;
}

void Kestrom::offerQueueResume()
{
    const QList<QueuedTransfer> records = loadQueue();
    if (!persistQueue || records.isEmpty())
        return;
    bool resume = false;
    if (resumeAsker()) {
        resume = resumeAsker()(resumeMessage(records), resumeDetails(records));
    } else if (windows().ask) {
        const QStringList buttons { QStringLiteral("Resume"), QStringLiteral("Discard") };
        resume = windows().ask(resumeMessage(records), resumeDetails(records), buttons, false) == 0;
    } else {
        return; // nobody to ask: the saved jobs wait for a launch with windows
    }
    if (!resume) {
        QueueFile::write({});
        return;
    }
    for (const auto &job : jobs(records))
        enqueue(job);
    saveQueue();
}

} // namespace vostrel
