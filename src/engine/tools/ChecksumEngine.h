#pragma once

// The checksum engine: which local files a pick stands for, the hash of one file with progress
// and cancellation, and checksum list files (the one reader and writer of their format).
// Stateless; callable from any thread.
//
// Names in lists are raw bytes, as file names are. A list is outside input: its names are
// resolved only below the list's own folder, and only regular files are ever opened.

#include "engine/files/FileItem.h"
#include "engine/tools/HashAlgo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace vostrel {

class ProgressState;

namespace ChecksumEngine {

// Files are read in chunks of this size; cancellation is noticed between chunks.
inline constexpr qint64 kChunk = 1 << 20;
// A list larger than this is not read.
inline constexpr qint64 kMaxListBytes = 64LL << 20;
// A line longer than this cannot name a path (PATH_MAX plus the longest hash and some room).
inline constexpr qsizetype kMaxLineBytes = 4096 + 128 + 64;

struct Entry
{
    QUrl url;
    // "/"-separated: the file's own name, or its path from the folder holding a picked folder.
    QByteArray name;
    bool operator==(const Entry &) const = default;
};

// One line of a list: lower-case hex of the algorithm's length, and the name as written.
struct ListEntry
{
    QString hash;
    QByteArray name;
    bool operator==(const ListEntry &) const = default;
};

QList<Entry> expand(const QList<FileItem> &items);

// Hashes one regular file in 1 MiB reads, adding each chunk to the state's counts. Throws
// VFSError ("cannot open", "not a regular file", a read error) or CancelledError.
QString hash(const QUrl &url, HashAlgo algo, ProgressState &state);

// The size of a local file (its target for a link); 0 when it cannot be read.
qint64 size(const QUrl &url);

// The entries of a list; *skipped gets the count of lines that are neither blank, a comment
// nor an entry (each names a file that cannot be checked). A name is read back exactly as
// listLine() writes it.
QList<ListEntry> parseList(const QByteArray &text, HashAlgo algo, int *skipped = nullptr);

// The line of one entry without its LF, in the form sha256sum writes (a name holding a line
// break or a backslash gets the escaped form); nothing when the format cannot hold the name
// (an SFV line cannot hold a line break or a blank at the end of a name; a name that starts
// with a blank, ";" or "#" is written "./name").
std::optional<QByteArray> listLine(HashAlgo algo, const ListEntry &entry);
// A whole list: the SFV header for CRC32, then one LF-ended line per entry that has a line.
QByteArray listContent(HashAlgo algo, const QList<ListEntry> &entries);

// Why a name read from a list is not looked up: an absolute name or one with a ".."
// component leaves the list's folder.
bool isUnsafeName(const QByteArray &name);

// Names for reports: valid UTF-8 as it is, other bytes as U+FFFD.
QString displayName(const QByteArray &name);

// One run of the checksum dialog, done on the calling thread.
struct Report
{
    QStringList lines;
    QList<ListEntry> results;
    // The path of each result's file (create only).
    QList<QByteArray> resultPaths;
    int ok = 0;
    int failed = 0;
    int missing = 0;
    bool cancelled = false;
    QString summary;
    QString text() const { return lines.join(u'\n'); }
};

// Hashes the expanded items; several files are hashed at once (up to `threads`), the report
// keeps their order.
Report create(const QList<FileItem> &items, HashAlgo algo, ProgressState &state, int threads = 0);
// Verifies the list file against the files it names.
Report verify(const QUrl &list, HashAlgo algo, ProgressState &state);

} // namespace ChecksumEngine

} // namespace vostrel
