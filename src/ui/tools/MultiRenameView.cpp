/*
 * Shows a live preview of new names for a fixed group of items and carries out the renames. Edits
 * of the input widgets lead to fieldsChanged(), which raises a shared generation counter and
 * computes the rows either at once or on the thread pool. show() then stores the rows with their
 * generation and updates the table, the summary and the "Start!" button. start() takes the rows
 * for the current fields and run() performs the moves and records their reverse for undo(). Both
 * run() and undo() end in finishMoves(), which reports errors, computes the preview anew and
 * closes the window if nothing failed.
 */
#include "ui/tools/MultiRenameView.h"

#include "ui/common/DialogLook.h"
#include "ui/common/Looks.h"
#include "ui/tools/ToolWindows.h"
#include "engine/files/Fmt.h"
#include "ui/panes/IconCache.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"
#include "platform/WorkPool.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

namespace vostrel {

namespace {

// A lossless name as the user sees it: bytes that are not UTF-8 show as U+FFFD.
QString shownName(const QString &name)
{
    QString out = name;
    // A proper high and low pair is stepped over as one character, and only a half without its
    // partner is replaced. The replacement is one unit for one, so the index stays right.
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
            ++i;
        else if (out[i].isSurrogate())
            out[i] = QChar(0xFFFD);
    }
    return singleLine(out);
}

QFont monospaced()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(12);
    return font;
}

} // namespace

// Feeds the preview table: old name, arrow, new name, problem. It owns neither list but points at
// the view's own members, so both must outlive it, and a change of the rows has to be followed by
// setRows().
class PreviewListModel : public QAbstractTableModel
{
public:
    explicit PreviewListModel(QObject *parent)
        : QAbstractTableModel(parent)
    {
    }

    void setRows(const QList<FileItem> *items, const QList<MultiRenameView::Preview> *rows, const QPalette &palette)
    {
        beginResetModel();
        m_items = items;
        m_rows = rows;
        // Every colour of the rows is the window's, so that they read in a dark theme too.
        m_secondary = palette.color(QPalette::PlaceholderText);
        m_renamed = palette.color(QPalette::Link);
        m_problem = looks::problemText(palette);
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // The table is flat, so a valid parent has no children. Before the first setRows() there
        // are no rows at all.
        return parent.isValid() || !m_rows ? 0 : int(m_rows->size());
    }
    int columnCount(const QModelIndex & = {}) const override { return 4; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!m_rows || !index.isValid() || index.row() >= m_rows->size())
            return {};
        const MultiRenameView::Preview &row = (*m_rows)[index.row()];
        // A preview row carries the index of its item, so the item is found by that index and not
        // by the row's position in the table.
        const FileItem &item = (*m_items)[row.index];
        // A problem counts only on a row whose name would change. startable() and summary() apply
        // the same rule, so the colours, the footer and the button agree.
        const bool flagged = row.changed && row.problem;
        switch (index.column()) {
        case 0:
            if (role == Qt::DisplayRole)
                return singleLine(item.fileName());
            if (role == Qt::DecorationRole)
                return IconCache::shared().icon(item);
            break;
        case 1:
            if (role == Qt::DisplayRole)
                return QStringLiteral("\u2192");
            if (role == Qt::ForegroundRole)
                return m_secondary;
            break;
        case 2:
            if (role == Qt::DisplayRole)
                return shownName(row.newName);
            // The problem colour wins, then the muted one for a name that stays the same, and the
            // link colour is left for a name that will change without a problem.
            if (role == Qt::ForegroundRole)
                return flagged ? m_problem : !row.changed ? m_secondary : m_renamed;
            break;
        case 3:
            // The optional problem is read only when flagged is true, which includes the check
            // that it holds a value.
            if (role == Qt::DisplayRole && flagged)
                return *row.problem;
            if (role == Qt::ForegroundRole)
                return m_problem;
            if (role == Qt::FontRole)
                return look::caption();
            break;
        }
        return {};
    }

private:
    const QList<FileItem> *m_items = nullptr;
    const QList<MultiRenameView::Preview> *m_rows = nullptr;
    QColor m_secondary;
    QColor m_renamed;
    QColor m_problem;
};

// The counter is held by a shared pointer because a computation on the thread pool keeps a copy of
// it and may still run after this view is destroyed.
MultiRenameView::MultiRenameView(const QList<FileItem> &items, std::function<void()> onDone, QWidget *parent)
    : QWidget(parent)
    , m_items(items)
    , m_onDone(std::move(onDone))
    , m_generation(std::make_shared<std::atomic<int>>(0))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    auto field = [this](const QString &placeholder, bool mono) {
        // The mask is both the starting text and the placeholder: the field opens with [N] filled
        // in, and clearing it leaves [N] as a grey hint. An empty text serves the search fields.
        auto *f = new QLineEdit(placeholder, this);
        f->setPlaceholderText(placeholder);
        if (mono)
            f->setFont(monospaced());
        connect(f, &QLineEdit::textChanged, this, &MultiRenameView::fieldsChanged);
        return f;
    };
    m_nameMask = field(QStringLiteral("[N]"), true);
    m_extMask = field(QStringLiteral("[E]"), true);
    m_search = field(QString(), false);
    m_replace = field(QString(), false);
    grid->addWidget(new QLabel(QStringLiteral("File name mask:"), this), 0, 0);
    grid->addWidget(m_nameMask, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Extension mask:"), this), 0, 2);
    grid->addWidget(m_extMask, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Search for:"), this), 1, 0);
    grid->addWidget(m_search, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Replace with:"), this), 1, 2);
    grid->addWidget(m_replace, 1, 3);
    column->addLayout(grid);

    auto *options = new QHBoxLayout;
    options->setSpacing(14);
    m_regex = new QCheckBox(QStringLiteral("RegEx"), this);
    connect(m_regex, &QCheckBox::toggled, this, &MultiRenameView::fieldsChanged);
    options->addWidget(m_regex);
    options->addWidget(new QLabel(QStringLiteral("Case:"), this));
    m_case = new QComboBox(this);
    // The entries are added in the order of kAllCaseModes, so a position in the box is also an
    // index into that array; fields() and setFields() depend on this.
    for (const CaseMode mode : kAllCaseModes)
        m_case->addItem(toString(mode));
    m_case->setFixedWidth(250 - 50);
    connect(m_case, &QComboBox::currentIndexChanged, this, &MultiRenameView::fieldsChanged);
    options->addWidget(m_case);
    auto stepper = [&](const QString &label, int min, int max, int value) {
        options->addWidget(new QLabel(label, this));
        auto *box = new QSpinBox(this);
        // The range comes before the value, as a spin box forces a value into the range it has at
        // that time. The signal is connected after both, so building the box starts no preview.
        box->setRange(min, max);
        box->setValue(value);
        connect(box, &QSpinBox::valueChanged, this, &MultiRenameView::fieldsChanged);
        options->addWidget(box);
        return box;
    };
    m_start = stepper(QStringLiteral("Counter start:"), std::numeric_limits<int>::min(),
        std::numeric_limits<int>::max(), 1);
    m_step = stepper(QStringLiteral("step:"), 1, 1000, 1);
    m_digits = stepper(QStringLiteral("digits:"), 1, 8, 2);
    options->addStretch(1);
    column->addLayout(options);

    auto *hint = look::label(QStringLiteral("Masks: [N] name \u00B7 [N1-3] chars 1\u20133 \u00B7 [E] extension "
                                            "\u00B7 [C] counter \u00B7 [C10+5:3] start 10, step 5, 3 digits "
                                            "\u00B7 [Y][M][D][h][m][s] file date \u00B7 [P] parent folder"),
        look::caption(), this, true);
    // Wider than a narrow window in a wide font: it goes on in a second line, never cut.
    hint->setObjectName(QStringLiteral("maskHint"));
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    m_model = new PreviewListModel(this);
    m_list = new QTreeView(this);
    m_list->setRootIsDecorated(false);
    // Lets the view measure one row instead of each of them, which matters with thousands of
    // items.
    m_list->setUniformRowHeights(true);
    m_list->setHeaderHidden(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFont(monospaced());
    m_list->setIconSize(QSize(14, 14));
    m_list->setModel(m_model);
    m_list->header()->setStretchLastSection(false);
    // The old and the new name share the free width, while the arrow and the problem take only
    // what their contents need.
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    column->addWidget(m_list, 1);

    m_errorLabel = look::label(QString(), look::caption(), this);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);

    auto *buttons = new QHBoxLayout;
    m_summary = look::label(QString(), look::caption(), this, true);
    buttons->addWidget(m_summary);
    buttons->addStretch(1);
    m_undoButton = new QPushButton(QStringLiteral("Undo last"), this);
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_startButton = new QPushButton(QStringLiteral("Start!"), this);
    m_startButton->setDefault(true);
    m_startButton->setAutoDefault(true);
    connect(m_undoButton, &QPushButton::clicked, this, &MultiRenameView::undo);
    connect(m_closeButton, &QPushButton::clicked, this, [] { EscapeCloser::closeKeyWindow(); });
    connect(m_startButton, &QPushButton::clicked, this, &MultiRenameView::start);
    // Return in any field presses "Start!".
    for (QLineEdit *f : { m_nameMask, m_extMask, m_search, m_replace })
        connect(f, &QLineEdit::returnPressed, this, &MultiRenameView::start);
    buttons->addWidget(m_undoButton);
    buttons->addWidget(m_closeButton);
    buttons->addWidget(m_startButton);
    column->addLayout(buttons);
    new EscapeCloser(this);

    m_undoButton->setEnabled(false);
    // Shows the first preview. For a small group this happens inside the constructor, so
    // previewShown() is emitted before a caller can connect to it; the rows can then be read from
    // shownRows().
    fieldsChanged();
}

// There is no wait for a running computation: it owns copies of the items and fields and shares
// the counter, so it does not touch this object.
MultiRenameView::~MultiRenameView()
{
    // A computation still running sees that it is no longer wanted.
    ++*m_generation;
}

MultiRenameView::Fields MultiRenameView::fields() const
{
    Fields f;
    f.nameMask = m_nameMask->text();
    f.extMask = m_extMask->text();
    f.search = m_search->text();
    f.replace = m_replace->text();
    f.useRegex = m_regex->isChecked();
    // A combo box with nothing selected reports -1, which the clamp turns into the first mode.
    f.caseMode = kAllCaseModes[std::clamp(m_case->currentIndex(), 0, 4)];
    f.start = m_start->value();
    f.step = m_step->value();
    f.digits = m_digits->value();
    return f;
}

void MultiRenameView::setFields(const Fields &f)
{
    // Without the blockers each changed widget would start a preview of half-set fields. They are
    // silenced while the values go in, and the call at the end computes a single preview.
    const QSignalBlocker blocks[] = { QSignalBlocker(m_nameMask), QSignalBlocker(m_extMask), QSignalBlocker(m_search),
        QSignalBlocker(m_replace), QSignalBlocker(m_regex), QSignalBlocker(m_case), QSignalBlocker(m_start),
        QSignalBlocker(m_step), QSignalBlocker(m_digits) };
    m_nameMask->setText(f.nameMask);
    m_extMask->setText(f.extMask);
    m_search->setText(f.search);
    m_replace->setText(f.replace);
    m_regex->setChecked(f.useRegex);
    m_case->setCurrentIndex(int(std::find(std::begin(kAllCaseModes), std::end(kAllCaseModes), f.caseMode)
        - std::begin(kAllCaseModes)));
    // The clamp is done in 64 bits before narrowing to int, so a value out of range lands on the
    // nearest limit instead of wrapping: a step of 5000 becomes 1000, and 0 digits become 1.
    m_start->setValue(int(std::clamp<qint64>(f.start, m_start->minimum(), m_start->maximum())));
    m_step->setValue(int(std::clamp<qint64>(f.step, m_step->minimum(), m_step->maximum())));
    m_digits->setValue(int(std::clamp<qint64>(f.digits, m_digits->minimum(), m_digits->maximum())));
    fieldsChanged();
}

QList<MultiRenameView::Preview> MultiRenameView::previews() const
{
    // The rows on screen are reused when they belong to the latest edit. Otherwise they are
    // computed here on the calling thread, which takes a while for a large group but never returns
    // rows of older fields.
    if (previewCurrent())
        return m_rows;
    return previews(m_items, fields());
}

void MultiRenameView::fieldsChanged()
{
    // Of the widgets that fields() and show() use, this button is created last, so once it is set
    // both may run.
    if (!m_startButton)
        return; // still being built
    // Raised before anything is computed, which at once makes a computation still running for an
    // earlier edit stale.
    const int generation = ++*m_generation;
    // 2000 items are still computed here, directly; from 2001 on the work goes to the thread pool.
    if (m_items.size() <= kBackgroundThreshold) {
        show(previews(m_items, fields()), generation);
        return;
    }
    // One watcher serves all the edits. Each setFuture() replaces the computation it follows, so
    // an older one no longer reports here.
    if (!m_watcher) {
        m_watcher = new QFutureWatcher<QList<Preview>>(this);
        connect(m_watcher, &QFutureWatcher<QList<Preview>>::finished, this, [this] {
            const int done = m_watcher->property("generation").toInt();
            // The rows are shown only if no edit has come since they were asked for, because a
            // stale computation may have been given up midway.
            if (done == m_generation->load())
                show(m_watcher->result(), done);
        });
    }
    // The test for staleness captures the counter and its own generation but not this object,
    // which may be gone while the worker still asks.
    std::shared_ptr<std::atomic<int>> current = m_generation;
    auto stale = [current, generation] { return current->load() != generation; };
    m_watcher->setProperty("generation", generation);
    // Items and fields are handed over by copy, since widgets may be read only on the main thread.
    // The generation is set before this call because the finished handler reads it.
    m_watcher->setFuture(QtConcurrent::run(&platform::workPool(),
        [items = m_items, f = fields(), stale] { return MultiRenameView::previews(items, f, stale); }));
}

// All or nothing: one changed row with a problem blocks the run, even if ten others are fine. Rows
// that stay the same are passed over whatever their problem, and with no changed row at all there
// is nothing to start.
bool MultiRenameView::startable(const QList<Preview> &rows)
{
    bool any = false;
    for (const Preview &row : rows) {
        if (!row.changed)
            continue;
        if (row.problem)
            return false;
        any = true;
    }
    return any;
}

QString MultiRenameView::summary(const QList<Preview> &rows, qsizetype items)
{
    // With 10 items, 4 changed and 1 of those with a problem, the text is "0 of 10" and names 1
    // problem; without the problem it is "4 of 10".
    qsizetype changed = 0, problems = 0;
    for (const Preview &row : rows) {
        changed += row.changed ? 1 : 0;
        problems += row.changed && row.problem ? 1 : 0;
    }
    // One problem stops the whole run, so nothing is renamed until every one is solved.
    if (problems)
        return QStringLiteral("0 of %1 will be renamed: %2 new name(s) with a problem").arg(items).arg(problems);
    return QStringLiteral("%1 of %2 will be renamed").arg(changed).arg(items);
}

void MultiRenameView::show(const QList<Preview> &rows, int generation)
{
    // Stored before the model is told, as the model reads the rows from this very member.
    m_rows = rows;
    // From here previewCurrent() holds until the next edit, and previews() can return these rows
    // as they are.
    m_shownGeneration = generation;
    m_model->setRows(&m_items, &m_rows, palette());
    m_summary->setText(summary(m_rows, m_items.size()));
    m_startButton->setEnabled(startable(m_rows));
    // Emitted last, so that a listener finds the table, the summary and the button already up to
    // date.
    Q_EMIT previewShown();
}

void MultiRenameView::start()
{
    // Checked again here, because Return in a field gets here even when the button is disabled,
    // and the rows on screen may lag behind the fields.
    const QList<Preview> rows = previews();
    if (startable(rows))
        run(rows);
}

// Does not test for problems itself; start() does that before the call.
void MultiRenameView::run(const QList<Preview> &rows)
{
    const RenameMoves::Outcome outcome = RenameMoves::perform(movesFor(m_items, rows));
    // Only the last run can be undone: each pair goes from the new name back to the old one.
    m_undoStack.clear();
    // Only moves that were really made are recorded. A run in which some failed can thus still be
    // undone for the rest, and one in which none succeeded leaves nothing to undo.
    for (const RenameMoves::Move &m : outcome.done)
        m_undoStack.append(RenameMoves::Move { m.to, m.from });
    finishMoves(outcome);
}

void MultiRenameView::undo()
{
    // The moves go back last first. If b became c and then a became b, b must return to a before c
    // can take the name b again.
    QList<RenameMoves::Move> moves;
    for (auto it = m_undoStack.crbegin(); it != m_undoStack.crend(); ++it)
        moves.append(*it);
    const RenameMoves::Outcome outcome = RenameMoves::perform(moves);
    // A pair that could not be moved back stays, so it can be tried again.
    QList<RenameMoves::Move> left;
    // Goes through the old stack and not the list of failures, so the remaining pairs keep their
    // order for the next try.
    for (const RenameMoves::Move &m : m_undoStack)
        if (outcome.failed.contains(m))
            left.append(m);
    m_undoStack = left;
    finishMoves(outcome);
}

void MultiRenameView::finishMoves(const RenameMoves::Outcome &outcome)
{
    // The complete text is kept for error(), while the label shows only the first three messages
    // so that it stays small.
    m_error = outcome.errors.join(QLatin1Char('\n'));
    m_errorLabel->setText(outcome.errors.mid(0, 3).join(QLatin1Char('\n')));
    QPalette problem = m_errorLabel->palette();
    problem.setColor(QPalette::WindowText, looks::problemText(palette()));
    m_errorLabel->setPalette(problem);
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_undoButton->setEnabled(!m_undoStack.isEmpty());
    // The owner is told before the preview is computed again and before the window may close, and
    // also when some of the moves failed.
    if (m_onDone)
        m_onDone();
    // The items are fixed at opening; the rows are computed again against what is on disk now.
    fieldsChanged();
    // Comes last, as nothing here should run after closing. An undo without errors closes the
    // window as well; with an error it stays open so that the message can be read and "Undo last"
    // used.
    if (m_error.isEmpty()) {
        if (auto *tool = qobject_cast<ToolWindow *>(window()))
            tool->closeDirectly();
        else
            window()->close();
    }
}

} // namespace vostrel
