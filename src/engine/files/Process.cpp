#include "engine/files/Process.h"

#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"
#include "platform/WorkPool.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

#include <qcoro/qcorofuture.h>

namespace vostrel {

namespace {

using Clock = std::chrono::steady_clock;

// How long a cancelled child may take to end after SIGTERM before it gets SIGKILL.
constexpr auto kKillGrace = std::chrono::seconds(2);
// How long the pipes are still read after the child has ended; only a descendant that
// inherited them can keep them open that long.
constexpr auto kPipeGrace = std::chrono::seconds(1);
// How often a cancel, a grace period or (without a pidfd) the child's end is looked at.
constexpr int kTickMs = 50;

QThreadPool &processPool()
{
    // Every run holds a thread until its child ends. Long transfers on a pool of their own
    // cannot starve the listings and searches of the global pool, and a burst of short
    // commands is not limited to the number of cores.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(64);
        platform::registerPool(p);
        return p;
    }();
    return *pool;
}

// Makes sure a child is ended and reaped however the run is left (a failed allocation while
// collecting hundreds of megabytes included), and that its box lets go of the pid first.
class ChildGuard
{
public:
    ChildGuard(platform::SpawnedChild &child, const std::shared_ptr<ProcessBox> &box)
        : m_child(child)
        , m_box(box)
    {
    }
    ~ChildGuard()
    {
        if (m_reaped)
            return;
        platform::closeChildFds(m_child);
        platform::signalChild(m_child.pid, platform::ChildSignal::Kill);
        reap();
    }
    int reap(bool *bySignal = nullptr)
    {
        platform::closeChildFds(m_child);
        if (m_box)
            m_box->finished();
        m_reaped = true;
        return platform::reapChild(m_child.pid, bySignal);
    }

private:
    platform::SpawnedChild &m_child;
    const std::shared_ptr<ProcessBox> &m_box;
    bool m_reaped = false;
};

} // namespace

QString ProcessResult::outString() const
{
    return QString::fromUtf8(out);
}

QString ProcessResult::errString() const
{
    return QString::fromUtf8(err).trimmed();
}

void ProcessBox::set(pid_t child)
{
    std::lock_guard guard(lock);
    if (done || proc)
        return;
    proc = child;
    if (cancelled)
        platform::signalChild(child, platform::ChildSignal::Terminate);
}

void ProcessBox::cancel()
{
    std::lock_guard guard(lock);
    cancelled = true;
    if (proc && !done)
        platform::signalChild(*proc, platform::ChildSignal::Terminate);
}

bool ProcessBox::isCancelled() const
{
    std::lock_guard guard(lock);
    return cancelled;
}

std::optional<pid_t> ProcessBox::pid() const
{
    std::lock_guard guard(lock);
    if (done)
        return std::nullopt;
    return proc;
}

void ProcessBox::kill()
{
    std::lock_guard guard(lock);
    if (proc && !done)
        platform::signalChild(*proc, platform::ChildSignal::Kill);
}

void ProcessBox::finished()
{
    std::lock_guard guard(lock);
    done = true;
}

ProcessResult runProcessSync(const QString &path, const QStringList &args, const QMap<QString, QString> &env,
                             const std::optional<QUrl> &cwd, const std::shared_ptr<ProcessBox> &box)
{
    QList<QByteArray> argv;
    argv.reserve(args.size());
    for (const QString &arg : args)
        argv.append(platform::argumentBytes(arg));
    std::optional<QList<QByteArray>> environment;
    if (!env.isEmpty()) {
        QList<std::pair<QByteArray, QByteArray>> overrides;
        for (auto it = env.cbegin(); it != env.cend(); ++it)
            overrides.append({platform::argumentBytes(it.key()), platform::argumentBytes(it.value())});
        environment = platform::mergedEnvironment(overrides);
    }
    std::optional<QByteArray> dir;
    if (cwd)
        dir = platform::nativePath(*cwd);

    int error = 0;
    platform::SpawnedChild child = platform::spawnChild(platform::argumentBytes(path), argv, environment, dir, error);
    if (child.pid < 0)
        throw VFSError(platform::systemErrorText(error));
    ChildGuard guard(child, box);
    if (box)
        box->set(child.pid);

    ProcessResult result;
    std::optional<Clock::time_point> endedAt;
    std::optional<Clock::time_point> cancelSeenAt;
    bool killed = false;
    for (;;) {
        // Without a pidfd the end has to be asked for; with one, poll has closed it by then.
        if (!endedAt && child.exitFd < 0 && platform::childHasEnded(child.pid)) {
            endedAt = Clock::now();
            if (box)
                box->finished();
        }
        const bool pipesOpen = child.outFd >= 0 || child.errFd >= 0;
        if (endedAt && (!pipesOpen || Clock::now() - *endedAt >= kPipeGrace))
            break;
        if (!endedAt && box && !killed && box->isCancelled()) {
            if (!cancelSeenAt) {
                cancelSeenAt = Clock::now();
            } else if (Clock::now() - *cancelSeenAt >= kKillGrace) {
                box->kill();
                killed = true;
            }
        }
        const bool mustTick = endedAt || child.exitFd < 0 || (box && !killed);
        platform::waitForOutput(child, result.out, result.err, mustTick ? kTickMs : -1);
    }
    result.status = guard.reap(&result.signalled);
    return result;
}

QCoro::Task<ProcessResult> runProcess(QString path, QStringList args, QMap<QString, QString> env,
                                      std::optional<QUrl> cwd, std::shared_ptr<ProcessBox> box)
{
    // A named lambda: GCC 12 destroys the captures of a lambda temporary inside a co_await
    // expression twice.
    auto work = [path, args, env, cwd, box] { return runProcessSync(path, args, env, cwd, box); };
    co_return co_await QtConcurrent::run(&processPool(), work);
}

} // namespace vostrel
