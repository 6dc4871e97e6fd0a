#pragma once

// One pane of the diff editor: a plain text edit whose blocks are the rows. The mark of each
// row lives in its block's user state (see DiffTextView::mark), so marking never touches the
// text or the undo history.

#include <QPlainTextEdit>
#include <QTextBlock>

#include <functional>
#include <optional>

namespace vostrel {

class DiffTextView : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit DiffTextView(QWidget *parent = nullptr);

    // User state of a block: the mark code in the low byte, the filler bit above it.
    static constexpr int kFillerBit = 0x100;
    static int markCode(int state) { return state < 0 ? 0 : state & 0xff; }
    static bool isFiller(int state) { return state >= 0 && (state & kFillerBit); }

    // The start of every line: every block except a last empty one after a final line end.
    const QList<int> &lineStarts() const;
    int lineIndex(int location) const;
    void dropCachedStarts() { m_cachedStarts.reset(); }

    // The geometry of a block in viewport coordinates.
    QRectF blockRect(const QTextBlock &block) const;
    QTextBlock firstVisible() const { return firstVisibleBlock(); }

    std::function<void()> onChange;

protected:
    void paintEvent(QPaintEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    // Typed characters are held as the pane holds every character: one that the pane stands
    // in for another, or that is itself a stand-in, goes in mapped.
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    mutable std::optional<QList<int>> m_cachedStarts;
};

} // namespace vostrel
