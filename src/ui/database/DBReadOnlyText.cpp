/*
 * A monospaced text view that can be handed the same text repeatedly without disturbing the
 * reader.
 */
#include "ui/database/DBReadOnlyText.h"

#include <QFontDatabase>
#include <QTimer>

namespace vostrel {

DBReadOnlyText::DBReadOnlyText(int fontSize, bool wrap, bool takesFocus, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_takesFocus(takesFocus)
{
    setReadOnly(true);
    // Must follow setReadOnly, which replaces these flags and would drop keyboard selection.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(fontSize);
    setFont(f);
    setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    document()->setDocumentMargin(6);
}

void DBReadOnlyText::setShownText(const QString &text)
{
    // setPlainText loses selection and scroll position, so an unchanged text is left alone.
    if (toPlainText() != text)
        setPlainText(text);
}

void DBReadOnlyText::showEvent(QShowEvent *event)
{
    QPlainTextEdit::showEvent(event);
    if (m_takesFocus)
        QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

} // namespace vostrel
