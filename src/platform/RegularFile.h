#pragma once

// Reading the content of a file the user did not name for exactly that purpose (previews,
// read-ahead, type sniffing). Only regular files are opened: opening a FIFO blocks until a
// writer appears, and a device such as /dev/zero never ends. Reads stop at the size the file
// had when it was opened.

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

// Up to maxBytes from the start of a regular file; nothing when it cannot be opened or read.
std::optional<QByteArray> readRegularFile(const QByteArray &path, qint64 maxBytes);

// Reads a regular file from start to end in chunks and discards the data, so that the next
// reader finds it in the page cache. False when the file cannot be opened.
bool readThrough(const QByteArray &path, qint64 chunkSize);

} // namespace vostrel::platform
