#pragma once

// Text forms the inspector shows: pretty JSON and a hex dump of a BLOB's head.

#include <QByteArray>
#include <QString>

#include <optional>

namespace vostrel {

// Two blanks per level, one member or element a line, keys sorted, " : " between key and value,
// slashes not escaped; none when the text is not a JSON object or array.
std::optional<QString> prettyJson(const QByteArray &text);

// Sixteen bytes a line: offset, hex bytes (an extra blank after the eighth), then the printable
// characters between bars. The database browser's own copy, kept until the viewer's is wired in.
QString hexDumpText(const QByteArray &data);

} // namespace vostrel
