#include "platform/Spawn.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

// Signals we block or ignore would otherwise stay blocked or ignored in the child.
void initChildAttributes(posix_spawnattr_t &attr, short extraFlags)
{
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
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
                        const std::optional<QList<QByteArray>> &environment, const std::optional<QByteArray> &cwd,
                        int &error, bool ownSession)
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (cwd)
        posix_spawn_file_actions_addchdir_np(&actions, cwd->constData());
    // Descriptors that other code opened without close-on-exec must not leak into the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    initChildAttributes(attr, ownSession ? POSIX_SPAWN_SETSID : 0);

    QList<QByteArray> argStrings;
    argStrings.reserve(args.size() + 1);
    argStrings.append(path);
    argStrings.append(args);
    std::vector<char *> argv = pointers(argStrings);
    QList<QByteArray> envStrings = environment.value_or(QList<QByteArray>());
    std::vector<char *> envp = pointers(envStrings);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attr, argv.data(),
                                 environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (rc != 0) {
        error = rc;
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (cwd)
        posix_spawn_file_actions_addchdir_np(&actions, cwd->constData());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    initChildAttributes(attr, POSIX_SPAWN_SETSID);

    QList<QByteArray> argStrings;
    argStrings.reserve(args.size() + 1);
    argStrings.append(path);
    argStrings.append(args);
    std::vector<char *> argv = pointers(argStrings);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    error = rc;
    return rc == 0 ? pid : -1;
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

QString systemErrorText(int error)
{
    return qt_error_string(error);
}

} // namespace vostrel::platform
