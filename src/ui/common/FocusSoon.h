#pragma once

#include <QWidget>

namespace vostrel {

// Gives a view the keyboard focus of its window now, after 0.15 s and after 0.5 s, so that it
// gets it even when it is put into its window a little later. An attempt does nothing while the
// view is not shown in a window or already has the focus. Returns at once.
void focusSoon(QWidget *view);

} // namespace vostrel
