/*
 * Builds the synchronize window's widgets around one SyncModel and lists that model's rows through
 * a table model that stores only row indexes. Typing in the location fields and toggling a
 * checkbox write straight into the model's members, while Compare, Synchronize and a click in the
 * action column call its methods. The model reports back through its changed signal, on which
 * refreshState() updates the status, the buttons and the index list. Those indexes fit only the
 * rows they were built from, so rebuild() has to run after the rows or a filter have changed.
 */
#include "ui/tools/SyncView.h"

#include "ui/tools/ToolWindows.h"
#include "engine/files/Fmt.h"
#include "controller/Kestrom.h"
#include "engine/tools/SyncModel.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace vostrel {

// The visible rows of the model, as indexes into its rows.
class SyncRowsModel : public QAbstractTableModel
{
public:
    explicit SyncRowsModel(SyncModel *m, QObject *parent) : QAbstractTableModel(parent), m(m) {}

    // Filters by asking the model about each row in turn. With four rows of which the second is
    // hidden, shown becomes 0, 2, 3, so table row 1 stands for model row 2. The reset makes the
    // view read everything again, which also drops the selection.
    void rebuild()
    {
        beginResetModel();
        shown.clear();
        for (qsizetype i = 0; i < m->rows.size(); ++i)
            if (m->visible(m->rows[i]))
                shown.append(int(i));
        endResetModel();
    }
    // A valid parent would ask for the children of a cell. A table has none, so both counts are 0
    // there.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(shown.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 5; }

    // A side on which the item does not exist gives an empty text, so a one-sided row has one
    // blank cell. A folder shows a mark in place of its size.
    static QString info(const std::optional<FileItem> &item)
    {
        if (!item)
            return {};
        return (item->isDirectory() ? QStringLiteral("<DIR>") : Fmt::bytes(item->size())) + QStringLiteral("  ")
            + item->modDate().toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // The view counts visible rows, so each access goes through shown first. There is no range
        // check: the index must have been made since the last rebuild().
        const SyncRow &row = m->rows[shown[index.row()]];
        switch (index.column()) {
        case 0:
            if (role == Qt::CheckStateRole)
                return row.checked ? Qt::Checked : Qt::Unchecked;
            break;
        case 1:
            // A name with a line break would be cut at the break; it shows as everywhere else.
            if (role == Qt::DisplayRole)
                return singleLine(row.rel);
            break;
        // Both sides share this branch. The left text is aligned right and the right text left, so
        // the two lean towards the action column between them; the fixed-width font keeps sizes
        // and dates in line.
        case 2:
        case 4:
            if (role == Qt::DisplayRole)
                return info(index.column() == 2 ? row.left : row.right);
            if (role == Qt::TextAlignmentRole)
                return int((index.column() == 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
            if (role == Qt::FontRole)
                return QFontDatabase::systemFont(QFontDatabase::FixedFont);
            break;
        case 3:
            if (role == Qt::DisplayRole)
                return toString(row.action);
            if (role == Qt::TextAlignmentRole)
                return int(Qt::AlignCenter);
            // Blue means to the right, green to the left and red a conflict. The remaining
            // actions, equal among them, are gray.
            if (role == Qt::ForegroundRole) {
                switch (row.action) {
                case SyncAction::toRight:
                    return QColor(0x0a, 0x84, 0xff);
                case SyncAction::toLeft:
                    return QColor(0x30, 0xa0, 0x40);
                case SyncAction::conflict:
                    return QColor(0xff, 0x3b, 0x30);
                default:
                    return QColor(Qt::gray);
                }
            }
            if (role == Qt::FontRole) {
                QFont f;
                f.setBold(true);
                return f;
            }
            break;
        }
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (index.column() == 0) {
            const SyncAction a = m->rows[shown[index.row()]].action;
            // Leaving out ItemIsEnabled makes the checkbox of an equal or conflicting row inert,
            // though its state is still drawn. The other columns of the same row stay enabled, the
            // clickable action column among them.
            if (a == SyncAction::equal || a == SyncAction::conflict)
                return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
            f |= Qt::ItemIsUserCheckable;
        }
        return f;
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (index.column() != 0 || role != Qt::CheckStateRole)
            return false;
        // The row is named by its relative path, not by its index, so the model does not depend on
        // the filtered order.
        m->setChecked(m->rows[shown[index.row()]].rel, value.toInt() == Qt::Checked);
        return true;
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // The section indexes this array unchecked, so it needs one entry for each column that
        // columnCount() reports.
        static const char *titles[] = { "", "Name", "Left", "", "Right" };
        return QString::fromLatin1(titles[section]);
    }

    SyncModel *m;
    // The position is the table row and the value an index into the model's rows, in ascending
    // order.
    QList<int> shown;
};

SyncView::SyncView(const QUrl &leftURL, const QUrl &rightURL, Kestrom *kestrom, QWidget *parent) : QWidget(parent)
{
    m = new SyncModel(leftURL, rightURL, this);
    // Without a controller these hooks are not set here. With one, the lambdas keep a plain
    // pointer to it, so it has to outlive the model, which is a child of this view.
    if (kestrom) {
        m->enqueue = [kestrom](std::shared_ptr<TransferJob> job) { kestrom->enqueue(job); };
        m->paneFolder = [kestrom](bool left) { return (left ? kestrom->left() : kestrom->right()).currentURL(); };
        m->parseLocation = &Kestrom::parseLocation;
    }
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(8);

    auto *locations = new QHBoxLayout;
    leftEdit = new QLineEdit(m->leftText);
    leftEdit->setPlaceholderText(QStringLiteral("Left"));
    rightEdit = new QLineEdit(m->rightText);
    rightEdit->setPlaceholderText(QStringLiteral("Right"));
    for (QLineEdit *e : { leftEdit, rightEdit })
        e->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    locations->addWidget(leftEdit, 1);
    locations->addWidget(new QLabel(QStringLiteral("⇄")));
    locations->addWidget(rightEdit, 1);
    outer->addLayout(locations);
    // textEdited fires for the user's typing but not for setText(). Code that fills a field has to
    // set the model's text as well.
    connect(leftEdit, &QLineEdit::textEdited, this, [this](const QString &t) { m->leftText = t; });
    connect(rightEdit, &QLineEdit::textEdited, this, [this](const QString &t) { m->rightText = t; });

    auto *options = new QHBoxLayout;
    // Ties a checkbox to one flag of the model, whose address stays valid because the model lives
    // as long as the view. The initial state is set before connecting: the handler uses m_rows,
    // which is still null while these boxes are being built.
    auto option = [&](const QString &label, bool *flag, QHBoxLayout *row) {
        auto *box = new QCheckBox(label);
        box->setChecked(*flag);
        connect(box, &QCheckBox::toggled, this, [this, flag](bool on) {
            *flag = on;
            m_rows->rebuild();
        });
        row->addWidget(box);
        return box;
    };
    // Toggling one of these only stores the flag and filters the present rows again; the handler
    // does not start a comparison.
    option(QStringLiteral("Subdirectories"), &m->subdirs, options);
    option(QStringLiteral("By content"), &m->byContent, options);
    option(QStringLiteral("Ignore date"), &m->ignoreDate, options);
    options->addStretch(1);
    compareButton = new QPushButton(QStringLiteral("Compare"));
    compareButton->setDefault(true);
    compareButton->setAutoDefault(true);
    options->addWidget(compareButton);
    outer->addLayout(options);
    connect(compareButton, &QPushButton::clicked, this, [this] { m->compare(); });
    // Other widgets pass Return to a default button only inside a QDialog, and this is a plain
    // widget, so the fields click Compare themselves.
    connect(leftEdit, &QLineEdit::returnPressed, compareButton, &QPushButton::click);
    connect(rightEdit, &QLineEdit::returnPressed, compareButton, &QPushButton::click);

    auto *filterRow = new QHBoxLayout;
    // A braced list is evaluated from left to right, so the boxes stand in the row in the order in
    // which filters holds them.
    filters = {
        option(QStringLiteral("→ only left"), &m->showLeftOnly, filterRow),
        option(QStringLiteral("→ newer left"), &m->showNewerLeft, filterRow),
        option(QStringLiteral("= equal"), &m->showEqual, filterRow),
        option(QStringLiteral("≠ differ"), &m->showConflict, filterRow),
        option(QStringLiteral("← newer right"), &m->showNewerRight, filterRow),
        option(QStringLiteral("← only right"), &m->showRightOnly, filterRow),
    };
    filterRow->addStretch(1);
    outer->addLayout(filterRow);

    table = new QTableView;
    m_rows = new SyncRowsModel(m, this);
    table->setModel(m_rows);
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The name column takes the width that the other four leave over.
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->setColumnWidth(0, 26);
    table->setColumnWidth(2, 200);
    table->setColumnWidth(3, 34);
    table->setColumnWidth(4, 200);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
    outer->addWidget(table, 1);
    // Only the action column reacts. The clicked row is translated through shown before its path
    // goes to the model.
    connect(table, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.column() == 3)
            m->cycle(m->rows[m_rows->shown[index.row()]].rel);
    });

    auto *bottom = new QHBoxLayout;
    m_busy = new QProgressBar;
    // An empty range turns the bar into a busy indicator without a percentage.
    m_busy->setRange(0, 0);
    m_busy->setMaximumWidth(80);
    statusLabel = new QLabel;
    auto *close = new QPushButton(QStringLiteral("Close"));
    syncButton = new QPushButton(QStringLiteral("Synchronize"));
    bottom->addWidget(m_busy);
    bottom->addWidget(statusLabel);
    bottom->addStretch(1);
    bottom->addWidget(close);
    bottom->addWidget(syncButton);
    outer->addLayout(bottom);
    // The view is only the content, so the close goes to the window around it.
    connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
    connect(syncButton, &QPushButton::clicked, this, [this] { m->synchronize(); });
    for (QPushButton *b : { close, syncButton })
        b->setAutoDefault(false);

    // Comes last because refreshState() uses the progress bar, the label, the button and m_rows,
    // which must all exist by then. The direct call shows the model's initial state before any
    // signal has arrived.
    connect(m, &SyncModel::changed, this, &SyncView::refreshState);
    new EscapeCloser(this);
    refreshState();
}

void SyncView::refreshState()
{
    m_busy->setVisible(m->scanning);
    statusLabel->setText(m->status);
    // Counts all rows of the model, so the button stays enabled even when the filters hide every
    // one of them.
    syncButton->setEnabled(!m->rows.isEmpty());
    m_rows->rebuild();
}

} // namespace vostrel
