// The real program told to end by a signal: it ends as its Quit does, and the session is saved.

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace vostrel;

TEST(TerminationSignal, TermAndHangUpEndTheProgramAsQuitDoesAndSaveTheSession)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/vostrel");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    for (const int signal : { SIGTERM, SIGHUP }) {
        SCOPED_TRACE(signal);
        test::TempDir root;
        for (const char *d : { "home/.config", "home/.local/share", "home/.cache", "run" })
            root.mkdir(d);
        ASSERT_EQ(::chmod(root.file("run").constData(), 0700), 0);
        root.mkdir("home/start");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root.qpath() + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.qpath() + QStringLiteral("/home/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.qpath() + QStringLiteral("/home/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root.qpath() + QStringLiteral("/home/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.qpath() + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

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
