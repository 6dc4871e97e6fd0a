#include "platform/Pty.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vostrel::platform {

namespace {

constexpr qsizetype kReadChunk = 64 * 1024;
// How much one wake-up reads before the event loop gets a turn (keeps the window responsive
// under a flood of output).
constexpr int kReadsPerWake = 8;
// What is still read after the child ended; a background job may keep writing for ever.
constexpr qsizetype kDrainLimit = 4 * 1024 * 1024;
// How long the terminal's processes have to end on the hang-up before they are killed, and how
// long the shell is then waited for (a kill ends it at once unless the kernel holds it).
constexpr auto kHangUpGrace = std::chrono::milliseconds(500);
constexpr auto kKillWait = std::chrono::seconds(2);

bool isOwnVariable(const QByteArray &entry)
{
    const QByteArray name = entry.left(entry.indexOf('='));
    return name.startsWith("VSR_") || name == "SSH_ASKPASS" || name == "SSH_ASKPASS_REQUIRE";
}

// Signal dispositions and the mask are inherited through exec; the shell must start with the
// defaults whatever this program (or a sanitizer) installed.
void resetSignals()
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::vector<char *> pointers(std::vector<QByteArray> &storage)
{
    std::vector<char *> out;
    out.reserve(storage.size() + 1);
    for (QByteArray &s : storage)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

QByteArray loginShell()
{
    // The shell the user runs in this session wins over the one the account names.
    const QByteArray session = qgetenv("SHELL");
    if (!session.isEmpty() && session.startsWith('/') && access(session.constData(), X_OK) == 0)
        return session;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry = {};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell
        && *found->pw_shell && access(found->pw_shell, X_OK) == 0)
        return QByteArray(found->pw_shell);
    return QByteArrayLiteral("/bin/sh");
}

QList<QByteArray> terminalEnvironment(const QList<QByteArray> &base)
{
    QList<QByteArray> out;
    out.reserve(base.size() + 2);
    for (const QByteArray &entry : base) {
        if (isOwnVariable(entry) || entry.startsWith("TERM=") || entry.startsWith("COLORTERM="))
            continue;
        out.append(entry);
    }
    out.append(QByteArrayLiteral("TERM=xterm-256color"));
    out.append(QByteArrayLiteral("COLORTERM=truecolor"));
    return out;
}

QList<QByteArray> terminalEnvironment()
{
    QList<QByteArray> base;
    for (char **e = environ; e && *e; ++e)
        base.append(QByteArray(*e));
    return terminalEnvironment(base);
}

bool isEnterableFolder(const QByteArray &folder)
{
    struct stat st = {};
    return !folder.isEmpty() && stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && access(folder.constData(), X_OK) == 0;
}

bool processInFolder(pid_t pid, const QByteArray &folder)
{
    struct stat shell = {};
    struct stat wanted = {};
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/cwd";
    if (stat(link.constData(), &shell) != 0 || stat(folder.constData(), &wanted) != 0)
        return false;
    return shell.st_dev == wanted.st_dev && shell.st_ino == wanted.st_ino;
}

Pty::Pty(QObject *parent)
    : QObject(parent)
{ }

Pty::~Pty()
{
    if (m_pid > 0)
        endChild();
    closeAll();
}

void Pty::endChild()
{
    // The shell leads a session of its own, so its process group has its pid. The group in
    // the terminal's foreground (a job the shell started) is read before the terminal goes.
    const pid_t shellGroup = m_pid;
    const pid_t foreground = foregroundProcessGroup();
    // Closing the parent side hangs up the terminal; the shell passes the hang-up on to its
    // jobs. Each group is told itself too, and woken when stopped, for a shell that ignores
    // the hang-up or cannot take it now (stopped, or waiting for a child of vfork).
    closeAll();
    std::vector<pid_t> groups { shellGroup };
    if (foreground > 0 && foreground != shellGroup)
        groups.push_back(foreground);
    for (const pid_t group : groups) {
        ::kill(-group, SIGHUP);
        ::kill(-group, SIGCONT);
    }
    // A group's id is not given to another process while any member of it is left, so a
    // group found alive is ours. The shell counts only once it is waited for (a zombie is
    // still a member of its group).
    bool reaped = false;
    const auto reap = [&] {
        if (!reaped && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            reaped = true;
        return reaped;
    };
    const auto aliveGroups = [&] {
        std::vector<pid_t> alive;
        for (const pid_t group : groups) {
            if (::kill(-group, 0) == 0)
                alive.push_back(group);
        }
        return alive;
    };
    const auto deadline = std::chrono::steady_clock::now() + kHangUpGrace;
    while (!(reap() && aliveGroups().empty()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // What is left ignored the hang-up: it is ended outright.
    for (const pid_t group : aliveGroups())
        ::kill(-group, SIGKILL);
    const auto killDeadline = std::chrono::steady_clock::now() + kKillWait;
    while (!reap() && std::chrono::steady_clock::now() < killDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_pid = -1;
}

bool Pty::start(const QByteArray &program, const QByteArray &name, const QList<QByteArray> &arguments,
    const QList<QByteArray> &environment, const QByteArray &folder, const QByteArray &fallbackFolder, int rows,
    int columns)
{
    Q_ASSERT(m_pid < 0);
    // Everything the child needs is prepared here: between fork and exec only async-signal-safe
    // calls are allowed in a threaded program.
    std::vector<QByteArray> argStore { name };
    for (const QByteArray &a : arguments)
        argStore.push_back(a);
    std::vector<QByteArray> envStore(environment.begin(), environment.end());
    std::vector<char *> argv = pointers(argStore);
    std::vector<char *> envp = pointers(envStore);
    const QByteArray programPath = program;
    const QByteArray dir = folder;
    const QByteArray fallback = fallbackFolder;

    // Tells the parent whether exec worked: closed by a successful exec, given errno otherwise.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }

    winsize size = {};
    size.ws_row = static_cast<unsigned short>(qMax(1, rows));
    size.ws_col = static_cast<unsigned short>(qMax(1, columns));
    int master = -1;
    const pid_t parent = getpid();
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        close(report[0]);
        resetSignals();
        // The shell ends with this program, even when it is killed outright, as every child
        // of ours does; the hang-up of its terminal then reaches its jobs.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            const int error = errno;
            [[maybe_unused]] ssize_t n = ::write(report[1], &error, sizeof error);
            _exit(127);
        }
        if (getppid() != parent)
            _exit(127); // this program ended before the signal was armed
        if (chdir(dir.constData()) != 0 && chdir(fallback.constData()) != 0 && chdir("/") != 0) {
            // Nowhere to stand; exec anyway, the shell reports its own folder problems.
        }
        // Descriptors this program left open without close-on-exec must not reach the shell.
        syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
        execve(programPath.constData(), argv.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] ssize_t n = ::write(report[1], &error, sizeof error);
        _exit(127);
    }

    close(report[1]);
    int execError = 0;
    ssize_t got;
    do
        got = ::read(report[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == ssize_t(sizeof execError)) {
        m_error = QString::fromLocal8Bit(strerror(execError));
        close(master);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        return false;
    }

    m_pid = pid;
    m_master = master;
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Pty::readMaster);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &Pty::flush);

    m_pidfd = int(syscall(SYS_pidfd_open, m_pid, 0));
    if (m_pidfd >= 0) {
        fcntl(m_pidfd, F_SETFD, FD_CLOEXEC);
        m_exitNotifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_exitNotifier, &QSocketNotifier::activated, this, &Pty::checkChild);
    } else {
        // Kernels before 5.3 have no process descriptors.
        m_exitPoll = new QTimer(this);
        connect(m_exitPoll, &QTimer::timeout, this, &Pty::checkChild);
        m_exitPoll->start(200);
    }
    return true;
}

pid_t Pty::foregroundProcessGroup() const
{
    return m_master >= 0 ? tcgetpgrp(m_master) : -1;
}

void Pty::write(const QByteArray &bytes)
{
    if (m_master < 0 || bytes.isEmpty())
        return;
    m_pending.append(bytes);
    flush();
}

void Pty::flush()
{
    while (m_master >= 0 && !m_pending.isEmpty()) {
        const ssize_t n = ::write(m_master, m_pending.constData(), size_t(m_pending.size()));
        if (n > 0) {
            m_pending.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            m_pending.clear(); // the terminal is gone; the end of the child follows
        break;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(m_master >= 0 && !m_pending.isEmpty());
}

void Pty::resize(int rows, int columns, int pixelWidth, int pixelHeight)
{
    if (m_master < 0)
        return;
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(qMax(1, rows));
    size.ws_col = static_cast<unsigned short>(qMax(1, columns));
    size.ws_xpixel = static_cast<unsigned short>(qMax(0, pixelWidth));
    size.ws_ypixel = static_cast<unsigned short>(qMax(0, pixelHeight));
    ioctl(m_master, TIOCSWINSZ, &size);
}

void Pty::readMaster()
{
    for (int i = 0; i < kReadsPerWake && m_master >= 0; ++i) {
        QByteArray buffer(kReadChunk, Qt::Uninitialized);
        const ssize_t n = ::read(m_master, buffer.data(), size_t(buffer.size()));
        if (n > 0) {
            buffer.truncate(n);
            Q_EMIT dataReceived(buffer);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN) {
            // Every holder of the terminal closed it (EIO); the end of the child is heard
            // through its own notifier.
            if (m_readNotifier)
                m_readNotifier->setEnabled(false);
        }
        break;
    }
}

void Pty::checkChild()
{
    if (m_pid <= 0)
        return;
    int status = 0;
    pid_t r;
    do
        r = waitpid(m_pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0)
        return;
    // Deliver what the child wrote before it ended.
    qsizetype drained = 0;
    while (m_master >= 0 && drained < kDrainLimit) {
        QByteArray buffer(kReadChunk, Qt::Uninitialized);
        const ssize_t n = ::read(m_master, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.truncate(n);
        drained += n;
        Q_EMIT dataReceived(buffer);
    }
    m_pid = -1;
    closeAll();
    const int code = (r > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    Q_EMIT finished(code);
}

void Pty::closeAll()
{
    // Called from the notifiers' own slots: they may not be deleted under their feet.
    for (QObject *watcher : { static_cast<QObject *>(m_readNotifier), static_cast<QObject *>(m_writeNotifier),
             static_cast<QObject *>(m_exitNotifier), static_cast<QObject *>(m_exitPoll) }) {
        if (auto *notifier = qobject_cast<QSocketNotifier *>(watcher))
            notifier->setEnabled(false);
        if (auto *timer = qobject_cast<QTimer *>(watcher))
            timer->stop();
        if (watcher)
            watcher->deleteLater();
    }
    m_readNotifier = m_writeNotifier = m_exitNotifier = nullptr;
    m_exitPoll = nullptr;
    if (m_master >= 0)
        close(m_master);
    m_master = -1;
    if (m_pidfd >= 0)
        close(m_pidfd);
    m_pidfd = -1;
    m_pending.clear();
}

} // namespace vostrel::platform
