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
