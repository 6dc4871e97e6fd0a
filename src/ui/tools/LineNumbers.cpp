#include "ui/tools/LineNumbers.h"

#include "ui/tools/DiffTextView.h"

#include <QFontDatabase>
#include <QPainter>
#include <QTextBlock>

namespace vostrel {

LineNumbers::LineNumbers(DiffTextView *tv, QWidget *parent) : QWidget(parent), tv(tv) {}

void LineNumbers::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (!tv || tv->document()->isEmpty())
        return;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(font.pointSizeF() - 2);
    p.setFont(font);
    p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
    const int viewportHeight = tv->viewport()->height();
    for (QTextBlock b = tv->firstVisible(); b.isValid(); b = b.next()) {
        const QRectF r = tv->blockRect(b);
        if (r.top() > viewportHeight)
            break;
        const QString label = labels.value(b.blockNumber());
        if (label.isEmpty())
            continue;
        const int y = parentWidget()
            ? mapFrom(parentWidget(), tv->viewport()->mapTo(parentWidget(), QPoint(0, int(r.top())))).y()
            : int(r.top());
        p.drawText(QRect(0, y + 1, width() - 6, int(r.height())), Qt::AlignRight | Qt::AlignTop, label);
    }
}

} // namespace vostrel
