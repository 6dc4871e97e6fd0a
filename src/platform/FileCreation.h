#pragma once

// Creating an empty file without touching one that exists, and the inode flags that keep
// even the owner from changing an entry.

#include <QByteArray>

#include <optional>

namespace vostrel::platform {

// Creates an empty file at the path; never opens or truncates an existing entry (also not
// through a link). 0, or the system's error number.
int createNewFile(const QByteArray &path);

struct InodeFlags
{
    bool immutable = false;
    bool appendOnly = false;
};
// The immutable and append-only flags of the entry itself (a link is not followed); nothing
// set when they cannot be read.
InodeFlags inodeFlags(const QByteArray &path);

// The owner's user id of the entry itself, or nothing.
std::optional<unsigned> ownerID(const QByteArray &path);
// The text stored in a symbolic link, or nothing.
std::optional<QByteArray> linkText(const QByteArray &path);
// The real user id of the process.
unsigned realUserID();
// The user name of an id from the user database, or empty.
QByteArray userName(unsigned uid);
// The process may write into the folder.
bool mayWrite(const QByteArray &path);

} // namespace vostrel::platform
