#pragma once

// The views the main window places in its slots: the two panes, the quick view in place of
// the right pane, and the terminal layer. One factory each, so the main window does not
// depend on how they are built.

#include <QWidget>

namespace vostrel {

class Kestrom;
enum class PaneSide;

// The pane view of one side. Its table registers with the controller and hands every key
// press to it.
QWidget *createPaneView(PaneSide side, Kestrom &cmd, QWidget *parent);

// The quick view of the left pane's cursor item.
QWidget *createQuickView(Kestrom &cmd, QWidget *parent);

// The embedded terminal's layer over the main window.
QWidget *createTerminalOverlay(Kestrom &cmd, QWidget *parent);

} // namespace vostrel
