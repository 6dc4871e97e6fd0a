/*
 * Paints a coloured band for each visible difference block and turns clicks on its arrows into
 * block copies. Painting and clicking both ask the controller for the visible bands anew and use
 * the same box functions and editable checks, so an arrow can be clicked just where it is drawn.
 */
#include "ui/tools/DiffGutter.h"

#include "ui/tools/DiffEditorController.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vostrel {

DiffGutter::DiffGutter(QWidget *parent) : QWidget(parent) {}

void DiffGutter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (!ctl)
        return;
    for (const auto &band : ctl->visibleBands()) {
        p.fillRect(QRectF(0, band.top, width(), band.bottom - band.top), ctl->bandColor(band.index));
        if (ctl->right().editable)
            drawArrow(p, QStringLiteral("»"), rightArrowBox(band.top));
        if (ctl->left().editable)
            drawArrow(p, QStringLiteral("«"), leftArrowBox(band.top));
    }
}

void DiffGutter::drawArrow(QPainter &p, const QString &arrow, const QRect &box)
{
    // Saved and restored so that antialiasing, pen and font do not carry over to the next band.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(box), 4, 4);
    p.fillPath(path, palette().button());
    p.setPen(palette().color(QPalette::Mid));
    p.drawPath(path);
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(box, Qt::AlignCenter, arrow);
    p.restore();
}

void DiffGutter::mousePressEvent(QMouseEvent *event)
{
    if (!ctl)
        return;
    const QPoint at = event->position().toPoint();
    for (const auto &band : ctl->visibleBands()) {
        if (rightArrowBox(band.top).contains(at) && ctl->right().editable) {
            // The loop is left at once after a copy, since the copy changes the lines and the
            // bands fetched before it may no longer fit.
            ctl->copyBlock(band.index, true);
            return;
        }
        if (leftArrowBox(band.top).contains(at) && ctl->left().editable) {
            ctl->copyBlock(band.index, false);
            return;
        }
    }
}

} // namespace vostrel
