#pragma once

#include <QString>

namespace vostrel::platform {

// Names the application so that QSettings and QStandardPaths use the Vostrel folders
// (~/.config/Vostrel, ~/.local/share/Vostrel, ~/.cache/Vostrel). Call before any of them.
void initAppIdentity();

// ~/.config/Vostrel, created with mode 0700.
QString configDir();
// ~/.local/share/Vostrel, created with mode 0700.
QString appDataDir();
// ~/.cache/Vostrel, created with mode 0700.
QString cacheDir();

// Creates the folder and its missing parents; the last one gets mode 0700 and, when it
// already existed, is tightened to 0700 too.
bool ensurePrivateDir(const QString &path);

} // namespace vostrel::platform
