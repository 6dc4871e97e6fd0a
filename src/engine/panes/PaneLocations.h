#pragma once

// Location helpers shared by the pane's sources.

#include "platform/Paths.h"

#include <QUrl>

namespace vostrel::pane {

inline bool isLocal(const QUrl &url)
{
    return url.scheme() == QLatin1String("file") || url.scheme().isEmpty();
}

// Local URLs in standardized form (dot segments and repeated slashes gone), others as given.
inline QUrl standardized(const QUrl &url)
{
    if (!isLocal(url))
        return url;
    return platform::localURL(platform::cleanPath(platform::nativePath(url)));
}

} // namespace vostrel::pane
