#pragma once

// Which files open as archives: by extension, and for local files by their first bytes.

#include <QSet>
#include <QString>
#include <QUrl>

namespace vostrel {

namespace ArchiveSupport {

// The 19 lower-case extensions (without the dot) whose files open as archives.
const QSet<QString> &exts();

// True when the local file's first bytes carry the signature of an archive format. Decided
// by content alone; false for anything that is not a readable regular file. Never fails.
bool looksLikeArchive(const QUrl &url);

} // namespace ArchiveSupport

} // namespace vostrel
