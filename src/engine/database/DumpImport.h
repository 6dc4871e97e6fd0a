#pragma once

// Converting a MySQL dump or a CSV file into an SQLite file, and the cache of converted files
// (~/.cache/Vostrel/tables), so that a file converted once opens at once the next time.

#include "engine/database/DumpKind.h"
#include "engine/database/ImportWriter.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace vostrel::DumpImport {

using Progress = std::function<void(double fraction, const QString &status)>;

// The cache folder, created (mode 0700) when it is missing.
QUrl cacheDir();
// The cache key text of a source: path, size, modification time, kind and version.
QByteArray cacheKey(const QUrl &source, DumpKind kind);
QUrl cachePath(const QUrl &source, DumpKind kind);

// Converts the source into dest (or into the cache) on the calling thread and returns the
// SQLite file. Throws ImportError, ImportCancelled. A file under the final name is always whole:
// the conversion writes a temporary beside it, checks every commit, syncs and only then
// renames. Two conversions of one target never run at once: the second waits and reuses.
QUrl convert(const QUrl &source, DumpKind kind, ImportControl &ctl, const std::optional<QUrl> &dest,
             const Progress &progress);

// What the conversion of a cached file skipped ("K skipped, first at line L: reason"), kept
// beside the file; empty when nothing was skipped.
QString reportText(const QUrl &converted);

} // namespace vostrel::DumpImport
