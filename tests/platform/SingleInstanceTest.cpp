#include "TestSupport.h"
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vostrel;
using platform::SingleInstance;

TEST(SingleInstance, SecondLaunchAsksTheFirstToComeForwardAndLockEndsWithItsOwner)
{
    test::TempDir dir;
    auto first = std::make_unique<SingleInstance>(dir.qpath());
    ASSERT_EQ(first->start(), SingleInstance::Role::primary);
    QSignalSpy activated(first.get(), &SingleInstance::activationRequested);

    SingleInstance second(dir.qpath());
    EXPECT_EQ(second.start(), SingleInstance::Role::secondary);
    EXPECT_TRUE(test::waitUntil([&] { return activated.count() == 1; }));

    // A self test only needs to know another instance runs; it does not raise it.
    SingleInstance quiet(dir.qpath());
    EXPECT_EQ(quiet.start(false), SingleInstance::Role::secondary);
    QCoreApplication::processEvents();
    EXPECT_EQ(activated.count(), 1);

    first.reset();
    SingleInstance next(dir.qpath());
    EXPECT_EQ(next.start(), SingleInstance::Role::primary);
}

TEST(SingleInstance, SocketLeftByADeadInstanceDoesNotStopTheNextOne)
{
    test::TempDir dir;
    SingleInstance probe(dir.qpath());
    dir.write("vostrel.socket", "stale");
    SingleInstance instance(dir.qpath());
    EXPECT_EQ(instance.start(), SingleInstance::Role::primary);
}

// The real program, started twice on the same runtime folder: the second launch ends at once
// with status 0 and leaves the first running.
TEST(SingleInstance, SecondProgramLaunchEndsAndLeavesTheFirstRunning)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/vostrel");
    if (!QFile::exists(program))
        GTEST_SKIP() << "program not built: " << program.toStdString();
    test::TempDir run;
    // A runtime folder is private to its user; Qt does not use one that is not.
    ASSERT_EQ(::chmod(run.path().constData(), 0700), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run.qpath());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(run.qpath() + QStringLiteral("/vostrel.socket")); }, 30000));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.kill();
    first.waitForFinished();
}
