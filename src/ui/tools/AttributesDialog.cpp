/*
 * Edits three-state values that stand for a whole selection. The constructor binds each box to a
 * member through a pointer, so a click changes the member directly and no step is needed to read
 * the boxes back. The first show loads the items' attributes, folds them into those members and
 * keeps a copy as the starting point. Pressing Apply compares the members with that copy,
 * dismisses the card and hands the difference to a coroutine that outlives it. That coroutine
 * waits for the background job, reloads both panes and reports.
 */
#include "ui/tools/AttributesDialog.h"

#include "ui/common/DialogLook.h"
#include "controller/Kestrom.h"
#include "engine/files/Fmt.h"
#include "engine/panes/PaneModel.h"
#include "ui/dialogs/DialogKit.h"
#include "platform/InodeAttributes.h"
#include "platform/Paths.h"
#include "ui/tools/BusyJob.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vostrel {

namespace {

// Draws the box by hand in logical units, 15 by 15: an outline for off, a filled square with a
// white tick for on, and one with a white dash for mixed.
QPixmap triPicture(Tri value, const QColor &color, qreal ratio)
{
    const int size = 15;
    // The pixmap is allocated in device pixels and then tagged with the ratio, so at ratio 2 it
    // holds 30 by 30 pixels while the drawing below still uses coordinates from 0 to 15.
    QPixmap pix(QSize(size, size) * ratio);
    pix.setDevicePixelRatio(ratio);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the pen: the box starts at 1.5 and half of the 1.2 wide outline
    // reaches out to 0.9, still inside the pixmap.
    const QRectF box(1.5, 1.5, size - 3, size - 3);
    if (value == Tri::off) {
        p.setPen(QPen(color, 1.2));
        p.drawRoundedRect(box, 2.5, 2.5);
        return pix;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(box, 2.5, 2.5);
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (value == Tri::on) {
        QPainterPath tick;
        tick.moveTo(4.5, 7.8);
        tick.lineTo(6.6, 10.0);
        tick.lineTo(10.6, 5.0);
        p.drawPath(tick);
    } else {
        p.drawLine(QPointF(4.5, 7.5), QPointF(10.5, 7.5));
    }
    return pix;
}

// Folds a count over n items into one state: with n = 3, a count of 3 gives on, 0 gives off, and 1
// or 2 gives mixed.
Tri triOf(int count, int n)
{
    // Tested first, because with no items a count of 0 equals n and would come out as on.
    if (n == 0)
        return Tri::mixed;
    return count == n ? Tri::on : count == 0 ? Tri::off : Tri::mixed;
}

} // namespace

// The box keeps only the pointer, so the value must outlive it and must be initialised already:
// refresh() reads it before this constructor returns.
TriBox::TriBox(Tri *value, QWidget *parent)
    : QToolButton(parent)
    , m_value(value)
{
    setAutoRaise(true);
    setIconSize(QSize(15, 15));
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QToolButton::clicked, this, [this] {
        *m_value = clicked(*m_value);
        refresh();
    });
    refresh();
}

// Nothing watches the bound value, so code that changes it without a click has to call this
// afterwards, as the dialog does once it has loaded.
void TriBox::refresh()
{
    const QColor color = *m_value == Tri::mixed ? palette().color(QPalette::PlaceholderText)
                                                : palette().color(QPalette::Highlight);
    setIcon(QIcon(triPicture(*m_value, color, devicePixelRatioF())));
    setAccessibleName(*m_value == Tri::on ? QStringLiteral("on") : *m_value == Tri::off ? QStringLiteral("off")
                                                                                      : QStringLiteral("mixed"));
}

AttributesDialog::AttributesDialog(Kestrom &cmd, const QList<FileItem> &items, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
    , m_items(items)
{
    // The class gives these arrays no initial values, and each TriBox reads its value while being
    // built, so they are filled before any box exists. Equal contents also mean that change()
    // finds no permission to send before load() has run.
    perms.fill(Tri::mixed);
    initialPerms.fill(Tri::mixed);
    setFixedWidth(440);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto *titleLabel = dialogkit::plainLabel(title(), this);
    titleLabel->setFont(dialogkit::headlineFont());
    column->addWidget(titleLabel);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    const char *columns[] = { "Read", "Write", "Execute" };
    for (int c = 0; c < 3; ++c)
        grid->addWidget(look::label(QString::fromLatin1(columns[c]), look::caption(), this, true), 0, c + 1);
    const char *rows[] = { "Owner", "Group", "Others" };
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(new QLabel(QString::fromLatin1(rows[r]), this), r + 1, 0);
        for (int c = 0; c < 3; ++c) {
            // The index follows the order of `bits`: Group (row 1) and Execute (column 2) give 1 *
            // 3 + 2 = 5, and bits[5] is 010. Rows, columns and `bits` must be reordered together.
            m_permBoxes[r * 3 + c] = triBox(&perms[r * 3 + c]);
            grid->addWidget(m_permBoxes[r * 3 + c], r + 1, c + 1);
        }
    }
    grid->setColumnStretch(4, 1);
    column->addLayout(grid);

    auto *flags = new QHBoxLayout;
    flags->setSpacing(6);
    m_hiddenBox = triBox(&hidden);
    // A name with a leading dot is what hides it here; the name is changed by renaming.
    m_hiddenBox->setEnabled(false);
    flags->addWidget(m_hiddenBox);
    flags->addWidget(new QLabel(QStringLiteral("Hidden"), this));
    flags->addSpacing(18);
    m_lockedBox = triBox(&locked);
    m_lockedBox->setEnabled(platform::canChangeImmutable());
    flags->addWidget(m_lockedBox);
    flags->addWidget(new QLabel(QStringLiteral("Locked (immutable)"), this));
    flags->addStretch(1);
    column->addLayout(flags);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    // Builds one date row and ties it to a flag and a date of the dialog. The slots copy the
    // pointers they need, since the parameters of this lambda are gone by the time a signal
    // arrives.
    auto dateRow = [&](const QString &label, bool *set, QDateTime *value, QCheckBox **check, QDateTimeEdit **picker,
                       QPushButton **now) {
        auto *row = new QHBoxLayout;
        *check = new QCheckBox(label, this);
        (*check)->setFixedWidth(100);
        *picker = new QDateTimeEdit(*value, this);
        (*picker)->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        (*picker)->setCalendarPopup(true);
        (*picker)->setEnabled(false);
        *now = new QPushButton(QStringLiteral("Now"), this);
        QCheckBox *c = *check;
        QDateTimeEdit *p = *picker;
        // Unticking leaves the date itself in place; change() skips it because the flag is false.
        connect(c, &QCheckBox::toggled, this, [set, p](bool on) {
            *set = on;
            p->setEnabled(on);
        });
        connect(p, &QDateTimeEdit::dateTimeChanged, this, [value](const QDateTime &when) { *value = when; });
        connect(*now, &QPushButton::clicked, this, [value, c, p] {
            const QDateTime moment = QDateTime::currentDateTime();
            {
                // The picker's signal is held back and the date is stored directly below, so the
                // stored moment does not depend on what the picker would report.
                const QSignalBlocker quiet(p);
                p->setDateTime(moment);
            }
            *value = moment;
            // Ticking the box goes through the toggled slot, which sets the flag and enables the
            // picker. If it was ticked already, both are in that state and no signal is sent.
            c->setChecked(true);
        });
        row->addWidget(*check);
        row->addWidget(*picker, 1);
        row->addWidget(*now);
        column->addLayout(row);
    };
    dateRow(QStringLiteral("Modified"), &setModified, &modified, &m_modifiedCheck, &m_modifiedPicker, &m_modifiedNow);
    QPushButton *createdNow = nullptr;
    dateRow(QStringLiteral("Created"), &setCreated, &created, &m_createdCheck, &m_createdPicker, &createdNow);
    // The birth time is shown; no call can set it.
    m_createdCheck->setEnabled(false);
    createdNow->setEnabled(false);

    // Without a folder in the selection the check box is not created, so m_recursiveCheck stays
    // null and `recursive` stays false.
    if (std::any_of(m_items.begin(), m_items.end(), [](const FileItem &item) { return item.isDirectory(); })) {
        m_recursiveCheck = new QCheckBox(QStringLiteral("Apply to everything inside the selected folders"), this);
        connect(m_recursiveCheck, &QCheckBox::toggled, this, [this](bool on) { recursive = on; });
        column->addWidget(m_recursiveCheck);
    }

    auto *note = look::label(QStringLiteral("A dash means the items differ; leave it alone to keep each item as it is."),
        look::caption(), this, true);
    note->setWordWrap(true);
    column->addWidget(note);

    m_buttons = new DialogButtons(QStringLiteral("Apply"), [this] { apply(); }, this);
    column->addWidget(m_buttons);
}

QString AttributesDialog::title() const
{
    if (m_items.size() == 1)
        return QStringLiteral("Attributes of \u201C") + singleLine(m_items.first().fileName()) + QStringLiteral("\u201D");
    return QStringLiteral("Attributes of %1 items").arg(m_items.size());
}

TriBox *AttributesDialog::triBox(Tri *value)
{
    return new TriBox(value, this);
}

// A widget can be hidden and shown again; the m_loaded test keeps a later show from overwriting
// the user's edits.
void AttributesDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loaded)
        load();
}

// Counts, over the items that can be read, how many have each attribute, then turns the counts
// into states and redraws the boxes.
void AttributesDialog::load()
{
    m_loaded = true;
    std::array<int, 9> counts {};
    int hiddenCount = 0, lockedCount = 0, n = 0;
    QDateTime newest;
    std::optional<qint64> newestBirth;
    for (const FileItem &item : m_items) {
        const QByteArray path = platform::nativePath(item.url());
        const std::optional<platform::EntryAttributes> attrs = platform::entryAttributes(path);
        // An unreadable item counts neither for an attribute nor in n, so it does not turn the
        // boxes to mixed. It stays in m_items and is still part of what apply() sends.
        if (!attrs)
            continue;
        ++n;
        // A mode of 0644 adds one at indexes 0, 1, 3 and 6, the places of 0400, 0200, 040 and 04.
        for (size_t i = 0; i < bits.size(); ++i)
            counts[i] += (attrs->stat.mode & bits[i]) ? 1 : 0;
        hiddenCount += platform::lastComponent(item.url()).startsWith('.') ? 1 : 0;
        lockedCount += attrs->immutable ? 1 : 0;
        if (item.modDate().isValid() && (!newest.isValid() || item.modDate() >= newest))
            newest = item.modDate();
        if (attrs->birthMsec && (!newestBirth || *attrs->birthMsec >= *newestBirth))
            newestBirth = attrs->birthMsec;
    }
    // For two files with modes 0644 and 0600, owner read counts 2 of 2 and is on, group read
    // counts 1 of 2 and is mixed, and owner execute counts 0 and is off.
    for (size_t i = 0; i < bits.size(); ++i)
        perms[i] = triOf(counts[i], n);
    initialPerms = perms;
    hidden = initialHidden = triOf(hiddenCount, n);
    locked = initialLocked = triOf(lockedCount, n);
    // The pickers start at the latest dates found. Without any birth time, Created shows the
    // latest modification date; without a valid modification date, both keep the time the dialog
    // was made.
    if (newest.isValid()) {
        modified = newest;
        created = newestBirth ? QDateTime::fromMSecsSinceEpoch(*newestBirth) : newest;
    }
    refresh();
}

void AttributesDialog::refresh()
{
    for (TriBox *box : m_permBoxes)
        box->refresh();
    m_hiddenBox->refresh();
    m_lockedBox->refresh();
    // Blocked so that filling the pickers does not run the dateTimeChanged slots, which would
    // write back into the dates being shown.
    const QSignalBlocker a(m_modifiedPicker), b(m_createdPicker);
    m_modifiedPicker->setDateTime(modified);
    m_createdPicker->setDateTime(created);
}

AttributeEngine::Change AttributesDialog::change() const
{
    AttributeEngine::Change change;
    for (size_t i = 0; i < bits.size(); ++i) {
        // A box clicked from on to off and back equals its loaded state and is left out. A mixed
        // box goes to on, then off, and either is sent, because both differ from mixed.
        if (perms[i] != initialPerms[i] && perms[i] != Tri::mixed)
            change.modeBits.insert(bits[i], perms[i] == Tri::on);
    }
    if (hidden != initialHidden && hidden != Tri::mixed)
        change.hidden = hidden == Tri::on;
    if (locked != initialLocked && locked != Tri::mixed)
        change.locked = locked == Tri::on;
    // Dates go by their tick, not by comparison, so a ticked date is sent even if it equals the
    // loaded one.
    if (setModified)
        change.modified = modified;
    if (setCreated)
        change.created = created;
    change.recursive = recursive;
    return change;
}

void AttributesDialog::apply()
{
    const AttributeEngine::Change wanted = change();
    QList<QUrl> urls;
    for (const FileItem &item : m_items)
        urls.append(item.url());
    // Everything needed later is copied to locals before the dismissal, and run() is static, so no
    // member is touched after it.
    Kestrom &cmd = m_cmd;
    // The dialog is gone before the change runs; the result is reported through the controller.
    DialogButtons::dismiss();
    run(cmd, wanted, urls);
}

// The change and the URLs are taken by value, so the coroutine holds its own copies while it is
// suspended; `cmd` is a reference and must stay alive until the end.
QCoro::Task<void> AttributesDialog::run(Kestrom &cmd, AttributeEngine::Change wanted, QList<QUrl> urls)
{
    // A recursive change can take seconds: it runs as a busy job, with progress, and Esc stops it.
    constexpr qint64 kScale = 1000;
    BusyWork<AttributeEngine::Result> work
        = [wanted, urls](Flag &cancel, const std::function<void(qint64)> &progress) {
              return AttributeEngine::apply(wanted, urls, &cancel, [&progress](qint64 done, qint64 total) {
                  // Scales the engine's count to kScale: 3 of 12 becomes 250 of 1000. A total of 0
                  // reports 0 instead of dividing by it.
                  progress(total > 0 ? done * kScale / total : 0);
              });
          };
    QCoro::Task<BusyResult<AttributeEngine::Result>> job
        = runBusy<AttributeEngine::Result>(cmd, QStringLiteral("Changing attributes\u2026"), kScale, std::move(work));
    const BusyResult<AttributeEngine::Result> outcome = co_await std::move(job);
    // Both panes are reloaded before the outcome is looked at, because a failed or cancelled job
    // may already have changed some items.
    cmd.left().reload();
    cmd.right().reload();
    if (!outcome.ok()) {
        cmd.showError(QStringLiteral("Some attributes could not be changed"), outcome.errorText());
        co_return;
    }
    const AttributeEngine::Result &result = *outcome.value;
    // Errors of single items arrive inside the result, while an exception from the job was handled
    // above. They take precedence over cancellation, and at most ten are listed.
    if (!result.errors.isEmpty())
        cmd.showError(QStringLiteral("Some attributes could not be changed"),
            result.errors.mid(0, 10).join(QLatin1Char('\n')));
    else if (result.cancelled)
        cmd.showToast(QStringLiteral("Cancelled: attributes changed (%1)").arg(result.changed));
    else
        cmd.showToast(QStringLiteral("Attributes changed (%1)").arg(result.changed));
}

} // namespace vostrel
