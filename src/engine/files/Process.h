#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

#include <qcoro/qcorotask.h>

namespace vostrel {

struct ProcessResult
{
    int status = 0; // exit status, or the signal number for a child ended by a signal
    bool signalled = false; // status is the number of the signal that ended the child
    bool timedOut = false; // the runner ended the child because it passed its time limit
    bool invalid = false; // the runner ended the child because its box's judge said so
    QByteArray out;
    QByteArray err;

    // UTF-8 with replacement characters; nothing trimmed.
    QString outString() const;
    // UTF-8 with replacement characters, white space trimmed at both ends.
    QString errString() const;
};

// Lets another party stop a running child. One box serves one run.
class ProcessBox
{
public:
    // Called by the runner with the started child.
    void set(pid_t pid);
    // Asks the child to stop (SIGTERM, now or as soon as it starts); never cleared. The runner
    // ends a child that is still there after a short grace period with kill().
    void cancel();
    bool isCancelled() const;
    // The running child; nothing before it starts and after it has ended.
    std::optional<pid_t> pid() const;
    // Ends the child at once (SIGKILL) if it still runs.
    void kill();
    // Called by the runner once the child has ended but before it is reaped (its pid cannot
    // be reused until then), so a late cancel signals nobody.
    void finished();
    // The runner ends the child (as a cancel does) once it has run this long; time while
    // hold() says a person is being asked something (a password) does not count, and the
    // limit runs anew after it. 0: no limit of its own. Set before the run.
    void setLimit(int ms, std::function<bool()> hold = {});
    // The same as a stall limit, for an exchange that streams: the time runs anew whenever the
    // child shows progress (see ChildWatch). Set before the run.
    void setStallLimit(int ms);
    int limitMs() const { return m_limitMs; }
    bool isStallLimit() const { return m_stall; }
    // Looked at while the child runs: false once what it did cannot be valid (a download
    // grown past its file's size), and the child is ended at once. Set before the run.
    void setJudge(std::function<bool()> valid) { m_valid = std::move(valid); }
    bool stillValid() const { return !m_valid || m_valid(); }
    bool onHold() const { return m_hold && m_hold(); }

private:
    // Signals are sent while the lock is held: finished() cannot slip in between, so the pid
    // still belongs to our child when the signal goes out.
    mutable std::mutex lock;
    std::optional<pid_t> proc;
    bool cancelled = false;
    bool done = false;
    int m_limitMs = 0;
    bool m_stall = false;
    std::function<bool()> m_hold;
    std::function<bool()> m_valid;
};

// A limit of the program's own for one kind of exchange, or the one VSR_CHILD_LIMIT_MS gives
// every exchange (tests make it small rather than wait minutes).
int childLimitMs(int ownMs);

// The time limit of one exchange with a child and the cancel that ends it, for the loops that
// read a child of their own as runProcess does for each run. A total limit suits a short
// exchange; a stall limit one that streams, and runs anew whenever the child shows progress:
// output its caller takes as possibly valid (progressed()), or bytes it and its descendants
// moved beyond what came through our pipes (a long extraction writes files without a word).
// The cancel is the thread's CancelScope, or the function given.
class ChildWatch
{
public:
    enum class Kind { total, stall };
    enum class Verdict { go, cancelled, timedOut };
    // How often a loop looks at check() at the least.
    static constexpr int kTickMs = 100;

    ChildWatch(Kind kind, int limitMs, std::function<bool()> cancelled = {});
    void progressed();
    // Whether the children (those of one exchange) may go on; pipeBytes: all that came
    // through their output pipes so far.
    Verdict check(std::initializer_list<pid_t> children, qint64 pipeBytes);
    int limitMs() const { return m_limitMs; }
    // The line for a child that passed its limit: "<tool> made no progress for N s" or "<tool>
    // did not finish within N s".
    QString timeoutMessage(const QString &tool) const;
    // Throws for a verdict that stopped the child: CancelledError, or VFSError with the
    // timeout message; returns for go.
    void raise(Verdict verdict, const QString &tool) const;

private:
    Kind m_kind;
    int m_limitMs;
    std::function<bool()> m_cancelled;
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::steady_clock::time_point m_nextSample;
    static constexpr qint64 kNoMark = std::numeric_limits<qint64>::min();
    qint64 m_moved = kNoMark;
};

// While one lives, a child the calling thread runs is ended as by a cancel once cancelled()
// says so: a job's cancel reaches each exchange its worker has with a child, also those deep
// below it without a box. Scopes nest; the innermost holds (one without a function: none).
class CancelScope
{
public:
    explicit CancelScope(std::function<bool()> cancelled);
    ~CancelScope();
    CancelScope(const CancelScope &) = delete;
    CancelScope &operator=(const CancelScope &) = delete;
    // The calling thread's scope says cancel.
    static bool cancelledNow();

private:
    std::function<bool()> m_cancelled;
    CancelScope *m_outer;
};

// Runs an executable by absolute path with an argument vector (never through a shell), an
// environment merged over the application's own (empty: inherited unchanged), an optional
// working folder and an optional box. Standard input is /dev/null; both output streams are
// read to their end while the child runs. Throws VFSError with the system's text when the
// child cannot be started; a non-zero status is not an error.
// Descendants that keep the output pipes open do not hold up the result for long: once the
// child itself has ended, reading stops after a short grace period (one second) and what
// they write later is lost.
QCoro::Task<ProcessResult> runProcess(QString path, QStringList args, QMap<QString, QString> env = {},
                                      std::optional<QUrl> cwd = std::nullopt,
                                      std::shared_ptr<ProcessBox> box = nullptr);

// The same, synchronously on the calling thread (for code that already runs on a worker).
ProcessResult runProcessSync(const QString &path, const QStringList &args, const QMap<QString, QString> &env = {},
                             const std::optional<QUrl> &cwd = std::nullopt,
                             const std::shared_ptr<ProcessBox> &box = nullptr);

// The extra environment of a child that runProcess or one of its kin runs now, while the
// runner still waits on it; nothing for any other process. The entry goes before the child is
// reaped, so the pid cannot stand for another process while it is there. Any thread.
std::optional<QMap<QString, QString>> runningChildEnvironment(pid_t pid);

// What the output of a fed child holds so far.
enum class FeedState {
    more, // not every answer yet: the input stays open
    answered, // every answer the input asks for: the input is closed
    invalid, // something that can never become a valid answer: the child is ended at once
};

// The same with input on the child's standard input, which stays open until judge says the
// output holds every answer the input asks for (or the child ends), for a program that ends
// at the end of its input whatever it still had to answer.
ProcessResult runProcessFedSync(const QString &path, const QStringList &args, const QMap<QString, QString> &env,
    const QByteArray &input, const std::function<FeedState(const QByteArray &)> &judge,
    const std::shared_ptr<ProcessBox> &box = nullptr);

} // namespace vostrel
