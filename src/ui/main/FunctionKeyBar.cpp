/*
 * Builds a row of buttons from one fixed table and passes each click to the controller as that
 * entry's command. The keys share the width equally beside a gear of fixed width. After a key's
 * command the keyboard returns to the active table unless a dialog is up, while the gear only
 * performs its command. The click handlers hold the controller by reference, so it must outlive
 * the bar.
 */
#include "ui/main/FunctionKeyBar.h"

#include "ui/common/Looks.h"
#include "ui/common/SymbolIcon.h"
#include "controller/Kestrom.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace vostrel {

namespace {

const QColor kSystemRed(0xFF, 0x3B, 0x30);

// The gear: the settings symbol in the text colour.
class SettingsGear : public QAbstractButton
{
public:
    explicit SettingsGear(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(34, FunctionKeyBar::kHeight);
        // A click must not take the keyboard away from the table; the function keys do the same.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The symbol is as tall as a text line. At 16 pixels it sits at 9, 5 in the 34 by 26
        // button.
        const int size = QFontMetrics(looks::uiFont(13)).height();
        const QPixmap picture = symbolPixmap(QStringLiteral("gearshape"), size,
                                             palette().color(QPalette::WindowText), devicePixelRatioF());
        painter.drawPixmap((width() - size) / 2, (height() - size) / 2, picture);
    }
};

} // namespace

FunctionKeyButton::FunctionKeyButton(const QString &keyLabel, const QString &title, QWidget *parent)
    : QAbstractButton(parent)
    , m_keyLabel(keyLabel)
    , m_title(title)
{
    // The painting below draws the two parts separately and does not use this text; Qt gives it to
    // assistive tools as the button's name.
    setText(keyLabel + u' ' + title);
    // Seen when the window is too narrow for the titles.
    setToolTip(keyLabel + u' ' + title);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Asks for 3 pixels between the parts and 8 around them. A key of 20 and a title of 50 give 81,
// which is 4 more than the painting needs to show the title.
QSize FunctionKeyButton::sizeHint() const
{
    const QFontMetrics bold(looks::uiFont(11, QFont::Bold));
    const QFontMetrics plain(looks::uiFont(11));
    return {bold.horizontalAdvance(m_keyLabel) + 3 + plain.horizontalAdvance(m_title) + 8, FunctionKeyBar::kHeight};
}

void FunctionKeyButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (isDown()) {
        QColor pressed = palette().color(QPalette::WindowText);
        pressed.setAlphaF(0.12);
        painter.fillRect(rect(), pressed);
    }
    const QFont boldFont = looks::uiFont(11, QFont::Bold);
    const QFont plainFont = looks::uiFont(11);
    const int labelWidth = QFontMetrics(boldFont).horizontalAdvance(m_keyLabel);
    const int fullTitleWidth = QFontMetrics(plainFont).horizontalAdvance(m_title);
    // Too narrow for both (a small window): the key alone, the title in the tooltip.
    const bool withTitle = labelWidth + 3 + fullTitleWidth + 4 <= width();
    const int titleWidth = withTitle ? fullTitleWidth : 0;
    // With the same 20 and 50, a width of 100 puts the key at 13 and the title at 36. A width of
    // 60 is below the 77 needed, so the key stands alone, centred at 20.
    int x = withTitle ? (width() - labelWidth - 3 - titleWidth) / 2 : (width() - labelWidth) / 2;
    painter.setFont(boldFont);
    painter.setPen(kSystemRed);
    painter.drawText(QRect(x, 0, labelWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, m_keyLabel);
    x += labelWidth + 3;
    painter.setFont(plainFont);
    painter.setPen(palette().color(QPalette::WindowText));
    if (withTitle)
        painter.drawText(QRect(x, 0, titleWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    painter.setPen(QPen(looks::separator(), 0.5));
    // Each key draws the line at its own right edge, so the last one is also set off from the
    // gear. The quarter pixel keeps the whole half-pixel line inside the button.
    painter.drawLine(QPointF(width() - 0.25, 0), QPointF(width() - 0.25, height()));
}

// Built at the first call and kept for the program's life, so the returned reference stays valid.
// The order here is also the order of the buttons and of the list of them.
const QList<FunctionKeyBar::Key> &FunctionKeyBar::keys()
{
    static const QList<Key> list = {
        {QStringLiteral("F2"), QStringLiteral("Refresh"), Cmd::refresh},
        {QStringLiteral("F3"), QStringLiteral("View"), Cmd::view},
        {QStringLiteral("F4"), QStringLiteral("Edit"), Cmd::edit},
        {QStringLiteral("F5"), QStringLiteral("Copy"), Cmd::copy},
        {QStringLiteral("F6"), QStringLiteral("Move"), Cmd::move},
        {QStringLiteral("F7"), QStringLiteral("NewFolder"), Cmd::mkdir},
        {QStringLiteral("F8"), QStringLiteral("Delete"), Cmd::delete_},
        {QStringLiteral("Alt+F7"), QStringLiteral("Find"), Cmd::search},
        {QStringLiteral("Alt+F4"), QStringLiteral("Exit"), Cmd::exit},
    };
    return list;
}

FunctionKeyBar::FunctionKeyBar(Kestrom &cmd, QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const Key &key : keys()) {
        auto *button = new FunctionKeyButton(key.label, key.title, this);
        // Equal stretch spreads spare width over the keys; the gear, added without stretch, gets
        // none of it.
        row->addWidget(button, 1);
        m_keys.append(button);
        const Cmd command = key.command;
        QObject::connect(button, &QAbstractButton::clicked, this, [&cmd, command] {
            // The dialog is checked after the command returns. Focusing the table regardless would
            // take the keyboard from a dialog the command has just opened.
            cmd.perform(command);
            // A command that opened a dialog leaves the keyboard there.
            if (!cmd.dialog())
                cmd.focusActiveTable();
        });
    }
    m_settings = new SettingsGear(this);
    m_settings->setToolTip(QStringLiteral("Settings (Super+,)"));
    row->addWidget(m_settings);
    QObject::connect(m_settings, &QAbstractButton::clicked, this, [&cmd] { cmd.perform(Cmd::settings); });
}

void FunctionKeyBar::paintEvent(QPaintEvent *)
{
    // The colour is worked out from the palette at each paint, so no stored copy has to follow a
    // theme change.
    QPainter(this).fillRect(rect(), looks::barBackground(palette()));
}

} // namespace vostrel
