#pragma once

// A database in write-ahead-log mode gets a -wal and a -shm file beside it from its first
// reader, even a read-only one, and only a writer removes them. The browser only reads: when it
// made them, it removes them again once its last connection to the file is closed and no other
// program uses the log.

#include <QByteArray>

namespace vostrel::SQLiteSideFiles {

// Before a connection to the file is opened (notes which side files were there already);
// returns the key to hand to closed().
QByteArray opening(const QByteArray &path);
// After a connection noted by opening() is closed, or failed to open.
void closed(const QByteArray &key);

} // namespace vostrel::SQLiteSideFiles
