/*
 * Keeps two text panes, their rulers and the gutter in step with one list of rows and difference
 * blocks. An edit raises m_editGen and starts a timer; refresh then compares snapshots of both
 * panes on the work pool, and applyCompared swaps in the rows, blocks and lines and sets
 * m_appliedGen. While the two generations differ, row numbers may no longer match the panes, so
 * block copies and current-block marks are refused. m_rebuilding keeps the controller's own
 * rewriting from counting as an edit, and m_syncing stops the two scroll bars from driving each
 * other.
 */
#include "ui/tools/DiffEditorController.h"

#include "platform/WorkPool.h"
#include "ui/tools/DiffContainer.h"
#include "ui/tools/DiffGutter.h"
#include "ui/tools/DiffPaneBuild.h"
#include "ui/tools/DiffPaint.h"
#include "ui/tools/DiffTextView.h"
#include "ui/tools/LineNumbers.h"
#include "ui/tools/ToolWindows.h"

#include <QApplication>
#include <QMessageBox>
#include <QScrollBar>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <atomic>

namespace vostrel {

int defaultAsk(DiffEditorController::Question q, const QString &name);

namespace {

int commonPrefix(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype p = 0;
    while (p < n && a[p] == b[p])
        ++p;
    return int(p);
}

// The limit keeps the suffix from overlapping the prefix already matched. For "aa" and "aaa" the
// prefix is 2, so the limit is 0; without it the same letters would be counted twice.
int commonSuffix(const QString &a, const QString &b, int limit)
{
    int q = 0;
    while (q < limit && a[a.size() - 1 - q] == b[b.size() - 1 - q])
        ++q;
    return q;
}

} // namespace

// The callbacks and both sides are set up before load is called, because a QCoro task starts
// running at once, not when it is awaited. The pane area is created without a parent; the view
// that shows it takes it over.
DiffEditorController::DiffEditorController(
    const QUrl &left, const QUrl &right, bool leftEditable, bool rightEditable, QObject *parent)
    : QObject(parent), m_left(left, leftEditable), m_right(right, rightEditable)
{
    ask = defaultAsk;
    showFailure = [](const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, QApplication::activeWindow());
        ToolWindows::applyTheme(&box);
        box.exec();
    };
    beep = [] { QApplication::beep(); };
    m_container = new DiffContainer;
    buildSide(m_left, 0);
    buildSide(m_right, 1);
    m_gutter = new DiffGutter(m_container);
    m_gutter->ctl = this;
    m_container->onLayout = [this] { layoutPanes(); };
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refresh(false); });
    load();
}

DiffEditorController::~DiffEditorController()
{
    // The view that shows the pane area owns it; one that was never shown goes with us.
    if (m_container && !m_container->parent())
        delete m_container.data();
}

// The callbacks capture side by reference, so it must be m_left or m_right, which live as long as
// the controller. Index 0 is the left side and hides its vertical bar, since scrolling is mirrored
// and the right bar serves both panes.
void DiffEditorController::buildSide(DiffSide &side, int index)
{
    auto *tv = new DiffTextView(m_container);
    side.tv = tv;
    tv->setReadOnly(!side.editable);
    tv->setVerticalScrollBarPolicy(index == 0 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    tv->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *ruler = new LineNumbers(tv, m_container);
    m_rulers[index] = ruler;
    // Labels go by row, as the last comparison made them: lines typed since shift nothing.
    ruler->numberOf = [this, index](int row) {
        // The result is 0 for a row outside the last comparison and for a filler row, which has no
        // line number on this side.
        if (row < 0 || row >= m_rows.size())
            return 0;
        return (index == 0 ? m_rows[row].leftNo : m_rows[row].rightNo).value_or(0);
    };
    tv->onChange = [ruler] { ruler->update(); };
    tv->onEdit = [this, &side] { textChangedIn(side); };
    // Gives the part of a changed line that differs from its partner, as a start and an exclusive
    // end. For "foo(1)" against "foo(22)" the common prefix is 4 and the suffix 1, so the span is
    // 4 to 5.
    tv->changedSpan = [this, index](int line) -> std::optional<std::pair<int, int>> {
        DiffTextView *mine = index == 0 ? m_left.tv : m_right.tv;
        DiffTextView *other = index == 0 ? m_right.tv : m_left.tv;
        // The remainder by 10 drops the current block's extra 10, so codes 1 and 11 both count as
        // changed. The opposite pane is checked for length because typing can leave the panes with
        // different line counts.
        if (line >= other->lineCount() || other->lines()[line].code % 10 != 1)
            return std::nullopt;
        const QString a = mine->text(line), b = other->text(line);
        const int p = commonPrefix(a, b);
        const int q = commonSuffix(a, b, int(std::min(a.size(), b.size())) - p);
        return std::pair { p, int(a.size()) - q };
    };
    connect(tv->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, index] { scrolled(index); });
    connect(tv->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        m_gutter->update();
        m_rulers[0]->update();
        m_rulers[1]->update();
    });
}

// The text is the same, so m_editGen stays as it is and blocks can still be copied while the new
// comparison is pending.
void DiffEditorController::setIgnoreWS(bool on)
{
    if (on == m_ignoreWS)
        return;
    m_ignoreWS = on;
    Q_EMIT changed();
    scheduleRefresh(20);
}

void DiffEditorController::setIgnoreCase(bool on)
{
    if (on == m_ignoreCase)
        return;
    m_ignoreCase = on;
    Q_EMIT changed();
    scheduleRefresh(20);
}

void DiffEditorController::setStatus(const QString &text)
{
    m_status = text;
    Q_EMIT changed();
}

// The side is told apart by its address, so callers must pass m_left or m_right itself, not a
// copy. The flag is kept twice: in the side and in the published state.
void DiffEditorController::setDirty(DiffSide &side, bool dirty)
{
    side.dirty = dirty;
    (&side == &m_left ? m_dirtyLeft : m_dirtyRight) = dirty;
    Q_EMIT changed();
}

// Drops the filler lines. An entry in from belongs to the entry at the same index in the result,
// which is the pairing encodeLines takes.
QStringList DiffEditorController::realLines(const DiffSide &side, QList<int> *from) const
{
    QStringList out;
    if (from)
        from->clear();
    const QList<PaneLine> &lines = side.tv->lines();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!isRealLine(lines[i], i + 1 == lines.size(), side.tv->source()))
            continue;
        out.append(side.tv->text(lines[i]));
        if (from)
            from->append(lines[i].origin);
    }
    return out;
}

namespace {

// The worker gets its own input and a shared owner of the generation counter, so it touches no
// member and can finish even after the controller is gone.
QFuture<std::optional<DiffCompared>> compareLater(DiffPaneInput l, DiffPaneInput r, bool ws, bool ic,
    std::shared_ptr<std::atomic<int>> live, int gen)
{
    return QtConcurrent::run(&platform::workPool(), [l = std::move(l), r = std::move(r), ws, ic, live, gen] {
        // A newer edit stops the comparison early; its result would be dropped anyway.
        return compareSides(l, r, ws, ic, [live, gen] { return live->load() != gen; });
    });
}

} // namespace

QCoro::Task<void> DiffEditorController::refresh(bool initial)
{
    if (!m_message.isEmpty() || m_loading)
        co_return;
    // The generation is noted before the wait and compared after it, so a result made from older
    // text is never applied. The guarded pointer is tested first, because the controller may have
    // been deleted meanwhile.
    const int gen = m_editGen;
    QPointer<DiffEditorController> self(this);
    // The panes' lines are shared with the worker, not copied: the next edit copies them.
    // (Named first: GCC 12 destroys temporaries of a co_await expression twice.)
    DiffPaneInput left { m_left.tv->lines(), m_left.lines, false };
    DiffPaneInput right { m_right.tv->lines(), m_right.lines, false };
    QFuture<std::optional<DiffCompared>> future
        = compareLater(std::move(left), std::move(right), m_ignoreWS, m_ignoreCase, m_liveGen, gen);
    co_await future;
    if (!self || m_editGen != gen)
        co_return;
    // Taken, not copied: a copy left in the future would share the lines, and the first change
    // to them would copy them all.
    std::optional<DiffCompared> compared = future.takeResult();
    if (!compared)
        co_return;
    applyCompared(std::move(*compared), initial);
}

void DiffEditorController::applyCompared(DiffCompared &&c, bool initial)
{
    // Must come before markCurrent below, which does nothing while the two generations differ.
    m_appliedGen = m_editGen;
    m_rows = std::move(c.rows);
    m_hunks = std::move(c.hunks);
    m_hunkCount = int(m_hunks.size());
    // The current block keeps its index where it can: index 4 becomes 2 when three blocks remain,
    // and -1 becomes 0 once there are any blocks.
    m_current = m_hunks.isEmpty() ? -1 : std::clamp(m_current, 0, int(m_hunks.size()) - 1);
    // Rewriting a side could move its view alone: both sides stay where they were, on the
    // block just copied or edited.
    const int top = m_right.tv->verticalScrollBar()->value();
    // While this is set, textChangedIn returns early; otherwise replacing the lines could mark the
    // files as edited and make this very result stale.
    m_rebuilding = true;
    for (int s = 0; s < 2; ++s) {
        DiffSide &side = s == 0 ? m_left : m_right;
        DiffCompared::Side &built = c.side[s];
        if (initial)
            side.tv->setLines(std::move(built.lines), built.widest);
        else
            side.tv->applyChanges(std::move(built.lines), built.changes, built.widest);
    }
    // The lines have just been replaced, so there is no earlier block to unmark and -1 skips that
    // half.
    markCurrent(-1, m_current);
    m_rebuilding = false;
    m_syncing = true;
    m_left.tv->verticalScrollBar()->setValue(top);
    m_right.tv->verticalScrollBar()->setValue(top);
    m_syncing = false;
    m_rulers[0]->update();
    m_rulers[1]->update();
    m_gutter->update();
    // The first filling of the panes is not something the user can undo, so both histories start
    // empty after it.
    if (initial) {
        m_left.tv->clearUndo();
        m_right.tv->clearUndo();
        if (!m_hunks.isEmpty())
            reveal(0);
    }
    m_status = m_hunks.isEmpty() ? QStringLiteral("Files are identical")
                                 : QString::number(m_hunks.size()) + QStringLiteral(" difference block(s)");
    Q_EMIT changed();
}

void DiffEditorController::scheduleRefresh(int ms)
{
    if (!m_message.isEmpty() || m_loading)
        return;
    // Starting a running timer restarts it, so several requests lead to one comparison and the
    // latest delay counts.
    m_refreshTimer.start(ms);
}

void DiffEditorController::markCurrent(int from, int to)
{
    // Only panes that still hold the rows' lines: after typing, the marks wait for the next
    // comparison.
    if (m_appliedGen != m_editGen)
        return;
    // The old block is unmarked before the new one is marked. A marked line has its code plus 10,
    // so a changed line goes from 1 to 11 and back.
    for (const auto &[index, delta] : { std::pair { from, -10 }, std::pair { to, 10 } }) {
        if (index < 0 || index >= m_hunks.size())
            continue;
        for (DiffTextView *tv : { m_left.tv, m_right.tv }) {
            if (tv->rowCount() != m_rows.size())
                continue;
            for (int row = m_hunks[index].first; row < m_hunks[index].second; ++row) {
                PaneLine &l = tv->lineRef(row);
                // Code 0 carries no mark and is left alone. The second test adds 10 only to codes
                // below 10 and subtracts it only from the others, so repeating a call cannot push
                // a code out of range.
                if (l.code != 0 && (delta > 0) == (l.code < 10))
                    l.code = quint8(l.code + delta);
            }
            tv->marksChanged();
        }
    }
}

void DiffEditorController::go(int delta)
{
    if (m_hunks.isEmpty())
        return;
    // With no current block, a step forward starts before the first block and a step back starts
    // after the last.
    const int base = m_current >= 0 ? m_current : delta > 0 ? -1 : int(m_hunks.size());
    const int was = m_current;
    // The ends do not wrap: from the last of three blocks, a step forward stays at index 2. The
    // block is still revealed, as the user may have scrolled away from it.
    m_current = std::clamp(base + delta, 0, int(m_hunks.size()) - 1);
    if (was != m_current)
        markCurrent(was, m_current);
    reveal(m_current);
    m_gutter->update();
    Q_EMIT changed();
}

void DiffEditorController::reveal(int index)
{
    if (index < 0 || index >= m_hunks.size())
        return;
    DiffTextView *tv = m_left.tv;
    const auto [start, end] = m_hunks[index];
    if (start >= tv->rowCount())
        return;
    const auto first = rowRect(start), last = rowRect(end - 1);
    const int height = tv->viewport()->height();
    // A block that is already fully visible is not moved.
    if (first && last && first->top() >= 0 && last->bottom() <= height)
        return;
    // Scrolling is by rows: put the block's first row a few rows below the top.
    tv->verticalScrollBar()->setValue(std::max(0, start - 3));
    m_right.tv->verticalScrollBar()->setValue(tv->verticalScrollBar()->value());
}

// Measured in the left pane alone, which is enough because both panes hold the same rows and
// scroll together.
std::optional<QRectF> DiffEditorController::rowRect(int row) const
{
    DiffTextView *tv = m_left.tv;
    if (row < 0 || row >= tv->rowCount())
        return std::nullopt;
    return tv->rowRect(row);
}

QList<DiffEditorController::Band> DiffEditorController::visibleBands() const
{
    QList<Band> out;
    DiffTextView *tv = m_left.tv;
    if (m_hunks.isEmpty() || tv->rowCount() <= 0)
        return out;
    const int firstLine = tv->firstVisible();
    // The quotient is rounded down and used as an inclusive last row, so a row cut off at the
    // bottom is still included.
    const int lastLine = firstLine + tv->viewport()->height() / tv->rowHeight();
    // Row rectangles are relative to the pane's viewport; this offset turns them into the gutter's
    // coordinates.
    const qreal offset = tv->viewport()->mapTo(m_container, QPoint(0, 0)).y() - m_gutter->y();
    // The blocks are in row order: start at the first that ends below the top.
    auto it = std::upper_bound(m_hunks.begin(), m_hunks.end(), firstLine,
        [](int line, const std::pair<int, int> &h) { return line < h.second; });
    for (; it != m_hunks.end() && it->first <= lastLine; ++it) {
        const auto top = rowRect(it->first), bottom = rowRect(it->second - 1);
        if (top && bottom)
            out.append({ int(it - m_hunks.begin()), top->top() + offset, bottom->bottom() + offset });
    }
    return out;
}

QColor DiffEditorController::bandColor(int index) const
{
    if (index < 0 || index >= m_hunks.size())
        return Qt::transparent;
    // The first row's kind decides the colour of the whole block.
    const DiffRow::Kind kind = m_rows[m_hunks[index].first].kind;
    int code = kind == DiffRow::Kind::removed ? 2 : kind == DiffRow::Kind::added ? 3 : 1;
    if (index == m_current)
        code += 10;
    return DiffPaint::color(code).value_or(Qt::transparent);
}

// Copies a block by replacing its rows in the target with the source's real lines. If the source
// has only filler there, the text is empty and the target's lines are removed.
void DiffEditorController::copyBlock(int index, bool toRight)
{
    if (index < 0 || index >= m_hunks.size() || m_appliedGen != m_editGen) {
        beep();
        return;
    }
    DiffSide &dest = toRight ? m_right : m_left;
    const DiffSide &src = toRight ? m_left : m_right;
    if (!dest.editable)
        return;
    // Rows are used as line indexes in both panes, so each must hold exactly one line per row.
    if (dest.tv->rowCount() != m_rows.size() || src.tv->rowCount() != m_rows.size()) {
        beep();
        return;
    }
    const auto [start, end] = m_hunks[index];
    QString text;
    // A row without a number on the source side is filler and adds nothing, not even an empty
    // line.
    for (int i = start; i < end; ++i)
        if (const auto no = toRight ? m_rows[i].leftNo : m_rows[i].rightNo; no)
            text += src.tv->text(i) + u'\n';
    // The block's lines, real and filler, up to the start of the line after it (the empty
    // text after the final line end when the block ends with the last row).
    dest.tv->replace({ start, 0 }, { end, 0 }, text, true);
    // This replaces any longer typing delay still running, so the panes line up again quickly
    // after a copy.
    scheduleRefresh(20);
}

void DiffEditorController::textChangedIn(DiffSide &side)
{
    if (m_rebuilding)
        return;
    // Storing the new generation where the worker reads it lets a running comparison stop early.
    // It also puts m_appliedGen behind, which blocks copying until the next result is applied.
    m_liveGen->store(++m_editGen);
    setDirty(side, true);
    m_gutter->update();
    // Each further keystroke restarts this longer wait, so the comparison runs once typing pauses.
    scheduleRefresh(500);
}

// From left to right: ruler, pane, gutter, ruler, pane, with 46 pixels for each ruler and the
// gutter. At a width of 1046, half is 500, the gutter spans 500 to 546 and both panes are 454
// wide. The right pane takes the remainder, so an odd pixel goes there.
void DiffEditorController::layoutPanes()
{
    const int w = m_container->width(), h = m_container->height();
    const int half = int((w - 46) * 0.5);
    m_rulers[0]->setGeometry(0, 0, 46, h);
    m_left.tv->setGeometry(46, 0, half - 46, h);
    m_gutter->setGeometry(half, 0, 46, h);
    m_rulers[1]->setGeometry(half + 46, 0, 46, h);
    m_right.tv->setGeometry(half + 92, 0, w - half - 92, h);
}

void DiffEditorController::scrolled(int index)
{
    m_gutter->update();
    m_rulers[0]->update();
    m_rulers[1]->update();
    if (m_syncing)
        return;
    // Setting the other bar calls this method again for that side; the flag ends that call after
    // its repaints.
    m_syncing = true;
    DiffTextView *from = index == 0 ? m_left.tv : m_right.tv;
    DiffTextView *to = index == 0 ? m_right.tv : m_left.tv;
    to->verticalScrollBar()->setValue(from->verticalScrollBar()->value());
    m_syncing = false;
}

} // namespace vostrel
