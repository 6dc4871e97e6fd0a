#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace vostrel::test {

inline constexpr const char *kTestRootVar = "VSR_TEST_ROOT";
inline constexpr const char *kUnprivilegedChildVar = "VSR_TEST_UNPRIVILEGED";
inline constexpr const char *kMountNamespaceChildVar = "VSR_TEST_MOUNT_NAMESPACE";
// Set in the copy of a widget test that runs on a real X server (the xcb platform).
inline constexpr const char *kXServerChildVar = "VSR_TEST_X_SERVER";

// A fresh folder below the test's private TMPDIR, removed when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    QByteArray path() const { return m_path; }
    QString qpath() const { return QString::fromUtf8(m_path); }
    QByteArray file(const QByteArray &rel) const { return m_path + "/" + rel; }
    QUrl url(const QByteArray &rel = {}) const;

    // Writes a file (parents created) and returns its full path.
    QByteArray write(const QByteArray &rel, const QByteArray &content = {}) const;
    QByteArray mkdir(const QByteArray &rel) const;

private:
    QByteArray m_path;
};

void removeTree(const QByteArray &path);
QByteArray readFile(const QByteArray &path);
bool exists(const QByteArray &path);

// Runs a shell command (for fixtures); returns its exit status.
int sh(const QString &command);

// Lowers the process's limit of open descriptors for its lifetime (never above what it was).
class DescriptorLimit
{
public:
    explicit DescriptorLimit(unsigned long soft);
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;
    bool ok() const { return m_ok; }

private:
    unsigned long m_saved = 0;
    bool m_ok = false;
};

// Pumps the event loop until pred holds or the timeout passes.
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

namespace detail {
// QCoro::waitFor never returns when the task throws, so the exception is caught inside and
// rethrown to the caller.
template <typename T> QCoro::Task<std::optional<T>> guarded(QCoro::Task<T> task, std::exception_ptr &error)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::nullopt;
}
inline QCoro::Task<bool> guarded(QCoro::Task<void> task, std::exception_ptr &error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return true;
}
} // namespace detail

namespace detail {
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
}
inline QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr &error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}
} // namespace detail

// Runs a coroutine to its end on the event loop and returns its result; an exception the
// task throws is rethrown here (QCoro::waitFor alone would never return in that case).
template <typename T>
T await(QCoro::Task<T> &&task)
{
    std::optional<T> result;
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), result, error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}
inline void await(QCoro::Task<void> &&task)
{
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}

// A gate that worker threads wait at until the test opens it (or a safety limit passes), to
// stand for work that hangs.
class Gate
{
public:
    // Waits until the gate is open; false when the limit passed first.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [this] { return m_open; });
    }
    void open()
    {
        {
            std::lock_guard guard(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Every thread of the engine's pool held until release() (or the end of the object): a listing,
// a sort or a mark started meanwhile cannot end, however the threads are scheduled.
class HeldPool
{
public:
    HeldPool();
    ~HeldPool() { release(); }
    HeldPool(const HeldPool &) = delete;
    HeldPool &operator=(const HeldPool &) = delete;
    void release();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// True in the copy of the test that runs as an unprivileged user.
bool isUnprivilegedChild();

// Runs the current test once more in a child process as the user "nobody" (root ignores file
// permissions, so permission failures can only be seen that way). Returns the child's exit
// status (0 when its assertions held); the parent asserts on it. The child sees the same
// HOME and TMPDIR; files it must reach need to be readable by others.
int rerunUnprivileged();

// True in the copy of the test that runs in a mount namespace of its own.
bool isMountNamespaceChild();

// Runs the current test once more in a child process with a private mount namespace, where
// it may mount and unmount without any effect outside. Returns the child's exit status (0 when
// its assertions held), or nothing when this machine gives the test no mount namespace (not
// root, no unshare, or unshare not permitted here): the caller then skips.
std::optional<int> rerunInMountNamespace();

// At the start of a test body that mounts: outside the namespace, runs the test again in one
// and ends the test with that copy's outcome (skipped where no namespace can be made); in the
// copy, the test goes on.
#define VSR_RUN_IN_MOUNT_NAMESPACE()                                                                                   \
    do {                                                                                                               \
        if (!::vostrel::test::isMountNamespaceChild()) {                                                               \
            const std::optional<int> vsrStatus = ::vostrel::test::rerunInMountNamespace();                             \
            if (!vsrStatus)                                                                                            \
                GTEST_SKIP() << "no mount namespace can be made here";                                                 \
            EXPECT_EQ(*vsrStatus, 0);                                                                                  \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)

// True in the copy of the test that runs on a real X server.
bool isXServerChild();

// Runs the current test once more in a child process on the xcb platform, against an Xvfb
// server of its own on a free display (fonts, font fallback and metrics as on a desktop, which
// the offscreen platform does not give). Returns the child's exit status (0 when its assertions
// held), or -1 when no server could be started.
int rerunOnXServer();

// At the start of a widget test body that needs a real display: outside, runs the test again
// on one and ends the test with that copy's outcome; in the copy, the test goes on.
#define VSR_RUN_ON_X_SERVER()                                                                                          \
    do {                                                                                                               \
        if (!::vostrel::test::isXServerChild()) {                                                                      \
            EXPECT_EQ(::vostrel::test::rerunOnXServer(), 0);                                                           \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)

} // namespace vostrel::test
