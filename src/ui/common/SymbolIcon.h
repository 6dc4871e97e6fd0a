#pragma once

// The small monochrome pictures of the main window's bars and buttons, named by their symbol
// names ("arrow.clockwise", "gearshape", "power"). Each comes from the desktop's icon theme
// (the symbolic icons of Adwaita where the theme has none) and, when no theme has it, from a
// text glyph of the same meaning, so a button never shows an empty picture.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;

namespace vostrel {

// The theme icon of a symbol name; null when no theme icon fits.
QIcon symbolIcon(const QString &symbol);

// The text character drawn for a symbol where no theme icon fits; empty for a symbol that is
// only ever drawn (no common font has a glyph for it), a white square for an unknown name.
QString symbolGlyph(const QString &symbol);

// Whether symbolPixmap takes the symbol from a font (no theme icon, and a font has its glyph)
// rather than from the theme or a drawing.
bool drawsFromFont(const QString &symbol);

// The symbol in one colour, `size` device-independent pixels square.
QPixmap symbolPixmap(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio = 1.0);

// Texts with symbol characters (the hard-link chain, the hourglasses of a size being
// computed): a character the font has no glyph for, and that stands for a symbol, is drawn as
// that symbol's picture, as wide as the font is high, where the font would draw an empty box.
//
// Whether the font draws the character itself, or drawSymbolText draws it as a picture.
bool drawableIn(const QFont &font, char32_t character);
// Whether drawSymbolText draws any picture in this text with this font.
bool needsPictures(const QFont &font, const QString &text);
// One line in the painter's font and pen, vertically centred in `rect`.
void drawSymbolText(QPainter &painter, const QRect &rect, Qt::Alignment align, const QString &text);

} // namespace vostrel
