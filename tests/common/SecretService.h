#pragma once

// A private, unlocked Secret Service for tests of remembered secrets: a session bus of its own
// (dbus-run-session) with gnome-keyring-daemon, unlocked with a password fed on its standard
// input, keeping its keyrings in the test's temporary HOME. The test process is pointed at that
// bus (DBUS_SESSION_BUS_ADDRESS) before the first keychain call. Both live as long as the test
// process (the D-Bus library ends a process whose session bus goes away) and end with it: the
// end of the process closes the pipe the bus session waits on.
//
// withoutSessionBus() is the other case: no bus at all, so no service can answer.

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace vostrel::test {

class SecretService
{
public:
    // The service of this test process, started on first use.
    static SecretService &shared()
    {
        static SecretService *service = new SecretService(); // ends with the process, see above
        return *service;
    }

    bool running() const { return m_running; }
    QString error() const { return m_error; }

    static void withoutSessionBus()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY"); // no autolaunched bus either
    }

private:
    SecretService()
    {
        // The daemon runs in the foreground under the shell, which ends it when this process
        // closes the shell's standard input.
        static const char *script = R"(
printf '%s' "$1" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
i=0
while [ $i -lt 400 ]; do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
        printf '%s\n' "$DBUS_SESSION_BUS_ADDRESS"
        break
    fi
    kill -0 $daemon 2>/dev/null || break
    sleep 0.05
    i=$((i + 1))
done
cat >/dev/null
kill $daemon 2>/dev/null
wait $daemon 2>/dev/null
)";
        m_process.setProgram(QStringLiteral("dbus-run-session"));
        m_process.setArguments({QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                QString::fromLatin1(script), QStringLiteral("sh"), QStringLiteral("keyring-pw")});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("dbus-run-session cannot be started: ") + m_process.errorString();
            return;
        }
        // Bounded: the script gives up after about 20 s and then prints nothing.
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(30000);
        const QByteArray address = m_process.readLine().trimmed();
        if (address.isEmpty()) {
            m_error = QStringLiteral("no secret service came up: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
            return;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        m_running = true;
    }

    QProcess m_process;
    bool m_running = false;
    QString m_error;
};

} // namespace vostrel::test
