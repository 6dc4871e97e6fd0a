/*
 * Builds the two dialogs that gather what packing and unpacking need and pass it to the
 * controller. An edit of a text field runs the dialog's update step, which shows why a destination
 * is refused and turns the OK button on or off. That button's state is also the gate in go, so
 * Return in a field cannot start what the button would not. go copies the input, dismisses the
 * dialog and starts the operation from the event loop, when the dialog may already be gone.
 */
#include "ui/dialogs/PackDialogs.h"

#include "controller/Kestrom.h"
#include "engine/files/Fmt.h"
#include "engine/panes/PaneModel.h"
#include "ui/common/SegmentButton.h"
#include "ui/dialogs/DialogKit.h"
#include "platform/Paths.h"
#include "engine/archive/ArchiveSupport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vostrel {

namespace {

// Constructing the layout on the dialog installs it there, so this is called once per dialog,
// before any widget is added.
QVBoxLayout *dialogColumn(QWidget *dialog)
{
    dialog->setFixedWidth(480);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return column;
}

QLabel *headline(const QString &text, QWidget *parent)
{
    auto *label = dialogkit::plainLabel(text, parent);
    label->setFont(dialogkit::headlineFont());
    return label;
}

// Small, dimmed text: the size is 0.85 of the label's own, so 10 points become 8.5, and the colour
// is the palette's placeholder colour, which suits light and dark themes alike. The label's font
// must be sized in points, since pointSizeF is -1 for one sized in pixels.
QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = dialogkit::plainLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

QLineEdit *monoField(const QString &text, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    field->setFont(mono);
    return field;
}

// A line under the destination that says why the dialog cannot go there; hidden while the
// destination is fine.
QLabel *problemNote(QWidget *parent)
{
    auto *note = dialogkit::plainLabel(QString(), parent);
    note->setObjectName(QStringLiteral("destinationProblem"));
    note->setWordWrap(true);
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 149, 0));
    note->setPalette(palette);
    // Hidden explicitly, because showing the dialog also shows those children that were not.
    note->hide();
    return note;
}

// Shows the destination's problem, if any; true when the destination can be used.
bool showProblem(QLabel *note, const QString &dest, const QString &verb)
{
    const QString problem = destinationProblem(dest, verb);
    note->setText(problem);
    note->setVisible(!problem.isEmpty());
    return problem.isEmpty();
}

} // namespace

QString destinationProblem(const QString &dest, const QString &verb)
{
    // The execute operations take only local folders and drop anything else without a word.
    const QString text = dest.trimmed();
    if (text.isEmpty())
        return QStringLiteral("Type the folder to ") + verb + QStringLiteral(" into.");
    // The verb gets "ed" appended, so it must be one that takes the ending unchanged, as "unpack"
    // gives "unpacked".
    if (text.startsWith(QLatin1String("arc://")))
        return QStringLiteral("This folder is inside an archive; archives can only be ") + verb
            + QStringLiteral("ed into a local folder. Type one here.");
    if (text.startsWith(QLatin1String("sftp://")) || text.startsWith(QLatin1String("ssh://")))
        return QStringLiteral("This folder is on a remote host; archives can only be ") + verb
            + QStringLiteral("ed into a local folder. Type one here.");
    return QString();
}

// An empty list takes the same route as several items. Both an empty last component and "/" are
// caught, since neither can name an archive.
QString PackDialog::proposedName(const QList<FileItem> &items, const QUrl &folder)
{
    if (items.size() == 1)
        return items.first().baseName();
    const QString last = platform::pathIdentity(platform::lastComponent(folder));
    return last.isEmpty() || last == QLatin1String("/") ? QStringLiteral("archive") : last;
}

PackDialog::PackDialog(Kestrom &cmd, const QList<FileItem> &items, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
    , m_items(items)
{
    QVBoxLayout *column = dialogColumn(this);
    m_title = headline(QStringLiteral("Pack ") + QString::number(items.size()) + QStringLiteral(" item(s)"), this);
    column->addWidget(m_title);
    m_name = new QLineEdit(proposedName(items, cmd.active().currentURL()), this);
    m_name->setPlaceholderText(QStringLiteral("Archive name"));
    column->addWidget(m_name);

    auto *formatRow = new QHBoxLayout;
    formatRow->setSpacing(0);
    formatRow->addWidget(dialogkit::plainLabel(QStringLiteral("Format"), this));
    formatRow->addSpacing(8);
    m_formats = new QButtonGroup(this);
    m_formats->setExclusive(true);
    for (PackFormat f : ArchiveSupport::allPackFormats()) {
        auto *segment = new SegmentButton(u'.' + toString(f), this);
        segment->setChecked(f == PackFormat::zip);
        // Tab reaches the formats, but a click on one leaves the keyboard in the field being typed
        // in.
        segment->setFocusPolicy(Qt::TabFocus);
        // The button's id is the format's own number, which lets format() turn the checked id
        // straight back into a PackFormat.
        m_formats->addButton(segment, int(f));
        formatRow->addWidget(segment);
    }
    formatRow->addStretch();
    column->addLayout(formatRow);

    column->addWidget(caption(QStringLiteral("Destination folder:"), this));
    // The other pane may itself show an archive or a remote folder; the dialog then opens with the
    // note visible and Pack disabled.
    m_dest = monoField(Kestrom::locationString(cmd.other()), this);
    column->addWidget(m_dest);
    m_note = problemNote(this);
    column->addWidget(m_note);
    m_buttons = new DialogButtons(QStringLiteral("Pack"), [this] { go(); }, this);
    column->addWidget(m_buttons);
    const auto update = [this] {
        // The check stands apart from the && below, so the note is refreshed even while the name
        // is empty.
        const bool destFine = showProblem(m_note, m_dest->text(), QStringLiteral("pack"));
        m_buttons->setOkEnabled(!m_name->text().isEmpty() && destFine);
    };
    connect(m_name, &QLineEdit::textChanged, this, update);
    connect(m_dest, &QLineEdit::textChanged, this, update);
    connect(m_name, &QLineEdit::returnPressed, this, &PackDialog::go);
    connect(m_dest, &QLineEdit::returnPressed, this, &PackDialog::go);
    // The fields got their texts before the signals were connected, so the first state has to be
    // set by hand. This needs the note and the buttons to exist already.
    update();
    setFocusProxy(m_name);
}

void PackDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show sets the focus and selection; a dialog that is hidden and shown again
    // keeps what the user was doing.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // The keyboard goes to the name, its text selected, so typing replaces it.
    m_name->setFocus(Qt::OtherFocusReason);
    m_name->selectAll();
}

// checkedId() is -1 when no button is checked; the max turns that into the format numbered 0
// instead of an invalid value.
PackFormat PackDialog::format() const
{
    return PackFormat(std::max(0, m_formats->checkedId()));
}

// Reached from the OK button and from Return in either field, hence the test of the button's state
// first.
void PackDialog::go()
{
    if (!m_buttons->okButton()->isEnabled())
        return;
    // All input is copied before the dismissal, which may take this dialog and its fields away.
    // For the same reason the lambda below must not capture this.
    Kestrom *cmd = &m_cmd;
    const QList<FileItem> items = m_items;
    const QString name = m_name->text();
    const PackFormat chosen = format();
    const QString dest = m_dest->text();
    DialogButtons::dismiss();
    // The controller is the timer's context, so the call is dropped if the controller is destroyed
    // before the event loop gets to it.
    QTimer::singleShot(0, cmd, [cmd, items, name, chosen, dest] { cmd->executePack(items, name, chosen, dest); });
}

UnpackDialog::UnpackDialog(Kestrom &cmd, const QList<FileItem> &items, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
    , m_items(items)
{
    QVBoxLayout *column = dialogColumn(this);
    // A single archive is named in the title and any other number is counted: three give "Unpack 3
    // archives".
    const QString title = items.size() == 1
        ? QStringLiteral("Unpack \u201C") + singleLine(items.first().fileName()) + QStringLiteral("\u201D")
        : QStringLiteral("Unpack ") + QString::number(items.size()) + QStringLiteral(" archives");
    m_title = headline(title, this);
    column->addWidget(m_title);
    column->addWidget(caption(QStringLiteral("Unpack to:"), this));
    m_dest = monoField(Kestrom::locationString(cmd.other()), this);
    column->addWidget(m_dest);
    m_note = problemNote(this);
    column->addWidget(m_note);
    m_subfolder = new QCheckBox(QStringLiteral("Put each archive in its own subfolder"), this);
    column->addWidget(m_subfolder);
    m_buttons = new DialogButtons(QStringLiteral("Unpack"), [this] { go(); }, this);
    column->addWidget(m_buttons);
    // The destination alone decides whether Unpack is enabled. The subfolder box plays no part
    // here and is read in go.
    const auto update = [this] { m_buttons->setOkEnabled(showProblem(m_note, m_dest->text(), QStringLiteral("unpack"))); };
    connect(m_dest, &QLineEdit::textChanged, this, update);
    connect(m_dest, &QLineEdit::returnPressed, this, &UnpackDialog::go);
    update();
    setFocusProxy(m_dest);
}

void UnpackDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // The proposed destination gets the keyboard without being selected, unlike the name in the
    // pack dialog.
    m_dest->setFocus(Qt::OtherFocusReason);
}

// Keeps the same order as PackDialog::go: copy the input, dismiss, then start from the event loop
// without touching this.
void UnpackDialog::go()
{
    if (!m_buttons->okButton()->isEnabled())
        return;
    Kestrom *cmd = &m_cmd;
    const QList<FileItem> items = m_items;
    const QString dest = m_dest->text();
    const bool subfolder = m_subfolder->isChecked();
    DialogButtons::dismiss();
    QTimer::singleShot(0, cmd, [cmd, items, dest, subfolder] { cmd->executeUnpack(items, dest, subfolder); });
}

} // namespace vostrel
