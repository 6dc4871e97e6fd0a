/*
 * Draws a checked button by changing a copy of its style option, so the widget's own palette and
 * checked state stay untouched.
 */
#include "ui/common/SegmentButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace vostrel {

SegmentButton::SegmentButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setCheckable(true);
}

void SegmentButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    if (isChecked()) {
        option.palette.setColor(QPalette::Button, option.palette.color(QPalette::Highlight));
        option.palette.setColor(QPalette::ButtonText, option.palette.color(QPalette::HighlightedText));
        // The style is handed a raised button, so colour alone marks the choice.
        option.state &= ~(QStyle::State_On | QStyle::State_Sunken);
        option.state |= QStyle::State_Raised;
    }
    painter.drawControl(QStyle::CE_PushButton, option);
}

} // namespace vostrel
