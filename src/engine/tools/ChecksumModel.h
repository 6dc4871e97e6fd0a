#pragma once

// The state of the checksum dialog: one run at a time in the background (create or verify),
// its progress sampled every 0.1 s, its report, and the list written from its results. Main
// thread only; a superseded run's outcome is dropped by its run number.

#include "engine/files/FileItem.h"
#include "engine/tools/ChecksumEngine.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

namespace vostrel {

class ProgressState;

class ChecksumModel : public QObject
{
    Q_OBJECT
public:
    // One picked file whose extension names a list algorithm opens verify mode.
    explicit ChecksumModel(const QList<FileItem> &items, QObject *parent = nullptr);
    ~ChecksumModel() override;

    HashAlgo algo() const { return m_algo; }
    // Picking another algorithm starts a new run.
    void setAlgo(HashAlgo algo);
    QString text() const { return m_text; }
    bool running() const { return m_running; }
    double progress() const { return m_progress; }
    QString currentFile() const { return m_currentFile; }
    QString summary() const { return m_summary; }
    std::optional<QUrl> verifyList() const { return m_verifyList; }
    bool isVerify() const { return m_verifyList.has_value(); }
    const QList<ChecksumEngine::ListEntry> &results() const { return m_results; }
    const QList<FileItem> &items() const { return m_items; }
    // The progress record of the current run, shared with its worker.
    std::shared_ptr<ProgressState> progressState() const { return m_state; }

    void start();
    // Stops the current run; it ends within one chunk.
    void cancel();
    void copyAll() const;
    // Writes the list of the results into the folder and gives its name. Never replaces an
    // existing file: throws VFSError when the name is taken or the write fails.
    QString save(const QUrl &folder) const;
    // The results with names as a list saved in that folder holds them; throws VFSError for a
    // file outside it.
    QList<ChecksumEngine::ListEntry> entriesFor(const QUrl &folder) const;
    // None for a blank text; else whether some result has that hash.
    std::optional<bool> matches(const QString &compare) const;

    // The name save() writes for these items into that folder.
    QString listName(const QUrl &folder) const;

Q_SIGNALS:
    void changed();

private:
    void apply(qint64 runID, const ChecksumEngine::Report &report);

    HashAlgo m_algo = HashAlgo::sha256;
    QString m_text;
    bool m_running = false;
    double m_progress = 0;
    QString m_currentFile;
    QString m_summary;
    std::optional<QUrl> m_verifyList;
    QList<ChecksumEngine::ListEntry> m_results;
    QList<QByteArray> m_resultPaths;
    QList<FileItem> m_items;
    std::shared_ptr<ProgressState> m_state;
    QTimer *m_timer = nullptr;
    qint64 m_runID = 0;
};

} // namespace vostrel
