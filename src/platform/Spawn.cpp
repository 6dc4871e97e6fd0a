#include "platform/Spawn.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace vostrel::platform {

namespace {

// Large reads keep the number of system calls down when a child writes hundreds of megabytes.
constexpr qsizetype kReadChunk = 256 * 1024;

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// With 0, 1 or 2 closed in our process, a new pipe could land there and be overwritten by
// the child's own standard streams; keep our descriptors above them.
bool moveAboveStandardFds(int &fd)
{
    if (fd > 2)
        return true;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
    return moved >= 0;
}

int openPipe(int fds[2])
{
    fds[0] = fds[1] = -1;
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    if (!moveAboveStandardFds(fds[0]) || !moveAboveStandardFds(fds[1])) {
        const int error = errno;
        closeFd(fds[0]);
        closeFd(fds[1]);
        return error;
    }
    return 0;
}

// Appends what one read gives; returns false at the end of the stream or on an error.
bool readInto(int fd, QByteArray &buffer)
{
    const qsizetype used = buffer.size();
    if (buffer.capacity() - used < kReadChunk)
        buffer.reserve(std::max(buffer.capacity() * 2, used + kReadChunk));
    buffer.resize(used + kReadChunk);
    ssize_t n;
    do {
        n = ::read(fd, buffer.data() + used, size_t(kReadChunk));
    } while (n < 0 && errno == EINTR);
    buffer.resize(used + std::max<ssize_t>(n, 0));
    return n > 0;
}

std::vector<char *> pointers(QList<QByteArray> &strings)
{
    std::vector<char *> list;
    list.reserve(size_t(strings.size()) + 1);
    for (QByteArray &s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// What the new child does between clone and exec. It shares our memory until exec, so it
// only makes raw system calls and writes nothing of ours but `error`.
struct ChildSetup
{
    const char *path = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    int inFd = -1; // the child's standard input, or -1 for the null device
    int outFd = -1; // the child's standard output, or -1 for the null device
    int errFd = -1; // the child's standard error, or -1 for the null device
    const char *cwd = nullptr;
    bool newSession = false;
    bool dieWithParent = true;
    pid_t parent = -1;
    int error = 0; // set by the child when it cannot exec
};

[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void childFails(ChildSetup *setup, long rc)
{
    setup->error = rc < 0 ? errno : EINVAL;
    if (setup->error == 0)
        setup->error = EINVAL;
    ::syscall(SYS_exit, 127);
    __builtin_unreachable();
}

__attribute__((no_sanitize("address", "undefined"))) int childMain(void *arg)
{
    auto *setup = static_cast<ChildSetup *>(arg);
    // Signals we handle, block or ignore would otherwise stay so in the child (handlers as
    // addresses in a program that is no longer there). An all-zero kernel sigaction is SIG_DFL.
    unsigned long noAction[8] = {};
    for (int sig = 1; sig < 65; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::syscall(SYS_rt_sigaction, sig, noAction, nullptr, 8);
    const unsigned long noSignals = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &noSignals, nullptr, 8);
    // The child ends with us, even when we are killed outright: a bsdtar, zip or ssh left behind
    // keeps working on (and holding) files nobody waits for any more.
    long rc = 0;
    if (setup->dieWithParent) {
        if ((rc = ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0)) != 0)
            childFails(setup, rc);
        if (::syscall(SYS_getppid) != setup->parent)
            ::syscall(SYS_exit, 127); // we died before the signal was armed
    }
    if (setup->newSession && (rc = ::syscall(SYS_setsid)) < 0)
        childFails(setup, rc);
    if (setup->inFd >= 0 && (rc = ::syscall(SYS_dup3, setup->inFd, 0, 0)) < 0)
        childFails(setup, rc);
    if (setup->outFd >= 0 && (rc = ::syscall(SYS_dup3, setup->outFd, 1, 0)) < 0)
        childFails(setup, rc);
    if (setup->errFd >= 0 && (rc = ::syscall(SYS_dup3, setup->errFd, 2, 0)) < 0)
        childFails(setup, rc);
    const long null = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR, 0);
    if (null < 0)
        childFails(setup, null);
    for (int target = 0; target < 3; ++target) {
        if ((target == 0 && setup->inFd >= 0) || (target == 1 && setup->outFd >= 0)
            || (target == 2 && setup->errFd >= 0) || null == target)
            continue;
        if ((rc = ::syscall(SYS_dup3, null, target, 0)) < 0)
            childFails(setup, rc);
    }
    if (setup->cwd && (rc = ::syscall(SYS_chdir, setup->cwd)) < 0)
        childFails(setup, rc);
    // Descriptors that other code opened without close-on-exec must not leak into the child.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
        for (int fd = 3; fd < 65536; ++fd)
            ::syscall(SYS_close, fd);
    rc = ::syscall(SYS_execve, setup->path, setup->argv, setup->envp);
    childFails(setup, rc);
}

// Starts the child as posix_spawn does (clone sharing our memory, we wait until it has exec'd),
// but with a parent-death signal, which posix_spawn cannot set. Returns the pid, or -1 with the
// error number in error.
pid_t launch(ChildSetup &setup, int &error)
{
    constexpr size_t kStackSize = 64 * 1024;
    void *stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        error = errno;
        return -1;
    }
    setup.parent = ::getpid();
    setup.error = 0;
    // No handler of ours may run in the child while it shares our memory.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid
        = ::clone(childMain, static_cast<char *>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, kStackSize);
    if (pid < 0) {
        error = cloneError;
        return -1;
    }
    if (setup.error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        error = setup.error;
        return -1;
    }
    error = 0;
    return pid;
}

} // namespace

QByteArray argumentBytes(const QString &text)
{
    return pathBytes(text);
}

QList<QByteArray> mergedEnvironment(const QList<std::pair<QByteArray, QByteArray>> &overrides)
{
    QList<QByteArray> result;
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArray variable(*entry);
        const qsizetype eq = variable.indexOf('=');
        const QByteArray name = eq < 0 ? variable : variable.left(eq);
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](const auto &override) { return override.first == name; });
        if (!replaced)
            result.append(variable);
    }
    for (const auto &[name, value] : overrides)
        result.append(name + '=' + value);
    return result;
}

SpawnedChild spawnChild(const QByteArray &path, const QList<QByteArray> &args,
    const std::optional<QList<QByteArray>> &environment, const std::optional<QByteArray> &cwd, int &error,
    bool ownSession, int inFd)
{
    int outPipe[2];
    int errPipe[2];
    error = openPipe(outPipe);
    if (error)
        return {};
    error = openPipe(errPipe);
    if (error) {
        closeFd(outPipe[0]);
        closeFd(outPipe[1]);
        return {};
    }

    QList<QByteArray> argStrings;
    argStrings.reserve(args.size() + 1);
    argStrings.append(path);
    argStrings.append(args);
    std::vector<char *> argv = pointers(argStrings);
    QList<QByteArray> envStrings = environment.value_or(QList<QByteArray>());
    std::vector<char *> envp = pointers(envStrings);

    ChildSetup setup;
    setup.path = path.constData();
    setup.argv = argv.data();
    setup.envp = environment ? envp.data() : environ;
    setup.inFd = inFd;
    setup.outFd = outPipe[1];
    setup.errFd = errPipe[1];
    setup.cwd = cwd ? cwd->constData() : nullptr;
    setup.newSession = ownSession;
    const pid_t pid = launch(setup, error);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (pid < 0) {
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        return {};
    }

    // A larger pipe lets one read take what many small writes of the child put there.
    ::fcntl(outPipe[0], F_SETPIPE_SZ, 1 << 20);
    ::fcntl(errPipe[0], F_SETPIPE_SZ, 1 << 20);

    SpawnedChild child;
    child.pid = pid;
    child.outFd = outPipe[0];
    child.errFd = errPipe[0];
    // A pidfd (always close-on-exec) lets poll wake up at the child's end.
    child.exitFd = int(::syscall(SYS_pidfd_open, pid, 0));
    return child;
}

pid_t spawnDetached(const QByteArray &path, const QList<QByteArray> &args, const std::optional<QByteArray> &cwd,
                    int &error)
{
    QList<QByteArray> argStrings;
    argStrings.reserve(args.size() + 1);
    argStrings.append(path);
    argStrings.append(args);
    std::vector<char *> argv = pointers(argStrings);
    ChildSetup setup;
    setup.path = path.constData();
    setup.argv = argv.data();
    setup.envp = environ;
    setup.cwd = cwd ? cwd->constData() : nullptr;
    setup.newSession = true;
    // An application the user opened a file with is the user's own: it keeps running (and
    // keeps its unsaved work) when we end.
    setup.dieWithParent = false;
    return launch(setup, error);
}

void waitForOutput(SpawnedChild &child, QByteArray &out, QByteArray &err, int timeoutMs)
{
    struct
    {
        int *fd;
        QByteArray *buffer;
    } sources[] = {{&child.outFd, &out}, {&child.errFd, &err}, {&child.exitFd, nullptr}};
    pollfd fds[3];
    int which[3];
    nfds_t count = 0;
    for (int i = 0; i < 3; ++i) {
        if (*sources[i].fd < 0)
            continue;
        fds[count] = {*sources[i].fd, POLLIN, 0};
        which[count++] = i;
    }
    if (::poll(fds, count, timeoutMs) <= 0)
        return;
    for (nfds_t k = 0; k < count; ++k) {
        if (!fds[k].revents)
            continue;
        auto &source = sources[which[k]];
        // The pidfd stays readable from the end on; the caller asks about the end itself then.
        if (!source.buffer || !readInto(*source.fd, *source.buffer))
            closeFd(*source.fd);
    }
}

void closeChildFds(SpawnedChild &child)
{
    closeFd(child.outFd);
    closeFd(child.errFd);
    closeFd(child.exitFd);
}

bool childHasEnded(pid_t pid)
{
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    // An error means there is no such child of ours any more.
    return rc < 0 || info.si_pid == pid;
}

int reapChild(pid_t pid, bool *bySignal)
{
    if (bySignal)
        *bySignal = false;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return -1;
    if (WIFSIGNALED(status)) {
        if (bySignal)
            *bySignal = true;
        return WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

void signalChild(pid_t pid, ChildSignal signal)
{
    if (pid > 0)
        ::kill(pid, signal == ChildSignal::Kill ? SIGKILL : SIGTERM);
}

void signalChildGroup(pid_t pid, ChildSignal signal)
{
    if (pid > 0)
        ::kill(-pid, signal == ChildSignal::Kill ? SIGKILL : SIGTERM);
}

int openChildPipe(int fds[2])
{
    return openPipe(fds);
}

qsizetype writeToChild(int fd, const char *data, qsizetype size)
{
    // SIGPIPE is held back on this thread for the write, and one it raised is taken off.
    sigset_t pipeOnly;
    sigset_t old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    ssize_t n;
    do {
        n = ::write(fd, data, size_t(size));
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    if (n < 0 && error == EPIPE) {
        const timespec none {};
        while (::sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) { }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n < 0 ? -error : qsizetype(n);
}

namespace {

// A small file of /proc read whole (empty when it cannot be).
QByteArray procText(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray text;
    char chunk[1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, n);
        if (text.size() > (64 << 10))
            break;
    }
    ::close(fd);
    return text;
}

qint64 fieldOf(const QByteArray &text, const char *name)
{
    const qsizetype at = text.indexOf(name);
    return at < 0 ? 0 : std::strtoll(text.constData() + at + std::strlen(name), nullptr, 10);
}

} // namespace

qint64 bytesReadBy(pid_t pid)
{
    return fieldOf(procText("/proc/" + QByteArray::number(pid) + "/io"), "rchar: ");
}

qint64 bytesMovedByTree(pid_t pid)
{
    qint64 total = 0;
    std::vector<pid_t> pending { pid };
    // A bound on the walk: a child that forks without end is not followed for ever.
    for (int visited = 0; !pending.empty() && visited < 256; ++visited) {
        const pid_t at = pending.back();
        pending.pop_back();
        const QByteArray base = "/proc/" + QByteArray::number(at);
        const QByteArray io = procText(base + "/io");
        total += fieldOf(io, "rchar: ") + fieldOf(io, "wchar: ");
        // A file on its standard input or output may be read or written by another process
        // through the same open file (ssh hands both to its shared connection): the offset tells.
        total += fieldOf(procText(base + "/fdinfo/0"), "pos:") + fieldOf(procText(base + "/fdinfo/1"), "pos:");
        // The children of its main thread: the programs we run fork from that one.
        for (const QByteArray &child : procText(base + "/task/" + QByteArray::number(at) + "/children").split(' ')) {
            bool ok = false;
            const int id = child.trimmed().toInt(&ok);
            if (ok && id > 0)
                pending.push_back(pid_t(id));
        }
    }
    return total;
}

QString systemErrorText(int error)
{
    return qt_error_string(error);
}

} // namespace vostrel::platform
