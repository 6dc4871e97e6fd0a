#include "engine/tools/ToolLocation.h"

#include "platform/Paths.h"

namespace vostrel::tools {

QString locationText(const QUrl &url)
{
    QString text = url.scheme() == QLatin1String("file") ? platform::displayPath(platform::nativePath(url))
                                                          : url.toString(QUrl::FullyDecoded | QUrl::RemovePassword);
    if (text.isEmpty())
        text = url.toString(QUrl::RemovePassword);
    if (!text.endsWith(u'/'))
        text += u'/';
    return text;
}

} // namespace vostrel::tools
