#pragma once

// The viewer's one look at a file before it is shown: a short header, what kind of file it is,
// a bounded window of it decoded as text, a hex dump of its first mebibyte and, for property
// lists, Outlook messages and table sources, their structured forms. Pure and blocking: it runs
// off the main thread, never fails (every problem ends up in the record) and reads only regular
// files, never more than the window on the text path.

#include "engine/database/DumpKind.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace vostrel {

class PlistNode;

struct SkimmetLoad
{
    qint64 size = 0;
    bool isDB = false;
    bool binary = false;
    bool previewable = false;
    std::optional<DumpKind> tabular;
    QString text;
    std::optional<QString> pretty;
    QString hex;
    bool truncated = false;
    bool cannotOpen = false;
    std::shared_ptr<const PlistNode> plist;
};

namespace skimmet {

inline constexpr qint64 kHeaderBytes = 8192;
inline constexpr qint64 kTextWindow = 4194304;
inline constexpr qint64 kHexWindow = 1048576;
inline constexpr qint64 kPlistLimit = 67108864;
// What a first screen of text takes from the start of a file.
inline constexpr qint64 kFirstLook = 65536;

// Analyses a local file (a "file" URL); any other URL cannot be opened. wantHex changes nothing.
SkimmetLoad analyze(const QUrl &url, bool wantHex);

// The start of a long file that the analysis will show as plain text (no other mode, no pretty
// form): its first whole lines, for the first screen while the analysis still runs. Nothing for
// any other file, which waits for the analysis. Reads only the header and kFirstLook bytes.
std::optional<QString> firstLook(const QUrl &url);

// The classic 16-bytes-a-line listing: offset, hex columns, printable characters.
QString hexDump(QByteArrayView bytes);

// True for the 16-byte header of an SQLite 3 database.
bool isSQLiteHeader(QByteArrayView bytes);

// The part of a window cut from a longer file that ends with a whole UTF-8 character: a
// sequence that the cut split is dropped (at most three bytes).
QByteArrayView wholeUtf8Prefix(QByteArrayView window);

// Strict UTF-8: none when the bytes are not valid UTF-8.
std::optional<QString> decodeUtf8(QByteArrayView bytes);

// The text of a window: UTF-8 when it decodes (a character split by the cut at the end of a
// window taken from a longer file is dropped), else Latin-1, which never fails.
QString decodeTextWindow(QByteArrayView window, bool cutFromLongerFile);

// The extension of the last path component, lower-cased and without the dot; empty when the
// name has no dot, only a leading one or ends in one.
QString lowerExtension(const QString &fileName);

} // namespace skimmet

} // namespace vostrel
