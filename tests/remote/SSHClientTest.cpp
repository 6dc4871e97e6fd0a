// SSH targets and the client's services that need no connection: keys, pane locations,
// remote quoting, one client per target, and connection checks under a time limit.

#include "remote/SSHClient.h"

#include "model/VFS.h"

#include "TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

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

TEST(SSHClient, WithoutTheSSHSubsystemNothingIsLiveAndNothingPretendsToWork)
{
    const SSHTarget t { std::nullopt, QStringLiteral("nowhere"), std::nullopt };
    EXPECT_TRUE(SSHClient::liveTargets().isEmpty());
    EXPECT_THROW(test::await(SSHClient::shared(t)->exec(QStringLiteral("pwd"))), VFSError);
    EXPECT_EQ(test::await(SSHClient::shared(t)->disconnect()), QStringLiteral("Not available yet"));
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
