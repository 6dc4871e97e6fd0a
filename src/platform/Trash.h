#pragma once

// Moving an entry to the desktop's trash, by the freedesktop.org trash rules: the trash in the
// user's data folder for entries on its mount, else the trash at the top of the entry's own
// mount ($top/.Trash/<uid> where the administrator made $top/.Trash, else $top/.Trash-<uid>).
// An info file claims a free name in the trash, then one rename moves the entry; nothing is
// ever copied, and every step ends (no retrying on an error that would only come again).

#include <QByteArray>

#include <functional>

namespace vostrel::platform {

// The trash in the user's data folder: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
QByteArray homeTrash();

// Moves the entry at `path` (a link itself, never what it leads to) into the trash. 0, or the
// error of the step that failed: ENAMETOOLONG when its name, with the info file's ending, is
// longer than the trash can hold; ECANCELED when `cancelled` answered true between steps.
// trashedAs: the entry's path in the trash. failedTrash: the trash folder, when the step that
// failed was the trash's own (its folders or the info file), not the entry's.
int moveToTrash(const QByteArray &path, const std::function<bool()> &cancelled = {},
    QByteArray *trashedAs = nullptr, QByteArray *failedTrash = nullptr);

} // namespace vostrel::platform
