/*
 * Builds the main window's views and ties them to the controller, so that each keeps itself up to
 * date after it is returned. The quick view and the terminal layer follow one pattern: a lambda
 * copies the current state into the view, signals run it again on changes, and one direct call
 * sets the starting state. The pane view does its own wiring.
 */
#include "ui/panes/PaneSlot.h"

#include "ui/panes/PaneView.h"
#include "ui/preview/QuickViewPane.h"
#include "ui/terminal/Terminal.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/files/Fmt.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vostrel {

QWidget *createPaneView(PaneSide side, Kestrom &cmd, QWidget *parent)
{
    return new PaneView(side, cmd, parent, &PaneVolumes::system());
}

QWidget *createQuickView(Kestrom &cmd, QWidget *parent)
{
    auto *view = new QuickViewPane(parent);
    PaneModel *left = &cmd.left();
    // Only while it is shown does the quick view follow the left pane's cursor.
    const auto follow = [view, left, &cmd] {
        if (!cmd.showQuickView())
            return;
        std::optional<FileItem> item;
        if (left->cursorID()) {
            // The cursor's ID may have no row in the present list; the item then stays empty and
            // is passed on as such.
            if (const auto row = left->index(*left->cursorID()))
                item = left->items().at(*row);
        }
        view->setItem(item);
    };
    // The view is the context object of these connections, so they end with it and the captured
    // pointer is not used after its deletion.
    QObject::connect(left, &PaneModel::cursorIDChanged, view, follow);
    QObject::connect(left, &PaneModel::itemsChanged, view, follow);
    QObject::connect(&cmd, &Kestrom::showQuickViewChanged, view, follow);
    const auto colour = [view] {
        const Theme theme = Theme::named(AppSettings::shared().themeName());
        view->setColors(theme.pathInactiveBg, theme.pathInactiveText);
    };
    QObject::connect(&AppSettings::shared(), &AppSettings::themeNameChanged, view, colour);
    // The signal reports later changes only, so the first colours are set here.
    colour();
    QObject::connect(view, &QuickViewPane::closeRequested, view, [&cmd] {
        cmd.setShowQuickView(false);
        cmd.focusActiveTable();
    });
    QObject::connect(view, &QuickViewPane::toastRequested, &cmd, &Kestrom::showToast);
    follow();
    return view;
}

QWidget *createTerminalOverlay(Kestrom &cmd, QWidget *parent)
{
    auto *overlay = new TerminalOverlay(TerminalHost::shared(), parent);
    // The header names the active pane's folder, whichever folder the shell is in.
    const auto follow = [overlay, &cmd] { overlay->setPath(cmd.active().displayPath()); };
    // Either pane can be the active one, so both are followed; follow() asks for the active pane
    // each time it runs.
    for (PaneModel *pane : {&cmd.left(), &cmd.right()}) {
        for (auto signal : {&PaneModel::tabsChanged, &PaneModel::activeTabChanged, &PaneModel::itemsChanged})
            QObject::connect(pane, signal, overlay, follow);
    }
    QObject::connect(&cmd, &Kestrom::activeSideChanged, overlay, follow);
    QObject::connect(overlay, &TerminalOverlay::toggleRequested, &cmd, &Kestrom::toggleTerminal);
    // The command line's toasts lie under the overlay; the header repeats them.
    QObject::connect(&cmd, &Kestrom::toastChanged, overlay, [overlay, &cmd] { overlay->setNotice(cmd.toast()); });
    follow();
    return overlay;
}

} // namespace vostrel
