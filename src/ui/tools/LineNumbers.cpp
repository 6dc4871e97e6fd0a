/*
 * Paints a column of right-aligned line numbers next to a text view, asking the view for row
 * geometry and numberOf for the number of each row.
 */
#include "ui/tools/LineNumbers.h"

#include "ui/tools/DiffTextView.h"

#include <QFontDatabase>
#include <QPainter>

namespace vostrel {

LineNumbers::LineNumbers(DiffTextView *tv, QWidget *parent) : QWidget(parent), tv(tv) {}

QString LineNumbers::label(int row) const
{
    if (!tv || !numberOf || row < 0 || row >= tv->rowCount())
        return QString();
    const int number = numberOf(row);
    return number > 0 ? QString::number(number) : QString();
}

void LineNumbers::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (!tv || tv->rowCount() <= 0)
        return;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(font.pointSizeF() - 2);
    p.setFont(font);
    p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
    const int viewportHeight = tv->viewport()->height();
    // The row rectangles count from the top of the view's viewport, so its y position is carried
    // over to this widget through the common parent. Without a parent it is taken as 0.
    const int offset = parentWidget()
        ? mapFrom(parentWidget(), tv->viewport()->mapTo(parentWidget(), QPoint(0, 0))).y()
        : 0;
    for (int row = tv->firstVisible(); row < tv->lineCount(); ++row) {
        const QRectF r = tv->rowRect(row);
        // Rows run downwards, so the first one starting below the viewport ends the painting.
        if (r.top() > viewportHeight)
            break;
        const QString text = label(row);
        if (text.isEmpty())
            continue;
        p.drawText(QRect(0, offset + int(r.top()) + 1, width() - 6, int(r.height())), Qt::AlignRight | Qt::AlignTop, text);
    }
}

} // namespace vostrel
