#pragma once

// Location helpers shared by the pane's sources.

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>

#include <coroutine>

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

// Resumes a coroutine on a later turn of the event loop. A listing can be over before the
// call that started it returns (a folder that cannot be opened fails at once); its result must
// still arrive later, after any request the caller makes next.
struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

} // namespace vostrel::pane
