/*
 * Shows the controller's command line and follows it through signals; nothing here writes back to
 * the controller. Changes of the text, the caret or the selection lead to one refresh that copies
 * all three values into the field, and busy and notice changes lead to the refresh of the
 * right-hand text. When the active side changes, the bar moves its connections from the old pane
 * to the new one and rereads the path. The prompt and the field are hand-painted widgets that keep
 * a copy of their state and drop updates that change nothing.
 */
#include "ui/main/CommandLineBar.h"

#include "ui/common/Looks.h"
#include "controller/Kestrom.h"
#include "engine/files/Fmt.h"
#include "engine/panes/PaneModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTextBoundaryFinder>

namespace vostrel {

namespace {

constexpr int kFieldPadH = 6;
constexpr int kFieldPadV = 2;
constexpr int kCaretWidth = 2;
constexpr int kCaretHeight = 14;
// Counted from the left edge of the content, where the caret of an empty line stands. The caret
// takes 2 pixels there, so the hint starts well clear of it.
constexpr int kHintIndent = 12;

QFont lineFont()
{
    return looks::monoFont(12);
}

} // namespace

// --- HeadElidedLabel -----------------------------------------------------------------------

HeadElidedLabel::HeadElidedLabel(QWidget *parent)
    : QWidget(parent)
{
    setFont(looks::monoFont(12, QFont::Medium));
    setMaximumWidth(CommandLineBar::kMaxPromptWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Pane signals can arrive without a change of path, so an equal text returns early. A new text
// changes the size hint, and without updateGeometry the row would keep the prompt at its old
// width.
void HeadElidedLabel::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

QSize HeadElidedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    // A text 100 pixels wide asks for 101, one of 500 pixels for the maximum of 380; the painting
    // then cuts the head.
    return {std::min(fm.horizontalAdvance(m_text) + 1, CommandLineBar::kMaxPromptWidth), fm.height()};
}

// The row may squeeze a long prompt down to the width of a short sample ending. A prompt narrower
// than that sample has its own full width as its minimum, so the minimum never exceeds the size
// hint.
QSize HeadElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return {std::min(sizeHint().width(), fm.horizontalAdvance(QStringLiteral("\u2026/x>")) + 1), fm.height()};
}

void HeadElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(looks::secondaryText(palette()));
    const QString shown = QFontMetrics(font()).elidedText(m_text, Qt::ElideLeft, width());
    painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// --- CommandField --------------------------------------------------------------------------

CommandField::CommandField(QWidget *parent)
    : QWidget(parent)
{
    setFont(lineFont());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString CommandField::hint()
{
    return QStringLiteral("type a command, or cd <path> / sftp://user@host/path  \u00B7  Ctrl+O terminal");
}

// The cursor is stored as given, without a range check; splitAtCaret copes with values outside the
// text.
void CommandField::setState(const QString &text, int cursor, bool selected)
{
    if (m_text == text && m_cursor == cursor && m_selected == selected)
        return;
    m_text = text;
    m_cursor = cursor;
    m_selected = selected;
    update();
}

// Walks grapheme boundaries instead of indexing, because one visible character can take several
// UTF-16 units. For "e", a combining accent and "x", cursor 1 splits at unit 2, so the accent
// stays with its letter. Cursor 5 passes the boundaries 2 and 3, then gets -1 and stops with the
// whole text before the caret. A negative cursor counts as 0.
std::pair<QString, QString> CommandField::splitAtCaret(const QString &text, int cursor)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype split = 0;
    for (int count = 0; count < std::max(cursor, 0); ++count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        split = next;
    }
    return {text.left(split), text.mid(split)};
}

QSize CommandField::sizeHint() const
{
    // The caret has a fixed height, so a font with lower lines must not make the field too low for
    // it.
    const int line = std::max(QFontMetrics(font()).height(), kCaretHeight);
    return {200, line + 2 * kFieldPadV};
}

QSize CommandField::minimumSizeHint() const
{
    return {40, sizeHint().height()};
}

void CommandField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is half a pixel wide and centred on its path. The inset of a quarter pixel keeps
    // its outer half inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath outline;
    outline.addRoundedRect(frame, 3, 3);
    painter.fillPath(outline, palette().color(QPalette::Base));
    painter.setPen(QPen(looks::separator(), 0.5));
    painter.drawPath(outline);

    const QRect content = rect().adjusted(kFieldPadH, kFieldPadV, -kFieldPadH, -kFieldPadV);
    painter.setClipRect(content);
    const QFontMetrics fm(font());
    const QColor textColor = palette().color(QPalette::Text);
    painter.setFont(font());
    // The top of the text line's box, centred in the content; the text rectangles below all start
    // at this height.
    const int baselineTop = content.top() + (content.height() - fm.height()) / 2;

    // A selected line has no caret and loses its end when too long. The highlight is measured from
    // the shortened text, so it ends where the visible text ends, and it goes down before the text
    // to stay behind it.
    if (m_selected) {
        const QString shown = fm.elidedText(m_text, Qt::ElideRight, content.width());
        QColor accent = palette().color(QPalette::Highlight);
        accent.setAlphaF(0.45);
        painter.fillRect(QRect(content.left(), baselineTop, fm.horizontalAdvance(shown), fm.height()), accent);
        painter.setPen(textColor);
        painter.drawText(QRect(content.left(), baselineTop, content.width(), fm.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    } else {
        const auto [before, after] = splitAtCaret(m_text, m_cursor);
        // The text before the caret has the first claim on the width and loses its beginning
        // first; what is left goes to the text after it, which loses its end.
        const int room = std::max(0, content.width() - kCaretWidth);
        const QString head = fm.elidedText(before, Qt::ElideLeft, room);
        // Measured after the cut, as the shortened text may be narrower than the room. With 200
        // pixels of room, a head of 150 leaves 50 for the tail.
        const int headWidth = fm.horizontalAdvance(head);
        const QString tail = fm.elidedText(after, Qt::ElideRight, std::max(0, room - headWidth));
        painter.setPen(textColor);
        painter.drawText(QRect(content.left(), baselineTop, headWidth + 1, fm.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, head);
        const int caretX = content.left() + headWidth;
        QColor caret = palette().color(QPalette::Text);
        caret.setAlphaF(0.7);
        painter.fillRect(QRect(caretX, content.top() + (content.height() - kCaretHeight) / 2, kCaretWidth, kCaretHeight),
                         caret);
        // QRect's right() is the last pixel inside, hence the + 1. With content from 6 to 207 and
        // a head of 150, the caret is at 156 and the tail gets 207 - 156 - 2 + 1 = 50 pixels, the
        // same width it was cut to.
        painter.drawText(QRect(caretX + kCaretWidth, baselineTop, content.right() - caretX - kCaretWidth + 1, fm.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, tail);
    }

    if (m_text.isEmpty()) {
        const QFont hintFont = looks::uiFont(11);
        painter.setFont(hintFont);
        painter.setPen(looks::secondaryText(palette(), 0.6));
        const QRect hintRect = content.adjusted(kHintIndent, 0, 0, 0);
        painter.drawText(hintRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetrics(hintFont).elidedText(hint(), Qt::ElideRight, hintRect.width()));
    }
}

// --- CommandLineBar ------------------------------------------------------------------------

CommandLineBar::CommandLineBar(Kestrom &cmd, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
{
    setFocusPolicy(Qt::NoFocus);
    // Covers the child widgets too, so none of them needs the attribute itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(6);

    m_prompt = new HeadElidedLabel(this);
    m_field = new CommandField(this);
    m_busy = new QProgressBar(this);
    // An empty range makes Qt show a moving busy indicator instead of a share done.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(32, 8);
    m_status = new QLabel(this);
    // Left to itself, QLabel guesses the format and could take a message with angle brackets for
    // markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(looks::uiFont(11));
    QPalette statusPalette = m_status->palette();
    statusPalette.setColor(QPalette::WindowText, looks::secondaryText(palette()));
    m_status->setPalette(statusPalette);

    row->addWidget(m_prompt);
    row->addWidget(m_field, 1);
    row->addWidget(m_busy);
    row->addWidget(m_status);

    QObject::connect(&cmd, &Kestrom::commandLineChanged, this, &CommandLineBar::refreshLine);
    QObject::connect(&cmd, &Kestrom::cmdCursorChanged, this, &CommandLineBar::refreshLine);
    QObject::connect(&cmd, &Kestrom::cmdSelectedChanged, this, &CommandLineBar::refreshLine);
    QObject::connect(&cmd, &Kestrom::busyTextChanged, this, &CommandLineBar::refreshStatus);
    QObject::connect(&cmd, &Kestrom::toastChanged, this, &CommandLineBar::refreshStatus);
    QObject::connect(&cmd, &Kestrom::activeSideChanged, this, &CommandLineBar::followActivePane);
    // The signals report only later changes, so the present state is read once here.
    followActivePane();
    refreshLine();
    refreshStatus();
}

// The old pane is disconnected before the pointer moves on; otherwise its changes would still call
// the prompt refresh, and a repeated signal for the same pane would connect it twice. The QPointer
// turns null if the pane is destroyed, which skips the disconnect.
void CommandLineBar::followActivePane()
{
    if (m_pane)
        QObject::disconnect(m_pane, nullptr, this, nullptr);
    m_pane = &m_cmd.active();
    for (auto signal : {&PaneModel::tabsChanged, &PaneModel::activeTabChanged, &PaneModel::itemsChanged})
        QObject::connect(m_pane, signal, this, &CommandLineBar::refreshPrompt);
    refreshPrompt();
}

QString CommandLineBar::prompt() const
{
    return m_prompt->text();
}

void CommandLineBar::refreshPrompt()
{
    // The closing sign is part of the text before it is shortened, so the cut at the head spares
    // it.
    if (m_pane)
        m_prompt->setText(singleLine(m_pane->displayPath()) + u'>');
}

void CommandLineBar::refreshLine()
{
    m_field->setState(m_cmd.commandLine(), m_cmd.cmdCursor(), m_cmd.cmdSelected());
}

QString CommandLineBar::statusText() const
{
    // Asks whether the label is hidden within the bar, not whether it is on screen, so the answer
    // also holds before the window is shown.
    return m_status->isVisibleTo(this) ? m_status->text() : QString();
}

bool CommandLineBar::busyIndicatorVisible() const
{
    return m_busy->isVisibleTo(this);
}

// Busy text wins over a notice. Since both signals lead here, a notice still set when the work
// ends appears then.
void CommandLineBar::refreshStatus()
{
    if (const auto busy = m_cmd.busyText()) {
        m_busy->show();
        m_status->setText(*busy);
        m_status->show();
    } else if (!m_cmd.toast().isEmpty()) {
        m_busy->hide();
        m_status->setText(m_cmd.toast());
        m_status->show();
    } else {
        m_busy->hide();
        m_status->clear();
        m_status->hide();
    }
}

// The label pointer starts as null, so a palette event before the label exists is passed over.
// Setting the label's palette notifies the label, not this bar, so the handler does not call
// itself.
void CommandLineBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The notice's colour is set on the label itself, so it does not follow a new theme by
    // itself: light grey on a dark bar, not the light theme's grey.
    if (event->type() == QEvent::PaletteChange && m_status) {
        QPalette statusPalette = m_status->palette();
        statusPalette.setColor(QPalette::WindowText, looks::secondaryText(palette()));
        m_status->setPalette(statusPalette);
    }
}

void CommandLineBar::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), palette().color(QPalette::Window));
}

} // namespace vostrel
