// The windows behind the controller's window seam, the viewer's widget renderers and the
// engine's clipboard.

#include "ui/main/AppServices.h"

#include "controller/Kestrom.h"
#include "engine/files/Clipboard.h"
#include "ui/menus/Menus.h"
#include "ui/tools/ToolWindows.h"
#include "ui/viewer/RendererViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace vostrel::appservices {

namespace {

// Shows a modal question and returns the position of the chosen button in the list. With
// {"Delete", "Cancel"}, Delete gives 0 and Cancel gives 1. The result is -1 when the button
// clicked is not one of the list, as with an empty list, where QMessageBox supplies its own OK.
int ask(const QString &message, const QString &informative, const QStringList &buttons, bool warning)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, QString(), message,
        QMessageBox::NoButton, qobject_cast<QWidget *>(Kestrom::shared().mainWindow()));
    // A window of its own takes no colours from the main window: it is given the theme's.
    ToolWindows::applyTheme(&box);
    // The texts hold file names: "<b>x" is a name, not markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informative);
    // Comes after setInformativeText, which creates a label of its own; searched for earlier, that
    // label would be missed.
    for (QLabel *label : box.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    QList<QAbstractButton *> made;
    // Only the first button accepts, and it is the default that Return presses. With two buttons
    // the second is the only one with the reject role, so Escape chooses it.
    for (const QString &title : buttons)
        made.append(box.addButton(title, made.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    if (!made.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton *>(made.first()));
    box.exec();
    return int(made.indexOf(box.clickedButton()));
}

} // namespace

// Fills a table of functions through which the controller opens windows without knowing the widget
// classes. It has to run before the controller needs any of them. The lambdas capture nothing and
// fetch the shared controller at each call, so the table holds no pointer that could go stale.
void connectWindows()
{
    WindowSeam seam;
    // The controller knows its tables as plain QObjects. One that is not a widget, or is null, is
    // ignored.
    seam.focus = [](QObject *table, Qt::FocusReason reason) {
        if (auto *widget = qobject_cast<QWidget *>(table))
            widget->setFocus(reason);
    };
    // Gives the top-level window that contains the table, or null when there is no widget.
    seam.window = [](QObject *table) -> QObject * {
        auto *widget = qobject_cast<QWidget *>(table);
        return widget ? widget->window() : nullptr;
    };
    seam.beep = [] { QApplication::beep(); };
    seam.ask = &ask;
    seam.showHistoryMenu = &showHistoryMenu;
    seam.showDriveMenu = &showDriveMenu;
    seam.openSkimmet = [](const QList<FileItem> &items, int index, const QString &query, int line) {
        ToolWindows::openSkimmet(items, index, Kestrom::shared(), query, line);
    };
    seam.openDiff = [](const QUrl &left, const QUrl &right, const QString &leftTitle, const QString &rightTitle,
                        bool leftEditable, bool rightEditable) {
        ToolWindows::openDiff(left, right, leftTitle, rightTitle, leftEditable, rightEditable);
    };
    seam.openSearch = [](const QUrl &startDir) { ToolWindows::openSearch(startDir, Kestrom::shared()); };
    seam.openSync = [](const QUrl &left, const QUrl &right) { ToolWindows::openSync(left, right, Kestrom::shared()); };
    // The callback is taken by value and moved on, so it belongs to the rename window's side from
    // here.
    seam.openMultiRename = [](const QList<FileItem> &items, std::function<void()> onDone) {
        ToolWindows::openMultiRename(items, std::move(onDone));
    };
    seam.openQueue = [] { ToolWindows::openQueue(Kestrom::shared()); };
    seam.openSettings = [] { ToolWindows::openSettings(); };
    // Sends the key to the widget that has the focus, or to the active pane's table when none has.
    // sendEvent delivers at once and does not take the event over, so the caller still owns it
    // afterwards.
    seam.typeKey = [](QKeyEvent *key) {
        QWidget *target = QApplication::focusWidget();
        if (!target)
            target = qobject_cast<QWidget *>(Kestrom::shared().table(Kestrom::shared().activeSide()));
        if (target)
            QCoreApplication::sendEvent(target, key);
    };
    // The seam is moved away here and must not be used below.
    Kestrom::setWindows(std::move(seam));
    connectRendererViews();
    // textSink returns a reference, and assigning to it installs the function through which the
    // engine puts text on the clipboard without depending on the widgets.
    clipboard::textSink() = [](const QString &text) {
        if (QClipboard *board = QGuiApplication::clipboard())
            board->setText(text);
    };
}

} // namespace vostrel::appservices
