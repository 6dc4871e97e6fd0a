#pragma once

// One folder's entries with their kinds as the directory read gives them, for walks over
// large trees that must not read every entry's status.

#include "platform/FileSystem.h"

#include <QByteArray>
#include <QList>

namespace vostrel::platform {

enum class EntryKind : quint8 { unknown, directory, regular, symlink, other };

struct FolderEntry
{
    QByteArray name;
    EntryKind kind = EntryKind::unknown;
};

struct FolderListing
{
    int error = 0; // 0, or why the folder could not be opened or read to its end
    quint64 device = 0;
    quint64 inode = 0;
    QList<FolderEntry> entries; // "." and ".." left out
};

// Lists a folder; a link in its last component is followed only when asked. An entry whose kind the
// file system does not report is looked up with a status read (a link is not followed).
FolderListing listFolder(const QByteArray &path, bool followLink = false);
// The same for a folder already open (a walk that goes from one open folder to the next); the
// descriptor stays the caller's, and the listing starts at the top whatever was read before.
FolderListing listOpenFolder(int folderFd);

} // namespace vostrel::platform
