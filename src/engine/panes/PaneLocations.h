#pragma once

// Location helpers shared by the pane's sources.

#include "platform/Paths.h"
#include "platform/WorkPool.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>

#include <coroutine>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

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

// Lets a pool thread pay for freeing what the main thread no longer needs (a million rows or
// marks take a good part of a second to free); with `trim`, their pages then go back to the
// system.
template <typename... Dropped> void dropElsewhere(bool trim, Dropped &&...dropped)
{
    auto held = std::make_shared<std::tuple<std::decay_t<Dropped>...>>(std::move(dropped)...);
    platform::workPool().start([held = std::move(held), trim]() mutable {
        held.reset();
        if (trim)
            platform::releaseFreedMemory();
    });
}

} // namespace vostrel::pane
