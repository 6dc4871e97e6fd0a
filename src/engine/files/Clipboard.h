#pragma once

// The desktop's clipboard as the engine's models write to it ("Copy" in a tool window). The
// windows connect it at start-up; unconnected (no desktop), a copy goes nowhere.

#include <QString>

#include <functional>

namespace vostrel::clipboard {

// Where copied text goes.
std::function<void(const QString &text)> &textSink();
// Puts the text on the clipboard in place of what it held.
void setText(const QString &text);

} // namespace vostrel::clipboard
