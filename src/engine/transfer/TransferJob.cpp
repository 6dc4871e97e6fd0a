/*
 * Takes a job from its start to its end and turns the worker's raw record into what views show.
 * start() hands an engine to a pool thread; a main-thread timer then polls the shared state in
 * tick() until the worker queues finish() back. A conflict goes through a mutex-guarded slot:
 * askConflict() blocks the worker, showConflict() raises the question and resolveConflict() fills
 * the slot.
 */
#include "engine/transfer/TransferJob.h"

#include "engine/transfer/TransferEngine.h"
#include "engine/transfer/TransferPool.h"
#include "engine/files/Process.h"
#include "platform/WorkPool.h"

#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace vostrel {

namespace {
constexpr int kTickMs = 100;
constexpr qsizetype kItemsFreedHere = 5000;
constexpr qint64 kSpeedSampleMs = 500;
} // namespace

TransferJob::TransferJob(TransferKind kind, QList<TransferItem> items, QString title, bool useTrash, QObject *parent)
    : QObject(parent)
    , m_id(QUuid::createUuid())
    , m_kind(kind)
    , m_items(std::move(items))
    , m_title(std::move(title))
    , m_useTrash(useTrash)
    , m_state(std::make_shared<ProgressState>())
    , m_rendezvous(std::make_shared<Rendezvous>())
{
    m_clock.start();
}

TransferJob::~TransferJob()
{
    // The last owner of a job usually lets it go on the main thread; a million items would
    // take that long to free.
    if (m_items.size() > kItemsFreedHere) {
        auto drop = [items = std::move(m_items)]() mutable { items = {}; };
        (void)QtConcurrent::run(&platform::workPool(), std::move(drop));
    }
}

void TransferJob::setIsBackground(bool on)
{
    if (m_isBackground == on)
        return;
    m_isBackground = on;
    Q_EMIT isBackgroundChanged();
}

std::optional<double> TransferJob::remaining() const
{
    // A stalled or barely moving job gives no estimate, which also keeps the divisor away from
    // zero. With 1000 of 5000 bytes done at 400 a second, 10 seconds remain.
    if (m_speed > 1 && m_bytesDone < m_totalBytes)
        return double(m_totalBytes - m_bytesDone) / m_speed;
    return std::nullopt;
}

void TransferJob::start()
{
    if (m_started)
        return;
    m_started = true;
    m_clock.restart();
    m_lastSampleMs = 0;
    m_lastSampleDone = 0;
    m_timer = new QTimer(this);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &TransferJob::tick);
    m_timer->start();

    auto engine = std::make_shared<TransferEngine>(shared_from_this());
    std::shared_ptr<TransferJob> self = shared_from_this();
    const TransferKind kind = m_kind;
    const QList<TransferItem> items = m_items;
    std::shared_ptr<ProgressState> state = m_state;
    TransferPool::workers().start([self, engine, kind, items, state]() mutable {
        {
            // The cancel reaches every child the worker runs, however deep below the engine.
            const CancelScope scope([state] { return state->cancelled.get(); });
            engine->run(kind, items);
        }
        engine.reset();
        // The job goes with the call to the main thread, so that its last owner lets it go
        // there and never on this thread.
        TransferJob *job = self.get();
        // The raw pointer was taken beforehand because `self` is moved into the closure within
        // this same call. The closure then keeps the job alive until finish() has returned.
        QMetaObject::invokeMethod(job, [self = std::move(self)] { self->finish(); }, Qt::QueuedConnection);
    });
}

void TransferJob::togglePause()
{
    m_isPaused = !m_isPaused;
    m_state->paused.set(m_isPaused);
    Q_EMIT isPausedChanged();
}

void TransferJob::cancel()
{
    // The flag goes up before resolveConflict() takes the lock: a worker that still read it as
    // unset has by then marked its question pending under that lock, so the question is found and
    // answered.
    m_state->cancelled.set(true);
    m_state->paused.set(false);
    resolveConflict(ConflictChoice::cancel);
    // A question the worker is about to ask (already queued to this thread) must not appear:
    // askConflict sees the cancelled flag and answers itself.
}

void TransferJob::resolveConflict(ConflictChoice choice)
{
    // The shown question is withdrawn before the lock is taken, since a slot connected to the
    // signal may call back into the job and the mutex is not recursive.
    if (m_conflict) {
        m_conflict.reset();
        Q_EMIT conflictChanged();
    }
    std::lock_guard lock(m_rendezvous->lock);
    if (!m_rendezvous->pending)
        return;
    m_rendezvous->pending = false;
    m_rendezvous->answer = choice;
    m_rendezvous->cv.notify_all();
}

ConflictChoice TransferJob::askConflict(const ConflictInfo &info)
{
    std::shared_ptr<Rendezvous> r = m_rendezvous;
    {
        std::lock_guard lock(r->lock);
        if (m_state->cancelled.get())
            return ConflictChoice::cancel;
        r->pending = true;
        r->answer.reset();
    }
    QPointer<TransferJob> guard(this);
    QMetaObject::invokeMethod(
        this,
        [guard, info] {
            if (guard)
                guard->showConflict(info);
        },
        Qt::QueuedConnection);
    std::unique_lock lock(r->lock);
    // The predicate covers an answer that came before the wait began as well as a spurious
    // wake-up.
    r->cv.wait(lock, [&] { return r->answer.has_value(); });
    return *r->answer;
}

void TransferJob::showConflict(const ConflictInfo &info)
{
    {
        std::lock_guard lock(m_rendezvous->lock);
        // Answered meanwhile (a cancel just before the question): raise nothing.
        if (!m_rendezvous->pending)
            return;
        if (m_state->cancelled.get()) {
            m_rendezvous->pending = false;
            m_rendezvous->answer = ConflictChoice::cancel;
            m_rendezvous->cv.notify_all();
            return;
        }
    }
    m_conflict = info;
    setIsBackground(false);
    Q_EMIT conflictChanged();
}

void TransferJob::tick()
{
    const ProgressState::Snapshot s = m_state->snapshot();
    m_currentFile = s.file;
    m_isScanning = s.done == 0 && s.total == 0 && !m_isFinished && s.file.isEmpty();
    m_fileFraction = s.fileTotal > 0 ? std::min(double(s.fileDone) / double(s.fileTotal), 1.0) : 0.0;
    m_bytesDone = s.done;
    m_totalBytes = s.total;
    m_itemsTotal = s.itemsTotal;
    m_itemsDone = std::min(s.itemsDone, s.itemsTotal);
    // countsItems() holds only with a positive item total, so the divisor is not zero. It reads
    // the totals stored just above: 1000 files of 10 MB altogether stay below 1000 times 64 KiB,
    // so files are counted.
    if (countsItems())
        m_totalFraction = double(m_itemsDone) / double(m_itemsTotal);
    else
        m_totalFraction = s.total > 0 ? std::min(double(s.done) / double(s.total), 1.0) : 0.0;
    const qint64 now = m_clock.elapsed();
    m_elapsed = double(now) / 1000.0;
    const qint64 interval = now - m_lastSampleMs;
    if (interval >= kSpeedSampleMs) {
        double rate = double(s.done - m_lastSampleDone) / (double(interval) / 1000.0);
        // A new rate weighs 40 percent against 60 for the history: 100 before and 50 now give 80.
        // After a speed of zero the new rate stands as it is.
        if (m_speed != 0)
            rate = 0.4 * rate + 0.6 * m_speed;
        m_speed = rate;
        m_lastSampleMs = now;
        m_lastSampleDone = s.done;
    }
    m_errors = s.errors;
    Q_EMIT progressChanged();
}

void TransferJob::finish()
{
    // One more copy of the record picks up errors and counts written since the last timer step,
    // before the error test below reads them.
    tick();
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    m_isFinished = true;
    m_isScanning = false;
    // A deletion shows as full even with errors; other kinds keep the fraction they reached when
    // something failed.
    if (m_kind == TransferKind::delete_ || m_errors.isEmpty())
        m_totalFraction = 1;
    if (m_conflict) {
        m_conflict.reset();
        Q_EMIT conflictChanged();
    }
    Q_EMIT progressChanged();
    Q_EMIT isFinishedChanged();
    Q_EMIT finished();
    if (onFinish) {
        // Moved out and cleared before the call, so that it runs at most once even if the callback
        // leads back here.
        auto callback = std::move(onFinish);
        onFinish = nullptr;
        callback(shared_from_this());
    }
}

} // namespace vostrel
