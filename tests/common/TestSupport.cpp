/*
 * Sets up and clears away what tests need around them: temporary folders, a blocked worker pool, a
 * lower descriptor limit, event-loop waits and child copies of the running test. A re-run puts a
 * marker variable in the child's environment and filters for the current test; the child reaches
 * the same test body, which finds the marker and goes on instead of starting another copy. The
 * parent learns only the exit status.
 */
#include "TestSupport.h"
#include "RunningLoop.h"

#include "platform/Paths.h"
#include "platform/WorkPool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::test {

// Shared with the pool's threads, which may still be on their way out when the holder is gone.
struct HeldPool::State
{
    Gate gate;
    std::mutex lock;
    std::condition_variable changed;
    int held = 0;
};

// Returns only once the pool's threads are all blocked: with a limit of 2, two tasks start and the
// wait ends when held reaches 2. A thread busy with earlier work must finish that first, and this
// wait has no time limit of its own.
HeldPool::HeldPool()
    : m_state(std::make_shared<State>())
{
    QThreadPool &pool = platform::workPool();
    const int threads = pool.maxThreadCount();
    for (int i = 0; i < threads; ++i)
        pool.start([state = m_state] {
            {
                std::lock_guard guard(state->lock);
                ++state->held;
            }
            state->changed.notify_all();
            // Let go by themselves after a while, so that a failing test cannot hang.
            state->gate.wait(std::chrono::minutes(2));
        });
    std::unique_lock guard(m_state->lock);
    m_state->changed.wait(guard, [&] { return m_state->held == threads; });
}

// The destructor calls this too; opening an open gate changes nothing. It does not wait for the
// tasks to leave the pool.
void HeldPool::release()
{
    m_state->gate.open();
}

TempDir::TempDir()
{
    QByteArray tmpl = qgetenv("TMPDIR");
    if (tmpl.isEmpty())
        tmpl = "/tmp";
    tmpl += "/vsr-t-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        qFatal("mkdtemp failed");
    // mkdtemp creates the folder with mode 0700; 0755 lets the unprivileged copy of a test reach
    // what its parent put there.
    chmod(tmpl.constData(), 0755);
    m_path = tmpl;
}

TempDir::~TempDir()
{
    // The child's folders lie under the TMPDIR it shares with its parent, and go when the parent's
    // main removes the test root.
    if (!isUnprivilegedChild())
        removeTree(m_path);
}

QUrl TempDir::url(const QByteArray &rel) const
{
    return platform::localURL(rel.isEmpty() ? m_path : file(rel));
}

QByteArray TempDir::write(const QByteArray &rel, const QByteArray &content) const
{
    const QByteArray full = file(rel);
    const int slash = full.lastIndexOf('/');
    QDir().mkpath(QFile::decodeName(full.left(slash)));
    FILE *f = fopen(full.constData(), "wb");
    if (!f)
        qFatal("cannot write fixture %s", full.constData());
    fwrite(content.constData(), 1, size_t(content.size()), f);
    fclose(f);
    return full;
}

QByteArray TempDir::mkdir(const QByteArray &rel) const
{
    const QByteArray full = file(rel);
    QDir().mkpath(QFile::decodeName(full));
    return full;
}

// Neither walk follows symbolic links (FTW_PHYS), so a link's target outside the tree is left
// alone. The second goes depth first, as remove() deletes a directory only when it is empty. An
// entry that cannot be deleted is passed over without a report.
void removeTree(const QByteArray &path)
{
    if (path.isEmpty())
        return;
    // Fixtures may have taken away permissions; give them back so the walk can go in.
    nftw(
        path.constData(),
        [](const char *p, const struct stat *sb, int type, struct FTW *) {
            if (type == FTW_D || type == FTW_DNR || (sb && S_ISDIR(sb->st_mode)))
                chmod(p, 0700);
            return 0;
        },
        32, FTW_PHYS);
    nftw(
        path.constData(),
        [](const char *p, const struct stat *, int, struct FTW *) {
            ::remove(p);
            return 0;
        },
        32, FTW_PHYS | FTW_DEPTH);
}

// A missing file and an empty one both give an empty array; a read error partway gives the bytes
// read until then.
QByteArray readFile(const QByteArray &path)
{
    // By the path's bytes: a name that is not valid UTF-8 would not survive QFile's decoding.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    return data;
}

// lstat looks at the link itself, so a dangling symbolic link counts as existing.
bool exists(const QByteArray &path)
{
    struct stat st;
    return lstat(path.constData(), &st) == 0;
}

DescriptorLimit::DescriptorLimit(unsigned long soft)
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    m_saved = limit.rlim_cur;
    // Only the soft limit changes: with 1024 in force, asking for 64 gives 64 and asking for 4096
    // leaves 1024. The hard limit stays, which lets the destructor raise the soft one again
    // without privileges.
    limit.rlim_cur = std::min<rlim_t>(soft, limit.rlim_cur);
    m_ok = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

DescriptorLimit::~DescriptorLimit()
{
    struct rlimit limit;
    if (m_ok && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = m_saved;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Gives -1 when the shell did not start, crashed or ran beyond two minutes, which no exit code (0
// to 255) can be mistaken for.
int sh(const QString &command)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!p.waitForFinished(120000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Asks pred before the clock, so a condition that already holds succeeds without any event being
// processed, even with a timeout of 0.
bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

bool waitRunning(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Unlike waitUntil(), this also delivers deletions: processEvents() leaves deleteLater()
        // objects alone while no event loop runs, and a pred waiting for one to go might never
        // hold.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (pred())
            return true;
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(2);
    }
}

bool isUnprivilegedChild()
{
    return qEnvironmentVariableIsSet(kUnprivilegedChildVar);
}

namespace {

// Runs the current test again in a child: the program `wrapper` with its arguments, then this
// test program (without a wrapper, this test program itself), with the marker set.
int rerunCurrentTest(const char *marker, const QString &wrapper, QStringList wrapperArgs)
{
    // Null outside a running test, so the re-run functions must be called from within one.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString::fromUtf8(info->test_suite_name()) + u'.' + QString::fromUtf8(info->name());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(marker), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString self = QCoreApplication::applicationFilePath();
    if (wrapper.isEmpty()) {
        p.start(self, {QStringLiteral("--gtest_filter=") + filter});
    } else {
        wrapperArgs << self << QStringLiteral("--gtest_filter=") + filter;
        p.start(wrapper, wrapperArgs);
    }
    if (!p.waitForFinished(120000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

int rerunUnprivileged()
{
    // Any other user is already subject to file permissions, so a plain copy without a wrapper
    // will do.
    if (getuid() != 0)
        return rerunCurrentTest(kUnprivilegedChildVar, {}, {});
    // Supplementary groups are cleared too, as they could still grant access that the test expects
    // to be refused.
    return rerunCurrentTest(kUnprivilegedChildVar, QStringLiteral("setpriv"),
                            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups")});
}

bool isMountNamespaceChild()
{
    return qEnvironmentVariableIsSet(kMountNamespaceChildVar);
}

std::optional<int> rerunInMountNamespace()
{
    const QStringList unshare { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private") };
    // Mounting needs root, and containers often forbid new namespaces, or mounts in them, even
    // to root: try one small mount there first (it goes with the namespace).
    if (getuid() != 0)
        return std::nullopt;
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    probe.start(QStringLiteral("unshare"),
        unshare + QStringList { QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"),
            QStringLiteral("vsr-probe"), QDir::tempPath() });
    // No value is given only before the copy starts; once it has been tried, its failure comes
    // back as a status, -1 included, and is not taken for a reason to skip.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return std::nullopt;
    return rerunCurrentTest(kMountNamespaceChildVar, QStringLiteral("unshare"), unshare);
}

bool isXServerChild()
{
    return qEnvironmentVariableIsSet(kXServerChildVar);
}

int rerunOnXServer()
{
    // The server picks a free display itself and writes its number to its output, so that tests
    // running side by side never race for one.
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    if (!server.waitForStarted(30000)) {
        ADD_FAILURE() << "Xvfb did not start (scripts/deps installs it)";
        return -1;
    }
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    // The number may arrive in pieces, and "1" could be the start of "12\n", so only the newline
    // shows that it is whole.
    while (!number.contains('\n') && clock.elapsed() < 30000 && server.state() == QProcess::Running) {
        server.waitForReadyRead(1000);
        number += server.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        ADD_FAILURE() << "Xvfb gave no display number";
        server.kill();
        server.waitForFinished(5000);
        return -1;
    }
    const QByteArray before = qgetenv("DISPLAY");
    // rerunCurrentTest() copies this process's environment, so the display is set here and put
    // back afterwards; "99\n" becomes ":99".
    qputenv("DISPLAY", ":" + number.trimmed());
    const int status = rerunCurrentTest(kXServerChildVar, {}, {});
    if (before.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", before);
    server.terminate();
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished(5000);
    }
    return status;
}

} // namespace vostrel::test
