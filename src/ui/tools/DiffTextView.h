#pragma once

// One pane of the diff editor. The pane holds its lines as a list (one entry per line, the
// rows of the comparison and, last, the text after the final line end) and draws only the
// rows on screen, so that a file of a million lines costs a list entry per line and no
// layout: lines the user never edits keep no characters of their own and are decoded from
// the file's bytes when drawn. Editing, selection, clipboard and undo work on that list.

#include "engine/tools/DiffLines.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QSharedData>
#include <QString>

#include <functional>
#include <optional>

namespace vostrel {

// The characters of a line that holds its own (typed, changed or copied in). Never changed
// once made, so that lines, undo and the comparison's worker share it.
struct PaneText : QSharedData
{
    explicit PaneText(QString t) : text(std::move(t)) {}
    const QString text;
};

// One line of a pane: 16 bytes, a million of them per side.
struct PaneLine
{
    // The line's own characters; none for a line that shows the loaded line `origin`.
    QExplicitlySharedDataPointer<PaneText> own;
    // The loaded line this line was made from, -1 for none: saving gives such a line that
    // line's bytes and end back wherever its characters are still the same.
    qint32 origin = -1;
    // The row's mark code (see DiffPaint), plus 10 in the current block.
    quint8 code = 0;
    // Only the other side has a line in this row; typed text makes it real.
    bool filler = false;

    void setText(QString text) { own = QExplicitlySharedDataPointer<PaneText>(new PaneText(std::move(text))); }
};

// A place in a pane: a line and a character (UTF-16 unit) in it.
struct PanePos
{
    int line = 0;
    int col = 0;
    auto operator<=>(const PanePos &) const = default;
};

// One change of lines, as undo keeps it: at line `first`, `before` was replaced by `after`.
struct PaneChange
{
    int first = 0;
    QList<PaneLine> before;
    QList<PaneLine> after;
};

class DiffTextView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit DiffTextView(QWidget *parent = nullptr);

    // The loaded lines that lines which are not `own` show.
    void setSource(const DiffLines &source) { m_source = source; }
    const DiffLines &source() const { return m_source; }

    const QList<PaneLine> &lines() const { return m_lines; }
    int lineCount() const { return int(m_lines.size()); }
    QString text(int line) const;
    QString text(const PaneLine &line) const;
    // The rows: every line but the last, which is the text after the final line end (empty
    // unless the user typed there).
    int rowCount() const { return int(m_lines.size()) - 1; }
    // The pane's whole text, lines joined by line feeds (for tests and small panes).
    QString plainText() const;

    // Puts lines in place without undo (loading); `widest` is the longest line's length.
    void setLines(QList<PaneLine> lines, int widest);
    // The controller's own rewrite: the changes in order, each at its place once those before
    // it are made. Recorded for undo as one step; the caret and selection move with the lines.
    void applyChanges(QList<PaneLine> lines, const QList<PaneChange> &changes, int widest);
    // Mark codes change without the text: the view only redraws.
    PaneLine &lineRef(int line) { return m_lines[line]; }
    void marksChanged() { viewport()->update(); }

    // Caret and selection.
    PanePos cursorPos() const { return m_pos; }
    PanePos anchorPos() const { return m_anchor; }
    void setCursorPos(PanePos pos, std::optional<PanePos> anchor = std::nullopt);
    bool hasSelection() const { return m_pos != m_anchor; }
    QString selectedText() const;

    // Editing as the user does it (each one undoable step); all refuse on a read-only pane
    // except through `force`.
    void insertText(const QString &text);
    void removeSelectedText();
    void replace(PanePos from, PanePos to, const QString &text, bool force = false);
    void undo();
    void redo();
    int undoSteps() const { return int(m_undo.size()); }
    void clearUndo();
    // Before the loaded lines change (a save): the lines undo and redo would bring back hold
    // their characters themselves and come from no loaded line.
    void detachUndo();
    void copy() const;
    void cut();
    void paste();
    void selectAll();
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool on);

    // Geometry: rows are one line of the pane font each, scrolled by whole rows.
    int rowHeight() const;
    int firstVisible() const;
    int visibleRows() const;
    // Row `line`'s rectangle in viewport coordinates.
    QRectF rowRect(int line) const;
    void ensureCursorVisible();

    // Redraws the ruler.
    std::function<void()> onChange;
    // The user changed the text (typing, pasting, deleting, undo or redo).
    std::function<void()> onEdit;
    // The part of line `line` that differs from its partner on the other side (start, end).
    std::function<std::optional<std::pair<int, int>>(int line)> changedSpan;

protected:
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Step
    {
        QList<PaneChange> changes;
        PanePos posBefore, anchorBefore, posAfter, anchorAfter;
        bool typing = false;
        // The controller's rewrite (fillers), not the user's edit: undo and redo take it along
        // with the user's edit next to it, so that one undo takes back what the user did.
        bool rewrite = false;
    };
    // Replaces lines per the changes in order (forward) or takes them back (in reverse).
    void apply(const QList<PaneChange> &changes, bool forward);
    void edit(PanePos from, PanePos to, const QString &text, bool typing);
    // Takes the last step back (undo) or makes the last one taken back again (redo).
    void step(bool forward);
    PanePos clamp(PanePos p) const;
    PanePos posAt(const QPoint &viewportPoint) const;
    qreal xOf(int line, int col) const;
    // What of a line is laid out: all of it, or of a line too long to lay out whole, the
    // characters around what is shown (those before it count a character's width each: the
    // pane font is monospaced).
    struct Piece
    {
        int from = 0;
        QString text;
    };
    Piece pieceOf(const QString &text) const;
    void moveTo(PanePos p, bool select);
    void updateScrollBars();
    void changed();
    qreal charWidth() const;

    QList<PaneLine> m_lines { PaneLine {} };
    DiffLines m_source;
    PanePos m_pos, m_anchor;
    int m_widest = 0;
    bool m_readOnly = false;
    bool m_focus = false;
    QList<Step> m_undo, m_redo;
};

} // namespace vostrel
