#pragma once

// The row of tool buttons at the top of the main window; each button runs one command.

#include "controller/Commands.h"

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>
#include <QString>

#include <functional>

namespace vostrel {

class Kestrom;

// A symbol over a short caption, with a rounded highlight while the pointer is over it. Its
// tooltip is computed each time it is shown, so it follows the key map.
class ToolButton : public QAbstractButton
{
    Q_OBJECT
public:
    ToolButton(const QString &icon, const QString &label, std::function<QString()> help, std::function<void()> action,
               QWidget *parent = nullptr);

    QString icon() const { return m_icon; }
    QString label() const { return m_label; }
    QString helpText() const { return m_help ? m_help() : QString(); }
    bool hover() const { return m_hover; }
    QSize sizeHint() const override;
    // Symbol only, the caption left to the tooltip: for a window too narrow for every caption.
    void setCompact(bool compact);
    bool compact() const { return m_compact; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    QString m_label;
    std::function<QString()> m_help;
    bool m_hover = false;
    bool m_compact = false;
};

class ToolStrip : public QScrollArea
{
    Q_OBJECT
public:
    explicit ToolStrip(Kestrom &cmd, QWidget *parent = nullptr);

    struct Entry
    {
        QString icon;
        QString label;
        QString tooltip;
        Cmd command;
    };
    // The buttons left to right, in groups with a separator between groups.
    static const QList<QList<Entry>> &groups();
    // The tooltip of a command's button: its text, and its first chord when it has one.
    static QString tooltip(const Entry &entry);

    QList<ToolButton *> buttons() const { return m_buttons; }

protected:
    // Where the captioned buttons do not fit, they drop their captions; what still does not
    // fit scrolls with the wheel.
    void resizeEvent(QResizeEvent *event) override;

private:
    ToolButton *btn(const Entry &entry, QWidget *parent);

    Kestrom &m_cmd;
    QList<ToolButton *> m_buttons;
};

} // namespace vostrel
