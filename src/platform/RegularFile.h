#pragma once

// Reading the content of a file the user did not name for exactly that purpose (previews,
// read-ahead, type sniffing). Only regular files are opened: opening a FIFO blocks until a
// writer appears, and a device such as /dev/zero never ends. Reads stop at the size the file
// had when it was opened.

#include "platform/FileSystem.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>

#include <memory>
#include <optional>

namespace vostrel::platform {

enum class FileKind { missing, regular, directory, fifo, charDevice, blockDevice, socket, other };

// What the inode says, without opening it. A symbolic link reports its target; a dangling link
// reports kind `other` with the link's own date.
struct FileFacts
{
    FileKind kind = FileKind::missing;
    qint64 size = 0;
    QDateTime modified;
    bool isSymlink = false;
};

FileFacts fileFacts(const QByteArray &path);

// A regular file open for reading, unbuffered, whose reads end at the size it had when opened.
class RegularFile : public QFile
{
public:
    qint64 size() const override { return m_limit; }
    bool atEnd() const override { return pos() >= m_limit; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    friend std::unique_ptr<RegularFile> openRegularFile(const QByteArray &path);
    qint64 m_limit = 0;
};

// Opens a path for reading only when it is a regular file (a link is followed to its target);
// nothing for a missing, unreadable or special file. Never blocks on a FIFO.
std::unique_ptr<RegularFile> openRegularFile(const QByteArray &path);

// The size of a regular file (a link's target); nothing for anything else. One stat and no
// date: for tools that size thousands of files.
std::optional<qint64> regularFileSize(const QByteArray &path);

// A regular file open on a bare descriptor, with the checks of openRegularFile but without
// QFile's own calls: for tools that read thousands of files in a row. Reads end at the size the
// file had when it was opened.
class RegularReader
{
public:
    static std::unique_ptr<RegularReader> open(const QByteArray &path);
    // An entry of an open folder, opened by its name there when it is still the regular file
    // `entry` (its status as read without following a link) describes: a link is never
    // followed, and anything swapped in since is refused. A walk over a tree reads each file
    // this way without a path lookup.
    static std::unique_ptr<RegularReader> openAt(const Directory &dir, const char *name, const FileStat &entry);
    static std::unique_ptr<RegularReader> openAt(int folderFd, const char *name, const FileStat &entry);
    // The same where a link as the entry is followed (the folder is still never left on the way):
    // `target` is the status of what the entry leads to.
    static std::unique_ptr<RegularReader> openFollowingAt(int folderFd, const char *name, const FileStat &target);
    ~RegularReader();
    RegularReader(const RegularReader &) = delete;
    RegularReader &operator=(const RegularReader &) = delete;

    qint64 size() const { return m_limit; }
    // The bytes read, 0 at the end, -1 on an error (errorString() says which).
    qint64 read(char *data, qint64 maxSize);
    QString errorString() const;

private:
    RegularReader() = default;
    // Takes the descriptor of a file found regular, and reads no further than the size it had then.
    static std::unique_ptr<RegularReader> adopt(int fd, qint64 size);
    int m_fd = -1;
    qint64 m_limit = 0;
    qint64 m_pos = 0;
    int m_error = 0;
};

// Up to maxBytes from the start of a regular file; nothing when it cannot be opened or read.
std::optional<QByteArray> readRegularFile(const QByteArray &path, qint64 maxBytes);

// Reads a regular file from start to end in chunks and discards the data, so that the next
// reader finds it in the page cache. False when the file cannot be opened.
bool readThrough(const QByteArray &path, qint64 chunkSize);

} // namespace vostrel::platform
