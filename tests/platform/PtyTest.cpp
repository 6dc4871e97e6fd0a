// The terminal's child ends with the terminal, also when it ignores the hang-up: after a short
// grace its process group is killed, and no process of it is left.

#include "platform/Pty.h"

#include "TestSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

using namespace vostrel;
using namespace vostrel::test;

namespace pty_test {

// A process of the group is still there (a zombie counts until its parent reaps it).
bool groupAlive(pid_t group)
{
    return ::kill(-group, 0) == 0 || errno != ESRCH;
}

} // namespace pty_test

TEST(Pty, AChildThatIgnoresTheHangUpIsGoneSoonAfterTheTerminal)
{
    struct Case
    {
        const char *what;
        const char *script;
        bool ownForeground; // the terminal's foreground is a job's group, not the shell's
    } cases[] = {
        { "shell", "trap '' HUP; echo ready; while :; do sleep 1; done", false },
        // With job control the job runs in a group of its own, which the terminal's
        // foreground then is; it ignores the hang-up as well.
        { "foreground job", "set -m; trap '' HUP; sh -c 'trap \"\" HUP; echo ready; while :; do sleep 1; done'",
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto pty = std::make_unique<platform::Pty>();
        QByteArray seen;
        QObject::connect(pty.get(), &platform::Pty::dataReceived, [&](const QByteArray &bytes) { seen += bytes; });
        ASSERT_TRUE(pty->start("/bin/sh", "sh", { "-c", c.script }, platform::terminalEnvironment(), "/", "/", 24, 80))
            << pty->errorString().toStdString();
        const pid_t pid = pty->pid();
        ASSERT_TRUE(waitUntil([&] { return seen.contains("ready"); }, 30000));
        const pid_t foreground = pty->foregroundProcessGroup();
        EXPECT_EQ(foreground != pid, c.ownForeground) << foreground;
        // The shell leads a session of its own; every process it started is in it.
        QElapsedTimer took;
        took.start();
        pty.reset();
        EXPECT_TRUE(waitUntil(
            [&] { return !pty_test::groupAlive(pid) && !pty_test::groupAlive(foreground); }, 5000));
        EXPECT_LT(took.elapsed(), 5000);
        // Nothing of the session is left either.
        EXPECT_TRUE(waitUntil(
            [&] {
                return sh(QStringLiteral("ps -e -o sid= | awk '$1 == %1' | grep -q .").arg(pid)) != 0;
            },
            5000));
    }
}
