// Children started through the spawn layer end with the process that started them, even when
// it is killed outright; the applications a user opens files with do not.

#include "platform/Spawn.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vostrel::spawn_test {

using namespace vostrel::test;

enum class How { Child, ChildOwnSession, Detached };

// A real parent process (a fork of this test) starts the program and is then killed with
// SIGKILL. Gives a pidfd of the program it started, or -1.
int startInKilledParent(const QByteArray &program, const QList<QByteArray> &args, How how)
{
    int report[2];
    if (::pipe(report) != 0)
        return -1;
    const pid_t parent = ::fork();
    if (parent == 0) {
        ::close(report[0]);
        int error = 0;
        pid_t pid = -1;
        if (how == How::Detached) {
            pid = platform::spawnDetached(program, args, std::nullopt, error);
        } else {
            pid = platform::spawnChild(program, args, std::nullopt, std::nullopt, error, how == How::ChildOwnSession)
                      .pid;
        }
        (void)!::write(report[1], &pid, sizeof pid);
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    pid_t pid = -1;
    const bool got = ::read(report[0], &pid, sizeof pid) == sizeof pid;
    ::close(report[0]);
    const int pidfd = got && pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    return pidfd;
}

bool endsWithin(int pidfd, int ms)
{
    pollfd p { pidfd, POLLIN, 0 };
    return ::poll(&p, 1, ms) == 1;
}

TEST(Spawn, ChildrenDieWithAParentKilledOutright)
{
    TempDir dir;
    // bsdtar waiting for an archive that never comes, as a listing of a FIFO does.
    const QByteArray fifo = dir.file("never.tar");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const struct
    {
        QByteArray program;
        QList<QByteArray> args;
        How how;
    } cases[] = {
        { "/usr/bin/bsdtar", { "-tvf", fifo }, How::Child },
        { "/bin/sleep", { "1000" }, How::Child },
        { "/bin/sleep", { "1000" }, How::ChildOwnSession },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        const int pidfd = startInKilledParent(c.program, c.args, c.how);
        ASSERT_GE(pidfd, 0);
        EXPECT_TRUE(endsWithin(pidfd, 30000));
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        ::close(pidfd);
    }
}

TEST(Spawn, AnOpenedApplicationOutlivesUs)
{
    const int pidfd = startInKilledParent("/bin/sleep", { "1000" }, How::Detached);
    ASSERT_GE(pidfd, 0);
    // The parent is reaped: a parent-death signal would have been sent already.
    EXPECT_FALSE(endsWithin(pidfd, 0));
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    EXPECT_TRUE(endsWithin(pidfd, 30000));
    ::close(pidfd);
}

TEST(Spawn, AProgramThatCannotStartGivesTheSystemsError)
{
    int error = 0;
    platform::SpawnedChild child = platform::spawnChild("/nonexistent/tool", {}, std::nullopt, std::nullopt, error);
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(error, ENOENT);
    child = platform::spawnChild("/bin/true", {}, std::nullopt, QByteArray("/nonexistent"), error);
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(error, ENOENT);
}

} // namespace vostrel::spawn_test
