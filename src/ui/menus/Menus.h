#pragma once

// The menus the controller's commands pop up over a pane, as the windows draw them.

#include "engine/panes/PaneModel.h"

#include <QList>

class QMenu;
class QObject;
class QWidget;

namespace vostrel {

class ClosureMenuItem;
class Kestrom;

// The pane's folder history, newest first; choosing one goes there.
void showHistoryMenu(PaneSide side);
// The drive menu of a pane: places, volumes, SSH locations and saved connections.
void showDriveMenu(PaneSide side);
// The menu entries for the pane's cloud items (owned by `parent`): download, remove download.
QList<ClosureMenuItem *> cloudMenuItems(Kestrom &k, PaneModel &pane, QObject *parent);
// Pops a menu up for a pane: at the pointer when a click asked for it, else at the top left
// of the pane's list. Returns at once.
void popUpForPanel(QMenu *menu, QWidget *table);

} // namespace vostrel
