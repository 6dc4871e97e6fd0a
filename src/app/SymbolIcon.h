#pragma once

// The small monochrome pictures of the main window's bars and buttons, named by their symbol
// names ("arrow.clockwise", "gearshape", "power"). Each comes from the desktop's icon theme
// (the symbolic icons of Adwaita where the theme has none) and, when no theme has it, from a
// text glyph of the same meaning, so a button never shows an empty picture.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace vostrel {

// The theme icon of a symbol name; null when no theme icon fits.
QIcon symbolIcon(const QString &symbol);

// The text character drawn for a symbol where no theme icon fits.
QString symbolGlyph(const QString &symbol);

// The symbol in one colour, `size` device-independent pixels square.
QPixmap symbolPixmap(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio = 1.0);

} // namespace vostrel
