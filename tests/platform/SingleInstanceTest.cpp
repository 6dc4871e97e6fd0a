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

// Makes `path` as the user "nobody" (root, running the tests, plays the user who starts us).
void makeAsNobody(const QByteArray &path, const char *what)
{
    const QString command = QStringLiteral("runuser -u nobody -- %1 '%2'")
                                .arg(QString::fromLatin1(what), QString::fromUtf8(path));
    ASSERT_EQ(test::sh(command), 0) << command.toStdString();
}

// Points the user's session and cache folders at test folders for the life of the value.
struct Folders
{
    Folders(const std::optional<QByteArray> &runtime, const QByteArray &temp, const QByteArray &cache)
    {
        if (runtime)
            qputenv("XDG_RUNTIME_DIR", *runtime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", temp);
        qputenv("XDG_CACHE_HOME", cache);
    }
    ~Folders()
    {
        restore("XDG_RUNTIME_DIR", runtime);
        restore("TMPDIR", temp);
        restore("XDG_CACHE_HOME", cache);
    }
    static void restore(const char *name, const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    static std::optional<QByteArray> saved(const char *name)
    {
        return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    std::optional<QByteArray> runtime = saved("XDG_RUNTIME_DIR");
    std::optional<QByteArray> temp = saved("TMPDIR");
    std::optional<QByteArray> cache = saved("XDG_CACHE_HOME");
};

} // namespace

// Without a session runtime folder (after su or runuser) the lock and the socket go into the
// user's own cache folder: another user who made the names a shared folder would give us
// first (ours, and Qt's) keeps nobody from starting. A runtime folder that another user owns
// and anyone may write to is not used either.
TEST(SingleInstance, NoOtherUserCanHoldTheStartUpFolder)
{
    ASSERT_EQ(::getuid(), 0u) << "the other user's files need a second user";
    test::TempDir shared;
    test::TempDir cache;
    ASSERT_EQ(::chmod(shared.path().constData(), 01777), 0);
    ASSERT_EQ(::chmod(cache.path().constData(), 0700), 0);
    makeAsNobody(shared.file("vostrel-0"), "mkdir");
    makeAsNobody(shared.file("runtime-root"), "mkdir");
    const QByteArray foreign = shared.file("foreign-run");
    makeAsNobody(foreign, "mkdir");
    ASSERT_EQ(test::sh(QStringLiteral("runuser -u nobody -- chmod 0777 '%1'").arg(QString::fromUtf8(foreign))), 0);
    const QString own = cache.qpath() + QStringLiteral("/vostrel-run");

    for (const std::optional<QByteArray> &runtime : { std::optional<QByteArray>(), std::optional(foreign) }) {
        SCOPED_TRACE(runtime.value_or("(unset)").toStdString());
        Folders folders(runtime, shared.path(), cache.path());
        SingleInstance instance;
        ASSERT_EQ(instance.start(), SingleInstance::Role::primary) << instance.failure().toStdString();
        EXPECT_EQ(instance.lockPath(), own + QStringLiteral("/vostrel.lock"));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        SingleInstance second;
        EXPECT_EQ(second.start(), SingleInstance::Role::secondary);
        EXPECT_TRUE(QDir(QString::fromUtf8(foreign)).isEmpty());
        EXPECT_TRUE(QDir(shared.qpath() + QStringLiteral("/vostrel-0")).isEmpty());
    }

    Folders folders(std::nullopt, shared.path(), cache.path());
    // Our own folder opened to others is refused, not quietly closed.
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
    {
        SingleInstance instance;
        EXPECT_EQ(instance.start(), SingleInstance::Role::failed);
        EXPECT_TRUE(instance.failure().contains(own)) << instance.failure().toStdString();
        EXPECT_TRUE(instance.failure().contains(QStringLiteral("755"))) << instance.failure().toStdString();
    }
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
    // A cache folder anyone may write to is no place for it.
    ASSERT_EQ(::chmod(cache.path().constData(), 0777), 0);
    {
        SingleInstance instance;
        EXPECT_EQ(instance.start(), SingleInstance::Role::failed);
        EXPECT_TRUE(instance.failure().contains(cache.qpath())) << instance.failure().toStdString();
    }
    ASSERT_EQ(::chmod(cache.path().constData(), 0700), 0);

}

// Where another user's live lock and socket are (here root's, the test being run again as an
// ordinary user), their program is not taken for ours.
TEST(SingleInstance, AnotherUsersInstanceIsNotOurs)
{
    constexpr const char *kTheirsVar = "VSR_TEST_SINGLE_THEIRS";
    if (!test::isUnprivilegedChild()) {
        ASSERT_EQ(::getuid(), 0u) << "the other user's files need a second user";
        test::TempDir theirs;
        ASSERT_EQ(::chmod(theirs.path().constData(), 01777), 0);
        QLockFile lock(theirs.qpath() + QStringLiteral("/vostrel.lock"));
        ASSERT_TRUE(lock.tryLock(0));
        QLocalServer server;
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        ASSERT_TRUE(server.listen(theirs.qpath() + QStringLiteral("/vostrel.socket")));
        ASSERT_EQ(::chmod(theirs.file("vostrel.lock").constData(), 0644), 0);
        qputenv(kTheirsVar, theirs.path());
        EXPECT_EQ(test::rerunUnprivileged(), 0);
        return;
    }
    SingleInstance instance(QString::fromUtf8(qgetenv(kTheirsVar)));
    EXPECT_EQ(instance.start(), SingleInstance::Role::failed);
    EXPECT_TRUE(instance.failure().contains(QStringLiteral("another user"))) << instance.failure().toStdString();
}
