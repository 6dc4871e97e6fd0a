#pragma once

// Replacing the content of a file so that a failure part-way (disk full, quota, I/O error,
// a crash) leaves the old content whole: the data goes to a new temporary file in the same
// folder, is flushed to disk and only then renamed over the file (or, where that is not
// possible, written in place with a copy of the old content kept until it is done).

#include <QByteArray>
#include <QString>

namespace vostrel::platform {

struct FileIdentity {
    qint64 size = -1;
    qint64 mtimeNs = 0;
    quint64 inode = 0;
    bool exists = false;
    bool operator==(const FileIdentity &) const = default;
};

// Size, modification time and inode of what a path names (a link is followed).
FileIdentity fileIdentity(const QByteArray &path);

// The permission bits a new file gets: 0666 less the process's umask.
quint32 newFileMode();

// Writes `data` as the new content of `path`. A symbolic link is kept and its target is
// replaced; the file keeps its permission bits and, where allowed, its owner and group.
// A file with several hard links, or in a folder the process may not write, is written in
// place, its old content kept in a copy in the cache until the new one is on disk.
// Returns 0 or the system's error number; on failure the file keeps its old content and no
// temporary is left behind.
int saveReplacing(const QByteArray &path, const QByteArray &data);

} // namespace vostrel::platform
