/*
 * Turns a symbol name into something drawable, in three steps: an icon from the desktop's theme,
 * else a character from an installed font, else a shape drawn by hand. symbolPixmap() goes through
 * all three and gives the result in one colour; symbolIcon() and symbolGlyph() offer the first two
 * steps singly, and both read the same table. The icon theme setup and the font answers are kept
 * in function statics, made on first use and held until the process ends, without a lock: this is
 * code for the GUI thread, where QPixmap belongs anyway.
 */
#include "app/SymbolIcon.h"

#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QRawFont>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

namespace vostrel {

namespace {

// One row of the table. Each glyph is a single code point, and the font check in symbolPixmap()
// relies on that, since it tests just the first one.
struct Symbol
{
    QStringList themeNames; // tried in order
    QString glyph;          // drawn when no theme has any of them
};

const QHash<QString, Symbol> &symbols()
{
    // Built on the first call and constant afterwards, so iterators into it stay valid. Within a
    // row the order of the theme names is the order of preference, which is why symbolic variants
    // come before the full-colour icon of the same name.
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
    };
    return table;
}

void useAdwaitaWhereThemeLacks()
{
    // The initialiser of a local static runs once per process, so later calls cost next to nothing
    // and a theme set afterwards is not overridden.
    static const bool once = [] {
        // Without a desktop platform theme (the offscreen platform, a bare window manager) Qt
        // looks for icon themes only in its resources.
        QStringList paths = QIcon::themeSearchPaths();
        // A data folder such as /usr/share adds /usr/share/icons. New folders go behind the ones
        // Qt already has, and one already listed is not added twice.
        for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = dir + QStringLiteral("/icons");
            if (!paths.contains(icons))
                paths.append(icons);
        }
        QIcon::setThemeSearchPaths(paths);
        // Both names are set only where Qt has none, so a theme chosen by the desktop stays in
        // force and Adwaita merely fills its gaps.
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
    // Both answers are remembered, yes and no, because a no costs a walk through all font
    // families. A font installed while the program runs therefore does not change an answer
    // already given.
    static QHash<char32_t, bool> known;
    const auto it = known.constFind(character);
    if (it != known.constEnd())
        return *it;
    bool found = false;
    for (const QString &family : QFontDatabase::families()) {
        // Each family is asked by itself, as QRawFont looks at that one font without falling back
        // to others. The first that has the character settles it.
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
    // All measures are fractions of the width, so `r` has to be square for the shapes to keep
    // their proportions.
    const qreal s = r.width();
    // A tenth of the size but at least one unit: 1.6 at size 16, and 1 instead of 0.8 at size 8.
    QPen pen(color, std::max<qreal>(1.0, s / 10));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (symbol == QLatin1String("power")) {
        // A ring open at the top with a bar through the opening.
        const QRectF ring = r.adjusted(s * 0.18, s * 0.2, -s * 0.18, -s * 0.14);
        // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. Starting at
        // 120 and sweeping 300 degrees ends at 420, that is 60, which leaves a gap from 60 to 120
        // centred on the top.
        painter.drawArc(ring, 120 * 16, 300 * 16);
        painter.drawLine(QPointF(r.center().x(), r.top() + s * 0.1), QPointF(r.center().x(), r.center().y()));
    } else if (symbol == QLatin1String("lock.fill")) {
        // A filled body under a shackle.
        painter.drawArc(QRectF(r.left() + s * 0.3, r.top() + s * 0.1, s * 0.4, s * 0.5), 0, 180 * 16);
        // The two legs carry the half circle down into the body. At size 100 the arc ends at y 35
        // and the legs run to 50, while the body starts at 45, so no gap shows between them.
        painter.drawLine(QPointF(r.left() + s * 0.3, r.top() + s * 0.35), QPointF(r.left() + s * 0.3, r.top() + s * 0.5));
        painter.drawLine(QPointF(r.left() + s * 0.7, r.top() + s * 0.35), QPointF(r.left() + s * 0.7, r.top() + s * 0.5));
        // The body is filled without an outline; with the pen left on it would grow by half the
        // pen's width on every side.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(r.left() + s * 0.2, r.top() + s * 0.45, s * 0.6, s * 0.45), s * 0.06, s * 0.06);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The radius is 0.15 of the size, so at size 16 the dot is 4.8 across.
        painter.drawEllipse(r.center(), s * 0.15, s * 0.15);
    }
}

} // namespace

// Gives a null icon both for an unknown symbol and for one whose names the theme lacks; callers
// test isNull() and turn to the glyph.
QIcon symbolIcon(const QString &symbol)
{
    // Has to come before the first theme lookup, which would otherwise search without the added
    // folders and the fallback theme.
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

QString symbolGlyph(const QString &symbol)
{
    const auto it = symbols().constFind(symbol);
    // An unknown symbol gives an outlined square, so the result is never an empty string.
    return it == symbols().constEnd() ? QStringLiteral("\u25A1") : it->glyph;
}

QPixmap symbolPixmap(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio)
{
    // Size 16 at a ratio of 2 makes 32 by 32 device pixels. With the ratio set before the painter
    // starts, all drawing below still counts in units of 16.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined, and the recolouring below needs alpha 0 wherever the
    // icon does not paint.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QIcon icon = symbolIcon(symbol);
    if (!icon.isNull()) {
        // Symbolic icons are one colour; painting the colour through their shape recolours
        // them for dark and light themes alike.
        icon.paint(&painter, QRect(0, 0, size, size));
        // SourceIn keeps the alpha already there and replaces the colour: a half transparent edge
        // pixel becomes the new colour at half strength, and empty ones stay empty. Full-colour
        // icons lose their own colours as well and keep only their outline.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(0, 0, size, size), color);
    } else if (const QString glyph = symbolGlyph(symbol); someFontHas(glyph.toUcs4().value(0))) {
        QFont font = painter.font();
        // The pixel size counts in the same logical units as the rectangle, so the glyph grows
        // with the device pixel ratio.
        font.setPixelSize(size);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
    } else {
        // Reached when there is neither a theme icon nor a font with the glyph.
        drawShape(painter, symbol, QRectF(0, 0, size, size), color);
    }
    return pixmap;
}

} // namespace vostrel
