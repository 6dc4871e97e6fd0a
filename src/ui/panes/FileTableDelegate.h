#pragma once

// What the rows of a pane table look like: the cells drawn straight from the pane's entries
// (no widgets, no item objects), and the header with its sort triangle. Marks and the cursor
// are shown only through colour, weight and the cursor row's background (VSTableView); the
// table's own selection highlight is never drawn.

#include "ui/panes/FileTableBridge.h"
#include "engine/files/FileItem.h"
#include "engine/files/Theme.h"

#include <QHash>
#include <QHeaderView>
#include <QStyledItemDelegate>

namespace vostrel {

class FileTableBridge;

class FileTableDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit FileTableDelegate(FileTableBridge &bridge, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The colour of a name: by kind, then hidden, marked and cursor in this order of strength.
    static QColor nameColor(const FileItem &item, const Theme &theme, bool marked, bool cursorShown);
    // The colour of the other columns' text.
    static QColor textColor(const FileItem &item, const Theme &theme, bool marked, bool cursorShown);
    // The name's trailer: "  → dest" for links, "  ⛓ n" for hard links, "  ☁︎" for cloud-only
    // files; `broken` says the link's destination is missing.
    struct Decoration
    {
        QString suffix;
        bool link = false;
        bool broken = false;
    };
    Decoration decoration(const FileItem &item) const;

    // A link's or a hard-linked file's name beside its trailer in a label this wide: the name
    // whole when both fit, else shortened in the middle, keeping at least half the width.
    struct NameFit
    {
        QString main;
        int mainWidth = 0;
    };
    static NameFit fitName(
        const QFont &mainFont, const QFont &suffixFont, const QString &text, const QString &suffix, int width);
    // The name as drawn in a name cell this wide, without its trailer.
    QString shownName(const FileItem &item, int cellWidth) const;

private:
    static int iconSize(const FileTableBridge::Look &look);
    void paintName(
        QPainter *painter, const QRect &cell, const FileItem &item, int row, bool marked, bool cursorShown) const;

    FileTableBridge &m_bridge;
};

// The column header: themed background, a separator at each section's right edge, the title
// and, for the sorted column, a triangle pointing up (ascending) or down (descending).
class FileTableHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit FileTableHeader(QWidget *parent = nullptr);

    void setLook(const Theme &theme, double fontSize);
    // +1 ascending, -1 descending, 0 none, by logical column.
    void setIndicator(int column, int indicator);
    int indicator(int column) const { return m_indicators.value(column); }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    QSize sizeHint() const override;

private:
    Theme m_theme = Theme::classic();
    double m_fontSize = 11;
    QHash<int, int> m_indicators;
};

} // namespace vostrel
