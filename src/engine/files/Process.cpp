#include "engine/files/Process.h"

#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"
#include "platform/WorkPool.h"

#include <QHash>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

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

// The children being run, with the environment each was given on top of ours.
struct RunningChildren
{
    std::mutex lock;
    QHash<pid_t, QMap<QString, QString>> table;
};

RunningChildren &runningChildren()
{
    static RunningChildren *instance = new RunningChildren(); // outlives every runner thread
    return *instance;
}

// Makes sure a child is ended and reaped however the run is left (a failed allocation while
// collecting hundreds of megabytes included), and that its box lets go of the pid first.
class ChildGuard
{
public:
    ChildGuard(platform::SpawnedChild &child, const std::shared_ptr<ProcessBox> &box, const QMap<QString, QString> &env)
        : m_child(child)
        , m_box(box)
    {
        RunningChildren &running = runningChildren();
        std::lock_guard guard(running.lock);
        running.table.insert(m_child.pid, env);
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
        {
            RunningChildren &running = runningChildren();
            std::lock_guard guard(running.lock);
            running.table.remove(m_child.pid);
        }
        m_reaped = true;
        return platform::reapChild(m_child.pid, bySignal);
    }

private:
    platform::SpawnedChild &m_child;
    const std::shared_ptr<ProcessBox> &m_box;
    bool m_reaped = false;
};

} // namespace

std::optional<QMap<QString, QString>> runningChildEnvironment(pid_t pid)
{
    RunningChildren &running = runningChildren();
    std::lock_guard guard(running.lock);
    const auto it = running.table.constFind(pid);
    if (it == running.table.constEnd())
        return std::nullopt;
    return *it;
}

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

void ProcessBox::setLimit(int ms, std::function<bool()> hold)
{
    m_limitMs = std::max(ms, 0);
    m_hold = std::move(hold);
}

void ProcessBox::setStallLimit(int ms)
{
    m_limitMs = std::max(ms, 0);
    m_stall = true;
}

namespace {
// How often a stall limit asks the system what the child moved: often enough for a limit of
// a second in tests, rare enough to cost nothing beside a transfer.
constexpr auto kSamplePeriod = std::chrono::milliseconds(250);
// More than the pipes to a child hold at once.
constexpr qint64 kProgressBytes = 256 << 10;
}

ChildWatch::ChildWatch(Kind kind, int limitMs, std::function<bool()> cancelled)
    : m_kind(kind)
    , m_limitMs(std::max(limitMs, 0))
    , m_cancelled(std::move(cancelled))
    , m_deadline(Clock::now() + std::chrono::milliseconds(m_limitMs))
    , m_nextSample(Clock::now())
{
}

void ChildWatch::progressed()
{
    if (m_kind == Kind::stall)
        m_deadline = Clock::now() + std::chrono::milliseconds(m_limitMs);
}

ChildWatch::Verdict ChildWatch::check(std::initializer_list<pid_t> children, qint64 pipeBytes)
{
    if ((m_cancelled && m_cancelled()) || CancelScope::cancelledNow())
        return Verdict::cancelled;
    if (m_limitMs <= 0)
        return Verdict::go;
    const auto now = Clock::now();
    if (m_kind == Kind::stall && now >= m_nextSample) {
        m_nextSample = now + kSamplePeriod;
        // What came to us through the pipes was written and counted by the child too: only the
        // rest is work of its own. What still waits in a pipe counts for a while, so a rise
        // smaller than a pipe holds is no progress; a fall (a child ended, a pipe read empty)
        // sets the mark anew.
        qint64 moved = -pipeBytes;
        for (const pid_t child : children)
            moved += platform::bytesMovedByTree(child);
        if (m_moved == kNoMark || moved < m_moved) {
            m_moved = moved;
        } else if (moved - m_moved >= kProgressBytes) {
            m_moved = moved;
            progressed();
        }
    }
    return now >= m_deadline ? Verdict::timedOut : Verdict::go;
}

QString ChildWatch::timeoutMessage(const QString &tool) const
{
    const int seconds = (m_limitMs + 999) / 1000;
    return m_kind == Kind::stall ? QStringLiteral("%1 made no progress for %2 s").arg(tool).arg(seconds)
                                 : QStringLiteral("%1 did not finish within %2 s").arg(tool).arg(seconds);
}

void ChildWatch::raise(Verdict verdict, const QString &tool) const
{
    if (verdict == Verdict::cancelled)
        throw CancelledError();
    if (verdict == Verdict::timedOut)
        throw VFSError(timeoutMessage(tool));
}

int childLimitMs(int ownMs)
{
    bool ok = false;
    const int set = qEnvironmentVariableIntValue("VSR_CHILD_LIMIT_MS", &ok);
    return ok && set > 0 ? set : ownMs;
}

namespace {
thread_local CancelScope *innermostScope = nullptr;
}

CancelScope::CancelScope(std::function<bool()> cancelled)
    : m_cancelled(std::move(cancelled))
    , m_outer(innermostScope)
{
    innermostScope = this;
}

CancelScope::~CancelScope()
{
    innermostScope = m_outer;
}

bool CancelScope::cancelledNow()
{
    return innermostScope && innermostScope->m_cancelled && innermostScope->m_cancelled();
}

namespace {

// What a fed child gets on its standard input, and when that input is closed.
struct Feed
{
    QByteArray input;
    std::function<FeedState(const QByteArray &)> judge;
};

ProcessResult runChild(const QString &path, const QStringList &args, const QMap<QString, QString> &env,
    const std::optional<QUrl> &cwd, const std::shared_ptr<ProcessBox> &box, const Feed *feed)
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
    int in[2] = { -1, -1 };
    if (feed && (error = platform::openChildPipe(in)) != 0)
        throw VFSError(platform::systemErrorText(error));
    platform::SpawnedChild child
        = platform::spawnChild(platform::argumentBytes(path), argv, environment, dir, error, false, in[0]);
    if (in[0] >= 0)
        ::close(in[0]);
    struct InputEnd
    {
        int fd;
        void close()
        {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        ~InputEnd() { close(); }
    } input { in[1] };
    if (child.pid < 0)
        throw VFSError(platform::systemErrorText(error));
    if (input.fd >= 0)
        ::fcntl(input.fd, F_SETFL, ::fcntl(input.fd, F_GETFL) | O_NONBLOCK);
    ChildGuard guard(child, box, env);
    if (box)
        box->set(child.pid);

    ProcessResult result;
    qsizetype sent = 0;
    std::optional<Clock::time_point> endedAt;
    // When the child was asked to stop (SIGTERM), for whatever reason; it gets SIGKILL when it
    // is still there a grace period later.
    std::optional<Clock::time_point> stopSentAt;
    bool killed = false;
    const int limitMs = box ? box->limitMs() : 0;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    // A stall limit runs anew whenever the child has moved more than its output.
    std::optional<ChildWatch> stall;
    if (box && box->isStallLimit())
        stall.emplace(ChildWatch::Kind::stall, limitMs);
    const auto stop = [&] {
        if (stopSentAt)
            return;
        stopSentAt = Clock::now();
        // The pid is still ours: only this thread reaps it.
        platform::signalChild(child.pid, platform::ChildSignal::Terminate);
    };
    for (;;) {
        if (input.fd >= 0) {
            // The input stays open until the answers are in: a program that reads its requests
            // ahead may end at the end of its input before it has answered them all.
            while (sent < feed->input.size()) {
                const qsizetype n
                    = platform::writeToChild(input.fd, feed->input.constData() + sent, feed->input.size() - sent);
                if (n <= 0) {
                    if (n != -EAGAIN)
                        input.close();
                    break;
                }
                sent += n;
            }
        }
        if (feed && !endedAt && !stopSentAt) {
            switch (feed->judge(result.out)) {
            case FeedState::more:
                break;
            case FeedState::answered:
                if (sent == feed->input.size())
                    input.close();
                break;
            case FeedState::invalid:
                // Nothing it says from here on can mend the exchange.
                input.close();
                stop();
                break;
            }
        }
        // Without a pidfd the end has to be asked for; with one, poll has closed it by then.
        if (!endedAt && child.exitFd < 0 && platform::childHasEnded(child.pid)) {
            endedAt = Clock::now();
            if (box)
                box->finished();
        }
        const bool pipesOpen = child.outFd >= 0 || child.errFd >= 0;
        // A child we stopped is not waited for further: what the pipes still bring is no answer
        // (a shared ssh connection holds them until the host's side of the session ends).
        if (endedAt && (!pipesOpen || stopSentAt || Clock::now() - *endedAt >= kPipeGrace))
            break;
        if (!endedAt) {
            const auto now = Clock::now();
            if ((box && box->isCancelled()) || CancelScope::cancelledNow()) {
                stop();
            } else if (box && !stopSentAt && !box->stillValid()) {
                result.invalid = true;
                stop();
            } else if (stall) {
                // Output is no progress of itself: a child that only talks is stuck all the same.
                const qsizetype pipeBytes = result.out.size() + result.err.size();
                if (box->onHold())
                    stall->progressed();
                if (stall->check({ child.pid }, pipeBytes) == ChildWatch::Verdict::timedOut && !stopSentAt) {
                    result.timedOut = true;
                    stop();
                }
            } else if (limitMs > 0) {
                if (box->onHold()) {
                    deadline = now + std::chrono::milliseconds(limitMs);
                } else if (now >= deadline && !stopSentAt) {
                    result.timedOut = true;
                    stop();
                }
            }
            if (stopSentAt && !killed && now - *stopSentAt >= kKillGrace) {
                platform::signalChild(child.pid, platform::ChildSignal::Kill);
                killed = true;
            }
        }
        const bool writing = input.fd >= 0 && sent < feed->input.size();
        const bool mustTick = endedAt || child.exitFd < 0 || !killed || writing;
        platform::waitForOutput(child, result.out, result.err, mustTick ? (writing ? 1 : kTickMs) : -1);
    }
    input.close();
    result.status = guard.reap(&result.signalled);
    return result;
}

} // namespace

ProcessResult runProcessSync(const QString &path, const QStringList &args, const QMap<QString, QString> &env,
    const std::optional<QUrl> &cwd, const std::shared_ptr<ProcessBox> &box)
{
    return runChild(path, args, env, cwd, box, nullptr);
}

ProcessResult runProcessFedSync(const QString &path, const QStringList &args, const QMap<QString, QString> &env,
    const QByteArray &input, const std::function<FeedState(const QByteArray &)> &judge,
    const std::shared_ptr<ProcessBox> &box)
{
    const Feed feed { input, judge };
    return runChild(path, args, env, std::nullopt, box, &feed);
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
