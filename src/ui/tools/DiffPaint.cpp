/*
 * Turns mark codes into translucent colours: the last digit picks the hue and codes from 10 up a
 * stronger alpha, so 1 is yellow at 0.2, 11 the same at 0.38, and 4 equals 14.
 */
#include "ui/tools/DiffPaint.h"

namespace vostrel {

std::optional<QColor> DiffPaint::color(int code)
{
    const bool strong = code >= 10;
    QColor c;
    switch (code % 10) {
    case 1:
        c = QColor(0xff, 0xcc, 0x00);
        c.setAlphaF(strong ? 0.38f : 0.2f);
        return c;
    case 2:
        c = QColor(0xff, 0x3b, 0x30);
        c.setAlphaF(strong ? 0.4f : 0.22f);
        return c;
    case 3:
        c = QColor(0x34, 0xc7, 0x59);
        c.setAlphaF(strong ? 0.4f : 0.22f);
        return c;
    case 4:
        c = QColor(Qt::gray);
        c.setAlphaF(0.14f);
        return c;
    default:
        return std::nullopt;
    }
}

QColor DiffPaint::changedText()
{
    QColor c(0xff, 0xcc, 0x00);
    c.setAlphaF(0.4f);
    return c;
}

} // namespace vostrel
