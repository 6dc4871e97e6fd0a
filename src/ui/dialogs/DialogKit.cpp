/*
 * Builds the dialogs and settles who answers the keyboard in them. Dialogs with a text field hold
 * the focus themselves and use shortcuts scoped to the dialog, while dialogs with a ConfirmBar
 * refuse the focus and receive their keys through a handler registered with Kestrom. Closing goes
 * through DialogButtons::dismiss(), which clears the dialog state in Kestrom. As that may delete
 * the dialog and its children, code that runs on after closing works from local copies.
 */
#include "ui/dialogs/DialogKit.h"

#include "ui/common/SymbolIcon.h"
#include "controller/Kestrom.h"
#include "engine/files/FileItem.h"
#include "engine/files/Fmt.h"
#include "platform/AppIdentity.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace vostrel {

namespace {

constexpr int kPadding = 18;

// The line breaks are LF, VT, FF and CR (0x0A to 0x0D), NEL, and the Unicode line and paragraph
// separators. QChar::isSpace() counts them as white space too, so okEnabled() needs this test to
// tell them apart.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Fixes the width and leaves the height to the content. The usable width is the given one less the
// padding on both sides: 460 leaves 460 - 2 * 18 = 424.
QVBoxLayout *dialogColumn(QWidget *dialog, int width, int spacing)
{
    dialog->setFixedWidth(width);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(spacing);
    return column;
}

// A button tinted with a solid colour and white text, the prominent style of a confirming
// button.
void tint(QPushButton *button, const QColor &color)
{
    // Starts from the button's own palette, so roles other than these two keep their colours.
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, color);
    palette.setColor(QPalette::ButtonText, Qt::white);
    button->setPalette(palette);
}

} // namespace

namespace dialogkit {

QFont headlineFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(13);
    font.setBold(true);
    return font;
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Without this a QLabel guesses the format and would render a text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// The row owns both labels. A caller that wants to change the text later passes textLabel; the
// pointer it gets is valid as long as the row lives.
QWidget *symbolHeadline(const QString &symbol, const QString &text, QWidget *parent, QLabel **textLabel)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *picture = new QLabel(row);
    picture->setTextFormat(Qt::PlainText);
    const QFont font = headlineFont();
    // The picture is as tall as one line of the headline, and the top alignment below keeps it
    // beside the first line when the text wraps.
    const int size = QFontMetrics(font).height();
    picture->setPixmap(symbolPixmap(symbol, size, row->palette().color(QPalette::WindowText), row->devicePixelRatioF()));
    auto *label = plainLabel(text, row);
    label->setFont(font);
    label->setWordWrap(true);
    layout->addWidget(picture, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    if (textLabel)
        *textLabel = label;
    return row;
}

} // namespace dialogkit

// --- DialogButtons -------------------------------------------------------------------------

DialogButtons::DialogButtons(const QString &okTitle, std::function<void()> onOK, QWidget *dialog)
    : QWidget(dialog)
    , m_onOK(std::move(onOK))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_ok = new QPushButton(okTitle, this);
    m_ok->setDefault(true);
    row->addWidget(m_cancel);
    row->addWidget(m_ok);
    QObject::connect(m_cancel, &QPushButton::clicked, this, [] { dismiss(); });
    QObject::connect(m_ok, &QPushButton::clicked, this, [this] {
        if (m_onOK)
            m_onOK();
    });

    // The dialog's default and cancel keys, while the keyboard is inside the dialog. A
    // disabled OK leaves Return to the focused field.
    auto *cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), dialog, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    // Goes through the button's click, so key and mouse take the same path.
    QObject::connect(cancelKey, &QShortcut::activated, m_cancel, &QPushButton::click);
    // Qt reports the main Return key and the keypad's Enter as different keys, so each needs its
    // own shortcut.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto *okKey = new QShortcut(QKeySequence(key), dialog, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        QObject::connect(okKey, &QShortcut::activated, this, [this] {
            if (m_ok->isEnabled())
                m_ok->click();
        });
        // Kept so that setOkEnabled() can switch the shortcuts together with the button.
        m_okKeys.append(okKey);
    }
}

void DialogButtons::dismiss()
{
    Kestrom::shared().setDialog(std::nullopt);
}

// The shortcuts must follow the button. An enabled shortcut takes Return before the focused widget
// sees it, so with a disabled button the key would do nothing; once the shortcut is off, the key
// reaches the field, and NameDialog's returnPressed fires.
void DialogButtons::setOkEnabled(bool enabled)
{
    m_ok->setEnabled(enabled);
    for (QShortcut *key : std::as_const(m_okKeys))
        key->setEnabled(enabled);
}

// --- ConfirmBar ----------------------------------------------------------------------------

ConfirmBar::ConfirmBar(const QString &okTitle, bool destructive, bool showCancel, const QString &cancelTitle,
                       std::function<void()> onOK, QWidget *parent)
    : QWidget(parent)
    , m_onOK(std::move(onOK))
{
    auto *row = new QHBoxLayout(this);
    // Room for the selection outline around the buttons.
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(10);
    row->addStretch(1);
    // Without Cancel, m_cancel stays null. handleKey() and paintEvent() read that as OK being the
    // sole choice.
    if (showCancel) {
        m_cancel = new QPushButton(cancelTitle, this);
        m_cancel->setFocusPolicy(Qt::NoFocus);
        row->addWidget(m_cancel);
        QObject::connect(m_cancel, &QPushButton::clicked, this, [] { DialogButtons::dismiss(); });
    }
    m_ok = new QPushButton(okTitle, this);
    // The keyboard stays with the pane table; it reaches the buttons through the key handler.
    m_ok->setFocusPolicy(Qt::NoFocus);
    // A destructive action gets a fixed red, any other the palette's highlight colour.
    tint(m_ok, destructive ? QColor(0xFF, 0x3B, 0x30) : palette().color(QPalette::Highlight));
    row->addWidget(m_ok);
    QObject::connect(m_ok, &QPushButton::clicked, this, [this] {
        if (m_onOK)
            m_onOK();
    });
    registerKeyHandler();
}

void ConfirmBar::registerKeyHandler()
{
    // The controller stores the handler, which can outlive this bar, so it must not capture a bare
    // this.
    QPointer<ConfirmBar> self(this);
    Kestrom::shared().setDialogKeyHandler([self](QKeyEvent *event) {
        if (self)
            return self->handleKey(event);
        // The bar is gone while its dialog is still recorded: behave like a dialog without
        // a handler.
        if (event->key() == Qt::Key_Escape)
            DialogButtons::dismiss();
        return true;
    });
}

bool ConfirmBar::handleKey(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // With two buttons, Tab followed by Return finds m_okSelected false and dismisses without
        // running the action; Return alone runs it.
        if (m_okSelected || !m_cancel) {
            // Copied first: the action may close the dialog and so delete this bar.
            const auto onOK = m_onOK;
            if (onOK)
                onOK();
        } else {
            DialogButtons::dismiss();
        }
        break;
    case Qt::Key_Escape:
        DialogButtons::dismiss();
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Left:
    case Qt::Key_Right:
        // With two buttons each of these keys simply toggles, whatever its direction. With one
        // button the selection stays on OK.
        if (m_cancel)
            setOkSelected(!m_okSelected);
        break;
    default:
        break;
    }
    return true;
}

// The selection is visible solely through the outline, so a change has to request a repaint.
void ConfirmBar::setOkSelected(bool on)
{
    if (m_okSelected == on)
        return;
    m_okSelected = on;
    update();
}

void ConfirmBar::paintEvent(QPaintEvent *)
{
    // The outline of the button the keyboard would press, 2 points outside its frame.
    QPushButton *selected = (m_okSelected || !m_cancel) ? m_ok : m_cancel;
    // OK already carries a tint, so its outline uses the text colour at 55 percent; Cancel is
    // outlined in the highlight colour.
    const QColor color = selected == m_ok
        ? [this] {
              QColor c = palette().color(QPalette::WindowText);
              c.setAlphaF(0.55);
              return c;
          }()
        : palette().color(QPalette::Highlight);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 2);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(selected->geometry()).adjusted(-2, -2, 2, 2), 6, 6);
}

// --- MessageDialog -------------------------------------------------------------------------

MessageDialog::MessageDialog(const QString &title, const QString &message, QWidget *parent)
    : QWidget(parent)
{
    // The width of 460 is repeated in fitMessageHeight() and has to change there as well.
    auto *column = dialogColumn(this, 460, 12);
    column->addWidget(dialogkit::symbolHeadline(QStringLiteral("exclamationmark.triangle.fill"), title, this, &m_title));

    m_message = new QTextEdit(this);
    m_message->setReadOnly(true);
    m_message->setAcceptRichText(false);
    m_message->setFrameShape(QFrame::NoFrame);
    m_message->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_message->setLineWrapMode(QTextEdit::WidgetWidth);
    m_message->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Selectable with the mouse, but the keyboard stays with the pane table, where the bar's
    // key handler answers it.
    m_message->setFocusPolicy(Qt::NoFocus);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(12);
    m_message->setFont(mono);
    m_message->document()->setDocumentMargin(0);
    // The card shows through. No style sheet for that: it would hold the text to the palette
    // the dialog was made with, dark on a dark card.
    m_message->viewport()->setAutoFillBackground(false);
    column->addWidget(m_message);

    column->addWidget(new ConfirmBar(QStringLiteral("OK"), false, false, QString(), [] { DialogButtons::dismiss(); }, this));
    // Comes last because it writes to m_title and m_message and measures with the font and margin
    // set above.
    setContent(title, message);
}

// The box is refitted to the new text, so it can shrink as well as grow.
void MessageDialog::setContent(const QString &title, const QString &message)
{
    m_title->setText(title);
    m_message->setPlainText(message);
    fitMessageHeight();
}

QString MessageDialog::title() const
{
    return m_title->text();
}

QString MessageDialog::message() const
{
    return m_message->toPlainText();
}

void MessageDialog::fitMessageHeight()
{
    // Measured on a copy: the view lays its own document out only when it is shown. A message
    // that needs more than the maximum gets a scroll bar, so the full width counts here.
    QTextDocument doc;
    doc.setDefaultFont(m_message->font());
    doc.setDocumentMargin(0);
    doc.setPlainText(m_message->toPlainText());
    // Must equal the real text width, 460 - 2 * 18 = 424, or lines would wrap differently in the
    // copy and the height would be off.
    doc.setTextWidth(460 - 2 * kPadding);
    // Rounded up, since a height even a fraction too small would bring up a scroll bar: 50.2
    // becomes 51. The result is then capped, so a text 300 high gets 220 and scrolls.
    const int height = int(std::ceil(doc.size().height())) + 2 * m_message->frameWidth();
    m_message->setFixedHeight(std::min(height, kMaxMessageHeight));
}

// --- NameDialog ----------------------------------------------------------------------------

NameDialog::NameDialog(const QString &title, const QString &prompt, const QString &initial, const QString &button,
                       bool selectBase, Action action, QWidget *parent)
    : QWidget(parent)
    , m_initial(initial)
    , m_selectBase(selectBase)
    , m_action(std::move(action))
{
    auto *column = dialogColumn(this, 440, 12);
    auto *heading = dialogkit::plainLabel(title, this);
    heading->setFont(dialogkit::headlineFont());
    column->addWidget(heading);

    m_prompt = dialogkit::plainLabel(prompt, this);
    QFont small = font();
    small.setPointSizeF(12);
    m_prompt->setFont(small);
    m_prompt->setWordWrap(true);
    m_prompt->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_prompt);

    m_field = new QLineEdit(this);
    // The field holds the one-line form while m_initial keeps the original, which result() needs
    // to restore the line breaks.
    m_field->setText(singleLine(initial));
    column->addWidget(m_field);

    m_buttons = new DialogButtons(button, [this] { go(); }, this);
    column->addWidget(m_buttons);

    QObject::connect(m_field, &QLineEdit::textChanged, this,
                     [this](const QString &text) { m_buttons->setOkEnabled(okEnabled(text)); });
    // Return submits whatever the field holds; the execute operations ignore blank names.
    QObject::connect(m_field, &QLineEdit::returnPressed, this, [this] { go(); });
    // The field was filled before textChanged was connected, so the button's first state has to be
    // set by hand.
    m_buttons->setOkEnabled(okEnabled(m_field->text()));
    // Giving the dialog the focus puts the keyboard in the field.
    setFocusProxy(m_field);
}

// From here on go() restores line breaks from the new initial text, although the field still shows
// the text being edited.
void NameDialog::setPayload(const QString &prompt, const QString &initial, Action action)
{
    m_prompt->setText(prompt);
    m_initial = initial;
    m_action = std::move(action);
}

// Focus and selection are set on the first showing alone; a later one leaves the user's cursor and
// selection as they were.
void NameDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    m_field->setFocus(Qt::OtherFocusReason);
    // The timer is bound to this dialog, so it does not fire if the dialog is deleted within the
    // delay.
    if (m_selectBase)
        QTimer::singleShot(kSelectBaseDelayMs, this, [this] { selectBaseName(); });
}

void NameDialog::selectBaseName()
{
    // Only while the field still has the keyboard: the user may have moved on.
    if (m_field->window()->focusWidget() != m_field)
        return;
    // Measured on the text now in the field, not on m_initial, because the selection counts
    // positions in what is shown.
    m_field->setSelection(0, baseNameLength(m_field->text()));
}

int NameDialog::baseNameLength(const QString &text)
{
    return int(FileItem::split(text).first.size());
}

// The first character that is not plain white space decides: "" and two spaces give false, " a"
// gives true, and so does a lone line break.
bool NameDialog::okEnabled(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isSpace() || isLineBreak(c))
            return true;
    }
    return false;
}

QString NameDialog::result(const QString &edited, const QString &initial)
{
    return restoringLineBreaks(edited, initial);
}

void NameDialog::go()
{
    // Everything needed is copied out: closing the dialog deletes this view.
    const QString text = result(m_field->text(), m_initial);
    const Action action = m_action;
    // Closes before acting: an action that opens a dialog of its own would otherwise have it
    // closed by this call.
    DialogButtons::dismiss();
    if (action)
        action(text);
}

// --- QuitDialog ----------------------------------------------------------------------------

QuitDialog::QuitDialog(std::function<void()> onYes, QWidget *parent)
    : QuitDialog(std::move(onYes), QStringList(), parent)
{
}

// A non-empty list changes more than the text: the card is 420 wide instead of 340, the symbol
// becomes a warning sign and the Yes button turns red. The bar's Cancel button is titled No and
// just closes the dialog.
QuitDialog::QuitDialog(std::function<void()> onYes, const QStringList &unsentEdits, QWidget *parent)
    : QWidget(parent)
{
    const bool unsent = !unsentEdits.isEmpty();
    auto *column = dialogColumn(this, unsent ? 420 : 340, 14);
    column->addWidget(dialogkit::symbolHeadline(unsent ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("power"),
                                                QStringLiteral("Quit Vostrel?"), this));
    if (unsent) {
        auto *warning = dialogkit::plainLabel(unsentText(unsentEdits), this);
        warning->setWordWrap(true);
        column->addWidget(warning);
    }
    m_bar = new ConfirmBar(QStringLiteral("Yes"), unsent, true, QStringLiteral("No"), std::move(onYes), this);
    column->addWidget(m_bar);
}

QString QuitDialog::unsentText(const QStringList &unsentEdits)
{
    if (unsentEdits.isEmpty())
        return QString();
    QString keep = platform::appDataDir() + QStringLiteral("/unsent-edits");
    const QString home = QDir::homePath();
    // Compared with the slash included, so a home of /home/ann does not match /home/anna/data.
    // With a match, /home/ann/data/unsent-edits is shown as ~/data/unsent-edits.
    if (keep.startsWith(home + u'/'))
        keep = u'~' + keep.mid(home.size());
    // Both values go into one arg() call, which fills the places together, so a file name
    // containing "%2" is not itself replaced. Two names give "2 edited remote files …: a.txt,
    // b.txt."; a single name is quoted instead.
    const QString what = unsentEdits.size() == 1
        ? QStringLiteral("“%1” has changes that are not on the server yet.").arg(unsentEdits.first())
        : QStringLiteral("%1 edited remote files have changes that are not on the server yet: %2.")
              .arg(QString::number(unsentEdits.size()), unsentEdits.join(QStringLiteral(", ")));
    return what + QStringLiteral(" Vostrel tries to upload them once more as it quits; what still cannot be sent is kept in ")
        + keep + u'.';
}

} // namespace vostrel
