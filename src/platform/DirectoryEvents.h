#pragma once

// Change notification for one folder: entries created, deleted, renamed or changed in their
// attributes, and the folder itself deleted, moved or unmounted. Writes into files inside the
// folder are not reported, so a file that keeps growing does not keep the folder busy.

#include <QByteArray>

namespace vostrel::platform {

// Opens a notification descriptor for the folder at path; -1 when the folder cannot be
// watched (missing, not a folder, no permission, no watches left). May block on a slow
// mount, so call it away from the main thread. The descriptor is non-blocking and becomes
// readable when something happened.
int openDirectoryEvents(const QByteArray &path);

// Reads every pending notification; true when at least one arrived.
bool drainDirectoryEvents(int fd);

void closeDirectoryEvents(int fd);

} // namespace vostrel::platform
