#pragma once

#include <QColor>

#include <optional>

namespace vostrel::DiffPaint {

// The band colour of a mark code (1 changed, 2 removed, 3 added, 4 filler; +10 in the
// current block), or nothing for a code without a band.
std::optional<QColor> color(int code);

// The background of the differing middle of a changed line.
QColor changedText();

} // namespace vostrel::DiffPaint
