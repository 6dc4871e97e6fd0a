/*
 * Shows and edits one pane as a list of lines, each with its own text or an index into the loaded
 * source. User edits meet in edit(), which rebuilds the touched lines, while the controller's
 * rewrites come through applyChanges(); both record steps that step() replays backward or forward
 * through apply(). Caret and anchor are line and column pairs kept in range by clamp(), which
 * needs at least one line in the list. Vertical scrolling counts lines, horizontal scrolling
 * pixels. Drawing and hit testing share pieceOf() and LineLayout, so a click lands on the
 * character that was painted.
 */
#include "ui/tools/DiffTextView.h"

#include "ui/tools/DiffPaint.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {

// Room left of the text, as a text document keeps.
constexpr int kMargin = 4;
// Past this many characters a line is laid out only around what is shown.
constexpr int kLongLine = 4096;

// What a line shows: characters that would end or break the drawn line show as symbols, one
// for one, so that positions in the shown text are positions in the line.
QString shown(QString text)
{
    for (QChar &c : text) {
        switch (c.unicode()) {
        case u'\r':
            c = QChar(0x240D);
            break;
        case 0x2028:
        case 0x2029:
        case 0x0085:
            c = QChar(0x2424);
            break;
        default:
            break;
        }
    }
    return text;
}

// A line laid out on one line, never wrapped.
struct LineLayout
{
    QTextLayout layout;
    QTextLine line;

    LineLayout(const QString &text, const QFont &font) : layout(shown(text), font)
    {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        // Keeps the layout data after endLayout(), since drawing and cursor lookups follow on the
        // same object.
        layout.setCacheEnabled(true);
        layout.beginLayout();
        line = layout.createLine();
        // A width far beyond real lines, so that alignment or width limits play no part. Users of
        // this struct test line.isValid() before they ask for positions.
        if (line.isValid())
            line.setLineWidth(1e7);
        layout.endLayout();
    }
};

// Tells text to insert from the control characters that keys also deliver, such as 0x08 for
// Backspace or 0x1b for Escape. Tab is let through, and a key without text, such as an arrow, is
// refused.
bool typable(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == u'\t' || (c.unicode() >= 0x20 && c.unicode() != 0x7f);
    });
}

} // namespace

DiffTextView::DiffTextView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // The bar's unit is a line, not a pixel.
    verticalScrollBar()->setSingleStep(1);
    updateScrollBars();
}

// Own text goes first, because an edited line keeps its origin and the source would give its old
// text. A line with neither, such as a filler, reads as empty.
QString DiffTextView::text(const PaneLine &line) const
{
    if (line.own)
        return line.own->text;
    if (line.origin >= 0 && line.origin < m_source.size())
        return m_source.text(line.origin);
    return QString();
}

// A line number out of range gives an empty text, so callers near the edges need no check.
QString DiffTextView::text(int line) const
{
    return line >= 0 && line < m_lines.size() ? text(m_lines[line]) : QString();
}

// Fillers are included as empty lines, so this is the pane as shown, not the content of the file.
QString DiffTextView::plainText() const
{
    QStringList all;
    all.reserve(m_lines.size());
    for (const PaneLine &l : m_lines)
        all.append(text(l));
    return all.join(u'\n');
}

// Replaces the lines without recording an undo step. An empty list becomes one empty line, as
// clamp() needs a line to put the caret on.
void DiffTextView::setLines(QList<PaneLine> lines, int widest)
{
    if (lines.isEmpty())
        lines.append(PaneLine {});
    m_lines = std::move(lines);
    m_widest = widest;
    // The anchor joins the caret here, so a selection does not survive.
    m_pos = m_anchor = clamp(m_pos);
    m_anchor = clamp(m_anchor);
    updateScrollBars();
    changed();
}

// Takes over lines that are already finished; `changes` serves just to move the caret and to make
// the undo step. The step is marked as a rewrite, which step() handles differently from a user's
// edit.
void DiffTextView::applyChanges(QList<PaneLine> lines, const QList<PaneChange> &changes, int widest)
{
    // Where the caret and the anchor go: a place in a replaced range goes to the start of what
    // replaced it (or into it, as far as it reaches), a place after it moves with the lines.
    const auto map = [&](PanePos p) {
        int offset = 0;
        for (const PaneChange &c : changes) {
            const int oldFirst = c.first - offset;
            if (p.line < oldFirst)
                break;
            if (p.line < oldFirst + c.before.size()) {
                const int into = p.line - oldFirst;
                if (c.after.isEmpty())
                    return PanePos { c.first, 0 };
                return PanePos { c.first + std::min(into, int(c.after.size()) - 1), 0 };
            }
            offset += int(c.after.size() - c.before.size());
        }
        return PanePos { p.line + offset, p.col };
    };
    // Made before the caret moves, so that it holds the old caret and anchor for undo; the new
    // ones are filled in below.
    Step step { changes, m_pos, m_anchor, {}, {}, false, true };
    m_lines = std::move(lines);
    if (m_lines.isEmpty())
        m_lines.append(PaneLine {});
    // The width just grows here, so the scroll range does not jump back during a comparison.
    m_widest = std::max(m_widest, widest);
    m_pos = clamp(map(m_pos));
    m_anchor = clamp(map(m_anchor));
    step.posAfter = m_pos;
    step.anchorAfter = m_anchor;
    // Without a change no step is recorded, and what could be redone stays valid.
    if (!changes.isEmpty()) {
        m_undo.append(std::move(step));
        m_redo.clear();
    }
    updateScrollBars();
    changed();
}

// Puts `after` in place of `before`, or the reverse when going backward. It moves no caret and
// records nothing; that is left to edit() and step().
void DiffTextView::apply(const QList<PaneChange> &changes, bool forward)
{
    if (changes.size() <= 8) {
        const auto one = [&](const PaneChange &c) {
            const QList<PaneLine> &drop = forward ? c.before : c.after;
            const QList<PaneLine> &put = forward ? c.after : c.before;
            // With equal counts the lines are overwritten in place and nothing behind them has to
            // shift.
            if (drop.size() == put.size()) {
                std::copy(put.begin(), put.end(), m_lines.begin() + c.first);
                return;
            }
            m_lines.remove(c.first, drop.size());
            // Makes room for all lines in one insertion, so the rest of the list shifts once and
            // not once per line.
            m_lines.insert(c.first, put.size(), PaneLine {});
            std::copy(put.begin(), put.end(), m_lines.begin() + c.first);
        };
        // Each `first` counts with the changes before it already made. Forward therefore runs from
        // the first to the last; backward runs from the last to the first, while the earlier
        // changes are still in.
        if (forward)
            std::for_each(changes.begin(), changes.end(), one);
        else
            std::for_each(changes.rbegin(), changes.rend(), one);
        return;
    }
    // Many changes (the controller's fillers): the list is made again in one pass.
    QList<PaneLine> out;
    out.reserve(m_lines.size());
    qsizetype src = 0;
    for (const PaneChange &c : changes) {
        if (forward) {
            while (out.size() < c.first)
                out.append(m_lines[src++]);
            src += c.before.size();
            out.append(c.after);
        } else {
            while (src < c.first)
                out.append(m_lines[src++]);
            src += c.after.size();
            out.append(c.before);
        }
    }
    while (src < m_lines.size())
        out.append(m_lines[src++]);
    m_lines = std::move(out);
}

// Replaces the text between two places, in either order, with `text`. It does not look at the
// read-only state; callers do. `typing` says that the edit may join the step before it.
void DiffTextView::edit(PanePos from, PanePos to, const QString &text, bool typing)
{
    from = clamp(from);
    to = clamp(to);
    if (to < from)
        std::swap(from, to);
    // Nothing to do, so no undo step is made and onEdit is not called.
    if (from == to && text.isEmpty())
        return;
    const int b0 = from.line, e0 = to.line;
    // There is always at least one piece: an empty text gives one empty piece, so a deletion
    // leaves one joined line.
    const QStringList pieces = text.split(u'\n');
    const int k = int(pieces.size());
    const QString head = this->text(b0).left(from.col);
    const QString tail = this->text(e0).mid(to.col);
    PaneChange change { b0, m_lines.mid(b0, e0 - b0 + 1), {} };
    change.after.resize(k);
    for (int i = 0; i < k; ++i) {
        PaneLine &l = change.after[i];
        // Inserting "x\ny" at column 2 of "abcd" has head "ab" and tail "cd" and makes "abx" and
        // "ycd".
        l.setText((i == 0 ? head : QString()) + pieces[i] + (i == k - 1 ? tail : QString()));
    }
    // Each line made is the line it came from while it keeps some of it: the first starts as
    // the first old line did, the last ends as the last old one did (a split line's identity
    // goes with its first part, unless that part is empty). It keeps that line's loaded line,
    // mark and filler state; text typed on a filler line makes it a real line.
    const PaneLine &first = change.before.front();
    const PaneLine &last = change.before.back();
    const bool keepsStart = from.col > 0;
    // With an empty tail the end still counts as kept when the text ends in a line break, or when
    // whole lines are deleted up to column 0 of an empty line; that empty line is then the one
    // that stays.
    const bool keepsEnd = !tail.isEmpty() || (pieces.last().isEmpty() && (k > 1 || (from.col == 0 && e0 > b0)));
    const auto inherit = [](PaneLine &to, const PaneLine &from) {
        to.origin = from.origin;
        to.code = from.code;
        to.filler = from.filler && to.own->text.isEmpty();
    };
    if (k == 1) {
        inherit(change.after[0], keepsStart || !keepsEnd ? first : last);
    } else {
        // Enter at column 0 of "abc" keeps the end alone, so the new empty first line starts fresh
        // and the second takes over the old identity. Enter in the middle or at the end leaves it
        // with the first.
        if (keepsStart || !keepsEnd)
            inherit(change.after.front(), first);
        if (keepsEnd && !(b0 == e0 && keepsStart))
            inherit(change.after.back(), last);
    }
    int widest = m_widest;
    for (const PaneLine &l : change.after)
        widest = std::max(widest, int(l.own->text.size()));
    m_widest = widest;

    // Taken before the caret moves, for the undo step.
    const PanePos before = m_pos, anchorBefore = m_anchor;
    apply({ change }, true);
    // The caret goes right after the inserted text: head length plus piece for a single line,
    // otherwise the length of the last piece on the last new line.
    m_pos = m_anchor = { b0 + k - 1, int((k == 1 ? head.size() : 0) + pieces.last().size()) };
    Step *top = m_undo.isEmpty() ? nullptr : &m_undo.last();
    // A typed character joins the step before it if it follows directly where that one ended, on
    // the same line and with nothing selected. Just `after` and the caret are renewed; `before`
    // still holds the line from the start of the run, so one undo takes back the whole run.
    if (typing && top && top->typing && top->posAfter == from && from == to && k == 1
        && top->changes.size() == 1 && top->changes[0].first == b0 && top->changes[0].after.size() == 1) {
        top->changes[0].after = change.after;
        top->posAfter = top->anchorAfter = m_pos;
    } else {
        m_undo.append({ { std::move(change) }, before, anchorBefore, m_pos, m_pos, typing && from == to && k == 1 });
    }
    // Steps to redo refer to positions in lines that this edit has just changed.
    m_redo.clear();
    updateScrollBars();
    ensureCursorVisible();
    changed();
    // Called for edits, undo and redo but not by applyChanges(), so the controller's own rewrites
    // do not pass for edits. onChange, called from changed(), covers both.
    if (onEdit)
        onEdit();
}

// `force` lets a caller change a pane that the user may not type in.
void DiffTextView::replace(PanePos from, PanePos to, const QString &text, bool force)
{
    if (m_readOnly && !force)
        return;
    edit(from, to, text, false);
}

void DiffTextView::insertText(const QString &text)
{
    if (m_readOnly)
        return;
    // The anchor may lie after the caret; edit() sorts the two.
    edit(m_anchor, m_pos, text, false);
}

void DiffTextView::removeSelectedText()
{
    if (m_readOnly || !hasSelection())
        return;
    edit(m_anchor, m_pos, QString(), false);
}

void DiffTextView::undo()
{
    step(false);
}

void DiffTextView::redo()
{
    step(true);
}

// Moves steps from one stack to the other, applying each on the way, up to and including one edit
// of the user.
void DiffTextView::step(bool forward)
{
    QList<Step> &from = forward ? m_redo : m_undo;
    QList<Step> &to = forward ? m_undo : m_redo;
    // Nothing of the user's to take back: the rewrites alone stay.
    if (m_readOnly || std::none_of(from.cbegin(), from.cend(), [](const Step &s) { return !s.rewrite; }))
        return;
    // Undo takes back the rewrites made since the user's last edit, then that edit; redo makes
    // the edit again, then the rewrites that followed it.
    bool userDone = false;
    while (!from.isEmpty() && (!userDone || from.last().rewrite)) {
        // With edit A, rewrite 1, edit B, rewrite 2 on the undo stack, undo takes rewrite 2 and B
        // and stops here before rewrite 1. Redo then finds B on top, makes it again and goes on
        // with rewrite 2.
        if (userDone && !forward)
            break;
        Step step = from.takeLast();
        apply(step.changes, forward);
        m_pos = clamp(forward ? step.posAfter : step.posBefore);
        m_anchor = clamp(forward ? step.anchorAfter : step.anchorBefore);
        // A character typed after an undo or redo starts a step of its own instead of joining this
        // one.
        step.typing = false;
        userDone = userDone || !step.rewrite;
        to.append(std::move(step));
    }
    updateScrollBars();
    ensureCursorVisible();
    changed();
    if (onEdit)
        onEdit();
}

void DiffTextView::clearUndo()
{
    m_undo.clear();
    m_redo.clear();
}

// Gives the lines stored in both undo stacks their own text, so that they no longer depend on the
// source. It must run while the old source is still set; the lines shown now are not touched.
void DiffTextView::detachUndo()
{
    for (QList<Step> *steps : { &m_undo, &m_redo })
        for (Step &step : *steps)
            for (PaneChange &c : step.changes)
                for (QList<PaneLine> *lines : { &c.before, &c.after })
                    for (PaneLine &l : *lines)
                        if (l.origin >= 0) {
                            // The text is read through the origin, so the origin is cleared after
                            // it.
                            l.setText(text(l));
                            l.origin = -1;
                        }
}

void DiffTextView::setReadOnly(bool on)
{
    m_readOnly = on;
    // The caret is drawn in an editable pane alone, so switching changes what is shown.
    viewport()->update();
}

// Needs at least one line. The column may equal the line's length, which is the place after its
// last character; INT_MAX as a column thus means the end of the line.
PanePos DiffTextView::clamp(PanePos p) const
{
    p.line = std::clamp(p.line, 0, int(m_lines.size()) - 1);
    p.col = std::clamp(p.col, 0, int(text(m_lines[p.line]).size()));
    return p;
}

// Does not scroll. Without an anchor the selection is dropped.
void DiffTextView::setCursorPos(PanePos pos, std::optional<PanePos> anchor)
{
    m_pos = clamp(pos);
    m_anchor = anchor ? clamp(*anchor) : m_pos;
    viewport()->update();
}

// Lines are joined with a plain line break whatever the file uses, and fillers inside the
// selection come out as empty lines.
QString DiffTextView::selectedText() const
{
    const PanePos a = std::min(m_pos, m_anchor), b = std::max(m_pos, m_anchor);
    if (a.line == b.line)
        return text(a.line).mid(a.col, b.col - a.col);
    QStringList parts { text(a.line).mid(a.col) };
    for (int i = a.line + 1; i < b.line; ++i)
        parts.append(text(i));
    parts.append(text(b.line).left(b.col));
    return parts.join(u'\n');
}

void DiffTextView::copy() const
{
    // With nothing selected, the clipboard keeps what it has.
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

void DiffTextView::cut()
{
    if (m_readOnly || !hasSelection())
        return;
    copy();
    removeSelectedText();
}

void DiffTextView::paste()
{
    if (m_readOnly)
        return;
    // Plain text only: foreign fonts and colours never enter a pane.
    QString text = QApplication::clipboard()->text();
    // edit() splits at the line feed alone, so a carriage return left in would stay at the end of
    // each pasted line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (!text.isEmpty())
        insertText(text);
}

void DiffTextView::selectAll()
{
    m_anchor = { 0, 0 };
    m_pos = clamp({ int(m_lines.size()) - 1, INT_MAX });
    viewport()->update();
}

int DiffTextView::rowHeight() const
{
    // Every row is one line of the pane font, whatever fallback fonts its characters need, so
    // that the two panes' rows stay side by side.
    const QFontMetricsF m(font());
    // Rounded up to whole pixels, as painting adds it row by row, and at least 1, as visibleRows()
    // and posAt() divide by it.
    return std::max(1, int(std::ceil(m.ascent() + m.descent() + std::max<qreal>(m.leading(), 0))));
}

qreal DiffTextView::charWidth() const
{
    // Fractional, as the text is laid out: a long line's piece is placed by it.
    return std::max<qreal>(1, QFontMetricsF(font()).horizontalAdvance(u'M'));
}

int DiffTextView::firstVisible() const
{
    return verticalScrollBar()->value();
}

// Counts whole rows, so a row cut off at the bottom is not included: 100 pixels at 16 a row give
// 6.
int DiffTextView::visibleRows() const
{
    return std::max(1, viewport()->height() / rowHeight());
}

QRectF DiffTextView::rowRect(int line) const
{
    const int h = rowHeight();
    // Rows scrolled off the top get a negative y.
    return QRectF(0, qreal(line - firstVisible()) * h, viewport()->width(), h);
}

void DiffTextView::updateScrollBars()
{
    QScrollBar *v = verticalScrollBar();
    const int rows = visibleRows();
    v->setPageStep(rows);
    // The last position shows the last full page: 100 lines with 30 visible give a maximum of 70.
    v->setRange(0, std::max(0, int(m_lines.size()) - rows));
    QScrollBar *h = horizontalScrollBar();
    const int w = viewport()->width();
    h->setPageStep(w);
    h->setSingleStep(int(charWidth() * 2));
    // An estimate from the longest line's character count and the width of an M, with one cell
    // more for the caret. ensureCursorVisible() widens it where the real text is wider.
    h->setRange(0, std::max(0, int((m_widest + 1) * charWidth()) + 2 * kMargin - w));
}

void DiffTextView::changed()
{
    viewport()->update();
    if (onChange)
        onChange();
}

// Returns the part of a line to lay out and the column it starts at. Shorter lines are taken
// whole, which keeps their positions exact.
DiffTextView::Piece DiffTextView::pieceOf(const QString &text) const
{
    if (text.size() <= kLongLine)
        return { 0, text };
    const qreal cw = charWidth();
    // Starts 1024 characters before the first one shown. Scrolled to 80000 pixels with 8 a
    // character, column 10000 is at the left edge and the piece starts at 8976; an 800-pixel
    // viewport makes it 2148 long. The spare room on both sides covers what the estimate misses.
    const int from = std::clamp(int(horizontalScrollBar()->value() / cw) - kLongLine / 4, 0, int(text.size()));
    return { from, text.mid(from, int(viewport()->width() / cw) + kLongLine / 2) };
}

// Gives the x before scrolling, margin included. A column outside the piece is estimated from the
// character width, one inside it is measured.
qreal DiffTextView::xOf(int line, int col) const
{
    const Piece piece = pieceOf(text(line));
    if (col < piece.from || col > piece.from + piece.text.size())
        return kMargin + qreal(col) * charWidth();
    LineLayout l(piece.text, font());
    return kMargin + qreal(piece.from) * charWidth() + (l.line.isValid() ? l.line.cursorToX(col - piece.from) : 0);
}

PanePos DiffTextView::posAt(const QPoint &point) const
{
    // Above the top (a selection dragged up) is the row before the first shown.
    const int row = int(std::floor(qreal(point.y()) / rowHeight()));
    // floor, not a cast, gives row -1 for a y of -3, where a cast would give 0. A point below the
    // last line counts as on it.
    const int line = std::clamp(firstVisible() + row, 0, int(m_lines.size()) - 1);
    const Piece piece = pieceOf(text(line));
    LineLayout l(piece.text, font());
    // Takes off the margin and the piece's start and adds the scrolling, to get an x inside the
    // laid-out piece.
    const qreal x = point.x() - kMargin + horizontalScrollBar()->value() - qreal(piece.from) * charWidth();
    return clamp({ line, piece.from + (l.line.isValid() ? l.line.xToCursor(x) : 0) });
}

// Scrolls no further than needed vertically; sideways it leaves about four characters beyond the
// caret, so that typing does not scroll at every key.
void DiffTextView::ensureCursorVisible()
{
    QScrollBar *v = verticalScrollBar();
    const int rows = visibleRows();
    if (m_pos.line < v->value())
        v->setValue(m_pos.line);
    else if (m_pos.line >= v->value() + rows)
        v->setValue(m_pos.line - rows + 1);
    QScrollBar *h = horizontalScrollBar();
    const int x = int(xOf(m_pos.line, m_pos.col));
    const int w = viewport()->width();
    if (x - kMargin < h->value())
        h->setValue(std::max(0, x - kMargin - int(charWidth() * 4)));
    else if (x + charWidth() > h->value() + w) {
        const int to = x + int(charWidth() * 4) - w;
        // Glyphs wider than an M can reach past the estimated range, and setValue would then be
        // cut off at the old maximum.
        if (h->maximum() < to)
            h->setMaximum(to);
        h->setValue(to);
    }
}

// With `select` the anchor stays where it is and the selection grows or shrinks; otherwise it
// follows the caret.
void DiffTextView::moveTo(PanePos p, bool select)
{
    m_pos = clamp(p);
    if (!select)
        m_anchor = m_pos;
    ensureCursorVisible();
    viewport()->update();
}

void DiffTextView::scrollContentsBy(int, int)
{
    // Repaints everything instead of shifting pixels, since the vertical distance comes in lines.
    viewport()->update();
}

void DiffTextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

// Draws row by row: the band, then the text with its changed span and selection, then the caret.
// It starts at the first visible line and ends below the area to be repainted.
void DiffTextView::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    const QRect area = event->rect();
    const int h = rowHeight();
    const QFontMetricsF metrics(font());
    const qreal x0 = kMargin - horizontalScrollBar()->value();
    const PanePos selFrom = std::min(m_pos, m_anchor), selTo = std::max(m_pos, m_anchor);
    const QPalette &pal = palette();
    for (int line = firstVisible(), y = 0; line < m_lines.size() && y <= area.bottom(); ++line, y += h) {
        if (y + h < area.top())
            continue;
        const PaneLine &l = m_lines[line];
        // The band of a marked row spans the whole width, behind the text.
        if (const auto c = DiffPaint::color(l.code))
            p.fillRect(QRectF(area.left(), y, area.width(), h), *c);
        const QString t = text(l);
        // An empty line has nothing to draw after its band unless it holds the caret or its line
        // end is selected.
        if (t.isEmpty() && !(m_focus && line == m_pos.line) && !(line >= selFrom.line && line < selTo.line))
            continue;
        const Piece piece = pieceOf(t);
        LineLayout layout(piece.text, font());
        if (!layout.line.isValid())
            continue;
        const int pieceEnd = piece.from + int(piece.text.size());
        QList<QTextLayout::FormatRange> formats;
        // A range of the line, as far as it lies in the piece laid out.
        const auto range = [&](int a, int b, const QTextCharFormat &format) {
            a = std::max(a, piece.from) - piece.from;
            b = std::min(b, pieceEnd) - piece.from;
            if (b > a)
                formats.append({ a, b - a, format });
        };
        // Covers codes 1 and 11, a changed line outside and inside the current block. This range
        // is added before the selection's, so the selection is drawn over it.
        if (changedSpan && l.code % 10 == 1) {
            if (const auto span = changedSpan(line); span && span->second > span->first) {
                QTextCharFormat f;
                f.setBackground(DiffPaint::changedText());
                range(span->first, span->second, f);
            }
        }
        const qreal x = x0 + qreal(piece.from) * charWidth();
        if (line >= selFrom.line && line <= selTo.line && selFrom != selTo) {
            QTextCharFormat f;
            f.setBackground(pal.highlight());
            f.setForeground(pal.highlightedText());
            range(line == selFrom.line ? selFrom.col : 0, line == selTo.line ? selTo.col : int(t.size()), f);
            // When a long line's piece stops short of the line's end, the end lies elsewhere and
            // gets no cell.
            if (line < selTo.line && pieceEnd == t.size()) {
                // The line end is part of the selection: a cell of highlight after the text.
                const qreal end = x + layout.line.cursorToX(int(piece.text.size()));
                p.fillRect(QRectF(end, y, metrics.horizontalAdvance(u' '), h), pal.highlight());
            }
        }
        // Puts the baseline where the pane font has it. If a fallback font raises the line's
        // ascent from 12 to 15, the text is drawn 3 pixels higher and still lines up with its
        // neighbours.
        const QPointF at(x, y + metrics.ascent() - layout.line.ascent());
        p.setPen(pal.color(QPalette::Text));
        layout.layout.draw(&p, at, formats);
        // The caret is left out when it lies outside the piece laid out, where cursor positions
        // have no meaning.
        if (m_focus && line == m_pos.line && !m_readOnly && m_pos.col >= piece.from && m_pos.col <= pieceEnd)
            layout.layout.drawCursor(&p, at, m_pos.col - piece.from);
    }
}

bool DiffTextView::event(QEvent *event)
{
    // Tab types a tab in a pane that can be edited, as in any text editor, instead of moving on.
    if (event->type() == QEvent::KeyPress && !m_readOnly) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Shift+Tab is not caught here and can still move the focus out of the pane.
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // The pane's own keys win over shortcuts of the window; the window's own (Ctrl+Up,
        // Ctrl+Down, Ctrl+S, Esc) stay the window's.
        auto *key = static_cast<QKeyEvent *>(event);
        const bool ours = key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)
            || key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Undo)
            || key->matches(QKeySequence::Redo) || key->matches(QKeySequence::SelectAll)
            || (!(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier))
                && (typable(key->text()) || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete
                    || key->key() == Qt::Key_Home || key->key() == Qt::Key_End));
        if (ours) {
            // Accepting the override makes Qt deliver the key as an ordinary key press instead of
            // firing a shortcut.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// Tries movement first, then copy and select all, then the keys that change text. The targets are
// worked out from the caret as it was at the start.
void DiffTextView::keyPressEvent(QKeyEvent *e)
{
    const PanePos p = m_pos;
    const int len = int(text(p.line).size());
    const int last = int(m_lines.size()) - 1;
    // Skips back over separators, then over the word: in "foo  bar", column 5 goes to 0. At column
    // 0 it goes to the end of the line above, and at the very start it stays.
    const auto wordLeft = [&] {
        const QString t = text(p.line);
        int c = p.col;
        if (c == 0)
            return p.line > 0 ? PanePos { p.line - 1, int(text(p.line - 1).size()) } : p;
        while (c > 0 && !t[c - 1].isLetterOrNumber())
            --c;
        while (c > 0 && t[c - 1].isLetterOrNumber())
            --c;
        return PanePos { p.line, c };
    };
    // Stops at the end of the next word, not at its start: in "foo bar", column 3 goes to 7.
    const auto wordRight = [&] {
        const QString t = text(p.line);
        int c = p.col;
        if (c == len)
            return p.line < last ? PanePos { p.line + 1, 0 } : p;
        while (c < len && !t[c].isLetterOrNumber())
            ++c;
        while (c < len && t[c].isLetterOrNumber())
            ++c;
        return PanePos { p.line, c };
    };
    const auto left = [&] { return p.col > 0 ? PanePos { p.line, p.col - 1 } : p.line > 0 ? PanePos { p.line - 1, int(text(p.line - 1).size()) } : p; };
    const auto right = [&] { return p.col < len ? PanePos { p.line, p.col + 1 } : p.line < last ? PanePos { p.line + 1, 0 } : p; };
    const int page = visibleRows();
    struct Move
    {
        QKeySequence::StandardKey move, select;
        std::function<PanePos()> to;
    };
    // Targets may lie outside the text, such as line -1 for Up on the first line; moveTo() brings
    // them back. Moving through a shorter line cuts the column, and the old one is not remembered.
    const Move moves[] = {
        { QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, right },
        { QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, left },
        { QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, wordRight },
        { QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, wordLeft },
        { QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, [&] { return PanePos { p.line + 1, p.col }; } },
        { QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, [&] { return PanePos { p.line - 1, p.col }; } },
        { QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, [&] { return PanePos { p.line + page, p.col }; } },
        { QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, [&] { return PanePos { p.line - page, p.col }; } },
        { QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, [&] { return PanePos { p.line, 0 }; } },
        { QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, [&] { return PanePos { p.line, len }; } },
        { QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, [] { return PanePos {}; } },
        { QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, [&] { return PanePos { last, INT_MAX }; } },
    };
    for (const Move &m : moves) {
        if (e->matches(m.move) || e->matches(m.select)) {
            const bool select = e->matches(m.select);
            if (!select && hasSelection() && (m.move == QKeySequence::MoveToNextChar || m.move == QKeySequence::MoveToPreviousChar)) {
                // An arrow ends a selection at its side.
                moveTo(m.move == QKeySequence::MoveToNextChar ? std::max(m_pos, m_anchor) : std::min(m_pos, m_anchor), false);
                return;
            }
            moveTo(m.to(), select);
            return;
        }
    }
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Placed after movement, copy and select all, so those work in a read-only pane too.
    if (m_readOnly) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    if (e->matches(QKeySequence::Undo)) {
        undo();
    } else if (e->matches(QKeySequence::Redo)) {
        redo();
    } else if (e->matches(QKeySequence::Cut)) {
        cut();
    } else if (e->matches(QKeySequence::Paste)) {
        paste();
    } else if (e->matches(QKeySequence::DeleteStartOfWord)) {
        // With a selection this deletes the selection, not the word. At the start of the text
        // wordLeft() returns the caret's own place and edit() does nothing.
        edit(hasSelection() ? m_anchor : wordLeft(), p, QString(), false);
    } else if (e->matches(QKeySequence::DeleteEndOfWord)) {
        edit(hasSelection() ? m_anchor : wordRight(), p, QString(), false);
    } else if (e->key() == Qt::Key_Backspace) {
        // At column 0 the place to the left is the end of the line above, so Backspace joins the
        // two lines.
        edit(hasSelection() ? m_anchor : left(), p, QString(), false);
    } else if (e->key() == Qt::Key_Delete) {
        edit(hasSelection() ? m_anchor : right(), p, QString(), false);
    } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        edit(m_anchor, p, QStringLiteral("\n"), false);
    } else if (!(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) && typable(e->text())) {
        // Typing over a selection is a step of its own; without one, characters in a row can join
        // into one step.
        edit(m_anchor, p, e->text(), !hasSelection());
    } else {
        // Keys the pane has no use for go to the base class and are not accepted here.
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    e->accept();
}

// Just committed text enters the pane, and each commit is an undo step of its own.
void DiffTextView::inputMethodEvent(QInputMethodEvent *event)
{
    if (!m_readOnly && !event->commitString().isEmpty())
        edit(m_anchor, m_pos, event->commitString(), false);
    event->accept();
}

QVariant DiffTextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return !m_readOnly;
    case Qt::ImCursorRectangle: {
        const QRectF r = rowRect(m_pos.line);
        const qreal x = xOf(m_pos.line, m_pos.col) - horizontalScrollBar()->value();
        // Moved by the viewport's position, because the input method expects coordinates of the
        // whole widget.
        return QRectF(x, r.top(), 1, r.height()).translated(viewport()->pos());
    }
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        // The surrounding text is the caret's line alone, so both positions are columns in it. An
        // anchor on another line cannot be expressed and is given as the caret's column.
        return query == Qt::ImCursorPosition ? m_pos.col : (m_anchor.line == m_pos.line ? m_anchor.col : m_pos.col);
    case Qt::ImSurroundingText:
        return text(m_pos.line);
    case Qt::ImCurrentSelection:
        return selectedText();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void DiffTextView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    moveTo(posAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void DiffTextView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    moveTo(posAt(event->position().toPoint()), true);
}

// Selects the run of letters and digits around the click. Between two other characters both ends
// stay at the click and nothing is selected.
void DiffTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const PanePos at = posAt(event->position().toPoint());
    const QString t = text(at.line);
    int a = at.col, b = at.col;
    while (a > 0 && t[a - 1].isLetterOrNumber())
        --a;
    while (b < t.size() && t[b].isLetterOrNumber())
        ++b;
    m_anchor = { at.line, a };
    m_pos = { at.line, b };
    viewport()->update();
}

void DiffTextView::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu lives on the stack, which works because exec() returns after it has closed. What is
    // enabled is settled once, before it opens.
    QMenu menu(this);
    const auto add = [&](const QString &text, bool enabled, auto action) {
        QAction *a = menu.addAction(text, this, action);
        a->setEnabled(enabled);
    };
    const bool editable = !m_readOnly;
    add(QStringLiteral("&Undo"), editable && !m_undo.isEmpty(), [this] { undo(); });
    add(QStringLiteral("&Redo"), editable && !m_redo.isEmpty(), [this] { redo(); });
    menu.addSeparator();
    add(QStringLiteral("Cu&t"), editable && hasSelection(), [this] { cut(); });
    add(QStringLiteral("&Copy"), hasSelection(), [this] { copy(); });
    add(QStringLiteral("&Paste"), editable && !QApplication::clipboard()->text().isEmpty(), [this] { paste(); });
    add(QStringLiteral("Delete"), editable && hasSelection(), [this] { removeSelectedText(); });
    menu.addSeparator();
    add(QStringLiteral("Select All"), true, [this] { selectAll(); });
    menu.exec(event->globalPos());
}

void DiffTextView::focusInEvent(QFocusEvent *event)
{
    // paintEvent() draws the caret while this is set, so gaining or losing the focus needs a
    // repaint.
    m_focus = true;
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void DiffTextView::focusOutEvent(QFocusEvent *event)
{
    m_focus = false;
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

} // namespace vostrel
