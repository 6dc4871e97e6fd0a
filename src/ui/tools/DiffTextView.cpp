#include "ui/tools/DiffTextView.h"

#include "ui/tools/DiffEditorController.h"
#include "ui/tools/DiffPaint.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextLayout>
#include <QTextBlock>

namespace vostrel {

namespace {

// Lays every row out at the height of a line of the pane's own font. A line that needs a
// fallback font (emoji, CJK, combining marks) would otherwise be as tall as that font's line,
// and the two panes, whose rows hold different text, would drift apart row by row. Such a line
// keeps its baseline where the pane font puts it, so that its text lines up with its neighbours.
class RowLayout : public QPlainTextDocumentLayout
{
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

    QRectF blockBoundingRect(const QTextBlock &block) const override
    {
        QRectF r = QPlainTextDocumentLayout::blockBoundingRect(block);
        if (!block.isVisible())
            return r;
        measure();
        if (QTextLayout *layout = block.layout(); layout && layout->lineCount() == 1) {
            QTextLine line = layout->lineAt(0);
            const qreal y = m_ascent - line.ascent();
            if (line.y() != y)
                line.setPosition(QPointF(line.x(), y));
        }
        r.setHeight(m_height);
        return r;
    }

private:
    void measure() const
    {
        const QFont font = document()->defaultFont();
        if (m_measured && font == m_font)
            return;
        const QFontMetricsF metrics(font);
        m_font = font;
        m_ascent = metrics.ascent();
        m_height = metrics.ascent() + metrics.descent() + std::max<qreal>(metrics.leading(), 0);
        m_measured = true;
    }

    mutable bool m_measured = false;
    mutable QFont m_font;
    mutable qreal m_ascent = 0;
    mutable qreal m_height = 0;
};

} // namespace

DiffTextView::DiffTextView(QWidget *parent) : QPlainTextEdit(parent)
{
    auto *doc = new QTextDocument(this);
    doc->setDocumentLayout(new RowLayout(doc));
    setDocument(doc);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        m_cachedStarts.reset();
        if (onChange)
            onChange();
    });
}

const QList<int> &DiffTextView::lineStarts() const
{
    if (!m_cachedStarts) {
        QList<int> starts;
        const QTextDocument *doc = document();
        if (doc->characterCount() > 1) {
            for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
                if (!b.next().isValid() && b.length() == 1 && b.previous().isValid())
                    break; // after a final line end no line starts
                starts.append(b.position());
            }
        }
        m_cachedStarts = std::move(starts);
    }
    return *m_cachedStarts;
}

int DiffTextView::lineIndex(int location) const
{
    const QList<int> &starts = lineStarts();
    if (starts.size() < 2)
        return 0;
    qsizetype lo = 0, hi = starts.size() - 1;
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (location < starts[mid])
            hi = mid - 1;
        else
            lo = mid;
    }
    return int(lo);
}

QRectF DiffTextView::blockRect(const QTextBlock &block) const
{
    return blockBoundingGeometry(block).translated(contentOffset());
}

void DiffTextView::paintEvent(QPaintEvent *event)
{
    {
        // The band of a marked row spans the whole width, behind the text.
        QPainter p(viewport());
        const QRect area = event->rect();
        for (QTextBlock b = firstVisibleBlock(); b.isValid(); b = b.next()) {
            const QRectF r = blockRect(b);
            if (r.top() > area.bottom())
                break;
            if (const auto c = DiffPaint::color(markCode(b.userState())))
                p.fillRect(QRectF(area.left(), r.top(), area.width(), r.height()), *c);
        }
    }
    QPlainTextEdit::paintEvent(event);
}

void DiffTextView::insertFromMimeData(const QMimeData *source)
{
    // Plain text only, with the characters the pane cannot hold as they are mapped.
    QString text = source->text();
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList lines = text.split(u'\n');
    QStringList mapped;
    for (const QString &l : lines)
        mapped.append(DiffEditorController::toPane(l));
    textCursor().insertText(mapped.join(u'\n'));
}

void DiffTextView::keyPressEvent(QKeyEvent *event)
{
    // Return, Enter and shortcuts are the edit's own; only the text a key types is mapped.
    const QString typed = event->text();
    const bool types = !typed.isEmpty() && !isReadOnly() && event->key() != Qt::Key_Return
        && event->key() != Qt::Key_Enter && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (types) {
        const QString mapped = DiffEditorController::toPane(typed);
        if (mapped != typed) {
            textCursor().insertText(mapped);
            ensureCursorVisible();
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void DiffTextView::inputMethodEvent(QInputMethodEvent *event)
{
    const QString mapped = DiffEditorController::toPane(event->commitString());
    if (mapped == event->commitString() || isReadOnly()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent again(event->preeditString(), event->attributes());
    again.setCommitString(mapped, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&again);
    event->setAccepted(again.isAccepted());
}

} // namespace vostrel
