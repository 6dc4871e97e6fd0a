#pragma once

// The data grid of one table model: a row-number column and one column per result column, cells
// pulled from the model's page cache on demand, a current cell (selected row plus current
// column) that drives the inspector, Return to follow a foreign key, copy, a context menu,
// sorting by a header click and a one-time column autosize after each load.

#include "engine/database/DBTableModel.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QSet>
#include <QTableView>

namespace vostrel {

class DBGridView;

// The table view's data source: reads the model, announces row-count growth without a reset.
class DBGridAdapter : public QAbstractTableModel
{
    Q_OBJECT

public:
    DBGridAdapter(DBTableModel *model, DBGridView *grid);
    // True for a cell that holds an integer or a real.
    static constexpr int NumberRole = Qt::UserRole + 1;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Brings the table in step with the model; true when everything was reloaded.
    bool sync();
    void refreshRows(int from, int to);

private:
    DBTableModel *m_model;
    DBGridView *m_grid;
    QList<DBColumn> m_builtColumns;
    int m_version = -1;
    int m_shownRows = 0;
};

class DBGridView : public QTableView
{
    Q_OBJECT

public:
    explicit DBGridView(DBTableModel *model, QWidget *parent = nullptr);
    ~DBGridView() override;

    DBTableModel *model() const { return m_model; }
    int currentColumn() const { return m_selCol; }
    int selectedRow() const;
    // Makes the table column at this on-screen position current (not the row-number column).
    void setColumn(int position);
    void moveColumn(int step);
    void jump();
    void selectionChanged(bool force);
    void autosize();
    void updateRowNumberWidth();
    // The widths of the table columns (not the row-number column), for a later grid of the same
    // table; a grid given them keeps them instead of sizing its columns by their content. Those
    // the user gave stay the user's.
    struct KeptWidths
    {
        QList<int> widths;
        QSet<int> userSized; // sections
    };
    KeptWidths columnWidths() const;
    void restoreWidths(const KeptWidths &kept);
    // What a number cell shows in a room this wide: the number, or "#" across the room when it
    // does not fit whole.
    static QString shownNumber(const QString &text, const QFontMetrics &metrics, int room);
    // The context menu for a point in the viewport; null below the last row.
    QMenu *menuAt(const QPoint &pos);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Widens the columns of numbers too narrow for one on screen (not those the user sized).
    void fitNumbers();
    // Sets a width of the grid's own choosing, not the user's.
    void setOwnWidth(int section, int width);
    void sync();
    void pageLoaded(int from, int to);
    void headerClicked(int section);
    void applyKeptWidths();

    DBTableModel *m_model;
    DBGridAdapter *m_adapter;
    int m_selCol = 0;
    std::pair<int, int> m_lastNotified{-1, -1};
    bool m_sized = false;
    KeptWidths m_kept;
    QSet<int> m_userSized;
    bool m_ownSizing = false;
    // The current cell's row was not loaded when it became current: the inspector is filled
    // when its page arrives.
    bool m_inspectPending = false;
    friend class DBGridAdapter;
};

} // namespace vostrel
