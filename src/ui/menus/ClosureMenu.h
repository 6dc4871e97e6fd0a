#pragma once

// The pieces the pop-up menus (drive, history, context, cloud) are built from: a menu item
// that runs a stored action, a menu row with a trailing eject or remove button, and the
// pictures named by symbol names. Menus are placed for a pane by popUpForPanel (Menus.h).

#include <QAction>
#include <QIcon>
#include <QWidget>

#include <functional>

class QLabel;

namespace vostrel {

// A menu item that runs its action when chosen.
class ClosureMenuItem : public QAction
{
    Q_OBJECT
public:
    ClosureMenuItem(const QString &title, std::function<void()> block, QObject *parent = nullptr);

    // Runs the stored action when there is one.
    void fire();

private:
    std::function<void()> m_block;
};

// A menu row: icon, title, and at its trailing end an eject (or remove) button. A click on
// the button's zone runs onEject, anywhere else onOpen; either runs after the menu has
// closed. The row is highlighted while the mouse is over it.
class EjectRowView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 22;
    // Clicks at or right of this x belong to the button (it starts 8 points further right).
    static constexpr int kEjectZoneX = 268;

    EjectRowView(const QString &title, const QString &symbol, const QString &ejectTip, bool remove,
        std::function<void()> onOpen, std::function<void()> onEject, QWidget *parent = nullptr);

    bool hover() const { return m_hover; }
    void setHover(bool on);

    QString title() const { return m_title; }
    QString ejectTip() const;
    // "xmark.circle.fill" for a remove button, else "eject.fill".
    QString ejectSymbol() const { return m_ejectSymbol; }
    QString symbol() const { return m_symbol; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onOpen;
    std::function<void()> m_onEject;
    QLabel *m_label = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_eject = nullptr;
    QString m_title;
    QString m_symbol;
    QString m_ejectSymbol;
    bool m_hover = false;
};

// The desktop icon that stands for a symbol name ("folder", "network", "eject.fill"); a
// drawn glyph where the icon theme has none.
QIcon menuSymbol(const QString &symbol);

} // namespace vostrel
