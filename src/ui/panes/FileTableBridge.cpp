/*
 * Keeps one pane model and the table that shows it in step, in both directions. Changes in the
 * pane, the settings or the active side end mostly in apply(), which compares them with the values
 * it saw last and does only the work that differs. Clicks, keys and drops come back through the
 * table's callbacks and its selection signal, and are turned into calls on the pane or the
 * controller. The m_syncing flag separates the two directions: while it is set, a selection change
 * was made here and must not move the pane's cursor. m_look holds the fonts, theme and cursor row
 * used for drawing, so it has to be filled before columns are measured.
 */
#include "ui/panes/FileTableBridge.h"

#include "ui/panes/FileTableDelegate.h"
#include "ui/panes/FileTableModel.h"
#include "ui/panes/VSTableView.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/files/Fmt.h"
#include "ui/panes/IconCache.h"
#include "engine/files/LocalVFS.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QDropEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMimeData>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace vostrel {

namespace {

// Column widths and minimum widths, by column.
constexpr int kWidths[] = { 200, 50, 100, 128, 82 };
// Both tables are read with a column number and no bounds check, so they need an entry for every
// column below FileTableModel::kColumns, in the model's order.
constexpr int kMinWidths[] = { 80, 30, 50, 100, 40 };

// Whether `inner` is `outer` itself or lies below it. Both are compared as written and with
// their links resolved (the last component of `outer` is not followed: a link to a folder is
// dropped as the link itself).
bool isWithin(const QUrl &inner, const QUrl &outer)
{
    if (!inner.isLocalFile() || !outer.isLocalFile())
        return false;
    // The slash is added before comparing so that only whole components match: "/a/bc" is not
    // within "/a/b", but "/a/b/c" is. The root is a case of its own, since "/" plus a slash would
    // match no clean path.
    const auto within
        = [](const QByteArray &a, const QByteArray &b) { return a == b || b == "/" || a.startsWith(b + '/'); };
    const QByteArray a = platform::cleanPath(platform::nativePath(inner));
    const QByteArray b = platform::cleanPath(platform::nativePath(outer));
    if (within(a, b))
        return true;
    // Only the parent of `outer` is resolved and its last name is put back as written. If /x leads
    // to /data/x, then /x/link is compared as /data/x/link, wherever the link itself points.
    const QByteArray parent = platform::resolvedPath(platform::nativePath(platform::parentURL(outer)));
    const QByteArray resolvedOuter = platform::cleanPath(parent + '/' + platform::lastComponent(outer));
    return within(platform::resolvedPath(a), resolvedOuter);
}

} // namespace

// The table has to exist before the signals are connected, because their handlers use it. The
// forced apply at the end fills in everything that is otherwise done only on a change.
FileTableBridge::FileTableBridge(PaneModel &pane, QWidget *parent)
    : QObject(parent)
    , m_pane(&pane)
{
    build(parent);

    const auto update = [this] { apply(); };
    connect(&pane, &PaneModel::itemsChanged, this, [this] {
        // Only this signal marks the listing as changed. The other handlers leave the flag alone,
        // so a cursor move does not have the rows compared or the size column measured again.
        m_listingDirty = true;
        apply();
    });
    connect(&pane, &PaneModel::versionChanged, this, update);
    connect(&pane, &PaneModel::cursorIDChanged, this, update);
    connect(&pane, &PaneModel::sortKeyChanged, this, update);
    connect(&pane, &PaneModel::sortAscendingChanged, this, update);
    connect(&pane, &PaneModel::viewModeChanged, this, update);
    // Marks set without a version change still show at once; the cells read them when drawn.
    connect(&pane, &PaneModel::markedChanged, this, [this] {
        if (m_table)
            m_table->viewport()->update();
    });
    connect(&pane, &PaneModel::calculatingChanged, this, update);
    connect(&pane, &PaneModel::sizeFailedChanged, this, [this] {
        if (m_table)
            m_table->viewport()->update();
    });
    connect(&pane, &PaneModel::downloadingChanged, this, update);
    connect(&AppSettings::shared(), &AppSettings::changed, this, update);
    connect(&Kestrom::shared(), &Kestrom::activeSideChanged, this, update);

    m_spinnerTimer.setInterval(450);
    connect(&m_spinnerTimer, &QTimer::timeout, this, &FileTableBridge::spinnerTick);

    apply(true);
}

FileTableBridge::~FileTableBridge() = default;

VSTableView *FileTableBridge::table() const
{
    return m_table;
}

// Creates the table with its model, delegate and header, then wires the callbacks. The order
// counts: the selection model connected near the end exists only once setModel has been called,
// and the table is registered with the controller last, when it is ready for use.
void FileTableBridge::build(QWidget *parent)
{
    auto *table = new VSTableView(m_pane->side(), parent);
    m_table = table;
    m_model = new FileTableModel(*m_pane, this);
    m_delegate = new FileTableDelegate(*this, this);
    m_header = new FileTableHeader(table);
    table->setHorizontalHeader(m_header);
    table->setModel(m_model);
    table->setItemDelegate(m_delegate);

    // A header has a single minimum for all its sections, so it gets the smallest one, 30. The
    // larger minimum of a column is enforced in the sectionResized handler.
    m_header->setMinimumSectionSize(*std::min_element(std::begin(kMinWidths), std::end(kMinWidths)));
    for (int column = 0; column < FileTableModel::kColumns; ++column) {
        m_header->setSectionResizeMode(column, QHeaderView::Interactive);
        m_header->resizeSection(column, kWidths[column]);
    }
    // Connected after the starting widths are set, so those do not run the handler. A hidden
    // section reports size 0, which the test for a positive size lets through.
    connect(m_header, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        // A column the user narrows stays at least as wide as its minimum.
        if (column >= 0 && column < FileTableModel::kColumns && size > 0 && size < kMinWidths[column]) {
            // This sends the signal again with the minimum as the new size. Dragging the date
            // column to 60 sets it to 100, and that nested call then fits the name column, so this
            // one can return.
            m_header->resizeSection(column, kMinWidths[column]);
            return;
        }
        // Like a table that resizes its first column only: the name column takes up the rest.
        if (column != FileTableModel::name)
            fitNameColumn();
    });
    connect(m_header, &QHeaderView::sectionClicked, this, &FileTableBridge::sortByColumn);

    // The callbacks are stored in the table, which belongs to the parent widget and not to this
    // object. Either may be destroyed first, so each callback tests the guarded pointer before
    // using it.
    QPointer<FileTableBridge> self(this);
    table->onActivate = [self] {
        if (self && self->m_pane)
            Kestrom::shared().setActive(self->m_pane->side());
    };
    table->onRowClick
        = [self](int row, Qt::KeyboardModifiers modifiers) { return self && self->rowClick(row, modifiers); };
    table->onRightClick = [self](int row) {
        if (self)
            self->rightClick(row);
    };
    table->onDoubleClick = [self](int row) {
        if (self)
            self->doubleClicked(row);
    };
    table->onDragRow = [self](int row) -> QMimeData * { return self ? self->dragData(row) : nullptr; };
    // Hovering and dropping go through the same function and differ only in its last argument, so
    // the action shown is worked out by the same rules as the action done.
    table->onValidateDrop
        = [self](const QDropEvent &event) { return self ? self->dropAction(event, false) : Qt::IgnoreAction; };
    table->onAcceptDrop
        = [self](const QDropEvent &event) { return self ? self->dropAction(event, true) : Qt::IgnoreAction; };
    table->onResize = [self] {
        if (self)
            self->apply();
    };
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &FileTableBridge::selectionChangedByTable);

    Kestrom::shared().registerTable(m_pane->side(), table);
}

// Room for one line of text plus 2 px: a font size of 13 gives 18.85, rounded up to 19, so 21.
// Thumbnail rows have a fixed height whatever the font.
int FileTableBridge::rowHeight(ViewMode mode, double fontSize)
{
    if (mode == ViewMode::thumbnails)
        return 56;
    return int(std::ceil(fontSize * 1.45)) + 2;
}

int FileTableBridge::cursorRow() const
{
    return m_pane ? m_pane->cursorRow() : -1;
}

// Index 0 holds the normal weight and index 1 the semi-bold one. The column widths are measured
// with index 1, so bold rows fit too. The attribute and suffix fonts are 2 points smaller but not
// below 10: 13 gives 11, and 11 gives 10.
void FileTableBridge::makeFonts()
{
    QFont base = QApplication::font();
    base.setPointSizeF(m_look.fontSize);
    for (int weight = 0; weight < 2; ++weight) {
        QFont font = base;
        font.setWeight(weight ? QFont::DemiBold : QFont::Normal);
        m_look.nameFont[weight] = font;
        m_look.numberFont[weight] = font;
    }
    m_look.attrFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_look.attrFont.setPointSizeF(std::max(m_look.fontSize - 2, 10.0));
    m_look.suffixFont = base;
    m_look.suffixFont.setPointSizeF(std::max(m_look.fontSize - 2, 10.0));
}

// Brings the table up to date with the pane and may be called at any time, as each part is guarded
// by the value it saw last. `force` skips the look, active-side and reload tests, for the first
// call. The steps build on each other: look, width, listing, then the selection, which needs a
// model that already has the new rows.
void FileTableBridge::apply(bool force)
{
    if (!m_pane || !m_table)
        return;
    PaneModel &pane = *m_pane;
    const AppSettings &settings = AppSettings::shared();
    bool reload = force;
    bool appearance = false;

    const Theme theme = Theme::named(settings.themeName());
    if (force || theme.name != m_lastTheme || settings.fontSize() != m_lastFont || pane.viewMode() != m_lastMode
        || settings.separateExtColumn() != m_lastSepExt) {
        m_lastTheme = theme.name;
        m_lastFont = settings.fontSize();
        m_lastMode = pane.viewMode();
        m_lastSepExt = settings.separateExtColumn();
        m_look.theme = theme;
        m_look.fontSize = m_lastFont;
        m_look.mode = m_lastMode;
        // The extension has a column of its own in the full view only, whatever the setting says
        // in the other modes.
        m_look.extColumn = m_lastMode == ViewMode::full && m_lastSepExt;
        makeFonts();
        QPalette palette = m_table->palette();
        palette.setColor(QPalette::Base, theme.background);
        palette.setColor(QPalette::Window, theme.background);
        // The selection only mirrors the cursor, which is drawn by the table itself.
        palette.setColor(QPalette::Highlight, Qt::transparent);
        palette.setColor(QPalette::HighlightedText, theme.cursorActiveText);
        m_table->setPalette(palette);
        m_header->setLook(theme, std::max(m_lastFont - 1, 10.0));
        // The two columns are measured with the fonts makeFonts has just set. They come before
        // configureColumns, which ends by giving the name column whatever width the others leave.
        growDateColumn();
        growAttrColumn();
        configureColumns();
        reload = true;
        appearance = true;
    }

    const bool active = Kestrom::shared().activeSide() == pane.side();
    if (force || active != m_lastActive) {
        m_lastActive = active;
        m_look.paneActive = active;
        reload = true;
    }

    const int width = m_table->viewport()->width();
    // A difference of 1 px is ignored, but the stored width is not moved along, so small steps add
    // up: from 500, a change to 501 does nothing and the next one to 502 is acted on.
    if (std::abs(width - m_lastWidth) > 1) {
        m_lastWidth = width;
        // The columns depend on the width the pane has now, never on how it came to have it.
        if (m_table->isColumnHidden(FileTableModel::attr) == attrWanted())
            m_table->setColumnHidden(FileTableModel::attr, !attrWanted());
        fitNameColumn();
    }

    if (pane.version() != m_lastVersion) {
        m_lastVersion = pane.version();
        // A new version may stand for changed files, so link targets read earlier are dropped and
        // looked up again when next asked for.
        m_linkInfo.clear();
        reload = true;
    }

    const std::pair<SortKey, bool> sort { pane.sortKey(), pane.sortAscending() };
    // The stored order is empty at first, so the first call always sets the indicators.
    if (!m_lastSort || *m_lastSort != sort) {
        m_lastSort = sort;
        updateSortIndicators();
    }

    // Taken on every call, since updateSpinner below decides from it whether the timer runs.
    m_busy = pane.busyIDs();

    if (reload || m_listingDirty) {
        // Kept in a local because the member is cleared before the model is told, while the size
        // column further down still needs the answer.
        const bool listing = m_listingDirty || force;
        // A selection change during the update comes from the model and not from the user, so
        // selectionChangedByTable has to ignore it.
        m_syncing = true;
        // Only a listing with another number of rows resets the model; everything else (marks,
        // versions, looks, a listing of the same length) only draws the visible rows again.
        m_listingDirty = false;
        if (listing && m_model->listingReplaced())
            ++m_resets;
        else
            m_table->viewport()->update();
        m_syncing = false;
        // Measuring sizes goes through the whole listing, so it is left out when only marks or the
        // active side have changed.
        if (listing || appearance)
            growSizeColumn();
    }

    syncSelection(true);
    updateSpinner();
    updatePageSize();
}

// Sets row height and visible columns for the current mode. Brief leaves only the name, thumbnails
// add size and date, and the full view may also show extension and attributes. The name column is
// fitted last, since its width depends on which others are hidden.
void FileTableBridge::configureColumns()
{
    const ViewMode mode = m_look.mode;
    m_table->verticalHeader()->setDefaultSectionSize(rowHeight(mode, m_look.fontSize));
    const bool full = mode == ViewMode::full;
    m_table->setColumnHidden(FileTableModel::name, false);
    m_table->setColumnHidden(FileTableModel::ext, !(full && m_lastSepExt));
    m_table->setColumnHidden(FileTableModel::size, mode == ViewMode::brief);
    m_table->setColumnHidden(FileTableModel::date, mode == ViewMode::brief);
    m_table->setColumnHidden(FileTableModel::attr, !attrWanted());
    m_header->viewport()->update();
    fitNameColumn();
}

// Needs the mode in m_look to be current; apply() stores it before it asks.
bool FileTableBridge::attrWanted() const
{
    return m_look.mode == ViewMode::full && m_table->viewport()->width() >= kAttrPaneWidth;
}

void FileTableBridge::growAttrColumn()
{
    // Wide enough for a permissions text with the mark a listing may add for extra access
    // rules, in the current font, with the padding of a cell: 4 px left, 6 px right.
    const QFontMetricsF metrics(m_look.attrFont);
    const int need = int(std::ceil(metrics.horizontalAdvance(QStringLiteral("drwxrwxrwx@")))) + 4 + 6;
    // The column is only ever widened here, so a width the user made larger is kept.
    // growDateColumn follows the same rule.
    if (m_header->sectionSize(FileTableModel::attr) < need)
        m_header->resizeSection(FileTableModel::attr, need);
}

// Gives the name column what the visible others leave. A viewport of 700 with size 100, date 128
// and attributes 82 gives 390. At 300 with only size and date, 72 would be left, so the minimum of
// 80 applies and the columns together are wider than the viewport.
void FileTableBridge::fitNameColumn()
{
    if (!m_table)
        return;
    int others = 0;
    for (int column = 0; column < FileTableModel::kColumns; ++column) {
        if (column != FileTableModel::name && !m_table->isColumnHidden(column))
            others += m_header->sectionSize(column);
    }
    const int width = std::max(kMinWidths[FileTableModel::name], m_table->viewport()->width() - others);
    if (m_header->sectionSize(FileTableModel::name) != width)
        m_header->resizeSection(FileTableModel::name, width);
}

// Fits the size column to the listing: it grows when a size needs more room, shrinks only for rows
// named by paths, and gets its former width back afterwards.
void FileTableBridge::growSizeColumn()
{
    if (!m_pane || m_look.mode == ViewMode::brief)
        return;
    // The widest text is the longest one; only that one is built and measured.
    const FileItem *widest = nullptr;
    // Starts below zero so that an item with an empty size text still counts; on a tie the first
    // item stays.
    int longest = -1;
    for (const FileItem &item : m_pane->items()) {
        const int length = FileTableModel::sizeTextLength(item);
        if (length > longest) {
            longest = length;
            widest = &item;
        }
    }
    if (!widest)
        return;
    const QFontMetricsF metrics(m_look.numberFont[1]);
    const int need = int(std::ceil(metrics.horizontalAdvance(FileTableModel::sizeText(*widest, false, 0)))) + 14;
    // A branch view or a search result names its rows by their paths, which need the room
    // more than the sizes do: the size column gives up what it does not use.
    const bool paths = m_pane->branchMode() || m_pane->feed().has_value();
    int size = m_header->sectionSize(FileTableModel::size);
    // Back in an ordinary listing the remembered width returns, unless the column has become wider
    // since. The local is updated as well, because the last test below still compares it with the
    // need.
    if (!paths && m_sizeBeforePaths) {
        size = std::max(size, *m_sizeBeforePaths);
        m_sizeBeforePaths.reset();
        m_header->resizeSection(FileTableModel::size, size);
        fitNameColumn();
    }
    // With a width of 100 and a need of 60 the column goes to 60 and 100 is remembered. If the
    // next path listing needs 70, it grows to 70 and the remembered 100 stays, since only the
    // first width is stored.
    if (paths && size > std::max(need, kMinWidths[FileTableModel::size])) {
        if (!m_sizeBeforePaths)
            m_sizeBeforePaths = size;
        m_header->resizeSection(FileTableModel::size, std::max(need, kMinWidths[FileTableModel::size]));
        fitNameColumn();
    } else if (size < need) {
        m_header->resizeSection(FileTableModel::size, need);
        fitNameColumn();
    }
}

// Digits can differ in width, so the sample is measured ten times, each time with all its digits
// replaced by the same one, and the widest result counts. The sample has a two-digit month, day
// and hour, so no format makes it shorter than another date through a missing digit.
void FileTableBridge::growDateColumn()
{
    // The column starts wide enough for a date in the current format and font, whichever
    // digits it holds: a date cell's text sits 4 px from its left edge and 6 px from its right.
    const QFontMetricsF metrics(m_look.numberFont[1]);
    const QString sample = Fmt::date(QDateTime(QDate(2000, 12, 28), QTime(20, 58)));
    qreal widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
        QString text = sample;
        for (QChar &c : text) {
            if (c.isDigit())
                c = QChar(digit);
        }
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    const int need = int(std::ceil(widest)) + 4 + 6;
    if (m_header->sectionSize(FileTableModel::date) < need)
        m_header->resizeSection(FileTableModel::date, need);
}

void FileTableBridge::updateSortIndicators()
{
    if (!m_pane)
        return;
    for (int column = 0; column < FileTableModel::kColumns; ++column) {
        const auto key = FileTableModel::sortKey(column);
        // 1 marks ascending, -1 descending and 0 no arrow. A column without a sort key always gets
        // 0.
        const int indicator = key && *key == m_pane->sortKey() ? (m_pane->sortAscending() ? 1 : -1) : 0;
        m_header->setIndicator(column, indicator);
    }
}

// Only the pane is changed here. Its sort signals lead back to apply(), which then moves the
// arrow.
void FileTableBridge::sortByColumn(int column)
{
    const auto key = FileTableModel::sortKey(column);
    if (!key || !m_pane)
        return;
    // The same key flips the direction, another key sorts ascending; the order is saved.
    m_pane->toggleSort(*key);
}

// Carries the pane's cursor over to the table's selection. The selection is touched only when its
// row differs, and under m_syncing, so the change does not come back as a choice of the user. A
// cursor row of -1 clears the selection.
void FileTableBridge::syncSelection(bool scrollToVisible)
{
    if (!m_table || !m_pane)
        return;
    const int row = cursorRow();
    QItemSelectionModel *selection = m_table->selectionModel();
    const QModelIndexList selected = selection->selectedRows();
    const int selectedRow = selected.isEmpty() ? -1 : selected.first().row();
    if (row != selectedRow) {
        m_syncing = true;
        if (row < 0)
            selection->clearSelection();
        else
            selection->select(m_model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_syncing = false;
    }
    // Has to be stored before updateRowLook, which reads it.
    m_lastCursorRow = row;
    updateRowLook();

    if (row >= 0 && scrollToVisible) {
        ensureFullyVisible(row);
        // Once more after the table has laid out what it just reloaded.
        QTimer::singleShot(0, this, [this] {
            // The row is asked for again, because the cursor or the listing may have changed
            // before the timer fires.
            const int now = cursorRow();
            if (m_table && now >= 0 && now < m_model->rowCount())
                ensureFullyVisible(now);
        });
    }
}

void FileTableBridge::updateRowLook()
{
    m_look.cursorRow = m_lastCursorRow;
    m_table->setRowLook({ m_look.theme, m_look.paneActive, m_lastCursorRow });
}

// Scrolls by the least amount that shows the whole row, and not at all when it is already visible.
// The scroll value is compared with section positions, so the scroll bar has to count pixels. With
// 400 px visible from 100, a row at 490 to 511 scrolls to 111, which puts its lower edge at the
// bottom; a row at 1000 to 1021 is more than a screen away and is centred at 810.
void FileTableBridge::ensureFullyVisible(int row)
{
    if (!m_table || row < 0 || row >= m_model->rowCount())
        return;
    QScrollBar *bar = m_table->verticalScrollBar();
    const int top = bar->value();
    const int visibleHeight = m_table->viewport()->height();
    const int bottom = top + visibleHeight;
    const int rowTop = m_table->verticalHeader()->sectionPosition(row);
    const int rowBottom = rowTop + m_table->rowHeight(row);
    if (rowTop >= top && rowBottom <= bottom)
        return;
    const int span = bottom - top;
    int y;
    if (rowBottom < top - span || rowTop > bottom + span)
        y = (rowTop + rowBottom) / 2 - span / 2; // more than a screen away: centred
    else if (rowTop < top)
        y = rowTop;
    else
        y = rowBottom - visibleHeight;
    // The upper bound is kept at 0 or more, because std::clamp requires bounds in order.
    bar->setValue(std::clamp(y, 0, std::max(0, bar->maximum())));
}

// The way back from table to pane: a selection made by the user becomes the pane's cursor. Changes
// made under m_syncing are skipped, or the two sides would answer each other.
void FileTableBridge::selectionChangedByTable()
{
    if (m_syncing || !m_pane || !m_table)
        return;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return; // the cursor keeps its place
    const int row = rows.first().row();
    // The row comes from the table's model and is checked against the pane's own list, which may
    // already be shorter.
    if (row < m_pane->items().size())
        m_pane->setCursorID(m_pane->items().at(row).id());
}

// Returns true when the click was used for marking, and false for a plain click or a row outside
// the list. With Control and Shift held together, the toggle wins because it is tested first.
bool FileTableBridge::rowClick(int row, Qt::KeyboardModifiers modifiers)
{
    if (!m_pane || row < 0 || row >= m_pane->items().size())
        return false;
    // A copy and not a reference, so it stays valid whatever marking does to the pane's list.
    const FileItem item = m_pane->items().at(row);
    // Control is the desktop's own toggle-click; Super stands for the command key.
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier))
        m_pane->toggleMark(item);
    else if (modifiers & Qt::ShiftModifier)
        m_pane->markRange(item);
    else
        return false;
    // The cursor moves only after the marking, so markRange still finds it on its old row.
    m_pane->setCursorID(item.id());
    return true;
}

// Moves the cursor to the clicked row without touching the marks. A click below the last row
// leaves the cursor where it is.
void FileTableBridge::rightClick(int row)
{
    if (m_pane && row >= 0 && row < m_pane->items().size())
        m_pane->setCursorID(m_pane->items().at(row).id());
}

void FileTableBridge::doubleClicked(int row)
{
    if (m_pane && row >= 0 && row < m_pane->items().size())
        Kestrom::shared().openItem(m_pane->items().at(row), *m_pane);
}

void FileTableBridge::updateSpinner()
{
    if (m_busy.isEmpty()) {
        m_spinnerTimer.stop();
        return;
    }
    // Starting a running timer would begin its interval afresh. Calls to apply() less than 450 ms
    // apart could then hold the tick off for as long as they go on.
    if (!m_spinnerTimer.isActive())
        m_spinnerTimer.start();
}

// Advances the animation and redraws only the size cells of busy items. Items are kept by id and
// looked up on each tick, since their rows may have moved; an id no longer listed is skipped.
void FileTableBridge::spinnerTick()
{
    if (!m_pane || !m_table)
        return;
    ++m_look.spinnerPhase;
    for (const QString &id : std::as_const(m_busy)) {
        if (const auto row = m_pane->index(id))
            m_table->viewport()->update(m_table->visualRect(m_model->index(*row, FileTableModel::size)));
    }
}

// A page is one row less than the whole rows that fit, and at least 3: 400 px with rows of 21 px
// hold 19, so the page is 18. The height is raised to at least 1 to keep the division valid.
void FileTableBridge::updatePageSize()
{
    const int height = std::max(1, m_table->verticalHeader()->defaultSectionSize());
    const int rows = m_table->viewport()->height() / height;
    m_pane->setPageSize(std::max(rows - 1, 3));
}

// Reads the link's stored text and tests whether its target exists. Relative text starts from the
// link's own folder: /a/b holding "../c" is tested as /a/../c, while "../c" is what is shown. The
// error code form is used so that an unreadable link gives an empty result and not an exception.
std::optional<FileTableBridge::LinkInfo> FileTableBridge::resolveLink(const QUrl &url)
{
    const QByteArray path = platform::nativePath(url);
    std::error_code error;
    const std::filesystem::path stored = std::filesystem::read_symlink(
        std::filesystem::path(std::string(path.constData(), size_t(path.size()))), error);
    if (error)
        return std::nullopt;
    const std::string &bytes = stored.native();
    const QByteArray dest(bytes.data(), qsizetype(bytes.size()));
    const QByteArray full = dest.startsWith('/') ? dest : platform::nativePath(platform::parentURL(url)) + '/' + dest;
    return LinkInfo { platform::displayPath(dest), platform::status(full).has_value() };
}

// Answers come from a cache by item id, which apply() empties on a new version. A failed read is
// not stored, so it is tried again on the next request.
std::optional<FileTableBridge::LinkInfo> FileTableBridge::linkInfo(const FileItem &item)
{
    const auto it = m_linkInfo.constFind(item.id());
    if (it != m_linkInfo.cend())
        return *it;
    const auto info = resolveLink(item.url());
    if (info)
        m_linkInfo.insert(item.id(), *info);
    return info;
}

// The callback may run after the listing has changed or this object is gone. It therefore holds a
// guarded pointer and the item's id, and looks the row up again before it redraws that one name
// cell.
std::optional<QImage> FileTableBridge::thumbnail(const FileItem &item)
{
    QPointer<FileTableBridge> self(this);
    const QString id = item.id();
    return IconCache::shared().thumbnail(item, 96, [self, id] {
        if (!self || !self->m_table || !self->m_pane)
            return;
        // The pane's list can be ahead of the model, so the row is also checked against the
        // model's count.
        if (const auto row = self->m_pane->index(id); row && *row < self->m_model->rowCount())
            self->m_table->viewport()->update(
                self->m_table->visualRect(self->m_model->index(*row, FileTableModel::name)));
    });
}

// Dragging a marked row takes all marked items that are local, when more than one is marked;
// dragging an unmarked row takes that row alone and ignores the marks. The parent entry and items
// that are not local give null.
QMimeData *FileTableBridge::dragData(int row) const
{
    if (!m_pane || row < 0 || row >= m_pane->items().size())
        return nullptr;
    const FileItem &item = m_pane->items().at(row);
    if (item.isParentUp() || !item.url().isLocalFile())
        return nullptr;
    QList<QUrl> urls { item.url() };
    if (m_pane->marked().contains(item.id()) && m_pane->marked().size() > 1) {
        urls.clear();
        for (const FileItem &marked : m_pane->markedItems()) {
            if (marked.url().isLocalFile())
                urls.append(marked.url());
        }
    }
    auto *data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Works out what a drop would do without doing it. The result is empty when no URL is local or
// when the target is one of the dragged items or lies inside one.
std::optional<FileTableBridge::DropPlan> FileTableBridge::planDrop(
    const QList<QUrl> &urls, int row, Qt::KeyboardModifiers modifiers, bool moveAllowed) const
{
    if (!m_pane)
        return std::nullopt;
    DropPlan plan;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            plan.urls.append(url);
    }
    if (plan.urls.isEmpty())
        return std::nullopt;
    // The same target decides the feedback and the drop: a folder row, else the pane's folder.
    plan.target = m_pane->currentURL();
    if (row >= 0 && row < m_pane->items().size() && m_pane->items().at(row).isDirectory())
        plan.target = m_pane->items().at(row).url();
    // One such item refuses the whole drop, not just itself: a folder cannot go into its own
    // subtree.
    for (const QUrl &url : std::as_const(plan.urls)) {
        if (isWithin(plan.target, url))
            return std::nullopt;
    }
    // Alt stands for the Option key; Control is the copy key of drags on this desktop.
    const bool copyKey = modifiers & (Qt::AltModifier | Qt::ControlModifier);
    // A move needs all four conditions, otherwise the plan is a copy. A target that is not local
    // is therefore always a copy, and the volume is compared for the first URL.
    plan.move
        = !copyKey && moveAllowed && plan.target.isLocalFile() && LocalWalk::sameVolume(plan.urls.first(), plan.target);
    return plan;
}

// Called with `accept` false while the drag hovers, and with true to carry it out. Below the last
// row rowAt gives -1, which makes the pane's own folder the target.
Qt::DropAction FileTableBridge::dropAction(const QDropEvent &event, bool accept)
{
    if (!m_table || !event.mimeData())
        return Qt::IgnoreAction;
    const int row = m_table->rowAt(event.position().toPoint().y());
    const auto plan
        = planDrop(event.mimeData()->urls(), row, event.modifiers(), event.possibleActions() & Qt::MoveAction);
    if (!plan)
        return Qt::IgnoreAction;
    const Qt::DropAction action = plan->move ? Qt::MoveAction : Qt::CopyAction;
    // The plan may have fallen back to copying because the source allows no move, so the source
    // must also allow the action finally chosen.
    if (!(event.possibleActions() & action))
        return Qt::IgnoreAction;
    if (accept)
        Kestrom::shared().dropFiles(plan->urls, plan->target, plan->move);
    return action;
}

} // namespace vostrel
