#pragma once

// One copy, move, delete or pack job: what is to be done, the progress the views show, its
// error lines and the one open conflict question. The object lives on the main thread; its
// worker (TransferEngine) runs on the thread pool and writes only `state`. A 0.1 s timer
// copies that record into the published properties below, so views redraw at most ten times
// a second whatever the worker does.
//
// Conflict rendezvous: the worker calls askConflict(), which publishes `conflict` on the main
// thread and blocks the worker until resolveConflict() (a button of the conflict view, or
// cancel()) answers. Exactly one answer reaches the worker; answers with nothing pending are
// dropped.

#include "engine/transfer/TransferTypes.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vostrel {

class TransferJob : public QObject, public std::enable_shared_from_this<TransferJob>
{
    Q_OBJECT
public:
    explicit TransferJob(TransferKind kind, QList<TransferItem> items = {}, QString title = {}, bool useTrash = false,
                QObject *parent = nullptr);
    ~TransferJob() override;

    // --- What the job does (set by its creator before it is queued) --------------------------
    QUuid id() const { return m_id; }
    TransferKind kind() const { return m_kind; }
    const QList<TransferItem> &items() const { return m_items; }
    QString title() const { return m_title; }
    bool useTrash() const { return m_useTrash; }
    const std::optional<PackSpec> &packSpec() const { return m_packSpec; }
    void setPackSpec(const std::optional<PackSpec> &spec) { m_packSpec = spec; }
    // A folder the creator staged the sources into; the queue removes it when the job ends.
    const std::optional<QUrl> &tempDir() const { return m_tempDir; }
    void setTempDir(const std::optional<QUrl> &dir) { m_tempDir = dir; }
    // A conflict rule given in advance; the worker starts with it.
    const std::optional<ConflictChoice> &presetPolicy() const { return m_presetPolicy; }
    void setPresetPolicy(const std::optional<ConflictChoice> &policy) { m_presetPolicy = policy; }
    // Folders that destinations lie below, as the roots of a synchronization: a local
    // destination below one is reached from it without following a link, every missing folder
    // on the way made, and a link there is an entry of its own, never a way elsewhere.
    const QList<QUrl> &destinationRoots() const { return m_destinationRoots; }
    void setDestinationRoots(const QList<QUrl> &roots) { m_destinationRoots = roots; }
    // Called once on the main thread when the job has finished (set by the queue).
    std::function<void(const std::shared_ptr<TransferJob> &)> onFinish;

    // The worker's record (thread-safe).
    ProgressState &state() const { return *m_state; }
    std::shared_ptr<ProgressState> stateRef() const { return m_state; }

    // --- Published state (main thread) ---------------------------------------------------
    QString currentFile() const { return m_currentFile; }
    double fileFraction() const { return m_fileFraction; }
    double totalFraction() const { return m_totalFraction; }
    qint64 bytesDone() const { return m_bytesDone; }
    qint64 totalBytes() const { return m_totalBytes; }
    // Files written and to write, for copies and moves between local folders (0 elsewhere).
    qint64 itemsDone() const { return m_itemsDone; }
    qint64 itemsTotal() const { return m_itemsTotal; }
    // The progress counts files rather than bytes: the files are so small on average that
    // the work lies in making them, not in their bytes.
    bool countsItems() const { return countsItems(m_totalBytes, m_itemsTotal); }
    static bool countsItems(qint64 totalBytes, qint64 itemsTotal)
    {
        return itemsTotal > 0 && totalBytes < itemsTotal * kItemBytes;
    }
    // The bytes a file is worth in the time it takes to make one.
    static constexpr qint64 kItemBytes = 64 * 1024;
    double speed() const { return m_speed; } // units of bytesDone per second, smoothed
    double elapsed() const { return m_elapsed; } // seconds since start()
    bool isPaused() const { return m_isPaused; }
    bool isFinished() const { return m_isFinished; }
    bool isBackground() const { return m_isBackground; }
    void setIsBackground(bool on);
    bool isScanning() const { return m_isScanning; }
    QStringList errors() const { return m_errors; }
    const std::optional<ConflictInfo> &conflict() const { return m_conflict; }
    // Seconds left; present only while the speed is above 1 and the job is not at its end.
    std::optional<double> remaining() const;

    // --- Operations (main thread) ---------------------------------------------------------
    // Called by the queue only, once.
    void start();
    void togglePause();
    // Stops the worker: also wakes a paused worker and answers an open question with cancel.
    void cancel();
    // The conflict view's answer.
    void resolveConflict(ConflictChoice choice);

    // --- Worker side -----------------------------------------------------------------------
    // Asks the user from the worker thread and blocks until the answer comes; `cancel` when
    // the job is cancelled meanwhile. Never call it on the main thread.
    ConflictChoice askConflict(const ConflictInfo &info);

Q_SIGNALS:
    // One signal per timer step (and at the end) for everything the timer copies.
    void progressChanged();
    void isPausedChanged();
    void isFinishedChanged();
    void isBackgroundChanged();
    void conflictChanged();
    void finished();

private:
    void tick();
    void finish();
    void showConflict(const ConflictInfo &info);

    QUuid m_id;
    TransferKind m_kind;
    QList<TransferItem> m_items;
    QString m_title;
    bool m_useTrash = false;
    std::shared_ptr<ProgressState> m_state;
    std::optional<PackSpec> m_packSpec;
    std::optional<QUrl> m_tempDir;
    std::optional<ConflictChoice> m_presetPolicy;
    QList<QUrl> m_destinationRoots;

    QString m_currentFile;
    double m_fileFraction = 0;
    double m_totalFraction = 0;
    qint64 m_bytesDone = 0;
    qint64 m_totalBytes = 0;
    qint64 m_itemsDone = 0;
    qint64 m_itemsTotal = 0;
    double m_speed = 0;
    double m_elapsed = 0;
    bool m_isPaused = false;
    bool m_isFinished = false;
    bool m_isBackground = false;
    bool m_isScanning = true;
    QStringList m_errors;
    std::optional<ConflictInfo> m_conflict;

    QTimer *m_timer = nullptr;
    QElapsedTimer m_clock;
    qint64 m_lastSampleMs = 0;
    qint64 m_lastSampleDone = 0;
    bool m_started = false;

    // The one-slot rendezvous between askConflict (worker) and resolveConflict (main).
    struct Rendezvous
    {
        std::mutex lock;
        std::condition_variable cv;
        bool pending = false;
        std::optional<ConflictChoice> answer;
    };
    std::shared_ptr<Rendezvous> m_rendezvous;
};

} // namespace vostrel
