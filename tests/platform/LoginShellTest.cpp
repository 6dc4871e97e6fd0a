/*
 * Runs loginShell with SHELL set to usable, unusable and absent values: a full path to an
 * executable wins, anything else leads to the account's shell, and /bin/sh stands in when that
 * cannot be run.
 */
#include "platform/Pty.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using namespace vostrel;

TEST(LoginShell, SessionShellFirstThenTheAccountsThenSh)
{
    const QByteArray kept = qgetenv("SHELL");
    const passwd *account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    // Copied into a QByteArray because a later getpwuid call may overwrite the record it returned.
    const QByteArray accountShell = account->pw_shell && access(account->pw_shell, X_OK) == 0
        ? QByteArray(account->pw_shell)
        : QByteArrayLiteral("/bin/sh");

    struct Case
    {
        const char *shell; // nullptr: unset
        QByteArray expected;
    } cases[] = {
        { "/bin/dash", "/bin/dash" },
        { nullptr, accountShell },
        { "", accountShell },
        { "dash", accountShell }, // not a full path
        { "/nonexistent/shell", accountShell },
        { "/etc/passwd", accountShell }, // not executable
    };
    for (const Case &c : cases) {
        if (c.shell)
            qputenv("SHELL", c.shell);
        else
            qunsetenv("SHELL");
        EXPECT_EQ(platform::loginShell(), c.expected) << (c.shell ? c.shell : "(unset)");
    }
    // The environment belongs to the whole process, so later tests would see the last case's
    // value.
    qputenv("SHELL", kept);
}
