#pragma once

// Colours and fonts the main window's bars share.

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>

namespace vostrel::looks {

// Text of lesser weight (prompts, notices, hints).
inline QColor secondaryText(const QPalette &palette, qreal opacity = 1.0)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.55 * opacity);
    return c;
}

// Whether a palette is a dark one: its base (the background of lists and fields) is dark.
inline bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Base).lightness() < 128;
}

// Text that reports a problem: a red that reads on the palette's background, light or dark.
inline QColor problemText(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xFF, 0x45, 0x3A) : QColor(0xD7, 0x00, 0x15);
}

// The colour of thin separators: grey at 40 %.
inline QColor separator()
{
    QColor c(Qt::gray);
    c.setAlphaF(0.4);
    return c;
}

// The background of the tool strip and the function-key bar.
inline QColor barBackground(const QPalette &palette)
{
    return palette.color(QPalette::Window).darker(104);
}

inline QFont monoFont(qreal points, QFont::Weight weight = QFont::Normal)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

inline QFont uiFont(qreal points, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

} // namespace vostrel::looks
