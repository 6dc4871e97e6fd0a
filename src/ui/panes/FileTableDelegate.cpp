/*
 * Paints the rows and the column header of a file table and works out which text a name cell
 * really shows. A cell is drawn from the pane's item at that row and from the look the bridge last
 * applied, not from the index's data; the name column has its own path with icon, name and
 * trailer, the other columns are one line of text. Link destinations, busy ids and thumbnails are
 * asked of the bridge while painting. The header is fed separately, with its look and its sort
 * triangles.
 */
#include "ui/panes/FileTableDelegate.h"

#include "ui/common/SymbolIcon.h"

#include "ui/panes/FileTableBridge.h"
#include "ui/panes/FileTableModel.h"
#include "engine/files/Fmt.h"
#include "ui/panes/IconCache.h"
#include "engine/panes/PaneModel.h"
#include "engine/archive/ArchiveSupport.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vostrel {

namespace {

// Colours the platform names rather than the theme.
const QColor kTeal(48, 176, 199);
const QColor kRed(255, 59, 48);
// The secondary label colour: the theme's text, faded.
QColor secondary(const Theme &theme)
{
    QColor c = theme.text;
    // This replaces the theme's alpha instead of scaling it, so the result is 55% opaque whatever
    // the text colour had.
    c.setAlphaF(0.55f);
    return c;
}

QColor blend(const QColor &base, const QColor &with, double amount)
{
    const QColor a = base.toRgb();
    const QColor b = with.toRgb();
    if (!a.isValid() || !b.isValid())
        return base;
    return QColor::fromRgbF(float(a.redF() * (1 - amount) + b.redF() * amount),
        float(a.greenF() * (1 - amount) + b.greenF() * amount), float(a.blueF() * (1 - amount) + b.blueF() * amount),
        float(a.alphaF() * (1 - amount) + b.alphaF() * amount));
}

bool isHiddenName(const FileItem &item)
{
    // The parent entry is ruled out first, so a leading dot in its name never makes it hidden.
    return !item.isParentUp() && item.fileName().startsWith(u'.');
}

// Text in a rectangle, vertically centred, shortened when it does not fit.
void drawText(QPainter *painter, const QRect &rect, const QString &text, Qt::Alignment align, Qt::TextElideMode elide)
{
    // The hard-link chain and the hourglasses of a size being computed: pictures where the
    // font has no glyph (these short texts are never elided).
    if (needsPictures(painter->font(), text)) {
        drawSymbolText(*painter, rect, align, text);
        return;
    }
    // Measured with the painter's current font, so callers set the font before they call.
    const QString shown = painter->fontMetrics().elidedText(text, elide, rect.width());
    painter->drawText(rect, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

} // namespace

// Font size plus 3, cut to a whole number and at least 14: 13 gives 16, 10 gives 14. Painting and
// `shownName` both take it from here, which keeps their label widths equal.
int FileTableDelegate::iconSize(const FileTableBridge::Look &look)
{
    return look.mode == ViewMode::thumbnails ? 48 : int(std::max(look.fontSize + 3, 14.0));
}

FileTableDelegate::FileTableDelegate(FileTableBridge &bridge, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_bridge(bridge)
{ }

QSize FileTableDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    const auto &look = m_bridge.look();
    return { 80, FileTableBridge::rowHeight(look.mode, look.fontSize) };
}

// Later tests override earlier ones: kind of file, then hidden, then marked, then cursor. A marked
// row under the shown cursor gets 65% cursor text colour and 35% mark colour, so the mark can
// still be told.
QColor FileTableDelegate::nameColor(const FileItem &item, const Theme &theme, bool marked, bool cursorShown)
{
    QColor color;
    if (item.isDirectory())
        color = theme.dirText;
    else if (isHiddenName(item))
        color = theme.hiddenText;
    else if (item.url().isLocalFile() && ArchiveSupport::exts().contains(item.ext().toLower()))
        color = theme.archiveText;
    else if (item.attr().size() >= 4 && item.attr().contains(u'x')
        && (item.ext().isEmpty() || item.ext() == QLatin1String("sh") || item.ext() == QLatin1String("command")))
        color = theme.execText;
    else
        color = theme.text;
    // Needed for hidden folders, which took the folder colour in the first branch above.
    if (isHiddenName(item))
        color = theme.hiddenText;
    if (marked)
        color = theme.marked;
    if (cursorShown)
        color = marked ? blend(theme.cursorActiveText, theme.marked, 0.35) : theme.cursorActiveText;
    return color;
}

// Colour for the cells other than the name. Here the cursor wins outright, without the blend that
// the name gets, and the kind of file plays no part.
QColor FileTableDelegate::textColor(const FileItem &item, const Theme &theme, bool marked, bool cursorShown)
{
    if (cursorShown)
        return theme.cursorActiveText;
    if (marked)
        return theme.marked;
    if (isHiddenName(item))
        return theme.hiddenText;
    return theme.text;
}

// Gathers what a name cell shows besides the name. A symbolic link shows its destination and never
// its hard-link count; when no destination is known, `link` is set but the suffix stays empty and
// `broken` false.
FileTableDelegate::Decoration FileTableDelegate::decoration(const FileItem &item) const
{
    Decoration d;
    if (item.isSymlink()) {
        d.link = true;
        std::optional<FileTableBridge::LinkInfo> info;
        if (item.url().isLocalFile())
            info = m_bridge.linkInfo(item);
        // The bridge's own reading of the link comes first; the target carried by the item serves
        // non-local links and those that could not be read.
        if (info) {
            d.suffix = QStringLiteral("  \u2192 ") + singleLine(info->dest);
            d.broken = !info->exists;
        } else if (item.linkTarget()) {
            d.suffix = QStringLiteral("  \u2192 ") + singleLine(*item.linkTarget());
            d.broken = item.linkBroken();
        }
    } else if (item.linkCount() >= 2) {
        d.suffix = QStringLiteral("  \u26D3 ") + QString::number(item.linkCount());
    }
    // Appended, not assigned, so a file with 3 hard links that is also dataless shows both the
    // chain with 3 and the cloud.
    if (item.dataless())
        d.suffix += QStringLiteral("  \u2601\uFE0E");
    return d;
}

void FileTableDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    PaneModel *pane = m_bridge.pane();
    // The pane is held weakly by the bridge and may be gone, and a row beyond the current items
    // must not be read.
    if (!pane || !index.isValid() || index.row() >= pane->items().size())
        return;
    const auto &look = m_bridge.look();
    const FileItem &item = pane->items().at(index.row());
    const bool isCursor = index.row() == look.cursorRow;
    const bool marked = pane->marked().contains(item.id());
    // In an inactive pane the cursor row is coloured like any other row.
    const bool cursorShown = isCursor && look.paneActive;
    const QRect cell = option.rect;

    painter->save();
    if (index.column() == FileTableModel::name) {
        paintName(painter, cell, item, index.row(), marked, cursorShown);
        painter->restore();
        return;
    }

    painter->setPen(textColor(item, look.theme, marked, cursorShown));
    const QRect text = cell.adjusted(4, 0, -6, 0);
    switch (index.column()) {
    case FileTableModel::ext:
        // `marked` serves as the index: false picks the regular font, true the semibold one.
        painter->setFont(look.nameFont[marked]);
        drawText(painter, text, item.ext(), Qt::AlignLeft, Qt::ElideRight);
        break;
    case FileTableModel::size: {
        painter->setFont(look.numberFont[marked]);
        const bool busy = m_bridge.busyIDs().contains(item.id());
        // Busy wins over failed, so a size being computed again shows its progress and not the old
        // failure.
        const bool failed = !busy && pane->sizeFailed().contains(item.id());
        if (failed && !cursorShown)
            painter->setPen(kRed);
        drawText(painter, text, FileTableModel::sizeText(item, busy, look.spinnerPhase, failed), Qt::AlignRight,
            Qt::ElideRight);
        break;
    }
    case FileTableModel::date:
        painter->setFont(look.numberFont[marked]);
        drawText(painter, text, FileTableModel::dateText(item), Qt::AlignLeft, Qt::ElideRight);
        break;
    case FileTableModel::attr:
        painter->setFont(look.attrFont);
        drawText(painter, text, item.attr(), Qt::AlignLeft, Qt::ElideRight);
        break;
    default:
        break;
    }
    painter->restore();
}

// Draws the icon or thumbnail, then the name, then the trailer. It changes font, pen and render
// hints freely and relies on the caller's save and restore.
void FileTableDelegate::paintName(
    QPainter *painter, const QRect &cell, const FileItem &item, int row, bool marked, bool cursorShown) const
{
    Q_UNUSED(row);
    const auto &look = m_bridge.look();
    const bool thumbs = look.mode == ViewMode::thumbnails;
    const int iconSize = FileTableDelegate::iconSize(look);
    const QRect iconRect(cell.left() + 3, cell.top() + (cell.height() - iconSize) / 2, iconSize, iconSize);

    std::optional<QImage> thumb;
    // Asked only in thumbnail mode, because asking also requests the picture when it is missing.
    // Until it arrives the icon below stands in.
    if (thumbs)
        thumb = m_bridge.thumbnail(item);
    if (thumb && !thumb->isNull()) {
        // Scaled proportionally into the square, centred.
        const QSize fitted = thumb->size().scaled(iconRect.size(), Qt::KeepAspectRatio);
        // A 400 × 300 picture in the 48 square becomes 48 × 36 and starts 6 pixels down. Smaller
        // pictures are enlarged the same way.
        const QRect target(iconRect.left() + (iconSize - fitted.width()) / 2,
            iconRect.top() + (iconSize - fitted.height()) / 2, fitted.width(), fitted.height());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, *thumb);
    } else {
        IconCache::shared().icon(item).paint(painter, iconRect);
    }

    // The margins are 3 before the icon, 5 after it and 3 at the right end. A cell 200 wide with a
    // 16 icon leaves 200 − 27 = 173 for the text; `shownName` computes the same width and must
    // change together with this.
    const QRect label(
        iconRect.right() + 1 + 5, cell.top(), std::max(0, cell.right() - 3 - (iconRect.right() + 5)), cell.height());
    const QString text = FileTableModel::nameText(item, look.mode == ViewMode::full && look.extColumn);
    const QColor color = nameColor(item, look.theme, marked, cursorShown);
    const QFont &nameFont = look.nameFont[marked];

    // These are exactly the items for which `decoration` would return nothing, so the plain name
    // is drawn without building one. `shownName` makes the same test.
    if (!item.isSymlink() && item.linkCount() <= 1 && !item.dataless()) {
        painter->setFont(nameFont);
        painter->setPen(color);
        drawText(painter, label, text, Qt::AlignLeft, Qt::ElideMiddle);
        return;
    }

    const Decoration d = decoration(item);
    QFont mainFont = nameFont;
    QColor mainColor = color;
    QColor suffixColor = cursorShown ? color : secondary(look.theme);
    if (d.link) {
        mainFont.setItalic(true);
        mainColor = cursorShown || marked ? color : kTeal;
        // A broken link that is marked keeps the mark colour on its name and shows red only in the
        // trailer; under the shown cursor neither part turns red.
        if (d.broken && !cursorShown) {
            suffixColor = kRed;
            if (!marked)
                mainColor = kRed;
        }
    }
    // Scales the colour's own alpha. Links, marked rows and the shown cursor row keep their full
    // colour.
    if (item.dataless() && !d.link && !cursorShown && !marked)
        mainColor.setAlphaF(mainColor.alphaF() * 0.55f);

    const NameFit fit = fitName(mainFont, look.suffixFont, text, d.suffix, label.width());
    painter->setFont(mainFont);
    painter->setPen(mainColor);
    // Not clipped: a slanted last letter may reach a little past its advance.
    painter->drawText(QRect(label.left(), label.top(), fit.mainWidth, label.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, fit.main);
    if (!d.suffix.isEmpty()) {
        painter->setFont(look.suffixFont);
        painter->setPen(suffixColor);
        // The trailer starts where the name's measured width ends; the gap between them is the two
        // spaces that begin the suffix.
        const QRect rest(
            label.left() + fit.mainWidth, label.top(), std::max(0, label.width() - fit.mainWidth), label.height());
        drawText(painter, rest, d.suffix, Qt::AlignLeft, Qt::ElideRight);
    }
}

// Decides how much of the name is shown and how many pixels it takes, the trailer getting the
// rest. The trailer is measured in its own font but not shortened here; `paintName` does that when
// drawing.
FileTableDelegate::NameFit FileTableDelegate::fitName(
    const QFont &mainFont, const QFont &suffixFont, const QString &text, const QString &suffix, int width)
{
    // Measured unrounded: a name whose rounded width fits but whose real width is a fraction
    // wider would otherwise be shortened to an ellipsis in a wide column.
    const QFontMetricsF mainMetrics(mainFont);
    const qreal suffixWidth = suffix.isEmpty() ? 0 : QFontMetricsF(suffixFont).horizontalAdvance(suffix);
    const qreal mainWidth = mainMetrics.horizontalAdvance(text);
    if (mainWidth + suffixWidth <= width)
        return { text, int(std::ceil(mainWidth)) };
    // The name keeps at least half the room; the trailer takes what is left.
    const qreal room = std::max(width - suffixWidth, width / 2.0);
    // With width 100, name 80 and trailer 40, the room is 60, so the name is shortened. With name
    // 45 and trailer 70 the room is 50: the name stays whole and the trailer is cut to 55.
    if (mainWidth <= room)
        return { text, int(std::ceil(mainWidth)) };
    const QString shown = mainMetrics.elidedText(text, Qt::ElideMiddle, room);
    // Rounded up, but capped at the whole pixels of the room, so that the rounding takes nothing
    // from the trailer's share.
    return { shown, std::min(int(std::ceil(mainMetrics.horizontalAdvance(shown))), int(room)) };
}

// The name as `paintName` would show it in a cell of this width, found without painting. Font,
// width and shortening have to follow that method step by step, or the answer differs from the
// screen.
QString FileTableDelegate::shownName(const FileItem &item, int cellWidth) const
{
    const auto &look = m_bridge.look();
    const QString text = FileTableModel::nameText(item, look.mode == ViewMode::full && look.extColumn);
    const int width = std::max(0, cellWidth - (3 + iconSize(look) + 5 + 3));
    const bool marked = m_bridge.pane() && m_bridge.pane()->marked().contains(item.id());
    const QFont &nameFont = look.nameFont[marked];
    if (!item.isSymlink() && item.linkCount() <= 1 && !item.dataless())
        return QFontMetrics(nameFont).elidedText(text, Qt::ElideMiddle, width);
    QFont mainFont = nameFont;
    // Italic letters can have other widths, so a link is measured in the slanted font it is drawn
    // with.
    mainFont.setItalic(item.isSymlink());
    return fitName(mainFont, look.suffixFont, text, decoration(item).suffix, width).main;
}

// --- Header ------------------------------------------------------------------------------------

FileTableHeader::FileTableHeader(QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
    // Qt's own arrow stays off because `paintSection` draws a triangle itself.
    setSortIndicatorShown(false);
    setStretchLastSection(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void FileTableHeader::setLook(const Theme &theme, double fontSize)
{
    m_theme = theme;
    m_fontSize = fontSize;
    // The height hint depends on the font size, so the layout has to ask for it again; a repaint
    // alone would keep the old height.
    updateGeometry();
    viewport()->update();
}

// Positive draws a triangle pointing up, negative one pointing down, 0 none. Columns are kept
// apart: setting one does not clear another, so the caller resets the old sort column.
void FileTableHeader::setIndicator(int column, int indicator)
{
    if (m_indicators.value(column) == indicator)
        return;
    m_indicators.insert(column, indicator);
    viewport()->update();
}

QSize FileTableHeader::sizeHint() const
{
    QFont font;
    font.setPointSizeF(m_fontSize);
    font.setWeight(QFont::DemiBold);
    const QSize base = QHeaderView::sizeHint();
    // Uses the same semibold font as `paintSection`, with 8 pixels to spare: a text height of 16
    // asks for at least 24.
    return { base.width(), std::max(base.height(), QFontMetrics(font).height() + 8) };
}

void FileTableHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    painter->save();
    painter->fillRect(rect, m_theme.headerBg);
    QColor line = m_theme.headerText;
    line.setAlphaF(0.35f);
    painter->fillRect(QRect(rect.right(), rect.top() + 3, 1, rect.height() - 6), line);
    painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), line);

    QFont font;
    font.setPointSizeF(m_fontSize);
    font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(m_theme.headerText);
    const QString title = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    const auto align = model()
        ? model()->headerData(logicalIndex, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>()
        : Qt::Alignment(Qt::AlignLeft);
    const QFontMetrics metrics(font);
    const int h = metrics.height();
    // The 22 pixels taken off are 6 on the left and 16 on the right for the triangle. In a section
    // 100 wide the title ends at 84 and the triangle spans 86 to 94.
    const QRect titleRect(rect.left() + 6, rect.top() + (rect.height() - h) / 2, std::max(0, rect.width() - 22), h);
    painter->drawText(titleRect, int((align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter) | Qt::TextSingleLine,
        metrics.elidedText(title, Qt::ElideRight, titleRect.width()));

    const int indicator = m_indicators.value(logicalIndex);
    if (indicator != 0) {
        const double cx = rect.left() + rect.width() - 10;
        const double cy = rect.top() + rect.height() / 2.0;
        QPainterPath triangle;
        // y grows downwards, so the tip at `cy - 3` points up.
        if (indicator > 0) {
            triangle.moveTo(cx - 4, cy + 2);
            triangle.lineTo(cx + 4, cy + 2);
            triangle.lineTo(cx, cy - 3);
        } else {
            triangle.moveTo(cx - 4, cy - 2);
            triangle.lineTo(cx + 4, cy - 2);
            triangle.lineTo(cx, cy + 3);
        }
        triangle.closeSubpath();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(triangle, m_theme.headerText);
    }
    painter->restore();
}

} // namespace vostrel
