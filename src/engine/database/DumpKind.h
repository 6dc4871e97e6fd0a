#pragma once

// The kinds of source a table import reads: a MySQL dump or a comma/tab-separated file.

#include <QString>

#include <optional>

namespace vostrel {

enum class DumpKind { mysql, csv };

QString toString(DumpKind kind);
// Exactly "mysql" or "csv"; nothing for any other text.
std::optional<DumpKind> dumpKindFromString(const QString &text);

} // namespace vostrel
