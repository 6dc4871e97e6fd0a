// SSH targets and the client's services that need no connection: keys, pane locations,
// remote quoting, one client per target, and connection checks under a time limit.

#include "engine/remote/AskpassBroker.h"
#include "engine/remote/ConnectionProfile.h"
#include "engine/remote/SSHClient.h"

#include "engine/files/VFS.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;

TEST(SSHTarget, KeysLocationsAndEquality)
{
    const SSHTarget plain = *SSHTarget::fromURL(QUrl(QStringLiteral("sftp://host/x")));
    const SSHTarget full = *SSHTarget::fromURL(QUrl(QStringLiteral("ssh://me@host:2222/")));
    EXPECT_EQ(plain.key(), "host");
    EXPECT_EQ(full.key(), "me@host:2222");
    EXPECT_NE(plain, full);
    EXPECT_NE(plain, (SSHTarget { QStringLiteral("me"), QStringLiteral("host"), std::nullopt }));
    EXPECT_EQ(plain, (SSHTarget { std::nullopt, QStringLiteral("host"), std::nullopt }));
    EXPECT_FALSE(SSHTarget::fromURL(QUrl(QStringLiteral("sftp:///tmp"))));

    // Every character of the path stays in the location, and comes back out of it.
    const QUrl url = full.url(QStringLiteral("dir #1/50% off?/a b"));
    EXPECT_EQ(url.scheme(), "sftp");
    EXPECT_EQ(url.userName(), "me");
    EXPECT_EQ(url.port(), 2222);
    EXPECT_EQ(url.path(QUrl::FullyDecoded), "/dir #1/50% off?/a b");
    EXPECT_FALSE(url.hasFragment());
    EXPECT_FALSE(url.hasQuery());
    EXPECT_EQ(QUrl(url.toString()).path(QUrl::FullyDecoded), "/dir #1/50% off?/a b");
}

TEST(SSHClient, RemotePathsAreQuotedForTheRemoteShell)
{
    EXPECT_EQ(SSHClient::remotePath(QStringLiteral("/~")), "\"$HOME\"");
    EXPECT_EQ(SSHClient::remotePath(QStringLiteral("/~/src")), "\"$HOME\"'/src'");
    EXPECT_EQ(SSHClient::remotePath(QStringLiteral("/a b/it's")), "'/a b/it'\\''s'");
    // Through a real shell every path comes out exactly as it went in.
    for (const QString &path : { QStringLiteral("/x/$(id)`id`;|&>\\\"'"), QStringLiteral("/~/a'b c") }) {
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("HOME=/h; printf %s ") + SSHClient::remotePath(path) });
        ASSERT_TRUE(shell.waitForFinished());
        QString expected = path;
        if (expected.startsWith(QLatin1String("/~/")))
            expected = QStringLiteral("/h") + expected.mid(2);
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), expected);
    }
}

TEST(SSHClient, OneClientPerTarget)
{
    const SSHTarget a { QStringLiteral("u"), QStringLiteral("one"), 22 };
    EXPECT_EQ(SSHClient::shared(a), SSHClient::shared(a));
    EXPECT_NE(SSHClient::shared(a), SSHClient::shared(SSHTarget { std::nullopt, QStringLiteral("one"), 22 }));
    EXPECT_EQ(SSHClient::shared(a)->target(), a);
}

TEST(SSHClient, ArgumentListsEnvironmentAndTables)
{
    qputenv("VSR_SSH_EXTRA", "-v  -4");
    const SSHTarget full { QStringLiteral("u"), QStringLiteral("h"), 2222 };
    const auto client = SSHClient::shared(full);
    const QStringList args = client->sshArgs(QStringLiteral("ls"));
    ASSERT_GE(args.size(), 14);
    EXPECT_EQ(args.mid(0, 2), (QStringList { "-o", "ControlMaster=auto" }));
    EXPECT_TRUE(args.contains(QStringLiteral("StrictHostKeyChecking=ask")));
    EXPECT_EQ(args.mid(14), (QStringList { "-v", "-4", "-p", "2222", "--", "u@h", "ls" }));
    EXPECT_EQ(client->scpArgs().mid(14), (QStringList { "-v", "-4", "-P", "2222" }));
    const auto bare = SSHClient::shared(SSHTarget { std::nullopt, QStringLiteral("h"), std::nullopt });
    EXPECT_EQ(bare->sshArgs(QStringLiteral("ls")).mid(14), (QStringList { "-v", "-4", "--", "h", "ls" }));
    qunsetenv("VSR_SSH_EXTRA");

    // Registered extra arguments come before the environment's; jump hosts reach the helper.
    SSHClient::registerProfile(full.key(), { QStringLiteral("-i"), QStringLiteral("/k") }, { QStringLiteral("j") });
    EXPECT_EQ(client->commonOptions().mid(14), (QStringList { "-i", "/k" }));
    SSHClient::rememberPassword(full.key(), QStringLiteral("secret"));
    const QMap<QString, QString> env = client->environment();
    EXPECT_EQ(env.value(QStringLiteral("VSR_TARGET")), "u@h:2222");
    EXPECT_EQ(env.value(QStringLiteral("VSR_JUMPS")), "j");
    EXPECT_EQ(env.value(QStringLiteral("SSH_ASKPASS_REQUIRE")), "force");
    EXPECT_TRUE(QFileInfo(env.value(QStringLiteral("SSH_ASKPASS"))).isExecutable());
    for (const QString &value : env)
        EXPECT_FALSE(value.contains(QLatin1String("secret")));
    EXPECT_FALSE(env.contains(QStringLiteral("DISPLAY")));

    ConnectionProfile profile;
    profile.identityFile = QStringLiteral("~/id");
    profile.jumpHost = QStringLiteral("  gw  ");
    profile.extraOptions = QStringLiteral("# comment\n\n   Compression=yes  \r\n");
    EXPECT_EQ(SSHClient::profileArgs(profile),
        (QStringList { "-i", QDir::homePath() + "/id", "-o", "IdentitiesOnly=yes", "-J", "gw", "-o", "Compression=yes" }));
    EXPECT_EQ(SSHClient::jumpHostNames(QStringLiteral("ssh://me@g:2200/x, [::1]:22 ,, ")), (QStringList { "g", "::1" }));
    EXPECT_TRUE(SSHClient::jumpHostNames(QStringLiteral(" , ,")).isEmpty());
}

TEST(SSHClient, AHungCheckCostsOnlyItsLimit)
{
    const SSHTarget live { std::nullopt, QStringLiteral("b-live"), std::nullopt };
    const SSHTarget hung { std::nullopt, QStringLiteral("a-hung"), std::nullopt };
    const SSHTarget dead { std::nullopt, QStringLiteral("c-dead"), std::nullopt };
    const SSHTarget alsoLive { QStringLiteral("x"), QStringLiteral("a-live"), std::nullopt };
    for (const SSHTarget &t : { live, hung, dead, alsoLive })
        SSHClient::shared(t);

    // The hung check ignores its limit and waits until the test lets it go.
    auto gate = std::make_shared<test::Gate>();
    SSHClient::Backend backend;
    backend.check = [=](const SSHTarget &target, int) {
        if (target == hung)
            return gate->wait();
        return target == live || target == alsoLive;
    };
    SSHClient::setBackend(backend);

    // Returns although the hung check is still waiting; sorted by key.
    const QList<SSHTarget> answered = SSHClient::liveTargets(200);
    EXPECT_EQ(answered, (QList<SSHTarget> { live, alsoLive }));
    gate->open();
    SSHClient::setBackend({});
}

// At start the control folders that ended runs of our user left behind go: one whose lock is
// free, and one of a program that took no lock, once it is not new and no socket in it
// answers. A folder whose run still holds its lock, a new one, one of another user and a
// link to a folder stay.
TEST(SSHClient, ControlFoldersOfEndedRunsGoAndOthersStay)
{
    ASSERT_EQ(::getuid(), 0u) << "another user's folder needs a second user";
    test::TempDir base;
    test::TempDir elsewhere;
    const auto folder = [&](const QByteArray &name, bool withLock) {
        base.write(name + "/ab12cd34", "socket stand-in");
        if (withLock)
            base.write(name + "/owner.lock");
        return base.file(name);
    };
    const QByteArray ended = folder("vsr-cm-ended1", true);
    const QByteArray running = folder("vsr-cm-runnin", true);
    const QByteArray oldUnlocked = folder("vsr-cm-oldold", false);
    const QByteArray newUnlocked = folder("vsr-cm-newnew", false);
    const QByteArray others = folder("vsr-cm-others", true);
    const QByteArray notOurs = folder("other-ended", true);
    elsewhere.write("vsr-cm-linked/owner.lock");
    ASSERT_EQ(::symlink(elsewhere.file("vsr-cm-linked").constData(), base.file("vsr-cm-linked").constData()), 0);
    ASSERT_EQ(test::sh(QStringLiteral("touch -d '-2 hours' '%1'").arg(QString::fromUtf8(oldUnlocked))), 0);
    ASSERT_EQ(::chown(others.constData(), 65534, 65534), 0);
    const int held = ::open((running + "/owner.lock").constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    SSHClient::removeStaleControlFolders(base.path());
    EXPECT_FALSE(test::exists(ended));
    EXPECT_FALSE(test::exists(oldUnlocked));
    EXPECT_TRUE(test::exists(running + "/ab12cd34"));
    EXPECT_TRUE(test::exists(newUnlocked + "/ab12cd34"));
    EXPECT_TRUE(test::exists(others + "/ab12cd34"));
    EXPECT_TRUE(test::exists(notOurs + "/ab12cd34"));
    EXPECT_TRUE(test::exists(elsewhere.file("vsr-cm-linked/owner.lock")));
    ::close(held);
}

// The control folder (master sockets, the askpass socket) goes into the session's runtime
// folder only when that is ours and 0700: not into one another user owns and anyone may write
// to, where that user could swap it. The fallback is in the user's own cache folder, and a
// random name in /tmp only where the cache folder is too deep for socket paths.
TEST(SSHClient, ControlFolderIsNeverInAFolderOthersMayChange)
{
    ASSERT_EQ(::getuid(), 0u) << "another user's folder needs a second user";
    // Short paths, as socket paths must be.
    QTemporaryDir shortBase(QStringLiteral("/tmp/vsr-c-XXXXXX"));
    ASSERT_TRUE(shortBase.isValid());
    struct Base
    {
        QByteArray root;
        QByteArray mkdir(const QByteArray &name) const
        {
            const QByteArray path = root + '/' + name;
            return ::mkdir(path.constData(), 0700) == 0 ? path : QByteArray();
        }
    } base { QFile::encodeName(shortBase.path()) };
    ASSERT_EQ(::chmod(base.root.constData(), 0755), 0);
    const QByteArray foreign = base.mkdir("foreign");
    ASSERT_EQ(::chown(foreign.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(foreign.constData(), 0777), 0);
    const QByteArray loose = base.mkdir("loose"); // ours, but open to others
    ASSERT_EQ(::chmod(loose.constData(), 0755), 0);
    const QByteArray session = base.mkdir("session");
    ASSERT_EQ(::chmod(session.constData(), 0700), 0);
    const QByteArray cache = base.mkdir("cache");
    ASSERT_EQ(::chmod(cache.constData(), 0700), 0);
    const QByteArray deepCache = base.mkdir(QByteArray(80, 'c'));

    const auto saved = [](const char *name) {
        return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    };
    const std::optional<QByteArray> runtimeBefore = saved("XDG_RUNTIME_DIR");
    const std::optional<QByteArray> cacheBefore = saved("XDG_CACHE_HOME");
    struct Case
    {
        const char *name;
        std::optional<QByteArray> runtime;
        QByteArray cache;
        QByteArray expectedPrefix;
    } cases[] = {
        { "our session folder", session, cache, session + "/vostrel-cm" },
        { "another user's folder", foreign, cache, cache + "/vostrel-run/cm" },
        { "our folder open to others", loose, cache, cache + "/vostrel-run/cm" },
        { "none", std::nullopt, cache, cache + "/vostrel-run/cm" },
        { "none, a deep cache folder", std::nullopt, deepCache, "/tmp/vsr-cm-" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime)
            qputenv("XDG_RUNTIME_DIR", *c.runtime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", c.cache);
        const QByteArray chosen = QFile::encodeName(SSHClient::chooseControlFolder());
        EXPECT_TRUE(chosen.startsWith(c.expectedPrefix)) << chosen.toStdString();
    }
    EXPECT_TRUE(QDir(QString::fromUtf8(foreign)).isEmpty());
    EXPECT_TRUE(QDir(QString::fromUtf8(loose)).isEmpty());
    for (const auto &[name, value] : { std::pair("XDG_RUNTIME_DIR", runtimeBefore), std::pair("XDG_CACHE_HOME", cacheBefore) }) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Everything in it hangs off the one folder.
    EXPECT_TRUE(AskpassBroker::shared().socketPath().startsWith(SSHClient::controlFolder() + u'/'));
    EXPECT_TRUE(SSHClient::controlPath().startsWith(SSHClient::controlFolder() + u'/'));
}
