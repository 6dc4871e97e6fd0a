/*
 * Supplies the parts of the pop-up menus and decides where a menu opens. An application-wide
 * filter notes whether the latest input came from the mouse or the keyboard, and popUpForPanel
 * reads that note to choose between the pointer and the pane's list. Plain entries run their
 * stored function when triggered. The row with a trailing button handles the mouse itself: it
 * closes the menu around it and leaves the chosen function to the event loop.
 */
#include "ui/menus/ClosureMenu.h"
#include "ui/menus/Menus.h"

#include "ui/common/SymbolIcon.h"
#include "controller/Kestrom.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace vostrel {

namespace {

// Whether the input event seen last was a click (rather than a key press), which is how a
// pop-up knows that it should open at the pointer.
class InputTracker : public QObject
{
public:
    static InputTracker &shared()
    {
        // Made and installed on first use, once for the process. The application object must exist
        // by then.
        static InputTracker *tracker = [] {
            auto *made = new InputTracker();
            QCoreApplication::instance()->installEventFilter(made);
            return made;
        }();
        return *tracker;
    }
    bool lastWasClick() const { return m_click; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        // Moves, paints and timers leave the flag alone, so it still holds when a menu opens some
        // time after the click.
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            m_click = true;
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        // Comes ahead of the key press, so a menu opened by a shortcut is already counted as
        // opened from the keyboard.
        case QEvent::ShortcutOverride:
            m_click = false;
            break;
        default:
            break;
        }
        // The tracker only watches; returning true would swallow the application's input.
        return false;
    }

private:
    bool m_click = false;
};

// The tracker must see the click that opens the first menu, so it starts with the application.
void startInputTracker()
{
    InputTracker::shared();
}
// Runs the function while the application object is being constructed, without a call from main.
Q_COREAPP_STARTUP_FUNCTION(startInputTracker)

} // namespace

QIcon menuSymbol(const QString &symbol)
{
    const QIcon icon = symbolIcon(symbol);
    if (!icon.isNull())
        return icon;
    // The colour is read at this moment, so an icon made earlier keeps its ink when the palette
    // changes.
    return QIcon(symbolPixmap(symbol, 32, QApplication::palette().color(QPalette::WindowText)));
}

// --- ClosureMenuItem -------------------------------------------------------------------------

ClosureMenuItem::ClosureMenuItem(const QString &title, std::function<void()> block, QObject *parent)
    : QAction(title, parent)
    , m_block(std::move(block))
{
    QObject::connect(this, &QAction::triggered, this, &ClosureMenuItem::fire);
}

void ClosureMenuItem::fire()
{
    // An empty function is allowed and makes the entry do nothing; calling it would throw.
    if (m_block)
        m_block();
}

// --- EjectRowView ----------------------------------------------------------------------------

EjectRowView::EjectRowView(const QString &title, const QString &symbol, const QString &ejectTip, bool remove,
    std::function<void()> onOpen, std::function<void()> onEject, QWidget *parent)
    : QWidget(parent)
    , m_onOpen(std::move(onOpen))
    , m_onEject(std::move(onEject))
    , m_title(title)
    , m_symbol(symbol)
    , m_ejectSymbol(remove ? QStringLiteral("xmark.circle.fill") : QStringLiteral("eject.fill"))
{
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    setMouseTracking(true);

    // Frames measured from the top (the row is 22 high).
    m_icon = new QLabel(this);
    // Offsets count up from the bottom edge: 22 - 3 - 16 puts the icon at y = 3, and the button
    // below comes to 22 - 4 - 14 = 4.
    m_icon->setGeometry(12, kHeight - 3 - 16, 16, 16);

    m_label = new QLabel(this);
    m_label->setGeometry(34, kHeight - 2 - 17, 236, 17);
    m_label->setFont(QApplication::font("QMenu"));
    // Long titles lose their middle to fit 236 pixels, while m_title keeps the whole text for
    // title().
    m_label->setText(m_label->fontMetrics().elidedText(title, Qt::ElideMiddle, m_label->width()));

    m_eject = new QLabel(this);
    m_eject->setGeometry(276, kHeight - 4 - 14, 14, 14);
    m_eject->setToolTip(ejectTip);
    m_eject->setAccessibleDescription(ejectTip);

    // Gives the row its first pictures and colours, so it must follow the creation of all three
    // labels.
    setHover(false);
}

QString EjectRowView::ejectTip() const
{
    return m_eject->toolTip();
}

void EjectRowView::setHover(bool on)
{
    m_hover = on;
    // Colours come from the application's palette, because the row's own still holds those of the
    // last hover state.
    const QPalette base = QApplication::palette();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, on ? base.color(QPalette::Highlight) : base.color(QPalette::Window));
    // The background is filled only while highlighted; otherwise the menu behind shows through.
    setAutoFillBackground(on);
    setPalette(palette);
    const QColor ink = on ? QColor(Qt::white) : base.color(QPalette::WindowText);
    QPalette text = m_label->palette();
    text.setColor(QPalette::WindowText, ink);
    m_label->setPalette(text);
    // The pictures are drawn in one ink, so they are made anew to match the text on either
    // background.
    m_icon->setPixmap(symbolPixmap(m_symbol, 16, ink));
    m_eject->setPixmap(symbolPixmap(m_ejectSymbol, 14, ink));
}

void EjectRowView::enterEvent(QEnterEvent *event)
{
    setHover(true);
    QWidget::enterEvent(event);
}

void EjectRowView::leaveEvent(QEvent *event)
{
    setHover(false);
    QWidget::leaveEvent(event);
}

void EjectRowView::mouseReleaseEvent(QMouseEvent *event)
{
    // The labels let mouse events through to the row, so x counts from the row's left edge: 267
    // opens, 268 ejects.
    const bool ejectZone = event->position().x() >= kEjectZoneX;
    // Close the menu first; the action runs once it is gone, and it may outlive the row.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *menu = qobject_cast<QMenu *>(w)) {
            menu->close();
            break;
        }
    }
    // Copied out of the row and queued with qApp as the context, so destroying the row with its
    // menu neither cancels the action nor leaves it with a dead object.
    std::function<void()> action = ejectZone ? m_onEject : m_onOpen;
    QTimer::singleShot(0, qApp, [action] {
        if (action)
            action();
    });
    event->accept();
}

// --- Placing a pop-up -----------------------------------------------------------------------

void popUpForPanel(QMenu *menu, QWidget *table)
{
    if (!menu)
        return;
    // popup() returns at once, so whoever made the menu must keep it alive while it is open.
    if (InputTracker::shared().lastWasClick()) {
        menu->popup(QCursor::pos());
        return;
    }
    // From the keyboard: at the top edge of the pane's list, 10 points from its left edge.
    menu->popup(table ? table->mapToGlobal(QPoint(10, 0)) : QCursor::pos());
}

} // namespace vostrel
