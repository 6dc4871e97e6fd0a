#pragma once

#include <QDateTime>
#include <QString>

namespace vostrel {

// Formatting of sizes, numbers, dates and durations as every view shows them.
namespace Fmt {

// Below 1024: "N B"; else one decimal in KB, MB, GB or TB (steps of 1024): "1,5 KB", with the
// decimal comma of decimal().
QString bytes(qint64 value);
// Exact byte count with "." between groups of three: "1.234.567".
QString grouped(qint64 value);
// One decimal, "," as decimal separator, "." between groups: "2.138,1".
QString decimal(double value);
// "m:ss" below an hour, else "h:mm:ss".
QString duration(double seconds);
// "dd.MM.yyyy HH:mm" in local time.
QString date(const QDateTime &when);

} // namespace Fmt

// Masks separated by ";", "," or spaces, matched case-insensitively with shell wildcards
// ("*" also crosses "/" and leading dots). An empty mask list matches every name.
bool wildcardMatch(const QString &name, const QString &masks);

// One-line form of a name or message: each line break becomes "↵", each tab a space.
QString singleLine(const QString &text);
// The text with each character that reorders what is drawn around it (the Unicode bidi
// controls: embeddings, overrides, isolates and the three marks) written out as "<U+202E>", so
// that a value drawn on one line shows what it holds and in the order it holds it. A text
// without them comes back unchanged.
QString showingBidiControls(const QString &text);
// Inverse of singleLine for an edited text: each "↵", in order, gets back the next line break
// of the unedited text while there are some left.
QString restoringLineBreaks(const QString &edited, const QString &original);

} // namespace vostrel
