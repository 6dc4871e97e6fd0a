/*
 * Signals reach the event loop through a non-blocking pipe: the signal handler writes to one end,
 * and a socket notifier on the other runs the stored callback as ordinary code.
 */
#include "platform/TerminationSignals.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vostrel::platform {

namespace {

int g_pipe[2] = { -1, -1 };

void signalArrived(int signal)
{
    // The interrupted code may be about to read errno, which the write below can change.
    const int saved = errno;
    const char byte = char(signal);
    // Async-signal-safe; a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

struct Receiver
{
    QPointer<QSocketNotifier> notifier;
    std::function<void()> handler;
};

Receiver &receiver()
{
    static Receiver r;
    return r;
}

} // namespace

void onTerminationSignals(QObject *context, std::function<void()> handler)
{
    // The pipe is made once and kept for later calls; if that fails, no signal action is changed.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    Receiver &r = receiver();
    // The QPointer is null if the context already deleted its notifier, so this cannot delete
    // twice.
    delete r.notifier.data();
    r.handler = std::move(handler);
    r.notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(r.notifier.data(), &QSocketNotifier::activated, r.notifier.data(), [] {
        char bytes[16];
        // Emptying the pipe merges signals that piled up into one handler call.
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        if (receiver().handler)
            receiver().handler();
    });

    struct sigaction action = {};
    action.sa_handler = signalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

} // namespace vostrel::platform
