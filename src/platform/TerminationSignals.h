#pragma once

// SIGTERM and SIGHUP (a logout, `kill`, a service manager stopping the session) brought into the
// main loop, so that the program ends the way its Quit does and saves what Quit saves.

#include <QObject>

#include <functional>

namespace vostrel::platform {

// From now on SIGTERM and SIGHUP call `handler` on the thread of `context` (the main thread),
// in a later turn of its event loop; the handler lives as long as `context`. The signal handler
// itself only writes a byte to a pipe. Installing again replaces the handler.
void onTerminationSignals(QObject *context, std::function<void()> handler);

} // namespace vostrel::platform
