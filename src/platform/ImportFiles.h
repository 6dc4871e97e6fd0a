#pragma once

// The file calls of the table import: plain reads, a per-file lock that both threads and
// other processes respect, and the touches and syncs of its cache files.

#include <QByteArray>

namespace vostrel::platform {

// Opens a file for reading; the descriptor or -errno.
int openForReading(const QByteArray &path);
// Reads up to size bytes; the count (0 at the end) or -errno.
qint64 readSome(int fd, char *data, qint64 size);
// Creates (if needed) and locks a lock file without waiting; the descriptor holding the lock,
// -EWOULDBLOCK while another holder has it, or another -errno. Closing the descriptor unlocks.
int tryLockFile(const QByteArray &path);
// Sets a file's modification and access times to now; 0 or the errno.
int touchFile(const QByteArray &path);
// Flushes a file (by its path) or a folder to the disk; 0 or the errno.
int syncPath(const QByteArray &path);

} // namespace vostrel::platform
