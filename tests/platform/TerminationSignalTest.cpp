// The real program told to end by a signal: it ends as its Quit does, and the session is saved;
// a start it refuses ends on the signal too.

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace vostrel;

namespace termination_signal_test {

// The program's environment with a home, XDG folders and a runtime folder of its own in `root`,
// so that it shares no settings and no single-instance lock with anything else.
QProcessEnvironment ownFolders(const test::TempDir &root)
{
    for (const char *d : { "home/.config", "home/.local/share", "home/.cache", "run" })
        root.mkdir(d);
    ::chmod(root.file("run").constData(), 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root.qpath() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.qpath() + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.qpath() + QStringLiteral("/home/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.qpath() + QStringLiteral("/home/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.qpath() + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

} // namespace termination_signal_test

TEST(TerminationSignal, TermAndHangUpEndTheProgramAsQuitDoesAndSaveTheSession)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/vostrel");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    for (const int signal : { SIGTERM, SIGHUP }) {
        SCOPED_TRACE(signal);
        test::TempDir root;
        root.mkdir("home/start");
        const QProcessEnvironment env = termination_signal_test::ownFolders(root);

        QProcess vostrel;
        vostrel.setProcessEnvironment(env);
        vostrel.start(program, {});
        ASSERT_TRUE(vostrel.waitForStarted());
        // Running and past its launch: the single-instance socket is there.
        ASSERT_TRUE(test::waitUntil(
            [&] { return QFile::exists(root.qpath() + QStringLiteral("/run/vostrel.socket")); }, 60000));
        const QString settings = root.qpath() + QStringLiteral("/home/.config/Vostrel/Vostrel.conf");
        QFile::remove(settings);

        ASSERT_EQ(::kill(pid_t(vostrel.processId()), signal), 0);
        ASSERT_TRUE(vostrel.waitForFinished(60000));
        EXPECT_EQ(vostrel.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(vostrel.exitCode(), 0);
        const QByteArray saved = test::readFile(settings.toUtf8());
        EXPECT_TRUE(saved.contains("tabs.left")) << saved.toStdString();
    }
}

// A start refused while the instance holding the lock cannot be asked shows why and waits for
// the user; told to end meanwhile (a logout, `timeout`), it ends like any run.
TEST(TerminationSignal, ARefusedStartEndsOnTermAndInterrupt)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/vostrel");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    test::TempDir root;
    QProcessEnvironment env = termination_signal_test::ownFolders(root);
    env.insert(QStringLiteral("VSR_UITEST_NONE"), QStringLiteral("1")); // no queue saved
    const QString socket = root.qpath() + QStringLiteral("/run/vostrel.socket");

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(socket); }, 60000));
    for (const int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        // The first holds the lock, but without its socket it cannot be asked to come forward.
        QFile::remove(socket);
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(program, {});
        ASSERT_TRUE(second.waitForStarted());
        QByteArray said;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                said += second.readAllStandardError();
                return said.contains("does not answer");
            },
            60000))
            << said.toStdString();
        ASSERT_EQ(::kill(pid_t(second.processId()), signal), 0);
        const bool ended = second.waitForFinished(20000);
        if (!ended)
            second.kill();
        EXPECT_TRUE(ended);
        if (signal == SIGTERM) {
            EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(second.exitCode(), 1);
        }
        second.waitForFinished(20000);
    }
    ::kill(pid_t(first.processId()), SIGTERM);
    EXPECT_TRUE(first.waitForFinished(60000));
}
