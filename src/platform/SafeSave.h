#pragma once

// Replacing the content of a file so that a failure part-way (disk full, quota, I/O error,
// a crash) leaves the old content whole: the data goes to a new temporary file in the same
// folder, is flushed to disk and only then renamed over the file.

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

// Writes `data` as the new content of `path`. A symbolic link is kept and its target is
// replaced; the file keeps its permission bits and, where allowed, its owner and group.
// Returns 0 or the system's error number; on failure the file is untouched and no temporary
// is left behind.
int saveReplacing(const QByteArray &path, const QByteArray &data);

} // namespace vostrel::platform
