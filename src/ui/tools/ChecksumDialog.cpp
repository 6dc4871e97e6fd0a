/*
 * Shows the state of a checksum model as a card and passes the user's choices back to it. The
 * constructor lays out one of two forms: creating checksums has an algorithm picker, a compare
 * field and a save button, while verifying has none of these. The model starts when the card is
 * first shown. From then on its change signal leads to refresh(), which reads the whole state
 * again instead of tracking single changes; typing in the compare field takes the same path.
 * Closing cancels the model before the card is given up.
 */
#include "ui/tools/ChecksumDialog.h"

#include "controller/Kestrom.h"
#include "engine/files/VFS.h"
#include "ui/common/SegmentButton.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/tools/ToolStyle.h"
#include "ui/viewer/ReadOnlyText.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {
// Shared by the first build and the later updates of the report, so that only the text differs
// between them. Wrapping is off, so each report line stays one line, as fitWidth() assumes when it
// measures them.
ReadOnlyText::Props reportProps(const QString &text)
{
    ReadOnlyText::Props props;
    props.text = text;
    props.fontSize = 12;
    props.wrap = false;
    props.takesFocus = false;
    props.useFindBar = true;
    return props;
}

} // namespace

ChecksumDialog::ChecksumDialog(Kestrom &cmd, const QList<FileItem> &items, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
    , m_model(new ChecksumModel(items, this))
{
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);

    auto *title = dialogkit::plainLabel(
        m_model->isVerify() ? QStringLiteral("Verify checksums") : QStringLiteral("Checksums"), this);
    title->setFont(dialogkit::headlineFont());
    column->addWidget(title);

    if (!m_model->isVerify()) {
        auto *row = new QHBoxLayout();
        row->setSpacing(0);
        m_picker = new QButtonGroup(this);
        m_picker->setExclusive(true);
        for (HashAlgo algo : hashalgo::allCases) {
            auto *button = new SegmentButton(hashalgo::rawValue(algo), this);
            button->setChecked(algo == m_model->algo());
            // Clicking a segment leaves the keyboard where it was, for example in the compare
            // field.
            button->setFocusPolicy(Qt::NoFocus);
            // The button's id is the algorithm's enum value, which lets the idClicked slot cast it
            // straight back.
            m_picker->addButton(button, int(algo));
            row->addWidget(button);
        }
        row->addStretch(1);
        connect(m_picker, &QButtonGroup::idClicked, this, [this](int id) { m_model->setAlgo(HashAlgo(id)); });
        column->addLayout(row);
    }

    // The border is the style's frame, drawn in the theme's colours; a style sheet would hold
    // the box to the palette it was made with, white in a dark theme.
    auto *reportFrame = new QFrame(this);
    reportFrame->setFrameShape(QFrame::StyledPanel);
    reportFrame->setFrameShadow(QFrame::Sunken);
    auto *reportColumn = new QVBoxLayout(reportFrame);
    const int frameWidth = reportFrame->frameWidth();
    reportColumn->setContentsMargins(frameWidth, frameWidth, frameWidth, frameWidth);
    m_report = new ReadOnlyText(reportProps(QString()), reportFrame);
    reportColumn->addWidget(m_report);
    reportFrame->setFixedHeight(220);
    column->addWidget(reportFrame);

    auto *status = new QHBoxLayout();
    status->setSpacing(8);
    m_bar = new QProgressBar(this);
    // Matches the factor in refresh(): a progress of 0.5 becomes 500.
    m_bar->setRange(0, 1000);
    m_bar->setFixedWidth(160);
    m_bar->setTextVisible(false);
    m_file = new QLabel(this);
    // Plain text keeps a file name that contains markup from being rendered as rich text.
    m_file->setTextFormat(Qt::PlainText);
    m_summary = new QLabel(this);
    m_summary->setTextFormat(Qt::PlainText);
    QFont bold = m_summary->font();
    bold.setWeight(QFont::DemiBold);
    m_summary->setFont(bold);
    status->addWidget(m_bar);
    status->addWidget(m_file, 1);
    status->addWidget(m_summary);
    status->addStretch(1);
    column->addLayout(status);

    if (!m_model->isVerify()) {
        auto *row = new QHBoxLayout();
        m_compare = new QLineEdit(this);
        m_compare->setPlaceholderText(QStringLiteral("Paste a known hash to compare\u2026"));
        m_compare->setFont(tools::fieldFont());
        m_match = new QLabel(this);
        m_match->setTextFormat(Qt::PlainText);
        m_match->setFont(bold);
        row->addWidget(m_compare, 1);
        row->addWidget(m_match);
        connect(m_compare, &QLineEdit::textChanged, this, [this] { refresh(); });
        column->addLayout(row);
    }

    auto *buttons = new QHBoxLayout();
    m_copy = new QPushButton(QStringLiteral("Copy"), this);
    m_copy->setAutoDefault(false);
    connect(m_copy, &QPushButton::clicked, this, [this] { m_model->copyAll(); });
    buttons->addWidget(m_copy);
    if (!m_model->isVerify()) {
        m_save = new QPushButton(this);
        m_save->setAutoDefault(false);
        connect(m_save, &QPushButton::clicked, this, [this] { saveAction(); });
        buttons->addWidget(m_save);
    }
    buttons->addStretch(1);
    // Created without a label, like the save button: refresh() sets both, since they depend on the
    // model's state.
    m_close = new QPushButton(this);
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, [this] { closeAction(); });
    buttons->addWidget(m_close);
    column->addLayout(buttons);

    // Esc closes the dialog wherever the keyboard is: inside it, or on the pane table.
    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(esc, &QShortcut::activated, this, [this] { closeAction(); });
    // The shortcut works only while the focus is in this widget or a child of it, so keys pressed
    // elsewhere come through this handler. It takes Esc alone and returns false for other keys.
    m_cmd.setDialogKeyHandler([this](QKeyEvent *event) {
        if (event->key() == Qt::Key_Escape) {
            closeAction();
            return true;
        }
        return false;
    });

    connect(m_model, &ChecksumModel::changed, this, [this] { refresh(); });
    // Runs last because it uses the widgets built above; it gives the labels and buttons their
    // first state before the model starts.
    refresh();
}

// Work begins with the first show, not with construction, and the flag keeps a later show from
// starting it again.
void ChecksumDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_started) {
        m_started = true;
        m_model->start();
    }
}

// Serves the button under both its labels, so Cancel also closes the card. The model is a child of
// this dialog and is cancelled first, while the dialog is certain to exist.
void ChecksumDialog::closeAction()
{
    m_model->cancel();
    m_cmd.setDialog(std::nullopt);
}

// Saves to the active pane's current location and reloads that pane so the new file appears. A
// failure is shown as a message and leaves the dialog open.
void ChecksumDialog::saveAction()
{
    PaneModel &pane = m_cmd.active();
    try {
        const QString name = m_model->save(pane.currentURL());
        pane.reload();
        m_cmd.showToast(QStringLiteral("Saved ") + name);
    } catch (const std::exception &error) {
        m_cmd.showError(QStringLiteral("Save failed"), errorText(error));
    }
}

// Measures m_shownText, so refresh() must store the new text before calling this.
void ChecksumDialog::fitWidth()
{
    // Hashes and names are read whole: the card grows to the widest report line, as far as the
    // window and the screen allow, and never below its usual width.
    QPlainTextEdit *text = m_report->textView();
    const QFontMetricsF metrics(text->font());
    qreal widest = 0;
    for (const QStringView line : QStringView(m_shownText).split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line.toString()));
    const QMargins margins = layout()->contentsMargins();
    // Adds up all that surrounds the text: with a widest line of 600, document margins of 4, a
    // frame of 1, a scroll bar of 14 and card margins of 18, the need is 608 + 2 + 14 + 4 + 36 =
    // 664.
    const int need = int(std::ceil(widest + 2 * text->document()->documentMargin())) + 2 * text->frameWidth()
        + text->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4 + margins.left() + margins.right();
    int room = QWIDGETSIZE_MAX;
    // When the card is its own window, its present width is no limit and would only stop it from
    // growing.
    if (const QWidget *host = window(); host != this)
        room = host->width() - 2 * kRoomMargin;
    if (const QScreen *shown = screen())
        room = std::min(room, shown->availableGeometry().width() - 2 * kRoomMargin);
    // The minimum is applied last, so kWidth wins even where the room is narrower.
    setFixedWidth(std::max(kWidth, std::min(need, room)));
}

void ChecksumDialog::refresh()
{
    // This also runs for progress and typing, so the report is replaced and measured again only
    // when its text differs.
    if (m_model->text() != m_shownText) {
        m_shownText = m_model->text();
        m_report->update(reportProps(m_shownText));
        fitWidth();
    }
    const bool running = m_model->running();
    m_bar->setVisible(running);
    m_file->setVisible(running);
    m_summary->setVisible(!running);
    m_bar->setValue(int(m_model->progress() * 1000));
    m_file->setText(m_file->fontMetrics().elidedText(m_model->currentFile(), Qt::ElideMiddle, 400));
    const QString summary = m_model->summary();
    m_summary->setText(summary);
    // The colour depends on the model's wording: a summary starting with "All" is green and any
    // other non-empty one is red. Changing that wording means changing this test.
    if (summary.startsWith(QLatin1String("All")))
        tools::setTextColor(m_summary, QColor(0x2e, 0x9e, 0x44));
    else if (!summary.isEmpty())
        tools::setTextColor(m_summary, Qt::red);
    else
        tools::setTextColor(m_summary, tools::secondaryColor(this));

    // The label exists only outside verify mode. The comparison has three outcomes: no value hides
    // the label, true shows a match and false a difference.
    if (m_match) {
        const std::optional<bool> match = m_model->matches(m_compare->text());
        m_match->setVisible(match.has_value());
        if (match) {
            m_match->setText(*match ? QStringLiteral("\u2714 Match") : QStringLiteral("\u2716 Different"));
            tools::setTextColor(m_match, *match ? QColor(0x2e, 0x9e, 0x44) : QColor(Qt::red));
        }
    }
    m_copy->setEnabled(!m_model->text().isEmpty());
    if (m_save) {
        // Set on each refresh because the extension follows the chosen algorithm.
        m_save->setText(QStringLiteral("Save as .") + hashalgo::listExtension(m_model->algo()));
        // Saving needs at least one result and an active pane that shows a file: location.
        m_save->setEnabled(!m_model->results().isEmpty()
                           && m_cmd.active().currentURL().scheme() == QLatin1String("file"));
    }
    m_close->setText(running ? QStringLiteral("Cancel") : QStringLiteral("Close"));
}

} // namespace vostrel
