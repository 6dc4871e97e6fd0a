/*
 * Shows a table model as a grid with a row-number column in front, so grid section n stands for
 * model column n - 1. The adapter keeps its own copy of the columns and the row count, and sync()
 * brings these up to the model's state with the notices Qt's views need. Cell values arrive in
 * pages: until then a cell shows an ellipsis, and pageLoaded() repaints, sizes columns and
 * completes a waiting selection. The selection is a row held by Qt plus a column held in m_selCol,
 * and selectionChanged() reports both to the model. Widths set by the code are kept apart from
 * those the user drags.
 */
#include "ui/database/DBGridView.h"

#include "engine/files/Fmt.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTimer>

namespace vostrel {

namespace {

// The column header, whose sort arrow points up for an ascending sort as in the panes (the
// plain header asks the style for a downward arrow there).
class GridHeader : public QHeaderView
{
public:
    explicit GridHeader(QWidget *parent)
        : QHeaderView(Qt::Horizontal, parent)
    { }

protected:
    void initStyleOptionForIndex(QStyleOptionHeader *option, int logicalIndex) const override
    {
        QHeaderView::initStyleOptionForIndex(option, logicalIndex);
        // Sections without a sort mark are left as they are; a marked one takes its arrow from the
        // header's sort order.
        if (option->sortIndicator != QStyleOptionHeader::None)
            option->sortIndicator = sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortUp
                                                                               : QStyleOptionHeader::SortDown;
    }
};

QFont gridFont()
{
    QFont f = QApplication::font();
    f.setPointSize(12);
    return f;
}
// Numbers use a fixed-width font, so that digits of right-aligned values line up. Anything that
// measures a number has to use this font too, or the width would not match what is drawn.
QFont digitFont()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(12);
    return f;
}
QFont nullFont()
{
    QFont f = gridFont();
    f.setItalic(true);
    return f;
}
QFont headerFont()
{
    QFont f = QApplication::font();
    f.setPointSize(11);
    f.setWeight(QFont::DemiBold);
    return f;
}

// The text margin a view item keeps on each side, as the style lays out its text.
int textPadding(const QWidget *widget)
{
    // The style leaves its focus margin plus one pixel on either side: a margin of 2 gives 2 * (2
    // + 1) = 6 pixels in all.
    return 2 * (widget->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1);
}

const QColor kLinkBlue(0, 122, 255);
const QColor kBlobOrange(255, 149, 0);

// Decimal identifier of a model column, or -1 for the row-number column.
int modelColumn(int section)
{
    // Section 0 gives -1 and section 3 gives column 2. These are logical sections, which stay the
    // same when the user drags columns into another order.
    return section - 1;
}

// Draws the current cell in the accent colour, over the row's selection.
class CurrentCellDelegate : public QStyledItemDelegate
{
public:
    explicit CurrentCellDelegate(DBGridView *grid)
        : QStyledItemDelegate(grid)
        , m_grid(grid)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // A number is shown whole or not at all: cut, "1000000" would read as another number.
        // One that does not fit fills its cell with "#", as spreadsheets do.
        if (index.data(DBGridAdapter::NumberRole).toBool())
            option->text = DBGridView::shownNumber(
                option->text, QFontMetrics(option->font), option->rect.width() - textPadding(m_grid));
        if (index.column() > 0 && index.row() == m_grid->selectedRow()
            && modelColumn(index.column()) == m_grid->currentColumn()) {
            // Without clearing the selected state, the style would paint the row's selection
            // colour and the selected text colour over the two settings below.
            option->state &= ~QStyle::State_Selected;
            option->backgroundBrush = option->palette.color(QPalette::Highlight).darker(115);
            option->palette.setColor(QPalette::Text, Qt::white);
        }
    }

private:
    DBGridView *m_grid;
};

} // namespace

DBGridAdapter::DBGridAdapter(DBTableModel *model, DBGridView *grid)
    : QAbstractTableModel(grid)
    , m_model(model)
    , m_grid(grid)
{
}

int DBGridAdapter::rowCount(const QModelIndex &parent) const
{
    // The answer is the count last announced to the view, not the model's current one. The two
    // differ between a change in the model and the next sync(), and Qt's views fail when rows
    // appear unannounced.
    return parent.isValid() ? 0 : m_shownRows;
}

int DBGridAdapter::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_builtColumns.size()) + 1;
}

// Answers for three kinds of cell in turn: the row number, a cell whose page is not loaded yet,
// and a loaded value. NumberRole is answered for loaded cells alone, so the delegate leaves the
// ellipsis and row numbers as they are.
QVariant DBGridAdapter::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int c = modelColumn(index.column());
    if (c < 0) {
        switch (role) {
        // Rows are counted from 0 inside and shown from 1.
        case Qt::DisplayRole: return QString::number(index.row() + 1);
        case Qt::FontRole: return digitFont();
        case Qt::ForegroundRole: return m_grid->palette().color(QPalette::PlaceholderText);
        case Qt::TextAlignmentRole: return int(Qt::AlignRight | Qt::AlignVCenter);
        default: return {};
        }
    }
    const auto cell = m_model->value(index.row(), c);
    // The model's columns may already differ from the copy held here, so the index is checked
    // before the lookup.
    const bool fk = c < m_builtColumns.size() && m_builtColumns[c].fk.has_value();
    if (!cell) {
        switch (role) {
        case Qt::DisplayRole: return QStringLiteral("\u2026");
        case Qt::FontRole: return gridFont();
        case Qt::ForegroundRole: return m_grid->palette().color(QPalette::PlaceholderText);
        default: return {};
        }
    }
    const bool number = cell->kind == DBValue::Kind::Int || cell->kind == DBValue::Kind::Real;
    switch (role) {
    case Qt::DisplayRole:
        return number ? cell->text : showingBidiControls(cell->text);
    case NumberRole:
        return number;
    case Qt::FontRole:
        return cell->kind == DBValue::Kind::Null ? nullFont() : number ? digitFont() : gridFont();
    case Qt::ForegroundRole:
        // Null and blob colours come before the link colour, so a null in a foreign key column is
        // grey and not blue.
        if (cell->kind == DBValue::Kind::Null)
            return m_grid->palette().color(QPalette::PlaceholderText);
        if (cell->kind == DBValue::Kind::Blob)
            return kBlobOrange;
        return fk ? kLinkBlue : m_grid->palette().color(QPalette::Text);
    case Qt::TextAlignmentRole:
        return int((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant DBGridAdapter::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    const int c = modelColumn(section);
    if (c < 0)
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("#")) : QVariant();
    // The header can ask for a section the current column list does not have.
    if (c >= m_builtColumns.size())
        return {};
    const DBColumn &col = m_builtColumns[c];
    switch (role) {
    case Qt::DisplayRole:
        return showingBidiControls(col.fk ? col.name + QStringLiteral(" \u2197") : col.name);
    case Qt::FontRole:
        return headerFont();
    case Qt::ToolTipRole: {
        QString tip = col.name;
        if (!col.type.isEmpty()) {
            tip += QStringLiteral(" \u2014 ") + col.type;
            if (col.pk)
                tip += QStringLiteral(" (primary key)");
        }
        if (col.fk)
            tip += QStringLiteral("\nforeign key \u2192 ") + col.fk->table + u'.' + col.fk->column
                + QStringLiteral("  (select a cell and press Return to jump)");
        return tip;
    }
    default:
        return {};
    }
}

// Brings the copied columns and row count up to the model's and returns true when the rows were
// reset. New columns cause a full rebuild and a new version a reset; with the version unchanged, a
// different row count is announced as rows added or removed at the end.
bool DBGridAdapter::sync()
{
    if (m_builtColumns != m_model->columns()) {
        beginResetModel();
        m_builtColumns = m_model->columns();
        // The old version belongs to the old columns, so it is dropped and the comparison further
        // down is made against -1.
        m_version = -1;
        m_shownRows = 0;
        endResetModel();
        m_grid->m_userSized.clear();
        // Widths can be set only after the reset has ended, when the header has the new sections.
        // They are first guesses until a page arrives: a 4-letter name gives 62, raised to 70, and
        // a 10-letter one gives 110.
        m_grid->setOwnWidth(0, 44);
        for (int i = 0; i < m_builtColumns.size(); ++i)
            m_grid->setOwnWidth(i + 1, std::max(8 * int(m_builtColumns[i].name.size()) + 30, 70));
        m_grid->m_sized = false;
    }
    const int rows = m_model->rowCount();
    if (m_model->version() == m_version) {
        // Growing from 200 to 500 rows announces rows 200 to 499. Unlike a reset, this keeps the
        // selection and the scroll position while more rows become known.
        if (rows > m_shownRows) {
            beginInsertRows({}, m_shownRows, rows - 1);
            m_shownRows = rows;
            endInsertRows();
        } else if (rows < m_shownRows) {
            beginRemoveRows({}, rows, m_shownRows - 1);
            m_shownRows = rows;
            endRemoveRows();
        }
        return false;
    }
    beginResetModel();
    m_version = m_model->version();
    m_shownRows = rows;
    endResetModel();
    return true;
}

// Asks for a repaint of the rows from `from` up to but not including `to`. An empty range, or one
// that ends beyond the shown rows, is dropped as a whole, so callers have to cut it to size first.
void DBGridAdapter::refreshRows(int from, int to)
{
    if (from < to && to <= m_shownRows)
        Q_EMIT dataChanged(index(from, 0), index(to - 1, columnCount() - 1));
}

// The order matters: the header is replaced before its signals are connected, and the model is set
// before selectionModel() is used, as setModel creates that object. The final sync() takes in
// columns and rows the model already has.
DBGridView::DBGridView(DBTableModel *model, QWidget *parent)
    : QTableView(parent)
    , m_model(model)
    , m_adapter(new DBGridAdapter(model, this))
{
    setHorizontalHeader(new GridHeader(this));
    setModel(m_adapter);
    setItemDelegate(new CurrentCellDelegate(this));
    setFont(gridFont());
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(20);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setMinimumSectionSize(30);
    horizontalHeader()->setSortIndicatorShown(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setStretchLastSection(false);
    setAlternatingRowColors(true);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &DBGridView::headerClicked);
    // A width the user gives a column stays: numbers then show "#" rather than widen it again.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section) {
        if (!m_ownSizing)
            m_userSized.insert(section);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &DBGridView::fitNumbers);
    connect(m_model, &DBTableModel::changed, this, &DBGridView::sync);
    // The model has a single page hook, so a newer grid on the same model takes it over from the
    // older one.
    m_model->onPage = [self = QPointer<DBGridView>(this)](int from, int to) {
        if (self)
            self->pageLoaded(from, to);
    };
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(false); });
    sync();
}

// The page hook holds the grid weakly, so a grid that goes leaves nothing to clear (and may go
// after its model).
DBGridView::~DBGridView() = default;

void DBGridView::showEvent(QShowEvent *event)
{
    QTableView::showEvent(event);
    // The focus is taken once the event loop runs again, after the showing is done. Passing `this`
    // drops the call if the grid is gone by then.
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

int DBGridView::selectedRow() const
{
    const auto rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Follows each change of the model. After a reset the old selection no longer means anything, so
// the last reported cell is forgotten and the view returns to the top. Kept widths are tried here
// again because the columns they wait for may just have come.
void DBGridView::sync()
{
    if (m_adapter->sync()) {
        m_sized = false;
        m_lastNotified = {-1, -1};
        if (m_adapter->rowCount() > 0)
            scrollToTop();
    }
    updateRowNumberWidth();
    applyKeptWidths();
}

// Lists the widths by logical section from 1 on, leaving out the row-number column, whose width
// follows the row count.
DBGridView::KeptWidths DBGridView::columnWidths() const
{
    KeptWidths kept;
    for (int section = 1; section < m_adapter->columnCount(); ++section)
        kept.widths.append(columnWidth(section));
    kept.userSized = m_userSized;
    return kept;
}

void DBGridView::restoreWidths(const KeptWidths &kept)
{
    m_kept = kept;
    applyKeptWidths();
}

// Applies the kept widths once, as soon as the column count fits: three widths need an adapter
// with four columns. Until then they wait in m_kept. Marking the grid as sized keeps the first
// page from replacing them with measured widths.
void DBGridView::applyKeptWidths()
{
    if (m_kept.widths.isEmpty() || m_kept.widths.size() != m_adapter->columnCount() - 1)
        return;
    for (int section = 1; section < m_adapter->columnCount(); ++section)
        setOwnWidth(section, m_kept.widths[section - 1]);
    m_userSized = m_kept.userSized;
    m_kept = {};
    m_sized = true;
}

// Handles the arrival of rows `from` up to but not including `to`. Only the part on screen is
// repainted: for a page of 200 to 400 with rows 190 to 219 visible, that is 200 to 219. If the two
// do not meet, the range comes out empty and refreshRows() ignores it.
void DBGridView::pageLoaded(int from, int to)
{
    const int v = rowAt(0);
    int w = rowAt(viewport()->height() - 1);
    w = w < 0 ? m_adapter->rowCount() : w + 1;
    if (v >= 0)
        m_adapter->refreshRows(std::max(from, v), std::min(w, to));
    // Columns are measured once per reset, on the page with the first rows, so they do not jump
    // about as later pages come in.
    if (from == 0 && !m_sized) {
        autosize();
        m_sized = true;
    }
    fitNumbers();
    const int row = selectedRow();
    // The row was selected before its values were there. The report is forced because the row and
    // column are the same as last time and would otherwise be taken as already reported.
    if (m_inspectPending && row >= from && row < to)
        selectionChanged(true);
}

void DBGridView::updateRowNumberWidth()
{
    // Measured as well: the digits of the font at hand may be wider than 8 points.
    const QString last = QString::number(m_model->rowCount());
    const int measured = QFontMetrics(digitFont()).horizontalAdvance(last) + textPadding(this) + 2;
    // The estimate is 8 pixels a digit plus 20: 12345 rows give 60, and 999 rows give 44 by either
    // way of counting. The largest of the three wins.
    setOwnWidth(0, std::max({ 8 * int(last.size()) + 20, measured, 44 }));
}

QString DBGridView::shownNumber(const QString &text, const QFontMetrics &metrics, int room)
{
    if (metrics.horizontalAdvance(text) <= room)
        return text;
    // A room of 50 with a "#" 8 wide gives 6 marks. The inner limit avoids a division by zero, and
    // the outer one leaves at least one mark in a very narrow column.
    return QString(std::max(1, room / std::max(1, metrics.horizontalAdvance(u'#'))), u'#');
}

// Sets a width without it counting as the user's. The header reports the resize during
// setColumnWidth, so the flag is up just for that call, and restoring the former value keeps
// nested calls correct.
void DBGridView::setOwnWidth(int section, int width)
{
    const bool was = std::exchange(m_ownSizing, true);
    setColumnWidth(section, width);
    m_ownSizing = was;
}

void DBGridView::fitNumbers()
{
    // The widths come from the first rows; a longer number further down widens its column when
    // its row is shown, so that it is never drawn cut. Only the rows on screen are looked at.
    const int first = rowAt(0);
    if (first < 0)
        return;
    int last = rowAt(viewport()->height() - 1);
    // rowAt gives -1 when the rows end above the bottom of the viewport; the last row is then the
    // last one visible.
    if (last < 0)
        last = m_adapter->rowCount() - 1;
    const QFontMetrics metrics(digitFont());
    const int padding = textPadding(this) + 2;
    for (int section = 1; section < m_adapter->columnCount(); ++section) {
        if (m_userSized.contains(section) || isColumnHidden(section))
            continue;
        const int c = modelColumn(section);
        int needed = 0;
        for (int r = first; r <= last; ++r) {
            const auto v = m_model->value(r, c);
            if (v && (v->kind == DBValue::Kind::Int || v->kind == DBValue::Kind::Real))
                needed = std::max(needed, metrics.horizontalAdvance(v->text) + padding);
        }
        // Columns are widened here and not narrowed, so scrolling back to shorter numbers does not
        // make them shrink again.
        if (needed > columnWidth(section))
            setOwnWidth(section, needed);
    }
}

void DBGridView::resizeEvent(QResizeEvent *event)
{
    // A taller viewport shows further rows, whose numbers may need more width.
    QTableView::resizeEvent(event);
    fitNumbers();
}

// Sizes each column from its header and up to 120 first rows. The longest text is picked by its
// number of characters and at most 80 of them are measured, which keeps huge cells cheap. A cell
// width of 100 + 16 and a header width of 90 + 28 give 118; the result is held between 60 and 380.
void DBGridView::autosize()
{
    updateRowNumberWidth();
    const QFontMetrics cellMetrics(gridFont());
    const QFontMetrics headMetrics(headerFont());
    const int sample = std::min(m_model->rowCount(), 120);
    for (int section = 1; section < m_adapter->columnCount(); ++section) {
        const int c = modelColumn(section);
        QString longest;
        for (int r = 0; r < sample; ++r) {
            const auto v = m_model->value(r, c);
            const QString t = v ? v->text : QString();
            if (t.size() > longest.size())
                longest = t;
        }
        const int cellW = cellMetrics.horizontalAdvance(longest.left(80)) + 16;
        const int headW = headMetrics.horizontalAdvance(m_adapter->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString()) + 28;
        setOwnWidth(section, std::min(std::max({60, cellW, headW}), 380));
    }
    // Runs after the limit of 380, since a long number may need more than that to be shown whole.
    fitNumbers();
}

// Takes a position on screen and stores the column found there, since columns can be dragged into
// another order. The row-number column and positions outside the header leave the choice as it
// was.
void DBGridView::setColumn(int position)
{
    const int section = horizontalHeader()->logicalIndex(position);
    if (section > 0)
        m_selCol = modelColumn(section);
}

// Reports the chosen row and column to the model and repaints the rows involved. Both the
// selection signal and the mouse and key handlers lead here, so a pair already reported is skipped
// unless `force` is set.
void DBGridView::selectionChanged(bool force)
{
    const int row = selectedRow();
    if (row < 0)
        return;
    if (!force && m_lastNotified == std::make_pair(row, m_selCol))
        return;
    const int old = m_lastNotified.first;
    // The delegate marks the current cell by row and column, so the row left behind has to be
    // repainted to lose its mark.
    if (old >= 0 && old != row && old < m_adapter->rowCount())
        m_adapter->refreshRows(old, old + 1);
    // Stored before the model is told, so that an unforced call coming back from it with the same
    // pair stops at the check above.
    m_lastNotified = {row, m_selCol};
    m_adapter->refreshRows(row, row + 1);
    m_model->select(row, m_selCol);
    // A cell whose page is not loaded yet stays pending, and pageLoaded() reports it again when
    // its value is there.
    m_inspectPending = !m_model->value(row, m_selCol).has_value();
}

// Moves the current cell by `step` places in the order on screen. The chosen column is first
// looked up among the visual positions, because its neighbours there need not be its neighbours in
// the model.
void DBGridView::moveColumn(int step)
{
    auto *header = horizontalHeader();
    int position = 0;
    for (int p = 0; p < header->count(); ++p) {
        if (modelColumn(header->logicalIndex(p)) == m_selCol && header->logicalIndex(p) > 0) {
            position = p;
            break;
        }
    }
    // With 5 sections and the cell at position 4, a step to the right gives 5 and is held at 4.
    // The inner max keeps the upper bound from falling below 1 when there is just the row-number
    // column.
    const int target = std::clamp(position + step, 1, std::max(1, header->count() - 1));
    setColumn(target);
    const int row = std::max(selectedRow(), 0);
    if (m_adapter->rowCount() > 0)
        scrollTo(m_adapter->index(row, m_selCol + 1));
    selectionChanged(true);
}

void DBGridView::jump()
{
    const int row = selectedRow();
    if (row >= 0)
        m_model->followJump(row, m_selCol);
}

void DBGridView::headerClicked(int section)
{
    const int c = modelColumn(section);
    if (c < 0)
        return;
    // A newly clicked column starts ascending, and a click on the column already sorted by turns
    // the order round. Clicks on the row-number column have returned above.
    bool asc = true;
    if (m_model->sort() && m_model->sort()->col == c)
        asc = !m_model->sort()->asc;
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(section, asc ? Qt::AscendingOrder : Qt::DescendingOrder);
    // The sort has to be in place before the reload that is meant to use it.
    m_model->setSort(DBTableModel::Sort{c, asc});
    m_model->reload();
}

void DBGridView::keyPressEvent(QKeyEvent *event)
{
    // Keypad keys count as plain, so the keypad's Enter jumps like Return, while Shift or Ctrl
    // with these keys goes on to the table view.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        jump();
        return;
    }
    if (plain && event->key() == Qt::Key_Left) {
        moveColumn(-1);
        return;
    }
    if (plain && event->key() == Qt::Key_Right) {
        moveColumn(+1);
        return;
    }
    // Handled here because the cell to copy is given by m_selCol, which the table view's own
    // copying knows nothing of.
    if (event->matches(QKeySequence::Copy)) {
        const int row = selectedRow();
        if (row >= 0)
            m_model->copyCell(row, m_selCol);
        return;
    }
    QTableView::keyPressEvent(event);
}

void DBGridView::mousePressEvent(QMouseEvent *event)
{
    const int section = columnAt(event->position().toPoint().x());
    // The column is set before the base class selects the row, so that the signal this raises
    // already carries the new column.
    if (section >= 0)
        setColumn(horizontalHeader()->visualIndex(section));
    QTableView::mousePressEvent(event);
    // A click on another column of the selected row changes no selection and raises no signal, so
    // it is reported here. After a change of row the pair is already known and the call does
    // nothing.
    selectionChanged(false);
}

void DBGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    QTableView::mouseDoubleClickEvent(event);
    // Double clicks on the empty area beside or below the cells do not open the inspector.
    if (columnAt(p.x()) >= 0 && rowAt(p.y()) >= 0)
        m_model->setInspectorModal(true);
}

// Makes the clicked cell current and returns a menu for it, or null below the last row. The caller
// owns the showing and the deletion; the grid as parent removes a menu that is left over.
QMenu *DBGridView::menuAt(const QPoint &pos)
{
    const int row = rowAt(pos.y());
    if (row < 0)
        return nullptr;
    if (selectedRow() != row)
        selectRow(row);
    const int section = columnAt(pos.x());
    if (section >= 0)
        setColumn(horizontalHeader()->visualIndex(section));
    selectionChanged(false);
    auto *menu = new QMenu(this);
    menu->addAction(QStringLiteral("Copy Cell"), this, [this] {
        // The row is asked for again when the action runs, since a reload may have cleared the
        // selection while the menu was open.
        if (selectedRow() >= 0)
            m_model->copyCell(selectedRow(), m_selCol);
    });
    menu->addAction(QStringLiteral("Copy Row (tab separated)"), this, [this] {
        if (selectedRow() >= 0)
            m_model->copyRow(selectedRow());
    });
    // The jump entry appears when the model finds a target for this cell, and its value is cut to
    // 30 characters to keep the menu narrow.
    if (auto target = m_model->jumpTarget(row, m_selCol)) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Go to ") + target->table + u'.' + target->column + QStringLiteral(" = ")
                + target->value.text.left(30) + QStringLiteral("   \u21A9"),
            this, [this] { jump(); });
    }
    return menu;
}

void DBGridView::contextMenuEvent(QContextMenuEvent *event)
{
    if (QMenu *menu = menuAt(event->pos())) {
        // popup() returns at once, so the menu cannot be deleted here and removes itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
}

} // namespace vostrel
