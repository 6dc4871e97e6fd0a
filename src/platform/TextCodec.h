#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vostrel::platform {

// Windows-1250 (Central European) text; nothing when a byte has no character in it.
std::optional<QString> decodeWindows1250(const QByteArray &bytes);

} // namespace vostrel::platform
