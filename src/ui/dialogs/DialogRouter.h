#pragma once

// The content of the main window's dialog card: turns the controller's current Dialog case
// into its view, fills in texts and initial values and wires the confirming action to the
// operation that carries it out. A new case gets a new view with fresh state; a new value of
// the same case keeps the shown view and only passes the new payload in.

#include "controller/Kestrom.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace vostrel {

class DialogRouter : public QWidget
{
    Q_OBJECT
public:
    explicit DialogRouter(Kestrom &cmd, QWidget *parent = nullptr);

    void setDialog(const Dialog &dialog);
    // The dialog was closed: the view may stay on screen while the card fades, but the next
    // dialog, even of the same case, gets a new view.
    void forget() { m_id.clear(); }
    // The case name of the view shown ("" before the first dialog).
    QString currentId() const { return m_id; }
    QWidget *view() const { return m_view; }

    // The view of one case, with fresh state.
    static QWidget *makeView(const Dialog &dialog, Kestrom &cmd, QWidget *parent);

    // How "Yes" of the quit question ends the application: the normal termination, which
    // saves the session and clears the caches. Tests put a recorder in its place.
    static std::function<void()> &terminate();

    // The widget a dialog's keyboard starts in: its focus proxy, else the first child that
    // takes the focus by Tab; nothing for a view without one.
    static QWidget *firstField(QWidget *view);
    // Return and Enter press the view's default button when the view does not answer them.
    static void pressDefaultOnReturn(QWidget *view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void takeFocus();

    Kestrom &m_cmd;
    QString m_id;
    QPointer<QWidget> m_view;
};

} // namespace vostrel
