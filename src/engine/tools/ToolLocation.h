#pragma once

// The default folder text of the tool dialogs: a location as text ending in "/", a local
// folder as its path, anything else as its URL text with percent escapes decoded.

#include <QString>
#include <QUrl>

namespace vostrel::tools {

QString locationText(const QUrl &url);

} // namespace vostrel::tools
