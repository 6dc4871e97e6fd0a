#pragma once

// The model of the two-pane diff editor. Both panes always hold one line per row of the
// current comparison: real lines where the side has a line, empty filler lines where only the
// other side has one, so that line i of the left pane and line i of the right pane belong to
// the same row. Edits and block copies lead, after a short delay, to a fresh comparison of the
// real lines off the main thread, which also makes the panes' new lines there; a result that a
// newer edit has made stale is dropped. Reading, comparing and making the panes' lines all run
// on a worker: the window's thread only swaps the new lines in, whatever the files' length.
// Main thread only.

#include "ui/tools/DiffContainer.h"
#include "engine/tools/DiffEngine.h"
#include "engine/tools/DiffFiles.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace vostrel {

class DiffTextView;
struct DiffCompared;
class LineNumbers;
class DiffGutter;
class DiffContainer;

class DiffSide
{
public:
    using Encoding = DiffFiles::Encoding;

    DiffSide(const QUrl &url, bool editable) : url(url), editable(editable) {}

    const QUrl url;
    const bool editable;
    bool crlf = false;
    bool trailingNL = true;
    Encoding encoding = Encoding::utf8;
    bool dirty = false;
    // The lines as loaded or last saved, with the end and encoding of each, so that saving
    // gives each kept line its own bytes and end back. Each line of the pane knows the line of
    // these it was made from (PaneLine::origin).
    DiffLines lines;
    // What the file looked like when it was read or last saved: a file changed since then is
    // not overwritten without asking.
    qint64 diskSize = -1;
    qint64 diskMtimeNs = 0;
    quint64 diskInode = 0;
    DiffTextView *tv = nullptr;
};

class DiffEditorController : public QObject
{
    Q_OBJECT
public:
    // The questions the editor asks; tests answer them through `ask`.
    enum class Question { unsavedEdits, changedOnDisk, saveAsUtf8 };
    enum Answer { answerSave = 0, answerDiscard = 1, answerCancel = 2, answerYes = 0, answerNo = 1 };

    using Loaded = DiffFiles::Loaded;
    using ReadResult = DiffFiles::ReadResult;
    static constexpr qint64 kSizeLimit = DiffFiles::kSizeLimit;
    static constexpr int kBinaryProbe = DiffFiles::kBinaryProbe;

    DiffEditorController(const QUrl &left, const QUrl &right, bool leftEditable, bool rightEditable,
        QObject *parent = nullptr);
    ~DiffEditorController() override;

    // Published state.
    int hunkCount() const { return m_hunkCount; }
    int current() const { return m_current; }
    bool dirtyLeft() const { return m_dirtyLeft; }
    bool dirtyRight() const { return m_dirtyRight; }
    bool loading() const { return m_loading; }
    QString message() const { return m_message; }
    QString status() const { return m_status; }
    bool ignoreWS() const { return m_ignoreWS; }
    bool ignoreCase() const { return m_ignoreCase; }
    void setIgnoreWS(bool on);
    void setIgnoreCase(bool on);

    DiffSide &left() { return m_left; }
    DiffSide &right() { return m_right; }
    DiffContainer *container() const { return m_container; }
    DiffGutter *gutter() const { return m_gutter; }
    const QList<DiffRow> &rows() const { return m_rows; }
    const QList<std::pair<int, int>> &hunks() const { return m_hunks; }
    LineNumbers *ruler(int index) const { return m_rulers[index]; }
    int editGen() const { return m_editGen; }
    int appliedGen() const { return m_appliedGen; }

    QCoro::Task<void> load();
    QCoro::Task<void> refresh(bool initial);
    void scheduleRefresh(int ms);
    void go(int delta);
    void copyBlock(int index, bool toRight);
    struct Band {
        int index;
        qreal top;
        qreal bottom;
    };
    QList<Band> visibleBands() const;
    QColor bandColor(int index) const;
    // `from`, when given, receives the loaded line each real line was made from (-1: new).
    QStringList realLines(const DiffSide &side, QList<int> *from = nullptr) const;
    bool save(DiffSide &side);
    bool confirmClose();

    // The pane area's own operations.
    void layoutPanes();
    void scrolled(int index);

    // Reading and writing without the panes (see DiffFiles).
    static ReadResult read(const QByteArray &path) { return DiffFiles::read(path); }
    static QString loadMessage(const ReadResult &l, const ReadResult &r, const QByteArray &leftPath,
        const QByteArray &rightPath)
    {
        return DiffFiles::loadMessage(l, r, leftPath, rightPath);
    }
    static DiffFiles::Encoded encodeLines(const QStringList &lines, const QList<int> &from, const DiffSide &side)
    {
        return DiffFiles::encodeLines(lines, from, side.lines, side.trailingNL, side.encoding);
    }
    // The "Save as UTF-8" question's text: which lines change and that all else stays.
    static QString utf8Question(const QString &name, const QList<int> &lines);

    // Answers the editor's questions; the default shows a modal message box.
    std::function<int(Question, const QString &)> ask;
    // Shows a failure; the default shows a modal warning.
    std::function<void(const QString &title, const QString &text)> showFailure;
    // Plays the system beep; counted by tests.
    std::function<void()> beep;

Q_SIGNALS:
    void changed();

private:
    // Moves the current block's stronger marks from block `from` to block `to` (-1: none).
    void markCurrent(int from, int to);
    void reveal(int index);
    std::optional<QRectF> rowRect(int row) const;
    void textChangedIn(DiffSide &side);
    // Applies a comparison made off the main thread (see DiffPaneBuild).
    void applyCompared(DiffCompared &&c, bool initial);
    void setDirty(DiffSide &side, bool dirty);
    void setStatus(const QString &text);
    void buildSide(DiffSide &side, int index);
    void rememberDisk(DiffSide &side);

    DiffSide m_left;
    DiffSide m_right;
    QPointer<DiffContainer> m_container;
    DiffGutter *m_gutter = nullptr;
    LineNumbers *m_rulers[2] = { nullptr, nullptr };
    QList<DiffRow> m_rows;
    QList<std::pair<int, int>> m_hunks;
    bool m_rebuilding = false;
    bool m_syncing = false;
    int m_editGen = 0;
    int m_appliedGen = 0;
    QTimer m_refreshTimer;

    int m_hunkCount = 0;
    int m_current = -1;
    bool m_dirtyLeft = false;
    bool m_dirtyRight = false;
    bool m_loading = true;
    QString m_message;
    QString m_status;
    bool m_ignoreWS = false;
    bool m_ignoreCase = false;
    // The edit generation as the comparison thread sees it.
    std::shared_ptr<std::atomic<int>> m_liveGen = std::make_shared<std::atomic<int>>(0);
};

} // namespace vostrel
