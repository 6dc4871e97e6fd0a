/*
 * Passes text to a function connected elsewhere, or drops it while none is connected.
 */
#include "engine/files/Clipboard.h"

namespace vostrel::clipboard {

std::function<void(const QString &text)> &textSink()
{
    static std::function<void(const QString &)> sink;
    return sink;
}

void setText(const QString &text)
{
    if (textSink())
        textSink()(text);
}

} // namespace vostrel::clipboard
