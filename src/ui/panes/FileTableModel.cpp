/*
 * Answers Qt's questions about one pane's listing by reading the pane at the moment of the call;
 * the one thing kept here besides the pane pointer is a row count. That count is taken in the
 * constructor and again in listingReplaced(), so a view sees a steady number of rows between
 * resets even if the pane's list has already changed. The static text helpers need no model
 * object: data() builds the name, size and date cells from them.
 */
#include "ui/panes/FileTableModel.h"

#include "engine/files/Fmt.h"
#include "engine/panes/PaneModel.h"

namespace vostrel {

FileTableModel::FileTableModel(PaneModel &pane, QObject *parent)
    : QAbstractTableModel(parent)
    , m_pane(&pane)
    , m_rows(int(pane.items().size()))
{ }

int FileTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int FileTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(kColumns);
}

bool FileTableModel::listingReplaced()
{
    // The pane pointer turns null when the pane is destroyed; the listing then counts as empty.
    const int rows = m_pane ? int(m_pane->items().size()) : 0;
    if (rows == m_rows)
        return false;
    // The count has to change between these two calls, because a view asks rowCount() again once
    // the reset ends.
    beginResetModel();
    m_rows = rows;
    endResetModel();
    return true;
}

QVariant FileTableModel::data(const QModelIndex &index, int role) const
{
    // The row is checked against the live list, not m_rows: the list may have shrunk before
    // listingReplaced() was called.
    if (role != Qt::DisplayRole || !m_pane || !index.isValid() || index.row() >= m_pane->items().size())
        return {};
    const FileItem &item = m_pane->items().at(index.row());
    switch (index.column()) {
    case Column::name:
        return nameText(item, false);
    case Column::ext:
        return item.ext();
    case Column::size:
        return sizeText(item, false, 0, m_pane->sizeFailed().contains(item.id()));
    case Column::date:
        return dateText(item);
    case Column::attr:
        return item.attr();
    default:
        return {};
    }
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole)
        return title(section);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(
            Qt::Alignment((section == Column::size ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    return {};
}

Qt::ItemFlags FileTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Not editable: no edit trigger may ever open an editor in a row.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QString FileTableModel::identifier(int column)
{
    // The order must match enum Column, which supplies the index.
    static const char *const ids[] = { "name", "ext", "size", "date", "attr" };
    return column >= 0 && column < kColumns ? QString::fromLatin1(ids[column]) : QString();
}

QString FileTableModel::title(int column)
{
    static const char *const titles[] = { "Name", "Ext", "Size", "Date", "Attr" };
    return column >= 0 && column < kColumns ? QString::fromLatin1(titles[column]) : QString();
}

std::optional<SortKey> FileTableModel::sortKey(int column)
{
    switch (column) {
    case Column::name:
        return SortKey::name;
    case Column::ext:
        return SortKey::ext;
    case Column::size:
        return SortKey::size;
    case Column::date:
        return SortKey::date;
    default:
        return std::nullopt;
    }
}

namespace {

// The number shown in the size cell, or nothing when the cell shows a word.
std::optional<qint64> shownBytes(const FileItem &item)
{
    if (item.isParentUp())
        return std::nullopt;
    if (item.isDirectory())
        return item.calculatedSize();
    return item.size();
}

} // namespace

QString FileTableModel::sizeText(const FileItem &item, bool busy, int spinnerPhase, bool failed)
{
    // Busy wins over a known size and over a failure. Phases 0, 2, 4 show one hourglass and 1, 3,
    // 5 the other.
    if (busy)
        return QString(spinnerPhase % 2 != 0 ? QStringLiteral("\u231B") : QStringLiteral("\u23F3"))
            + QStringLiteral(" \u2026");
    const auto bytes = shownBytes(item);
    // A failed computation is not the same as one never asked for.
    if (failed && !bytes && item.isDirectory() && !item.isParentUp())
        return QStringLiteral("<ERR>");
    if (!bytes)
        return item.isDirectory() && !item.isParentUp() && item.isSymlink() ? QStringLiteral("<LNK>")
                                                                      : QStringLiteral("<DIR>");
    return Fmt::grouped(*bytes);
}

int FileTableModel::sizeTextLength(const FileItem &item)
{
    const auto bytes = shownBytes(item);
    if (!bytes)
        return 5; // "<DIR>", "<LNK>" or "<ERR>"
    // The digit loop below would count any negative number as one digit, so here the text is built
    // after all.
    if (*bytes < 0)
        return int(Fmt::grouped(*bytes).size());
    int digits = 1;
    for (qint64 v = *bytes; v >= 10; v /= 10)
        ++digits;
    // One separator per full group of three after the first digit: 1234567 has 7 digits and 6 / 3
    // = 2 separators, length 9; 999 has 2 / 3 = 0, length 3.
    return digits + (digits - 1) / 3;
}

QString FileTableModel::dateText(const FileItem &item)
{
    return item.isParentUp() ? QString() : Fmt::date(item.modDate());
}

QString FileTableModel::nameText(const FileItem &item, bool extColumnShown)
{
    // Folders keep their full name even beside an extension column.
    return singleLine(extColumnShown && !item.isDirectory() ? item.baseName() : item.fileName());
}

} // namespace vostrel
