/*
 * Turns a symbol name into a picture from one of three sources, tried in order: an icon of the
 * theme, a glyph of an installed font, lines drawn by hand. One static table holds the theme names
 * and glyph of each symbol, and symbolPixmap makes the choice and applies the colour.
 * drawSymbolText takes the same path to set pictures among runs of text, for characters the
 * painter's font lacks. Search paths are set up once, before the first theme lookup, and font
 * answers are kept in a static hash without a lock, so the calls belong on the GUI thread.
 */
#include "ui/common/SymbolIcon.h"

#include <QFont>
#include <QFontMetricsF>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPolygonF>
#include <QRawFont>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {

// An empty glyph sends the symbol to drawShape when no theme icon is found; so does a glyph that
// no installed font has.
struct Symbol
{
    QStringList themeNames; // tried in order
    QString glyph;          // drawn when no theme has any of them
};

// Built on the first call and never changed afterwards, so iterators into it stay valid. A new
// entry with an empty glyph needs its own branch in drawShape under exactly the same key, or it
// comes out as the dot. "power" and "lock.fill" have both a glyph and a branch: the branch serves
// only where no font has the glyph.
const QHash<QString, Symbol> &symbols()
{
    static const QHash<QString, Symbol> table = {
        {QStringLiteral("arrow.clockwise"), {{QStringLiteral("view-refresh-symbolic"), QStringLiteral("view-refresh")}, QStringLiteral("\u21BB")}},
        {QStringLiteral("list.bullet"), {{QStringLiteral("view-list-bullet-symbolic"), QStringLiteral("view-list-symbolic")}, QStringLiteral("\u2630")}},
        {QStringLiteral("tablecells"), {{QStringLiteral("x-office-spreadsheet-symbolic"), QStringLiteral("view-grid-symbolic")}, QStringLiteral("\u25A6")}},
        {QStringLiteral("photo.on.rectangle"), {{QStringLiteral("image-x-generic-symbolic"), QStringLiteral("image-x-generic")}, QStringLiteral("\u25A3")}},
        {QStringLiteral("eye"), {{QStringLiteral("view-reveal-symbolic")}, QStringLiteral("\u25C9")}},
        {QStringLiteral("eye.slash"), {{QStringLiteral("view-conceal-symbolic")}, QStringLiteral("\u25CC")}},
        {QStringLiteral("chevron.left"), {{QStringLiteral("go-previous-symbolic"), QStringLiteral("go-previous")}, QStringLiteral("\u2039")}},
        {QStringLiteral("chevron.right"), {{QStringLiteral("go-next-symbolic"), QStringLiteral("go-next")}, QStringLiteral("\u203A")}},
        {QStringLiteral("arrow.up"), {{QStringLiteral("go-up-symbolic"), QStringLiteral("go-up")}, QStringLiteral("\u2191")}},
        {QStringLiteral("star"), {{QStringLiteral("starred-symbolic"), QStringLiteral("non-starred-symbolic")}, QStringLiteral("\u2606")}},
        {QStringLiteral("shippingbox"), {{QStringLiteral("package-x-generic-symbolic"), QStringLiteral("package-x-generic")}, QStringLiteral("\u25A4")}},
        {QStringLiteral("shippingbox.and.arrow.backward"), {{QStringLiteral("document-open-symbolic"), QStringLiteral("document-open")}, QStringLiteral("\u21E4")}},
        {QStringLiteral("network"), {{QStringLiteral("network-wired-symbolic"), QStringLiteral("network-server-symbolic"), QStringLiteral("network-workgroup"), QStringLiteral("network-wired")}, QStringLiteral("\u2637")}},
        {QStringLiteral("network.slash"), {{QStringLiteral("network-offline-symbolic"), QStringLiteral("network-wired-disconnected-symbolic"), QStringLiteral("network-offline")}, QStringLiteral("\u2298")}},
        {QStringLiteral("magnifyingglass"), {{QStringLiteral("edit-find-symbolic"), QStringLiteral("system-search-symbolic"), QStringLiteral("edit-find"), QStringLiteral("system-search")}, QStringLiteral("\u2315")}},
        {QStringLiteral("pencil.and.list.clipboard"), {{QStringLiteral("document-edit-symbolic"), QStringLiteral("edit-select-all-symbolic")}, QStringLiteral("\u270E")}},
        {QStringLiteral("arrow.triangle.2.circlepath"), {{QStringLiteral("emblem-synchronizing-symbolic"), QStringLiteral("mail-send-receive-symbolic")}, QStringLiteral("\u21C4")}},
        {QStringLiteral("rectangle.split.2x1"), {{QStringLiteral("view-dual-symbolic"), QStringLiteral("view-dual"), QStringLiteral("view-split-left-right")}, QStringLiteral("\u25EB")}},
        {QStringLiteral("doc.text.magnifyingglass"), {{QStringLiteral("document-print-preview-symbolic"), QStringLiteral("edit-find-replace-symbolic")}, QStringLiteral("\u2261")}},
        {QStringLiteral("terminal"), {{QStringLiteral("utilities-terminal-symbolic"), QStringLiteral("utilities-terminal")}, QStringLiteral("\u276F")}},
        {QStringLiteral("gearshape"), {{QStringLiteral("emblem-system-symbolic"), QStringLiteral("preferences-system-symbolic")}, QStringLiteral("\u2699")}},
        {QStringLiteral("power"), {{QStringLiteral("system-shutdown-symbolic"), QStringLiteral("system-shutdown")}, QStringLiteral("\u23FB")}},
        {QStringLiteral("exclamationmark.triangle.fill"), {{QStringLiteral("dialog-warning-symbolic"), QStringLiteral("dialog-warning")}, QStringLiteral("\u26A0")}},
        {QStringLiteral("internaldrive"), {{QStringLiteral("drive-harddisk")}, QStringLiteral("\u26C1")}},
        {QStringLiteral("house"), {{QStringLiteral("user-home"), QStringLiteral("go-home")}, QStringLiteral("\u2302")}},
        {QStringLiteral("folder"), {{QStringLiteral("folder")}, QStringLiteral("\u25A3")}},
        {QStringLiteral("app"), {{QStringLiteral("applications-other"), QStringLiteral("application-x-executable")}, QStringLiteral("\u25A2")}},
        {QStringLiteral("externaldrive"), {{QStringLiteral("drive-removable-media")}, QStringLiteral("\u23CF")}},
        {QStringLiteral("externaldrive.connected.to.line.below"), {{QStringLiteral("folder-remote"), QStringLiteral("network-server")}, QStringLiteral("\u2637")}},
        {QStringLiteral("server.rack"), {{QStringLiteral("network-server")}, QStringLiteral("\u2630")}},
        {QStringLiteral("xmark.circle.fill"), {{QStringLiteral("window-close"), QStringLiteral("edit-delete")}, QStringLiteral("\u2715")}},
        {QStringLiteral("eject.fill"), {{QStringLiteral("media-eject")}, QStringLiteral("\u23CF")}},
        {QStringLiteral("eject"), {{QStringLiteral("media-eject")}, QStringLiteral("\u23CF")}},
        {QStringLiteral("star.fill"), {{QStringLiteral("starred"), QStringLiteral("emblem-favorite")}, QStringLiteral("\u2605")}},
        {QStringLiteral("chevron.down"), {{QStringLiteral("pan-down-symbolic")}, QStringLiteral("\u25BE")}},
        {QStringLiteral("icloud"), {{QStringLiteral("folder-cloud")}, QStringLiteral("\u2601")}},
        {QStringLiteral("lock.fill"), {{QStringLiteral("object-locked")}, QStringLiteral("\u26BF")}},
        {QStringLiteral("folder.fill"), {{QStringLiteral("folder")}, QStringLiteral("\u25A3")}},
        {QStringLiteral("doc.zipper"), {{QStringLiteral("package-x-generic")}, QStringLiteral("\u25A4")}},
        {QStringLiteral("xmark"), {{QStringLiteral("window-close")}, QStringLiteral("\u2715")}},
        {QStringLiteral("plus"), {{QStringLiteral("list-add")}, QStringLiteral("+")}},
        // No common font has glyphs for these: drawn where no theme icon fits (drawShape).
        {QStringLiteral("clock"), {{QStringLiteral("preferences-system-time-symbolic"), QStringLiteral("document-open-recent-symbolic")}, QString()}},
        {QStringLiteral("hourglass"), {{QStringLiteral("content-loading-symbolic")}, QString()}},
        {QStringLiteral("speedometer"), {{QStringLiteral("power-profile-performance-symbolic")}, QString()}},
        {QStringLiteral("link"), {{QStringLiteral("insert-link-symbolic"), QStringLiteral("emblem-symbolic-link")}, QString()}},
        {QStringLiteral("trash"), {{QStringLiteral("user-trash-symbolic"), QStringLiteral("user-trash")}, QString()}},
        {QStringLiteral("trash.slash"), {{QStringLiteral("edit-delete-symbolic"), QStringLiteral("edit-delete")}, QString()}},
        {QStringLiteral("doc"), {{QStringLiteral("text-x-generic-symbolic"), QStringLiteral("text-x-generic")}, QString()}},
        {QStringLiteral("folder.plain"), {{QStringLiteral("folder-symbolic"), QStringLiteral("folder")}, QString()}},
        {QStringLiteral("chevron.up"), {{QStringLiteral("go-up-symbolic"), QStringLiteral("pan-up-symbolic")}, QStringLiteral("\u25B4")}},
        {QStringLiteral("arrow.up.to.line"), {{QStringLiteral("go-top-symbolic"), QStringLiteral("go-top")}, QStringLiteral("\u21E1")}},
        {QStringLiteral("xmark.circle"), {{QStringLiteral("window-close-symbolic"), QStringLiteral("window-close")}, QStringLiteral("\u2715")}},
        {QStringLiteral("doc.on.doc"), {{QStringLiteral("edit-copy-symbolic"), QStringLiteral("edit-copy")}, QString()}},
        {QStringLiteral("arrow.right.doc.on.clipboard"), {{QStringLiteral("edit-paste-symbolic"), QStringLiteral("edit-paste")}, QString()}},
        {QStringLiteral("archivebox"), {{QStringLiteral("package-x-generic-symbolic"), QStringLiteral("package-x-generic")}, QStringLiteral("\u25A4")}},
    };
    return table;
}

// The work sits in the initialiser of a static, so it runs once per process and later calls cost
// next to nothing. A theme name or search path that the program sets afterwards is therefore not
// overwritten.
void useAdwaitaWhereThemeLacks()
{
    static const bool once = [] {
        // Without a desktop platform theme (the offscreen platform, a bare window manager) Qt
        // looks for icon themes only in its resources.
        QStringList paths = QIcon::themeSearchPaths();
        // A data directory such as /usr/share yields /usr/share/icons. New paths go to the end and
        // known ones are skipped, so the places Qt already searches keep their precedence.
        for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = dir + QStringLiteral("/icons");
            if (!paths.contains(icons))
                paths.append(icons);
        }
        QIcon::setThemeSearchPaths(paths);
        // The fallback theme is set even when the desktop has a theme of its own, because it
        // serves the names that theme lacks. The theme itself is replaced only when there is none.
        if (QIcon::fallbackThemeName().isEmpty())
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        if (QIcon::themeName().isEmpty())
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(once);
}

// Whether any installed font can draw the character; Qt's font fallback otherwise draws an
// empty box for it.
bool someFontHas(char32_t character)
{
    // Both answers are remembered, since a "no" is the dearest one: it has to walk through every
    // installed family. A font installed while the program runs does not change an answer already
    // given.
    static QHash<char32_t, bool> known;
    const auto it = known.constFind(character);
    if (it != known.constEnd())
        return *it;
    bool found = false;
    for (const QString &family : QFontDatabase::families()) {
        // A raw font stands for one physical font, so this asks the family itself and is not
        // misled by the fonts Qt would merge in.
        if (QRawFont::fromFont(QFont(family)).supportsCharacter(character)) {
            found = true;
            break;
        }
    }
    known.insert(character, found);
    return found;
}

// The few symbols whose glyphs no common font has, drawn as lines in the square `r`; any
// other symbol without a theme icon or a font glyph becomes a small dot, never a box.
void drawShape(QPainter &painter, const QString &symbol, const QRectF &r, const QColor &color)
{
    // Every coordinate below is a fraction of this side, measured from the top left with y growing
    // downwards, so the shapes scale with the square. QRectF::right() is left plus width, without
    // the one-pixel offset of QRect.
    const qreal s = r.width();
    // A tenth of the side, but at least one unit: 16 gives 1.6, while 8 would give 0.8 and gets
    // 1.0, so small symbols do not fade.
    QPen pen(color, std::max<qreal>(1.0, s / 10));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (symbol == QLatin1String("power")) {
        // A ring open at the top with a bar through the opening.
        const QRectF ring = r.adjusted(s * 0.18, s * 0.2, -s * 0.18, -s * 0.14);
        // drawArc counts in sixteenths of a degree, counterclockwise from three o'clock. Starting
        // at 120° and running 300° it ends at 60°, which leaves a gap of 60° centred on the top.
        painter.drawArc(ring, 120 * 16, 300 * 16);
        painter.drawLine(QPointF(r.center().x(), r.top() + s * 0.1), QPointF(r.center().x(), r.center().y()));
    } else if (symbol == QLatin1String("lock.fill")) {
        // A filled body under a shackle.
        painter.drawArc(QRectF(r.left() + s * 0.3, r.top() + s * 0.1, s * 0.4, s * 0.5), 0, 180 * 16);
        // The half circle ends at the middle of its rectangle, 0.1 + 0.5 / 2 = 0.35, where the two
        // legs begin. They reach down to 0.5, past the body's upper edge at 0.45, so no gap shows
        // between them.
        painter.drawLine(QPointF(r.left() + s * 0.3, r.top() + s * 0.35), QPointF(r.left() + s * 0.3, r.top() + s * 0.5));
        painter.drawLine(QPointF(r.left() + s * 0.7, r.top() + s * 0.35), QPointF(r.left() + s * 0.7, r.top() + s * 0.5));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(r.left() + s * 0.2, r.top() + s * 0.45, s * 0.6, s * 0.45), s * 0.06, s * 0.06);
    } else if (symbol == QLatin1String("clock")) {
        painter.drawEllipse(r.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1));
        // The hands point to twelve and three; the upright one is 0.25 long, the other 0.2.
        painter.drawLine(r.center(), QPointF(r.center().x(), r.top() + s * 0.25));
        painter.drawLine(r.center(), QPointF(r.center().x() + s * 0.2, r.center().y()));
    } else if (symbol == QLatin1String("hourglass")) {
        // Two triangles meeting at the waist, between a top and a bottom bar.
        const qreal l = r.left() + s * 0.25, rt = r.right() - s * 0.25, t = r.top() + s * 0.12, b = r.bottom() - s * 0.12;
        painter.drawLine(QPointF(l - s * 0.05, t), QPointF(rt + s * 0.05, t));
        painter.drawLine(QPointF(l - s * 0.05, b), QPointF(rt + s * 0.05, b));
        // Each side is one line bent at the centre, so the two halves touch exactly at the waist.
        painter.drawPolyline(QPolygonF({ QPointF(l, t), r.center(), QPointF(l, b) }));
        painter.drawPolyline(QPolygonF({ QPointF(rt, t), r.center(), QPointF(rt, b) }));
    } else if (symbol == QLatin1String("speedometer")) {
        // The rectangle reaches below the square on purpose: from 0.2 to 1.45 its middle lies at
        // 0.825, and only the upper half of the ellipse is drawn, which stays inside. The needle
        // starts from that middle.
        const QRectF dial = r.adjusted(s * 0.08, s * 0.2, -s * 0.08, s * 0.45);
        painter.drawArc(dial, 0, 180 * 16);
        const QPointF hub(dial.center().x(), dial.center().y());
        painter.drawLine(hub, QPointF(hub.x() + s * 0.25, hub.y() - s * 0.3));
    } else if (symbol == QLatin1String("link")) {
        // Two links of a chain, interlocked on a slant.
        painter.save();
        // With the origin in the centre the slant is a plain rotation. The save and restore around
        // it keep the turned axes from reaching later drawing with the same painter.
        painter.translate(r.center());
        painter.rotate(-45);
        // The links span -0.45 to 0.05 and -0.05 to 0.45, so they overlap by a tenth of the side.
        // A corner radius of half the height rounds their ends fully.
        painter.drawRoundedRect(QRectF(-s * 0.45, -s * 0.16, s * 0.5, s * 0.32), s * 0.16, s * 0.16);
        painter.drawRoundedRect(QRectF(-s * 0.05, -s * 0.16, s * 0.5, s * 0.32), s * 0.16, s * 0.16);
        painter.restore();
    } else if (symbol == QLatin1String("trash") || symbol == QLatin1String("trash.slash")) {
        // A can under its lid; struck through for "gone for good".
        painter.drawLine(QPointF(r.left() + s * 0.15, r.top() + s * 0.22), QPointF(r.right() - s * 0.15, r.top() + s * 0.22));
        painter.drawLine(QPointF(r.left() + s * 0.4, r.top() + s * 0.12), QPointF(r.right() - s * 0.4, r.top() + s * 0.12));
        // An open line, not a polygon: the can has no upper edge of its own, and its sides lean
        // inwards from 0.25 to 0.3.
        painter.drawPolyline(QPolygonF({ QPointF(r.left() + s * 0.25, r.top() + s * 0.3), QPointF(r.left() + s * 0.3, r.bottom() - s * 0.1),
                                         QPointF(r.right() - s * 0.3, r.bottom() - s * 0.1), QPointF(r.right() - s * 0.25, r.top() + s * 0.3) }));
        if (symbol == QLatin1String("trash.slash"))
            painter.drawLine(QPointF(r.left() + s * 0.1, r.top() + s * 0.1), QPointF(r.right() - s * 0.1, r.bottom() - s * 0.1));
    } else if (symbol == QLatin1String("doc") || symbol == QLatin1String("doc.on.doc")
               || symbol == QLatin1String("arrow.right.doc.on.clipboard")) {
        // A sheet with a folded corner.
        const qreal l = r.left() + s * 0.22, rt = r.right() - s * 0.22, t = r.top() + s * 0.1, b = r.bottom() - s * 0.1;
        painter.drawPolygon(QPolygonF({ QPointF(l, t), QPointF(rt - s * 0.18, t), QPointF(rt, t + s * 0.18), QPointF(rt, b), QPointF(l, b) }));
        // The two clipboard symbols share the sheet and differ from a plain document only by this
        // line across the middle.
        if (symbol != QLatin1String("doc"))
            painter.drawLine(QPointF(l + s * 0.1, r.center().y()), QPointF(rt - s * 0.1, r.center().y()));
    } else if (symbol == QLatin1String("folder.plain")) {
        const qreal l = r.left() + s * 0.1, rt = r.right() - s * 0.1, t = r.top() + s * 0.22, b = r.bottom() - s * 0.15;
        // The tab runs from 0.1 to 0.4 along the top, then slopes down to the folder's upper edge
        // at 0.32.
        painter.drawPolygon(QPolygonF({ QPointF(l, t), QPointF(l + s * 0.3, t), QPointF(l + s * 0.38, t + s * 0.1),
                                        QPointF(rt, t + s * 0.1), QPointF(rt, b), QPointF(l, b) }));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(r.center(), s * 0.15, s * 0.15);
    }
}

} // namespace

// Gives the first of the symbol's theme names that can be found, or a null icon when the name is
// not in the table or no theme has any of them. The callers here take a null icon as the sign to
// go on to the next source.
QIcon symbolIcon(const QString &symbol)
{
    // Has to come before hasThemeIcon, which would otherwise search without the added paths and
    // the fallback theme.
    useAdwaitaWhereThemeLacks();
    const auto it = symbols().constFind(symbol);
    if (it == symbols().constEnd())
        return {};
    for (const QString &name : it->themeNames) {
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    return {};
}

// Gives the table's glyph without asking whether a font can draw it. The result is empty for
// symbols meant for drawShape, such as "clock", and a white square for a name not in the table.
QString symbolGlyph(const QString &symbol)
{
    const auto it = symbols().constFind(symbol);
    return it == symbols().constEnd() ? QStringLiteral("\u25A1") : it->glyph;
}

// True only for a known symbol that has no theme icon but has a glyph some installed font can
// draw. symbolPixmap relies on this to keep Qt's empty box out of its pictures.
bool drawsFromFont(const QString &symbol)
{
    useAdwaitaWhereThemeLacks();
    if (!symbolIcon(symbol).isNull())
        return false;
    const auto it = symbols().constFind(symbol);
    // toUcs4 joins a surrogate pair into one character, and only the first character is checked.
    // The test for an empty glyph comes first so that character 0 is never looked up.
    return it != symbols().constEnd() && !it->glyph.isEmpty() && someFontHas(it->glyph.toUcs4().value(0));
}

// The size is in logical pixels: 16 at a ratio of 2 gives a pixmap of 32 by 32 device pixels,
// while all drawing below still uses 0 to 16.
QPixmap symbolPixmap(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    // The ratio must be set before the painter is opened, since the painter takes its scale from
    // it.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined contents, and the recolouring below depends on everything outside
    // the icon having zero alpha.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QIcon icon = symbolIcon(symbol);
    if (!icon.isNull()) {
        // Symbolic icons are one colour; painting the colour through their shape recolours
        // them for dark and light themes alike.
        icon.paint(&painter, QRect(0, 0, size, size));
        // SourceIn keeps the colour only as far as the pixels already there are opaque, so soft
        // edges survive. An icon of several colours becomes a flat silhouette in the same way.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(0, 0, size, size), color);
    } else if (drawsFromFont(symbol)) {
        // An unknown name gets the drawn dot, never the white square of symbolGlyph.
        const QString glyph = symbolGlyph(symbol);
        QFont font = painter.font();
        font.setPixelSize(size);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
    } else {
        // Reached by symbols without a usable glyph and by names not in the table; the latter get
        // the dot.
        drawShape(painter, symbol, QRectF(0, 0, size, size), color);
    }
    return pixmap;
}

namespace {

// Characters of the program's texts that no common font has, and the symbol drawn for each.
QString pictureFor(char32_t character)
{
    // The names returned must be ones symbolPixmap can draw. Both have an empty glyph in the
    // table, so they come from the theme or from drawShape. An empty result means the character
    // stays text.
    switch (character) {
    case 0x26D3: // chain: hard links
        return QStringLiteral("link");
    case 0x231B: // hourglass
    case 0x23F3: // hourglass with flowing sand
        return QStringLiteral("hourglass");
    default:
        return {};
    }
}

} // namespace

// Asks this one font, not the ones Qt falls back to, so a character only another font has counts
// as not drawable. The chain and the hourglasses are always drawable, as pictures.
bool drawableIn(const QFont &font, char32_t character)
{
    return QRawFont::fromFont(font).supportsCharacter(character) || !pictureFor(character).isEmpty();
}

// Tells whether drawSymbolText would put at least one picture into the text. Its condition must
// stay in step with the one there, or the two would disagree about the same text.
bool needsPictures(const QFont &font, const QString &text)
{
    const QRawFont raw = QRawFont::fromFont(font);
    for (char32_t c : text.toUcs4()) {
        // The cheap tests come first, so the font is asked only about the few characters that have
        // a picture.
        if (c >= 0x80 && !pictureFor(c).isEmpty() && !raw.supportsCharacter(c))
            return true;
    }
    return false;
}

// Works in two passes, because right and centred alignment need the total width before the first
// piece is drawn. Font and colour come from the painter. The text is centred vertically whatever
// the alignment says, and is neither shortened nor clipped when it is wider than the rectangle.
void drawSymbolText(QPainter &painter, const QRect &rect, Qt::Alignment align, const QString &text)
{
    const QFontMetricsF metrics(painter.font());
    const QRawFont raw = QRawFont::fromFont(painter.font());
    // Rounded to a whole number because symbolPixmap takes an int: a height of 18.4 gives 14.72
    // and so 15. Measuring and drawing then use the same width.
    const qreal side = std::round(metrics.height() * 0.8);
    // Runs of text and the pictures between them.
    struct Piece
    {
        QString text;
        QString picture;
        qreal width;
    };
    QList<Piece> pieces;
    QString run;
    // Closes the run collected so far. It must run before a picture is added, to keep the order,
    // and once after the loop for the text at the end. Between two adjacent pictures the run is
    // empty and adds nothing.
    const auto flush = [&] {
        if (!run.isEmpty())
            pieces.append({ run, QString(), metrics.horizontalAdvance(run) });
        run.clear();
    };
    for (char32_t c : text.toUcs4()) {
        const QString picture = c >= 0x80 && !raw.supportsCharacter(c) ? pictureFor(c) : QString();
        if (picture.isEmpty()) {
            // fromUcs4 turns characters beyond U+FFFF back into surrogate pairs, so they stay
            // whole within a run.
            run += QString::fromUcs4(&c, 1);
            continue;
        }
        flush();
        pieces.append({ QString(), picture, side });
    }
    flush();
    qreal total = 0;
    for (const Piece &piece : pieces)
        total += piece.width;
    qreal x = rect.left();
    // QRect::right() is left + width - 1, hence the 1. With left 10, width 100 and a total of 30,
    // right alignment starts at 110 - 30 = 80 and centring at 10 + 35 = 45.
    if (align & Qt::AlignRight)
        x = rect.right() + 1 - total;
    else if (align & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - total) / 2;
    // Pictures take the colour of the pen, so they match the text around them.
    const QColor ink = painter.pen().color();
    for (const Piece &piece : pieces) {
        if (piece.picture.isEmpty()) {
            // The spare unit of width allows for rounding in the measurement; the next piece still
            // starts after piece.width, so no gaps build up.
            painter.drawText(QRectF(x, rect.top(), piece.width + 1, rect.height()),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, piece.text);
        } else {
            // The picture is made at the device's own pixel ratio, so it stays as sharp as the
            // text on dense screens; without a device the ratio is 1.
            const QPixmap picture = symbolPixmap(piece.picture, int(side), ink, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
            painter.drawPixmap(QPointF(x, rect.top() + (rect.height() - side) / 2), picture);
        }
        x += piece.width;
    }
}

} // namespace vostrel
