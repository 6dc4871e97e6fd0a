/*
 * Asks for a part size and a folder and splits one file into parts. Amount and unit go through
 * partBytes and partCount on each change, and the outcome decides whether Split can be pressed.
 * go() copies the input out of the widget, dismisses it and hands over to the coroutine run(),
 * which asks about parts already there, does the work as a busy job, reloads both panes and
 * reports the outcome.
 */
#include "ui/tools/SplitDialog.h"

#include "controller/Kestrom.h"
#include "engine/files/Fmt.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/tools/ToolStyle.h"
#include "platform/Paths.h"
#include "ui/tools/BusyJob.h"
#include "engine/tools/SplitEngine.h"
#include "engine/tools/ToolLocation.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace vostrel {

namespace {
// What a preset button puts into the form. unit is an index into kUnits, which is also the id of
// the unit button.
struct Preset
{
    const char *label;
    double amount;
    int unit;
};
// The FAT32 entry is 4095 MB, or 4,293,918,720 bytes, because that file system can't hold a file
// of a full 4 GB (4,294,967,296 bytes).
constexpr Preset kPresets[] = { { "1.44 MB", 1.44, 1 }, { "10 MB", 10, 1 },  { "100 MB", 100, 1 },
                                { "650 MB", 650, 1 },   { "700 MB", 700, 1 }, { "4 GB (FAT32)", 4095, 1 } };
// The order matters: the position is the button id and the step in unitFactor.
const char *const kUnits[] = { "KB", "MB", "GB" };

} // namespace

// Units are powers of 1024: 0 gives 1 << 10 = 1024, 1 gives 1,048,576 and 2 gives 1,073,741,824.
// The clamp also covers the -1 that a button group returns when nothing is checked, which then
// counts as KB.
qint64 SplitDialog::unitFactor(int unit)
{
    return qint64(1) << (10 * (std::clamp(unit, 0, 2) + 1));
}

std::optional<qint64> SplitDialog::partBytes(const QString &amount, int unit)
{
    QString text = amount;
    text.replace(u',', u'.');
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    const double bytes = std::trunc(value * double(unitFactor(unit)));
    // The upper bound is 2 to the 63rd as a double. Converting that or more to qint64 is
    // undefined, so it is refused before the cast. The lower bound catches sizes that were cut to
    // 0, such as 0.0001 KB.
    if (bytes < 1 || bytes >= 9.223372036854775807e18)
        return std::nullopt;
    return qint64(bytes);
}

// Rounds up by the remainder: 250 bytes in parts of 100 give 2 + 1 = 3, and 200 give 2. Adding
// partBytes - 1 before dividing could overflow for huge parts. An empty file gives 0, which keeps
// Split disabled.
qint64 SplitDialog::partCount(qint64 size, qint64 partBytes)
{
    if (size <= 0 || partBytes <= 0)
        return 0;
    return size / partBytes + (size % partBytes ? 1 : 0);
}

// Up to 15 significant digits without trailing zeros, so 1.44 gives "1.44" and 10 gives "10".
QString SplitDialog::amountText(double value)
{
    return QString::number(value, 'g', 15);
}

SplitDialog::SplitDialog(Kestrom &cmd, const FileItem &item, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
    , m_item(item)
{
    setFixedWidth(500);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    auto *title = dialogkit::plainLabel(
        QStringLiteral("Split \u201C") + singleLine(item.fileName()) + QStringLiteral("\u201D"), this);
    title->setFont(dialogkit::headlineFont());
    column->addWidget(title);
    auto *caption = dialogkit::plainLabel(Fmt::bytes(item.size()) + QStringLiteral(" \u2014 pick the size of each part:"), this);
    tools::setTextColor(caption, tools::secondaryColor(this));
    column->addWidget(caption);

    auto *row = new QHBoxLayout();
    m_amount = new QLineEdit(QStringLiteral("100"), this);
    m_amount->setFixedWidth(90);
    row->addWidget(m_amount);
    m_unit = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        auto *button = new QToolButton(this);
        button->setText(QString::fromLatin1(kUnits[i]));
        button->setCheckable(true);
        button->setChecked(i == 1);
        m_unit->addButton(button, i);
        row->addWidget(button);
    }
    m_count = new QLabel(this);
    m_count->setTextFormat(Qt::PlainText);
    row->addWidget(m_count);
    row->addStretch(1);
    column->addLayout(row);

    // Two rows of three: six buttons in one row do not fit the card, and the last lost its text.
    auto *presets = new QGridLayout();
    constexpr int kPerRow = 3;
    int at = 0;
    for (const Preset &preset : kPresets) {
        auto *button = new QPushButton(QString::fromLatin1(preset.label), this);
        button->setAutoDefault(false);
        // The preset is captured by value because the loop variable is gone by the time of the
        // click. Checking a button from code does not emit idClicked, so refresh() is called here;
        // otherwise a preset that changes just the unit would leave the old count.
        connect(button, &QPushButton::clicked, this, [this, preset] {
            m_amount->setText(amountText(preset.amount));
            m_unit->button(preset.unit)->setChecked(true);
            refresh();
        });
        presets->addWidget(button, at / kPerRow, at % kPerRow);
        ++at;
    }
    presets->setColumnStretch(kPerRow, 1);
    column->addLayout(presets);

    auto *destCaption = dialogkit::plainLabel(QStringLiteral("Destination folder:"), this);
    tools::setTextColor(destCaption, tools::secondaryColor(this));
    column->addWidget(destCaption);
    // Prefers the other pane as the destination, but falls back to the active one when the other
    // does not show a local folder.
    PaneModel &target = cmd.other().currentURL().scheme() == QLatin1String("file") ? cmd.other() : cmd.active();
    m_dest = new QLineEdit(tools::locationText(target.currentURL()), this);
    m_dest->setFont(tools::fieldFont());
    column->addWidget(m_dest);

    m_buttons = new DialogButtons(QStringLiteral("Split"), [this] { go(); }, this);
    column->addWidget(m_buttons);
    connect(m_amount, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_unit, &QButtonGroup::idClicked, this, [this] { refresh(); });
    setFocusProxy(m_amount);
    // Must come after m_count and m_buttons exist, since refresh() writes to both. It sets the
    // count and the button for the initial 100 MB.
    refresh();
}

// A size that can't be read hides the count and disables Split. Too many parts still show their
// number, in red, so the user sees why the button is off.
void SplitDialog::refresh()
{
    const std::optional<qint64> bytes = partBytes(m_amount->text(), m_unit->checkedId());
    const qint64 count = bytes ? partCount(m_item.size(), *bytes) : 0;
    m_count->setVisible(bytes.has_value());
    m_count->setText(QStringLiteral("\u2192 ") + QString::number(count) + QStringLiteral(" part(s)"));
    tools::setTextColor(m_count, count > kMaxParts ? QColor(Qt::red) : tools::secondaryColor(this));
    m_buttons->setOkEnabled(bytes && count >= 1 && count <= kMaxParts);
}

// Everything is copied before dismiss(), as the widget may not outlive it. After that no member is
// read.
void SplitDialog::go()
{
    Kestrom &cmd = m_cmd;
    const FileItem item = m_item;
    const QString dest = m_dest->text();
    const std::optional<qint64> bytes = partBytes(m_amount->text(), m_unit->checkedId());
    DialogButtons::dismiss();
    if (bytes)
        run(cmd, item, dest, *bytes);
}

// The item and the folder text are taken by value, because a coroutine goes on after its caller
// has returned and references to the caller's locals would dangle. cmd is a reference and must
// outlive the job.
QCoro::Task<void> SplitDialog::run(Kestrom &cmd, FileItem item, QString dest, qint64 partSize)
{
    const std::optional<QUrl> folder = Kestrom::parseLocation(dest, cmd.active().currentURL());
    if (!folder || folder->scheme() != QLatin1String("file"))
        co_return;
    const QUrl source = item.url();
    const QUrl into = *folder;
    // Parts of this name from an earlier split: replaced only when the user says so, and then
    // the ones numbered above the new last part go too, so that combine never joins them.
    SplitEngine::Existing existing = SplitEngine::Existing::refuse;
    const QList<QByteArray> there = SplitEngine::existingParts(source, into);
    if (!there.isEmpty()) {
        const QString first = u'\u201C' + platform::displayPath(there.first()) + u'\u201D';
        const QString message = there.size() == 1 ? first + QStringLiteral(" is already in the folder.")
                                                  : QString::number(there.size()) + QStringLiteral(" parts of \u201C")
                + item.fileName() + QStringLiteral("\u201D are already in the folder (") + first
                + QStringLiteral(" \u2026 \u201C") + platform::displayPath(there.last()) + QStringLiteral("\u201D).");
        const QStringList buttons { QStringLiteral("Replace"), QStringLiteral("Cancel") };
        // The answer is an index into buttons, so 0 is Replace. With no ask function set, -1
        // stands in and the split ends as if cancelled, so existing parts are never replaced
        // unasked.
        const int answer = Kestrom::windows().ask
            ? Kestrom::windows().ask(message,
                QStringLiteral("Replace them with the new parts? Old parts numbered above the new last part are "
                               "removed, so that combining never joins parts of the earlier split."),
                buttons, true)
            : -1;
        if (answer != 0)
            co_return;
        existing = SplitEngine::Existing::replace;
    }
    // Named, not temporaries of the co_await expression (the compiler destroys those twice).
    BusyWork<QList<QUrl>> work
        = [source, partSize, into, existing](Flag &cancel, const std::function<void(qint64)> &progress) {
              // existing is still refuse unless the user chose Replace. All inputs are captured by
              // value, so the work does not depend on the dialog.
              return SplitEngine::split(source, partSize, into, cancel, progress, existing);
          };
    const QString text = QStringLiteral("Splitting ") + item.fileName() + QStringLiteral("\u2026");
    QCoro::Task<BusyResult<QList<QUrl>>> job = runBusy<QList<QUrl>>(cmd, text, item.size(), std::move(work));
    const BusyResult<QList<QUrl>> result = co_await std::move(job);
    // Done before the outcome is looked at, so the panes are up to date after a success, a cancel
    // or a failure.
    cmd.left().reload();
    cmd.right().reload();
    if (result.ok())
        cmd.showToast(QStringLiteral("Split into ") + QString::number(result.value->size()) + QStringLiteral(" part(s)"));
    else if (result.cancelled())
        cmd.showToast(QStringLiteral("Split cancelled"));
    else
        cmd.showError(QStringLiteral("Split failed"), result.errorText());
}

} // namespace vostrel
