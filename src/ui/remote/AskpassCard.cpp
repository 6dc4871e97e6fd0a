/*
 * Puts one question from ssh on a card and passes the user's reply to the AskpassBroker.
 * setRequest fills the card and decides by the kind of question which controls show; submit and
 * dismiss, reached by the buttons or the keyboard, turn the reply into an answer or a
 * cancellation. Neither of them drops m_request: the card keeps its question until setRequest is
 * called again. PromptView is the read-only text box for the question, which sizes itself to its
 * content.
 */
#include "ui/remote/AskpassCard.h"

#include "engine/remote/AskpassBroker.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace vostrel {

// The question exactly as ssh put it. A host key's fingerprint is one long token the user must
// compare in full: it wraps anywhere it has to, and the view grows to show every line.
PromptView::PromptView(QWidget *parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With both scroll bars off, a line beyond the view's height could not be reached, so the
    // height has to follow the text.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // Leaves the document height equal to that of the text, which fitHeight relies on.
    document()->setDocumentMargin(0);
    QObject::connect(
        document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, &PromptView::fitHeight);
}

void PromptView::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    fitHeight();
}

void PromptView::fitHeight()
{
    // The wrapping width must be set first, as the height depends on it. A document 41.2 high with
    // a frame width of 0 gives 42; rounding down would cut off the last line. Setting the height
    // causes another resizeEvent and so another call, which finds the height already right and
    // stops.
    document()->setTextWidth(viewport()->width());
    const int height = int(std::ceil(document()->size().height())) + 2 * frameWidth();
    if (height != this->height())
        setFixedHeight(height);
}

AskpassCard::AskpassCard(QWidget *parent)
    : DialogCard(parent)
    , m_icon(new QLabel(this))
    , m_title(new QLabel(this))
    , m_explanation(new QLabel(this))
    , m_prompt(new PromptView(this))
    , m_fieldTitle(new QLabel(this))
    , m_secret(new QLineEdit(this))
    , m_remember(new QCheckBox(this))
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
    , m_ok(new QPushButton(QStringLiteral("OK"), this))
{
    setFixedWidth(460);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);

    auto *head = new QHBoxLayout();
    head->addWidget(m_icon);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    head->addWidget(m_title, 1);
    layout->addLayout(head);

    QFont small = m_explanation->font();
    small.setPointSize(12);
    m_explanation->setFont(small);
    m_explanation->setWordWrap(true);
    m_explanation->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_explanation);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    m_prompt->setFont(mono);
    layout->addWidget(m_prompt);

    layout->addWidget(m_fieldTitle);
    m_secret->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_secret);
    layout->addWidget(m_remember);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    m_ok->setDefault(true);
    layout->addLayout(buttons);

    QObject::connect(m_ok, &QPushButton::clicked, this, &AskpassCard::submit);
    QObject::connect(m_cancel, &QPushButton::clicked, this, &AskpassCard::dismiss);
    QObject::connect(m_secret, &QLineEdit::returnPressed, this, &AskpassCard::submit);
}

void AskpassCard::setRequest(const std::optional<AskpassRequest> &request)
{
    // The same id again, as when a question is announced twice, only replaces the stored request
    // and leaves what the user has typed alone. No request counts as fresh, so the secret is also
    // wiped when the card is cleared.
    const bool fresh = !(m_request && request && m_request->id == request->id);
    m_request = request;
    if (!fresh)
        return;
    m_secret->clear();
    m_remember->setChecked(false);
    if (!request)
        return;
    const bool hostKey = request->isHostKeyQuestion();
    const bool passphrase = request->isPassphrasePrompt();
    // The warning for a stranger takes precedence over the icon for a passphrase.
    m_icon->setPixmap(QIcon::fromTheme(request->stranger ? QStringLiteral("dialog-warning")
                              : passphrase                 ? QStringLiteral("dialog-password")
                                                           : QStringLiteral("system-lock-screen"))
                          .pixmap(16, 16));
    m_title->setText(request->title());
    m_explanation->setText(request->explanation());
    m_prompt->setPlainText(request->prompt);
    m_fieldTitle->setText(passphrase ? QStringLiteral("Key passphrase") : QStringLiteral("Password"));
    m_fieldTitle->setVisible(!hostKey);
    m_secret->setVisible(!hostKey);
    m_remember->setText(passphrase ? QStringLiteral("Remember this passphrase in the Keychain")
                                   : QStringLiteral("Remember this password in the Keychain"));
    // Offered only when all three hold: there is a secret to type, a store to keep it in, and an
    // account to file it under.
    m_remember->setVisible(!hostKey && AskpassBroker::hasSecretStore() && AskpassBroker::keychainAccount(*request));
    m_ok->setText(hostKey ? QStringLiteral("Yes") : QStringLiteral("OK"));
    m_cancel->setText(hostKey ? QStringLiteral("No") : QStringLiteral("Cancel"));
    // A card already on screen gets no show event for the next question, so the focus is moved
    // here. The timer is bound to this card and does not fire after its destruction.
    if (isVisible())
        QTimer::singleShot(0, this, [this] { (m_secret->isVisible() ? static_cast<QWidget *>(m_secret) : m_ok)->setFocus(); });
}

void AskpassCard::showEvent(QShowEvent *event)
{
    DialogCard::showEvent(event);
    (m_secret->isVisible() ? static_cast<QWidget *>(m_secret) : m_ok)->setFocus();
}

void AskpassCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        submit();
        return;
    }
    DialogCard::keyPressEvent(event);
}

void AskpassCard::submit()
{
    if (!m_request)
        return;
    // A copy, because the answer may lead to setRequest, which would replace m_request while it is
    // still in use.
    const AskpassRequest request = *m_request;
    // A host key is trusted only by the word ssh asks for.
    const QString secret = request.isHostKeyQuestion() ? QStringLiteral("yes") : m_secret->text();
    // A hidden box counts as unticked, so nothing is remembered that the user was not asked about.
    const bool remember = m_remember->isVisible() && m_remember->isChecked();
    // The secret is already in a local variable; the field is emptied before the broker runs, so
    // it does not linger in the widget.
    m_secret->clear();
    AskpassBroker::shared().answer(request, secret, remember);
}

void AskpassCard::dismiss()
{
    if (!m_request)
        return;
    const AskpassRequest request = *m_request;
    m_secret->clear();
    // Declining a host key is itself an answer ssh waits for, so "no" is sent; a password or
    // passphrase question has no such word and is cancelled.
    if (request.isHostKeyQuestion())
        AskpassBroker::shared().answer(request, QStringLiteral("no"), false);
    else
        AskpassBroker::shared().cancel(request);
}

} // namespace vostrel
