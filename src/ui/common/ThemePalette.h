#pragma once

// The window palette of a colour theme: the main window and every tool window take their
// colours from it, so that a dark theme darkens every window alike.

#include <QPalette>
#include <QString>

#include <optional>

namespace vostrel::looks {

// The palette a dark theme gives its windows.
QPalette darkPalette();
// The palette a light theme gives its windows: the style's own.
QPalette lightPalette();
// The palette for the theme of this name; nothing for "System", whose windows keep the
// palette of the desktop.
std::optional<QPalette> themePalette(const QString &themeName);

} // namespace vostrel::looks
