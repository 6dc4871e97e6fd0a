#include "TestSupport.h"
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

namespace {

constexpr const char *kSharedBaseVar = "VSR_TEST_SINGLE_SHARED";
constexpr const char *kTakenBaseVar = "VSR_TEST_SINGLE_TAKEN";

// Puts the user without a runtime folder of their own: no XDG_RUNTIME_DIR, and the one Qt
// would make in the temporary folder `base` already made by another user.
void withoutRuntimeFolder(const QByteArray &base)
{
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", base);
}

} // namespace

// Another user (here root, as the test's parent) holds the names a shared fallback would use:
// a lock with its own live process id and a socket it listens on, and also the folder of our
// fallback name in a second temporary folder. The program, run as an ordinary user, starts
// beside the first and refuses the second with a reason; a socket of another user never counts
// as our running instance.
TEST(SingleInstance, NoOtherUserCanHoldTheFallbackNames)
{
    if (!test::isUnprivilegedChild()) {
        ASSERT_EQ(::getuid(), 0u) << "the other user's files need a second user";
        test::TempDir shared;
        test::TempDir taken;
        for (const test::TempDir *dir : {&shared, &taken}) {
            ASSERT_EQ(::chmod(dir->path().constData(), 01777), 0);
            ASSERT_EQ(::chmod(dir->mkdir("runtime-nobody").constData(), 0700), 0);
        }
        QLockFile lock(shared.qpath() + QStringLiteral("/vostrel.lock"));
        ASSERT_TRUE(lock.tryLock(0));
        QLocalServer server;
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        ASSERT_TRUE(server.listen(shared.qpath() + QStringLiteral("/vostrel.socket")));
        ASSERT_EQ(::chmod(shared.file("vostrel.lock").constData(), 0644), 0);
        ASSERT_EQ(::chmod(taken.mkdir("vostrel-65534").constData(), 0777), 0);
        qputenv(kSharedBaseVar, shared.path());
        qputenv(kTakenBaseVar, taken.path());
        EXPECT_EQ(test::rerunUnprivileged(), 0);
        return;
    }
    const QByteArray shared = qgetenv(kSharedBaseVar);
    const QByteArray taken = qgetenv(kTakenBaseVar);
    const QString own = QString::fromUtf8(shared) + QStringLiteral("/vostrel-") + QString::number(::getuid());

    withoutRuntimeFolder(shared);
    {
        SingleInstance instance;
        ASSERT_EQ(instance.start(), SingleInstance::Role::primary) << instance.failure().toStdString();
        EXPECT_EQ(instance.lockPath(), own + QStringLiteral("/vostrel.lock"));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::getuid());
        SingleInstance second;
        EXPECT_EQ(second.start(), SingleInstance::Role::secondary);
    }

    // Our own folder opened to others is refused, not quietly closed.
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
    {
        SingleInstance instance;
        EXPECT_EQ(instance.start(), SingleInstance::Role::failed);
        EXPECT_TRUE(instance.failure().contains(own)) << instance.failure().toStdString();
        EXPECT_TRUE(instance.failure().contains(QStringLiteral("755"))) << instance.failure().toStdString();
    }
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);

    withoutRuntimeFolder(taken);
    {
        SingleInstance instance;
        EXPECT_EQ(instance.start(), SingleInstance::Role::failed);
        EXPECT_TRUE(instance.failure().contains(QString::fromUtf8(taken) + QStringLiteral("/vostrel-65534")))
            << instance.failure().toStdString();
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(taken) + QStringLiteral("/vostrel-65534/vostrel.lock")));
    }

    // Where another user's live lock and socket are, their program is not taken for ours.
    {
        SingleInstance instance(QString::fromUtf8(shared));
        EXPECT_EQ(instance.start(), SingleInstance::Role::failed);
        EXPECT_TRUE(instance.failure().contains(QStringLiteral("another user"))) << instance.failure().toStdString();
    }
}
