#pragma once

// The right-click menu of a pane. Its entries are the catalogue's commands for the item under
// the cursor, each labelled with its key chord; choosing one makes the pane active and runs
// the command through Kestrom::perform. "Open With" lists the applications that open a local
// file. Main thread only.

#include "controller/Commands.h"

#include <QPoint>
#include <QString>

class QMenu;
class QWidget;

namespace vostrel {

class Kestrom;
enum class PaneSide;

// "Open With" lists at most this many applications.
inline constexpr int kOpenWithLimit = 25;

// The label of a context-menu entry: the title, then four blanks and the display text of the
// command's first chord when it has one.
QString contextMenuLabel(const QString &title, Cmd cmd);

// The menu of a pane, built afresh on every call from the pane's cursor item, its marks and
// the key map. The caller owns it.
QMenu *contextMenu(Kestrom &k, PaneSide side, QWidget *parent = nullptr);

// What the pane table does on a right click (after it has made its pane active and put the
// cursor on the clicked row): shows the pane's menu at a point of the screen and returns
// once the menu has closed.
void showContextMenu(Kestrom &k, PaneSide side, const QPoint &globalPos);

} // namespace vostrel
