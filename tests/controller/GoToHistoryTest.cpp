// goTo with remote locations and the round trip of shown locations.

#include "FakeSSHSupport.h"
#include "KestromSupport.h"

#include "engine/archive/ArchiveURL.h"

#include <QSignalSpy>

using namespace vostrel;
using namespace vostrel::test;

class GoToHistory : public KestromTest
{
protected:
    FakeSSH ssh;
};

TEST_F(GoToHistory, RemoteLocationsChangeToTheTypedFolderOnTheHost)
{
    standardFixture();
    // A locked tab opens each new location in a tab of its own, so the location the pane was
    // sent to can be read (the remote file system itself is not there yet).
    L().toggleLock(0);
    const SSHTarget host { std::nullopt, QStringLiteral("host"), std::nullopt };
    const SSHTarget user { QStringLiteral("u"), QStringLiteral("host"), 2200 };
    struct Case
    {
        QString typed;
        QString command;
        QString printed;
        QUrl location;
    };
    const QList<Case> cases = {
        { "sftp://host", "cd \"$HOME\" && pwd", "/home/me\n", host.url("/home/me") },
        { "ssh://u@host:2200/~", "cd \"$HOME\" && pwd", "/home/u", user.url("/home/u") },
        { "ssh://host/~/src", "cd \"$HOME\"'/src' && pwd", "/home/me/src", host.url("/home/me/src") },
        { "sftp://host/", "cd '/' && pwd", "", host.url("/") },
        { " sftp://host/My Folder ", "cd '/My Folder' && pwd", "/My Folder", host.url("/My Folder") },
        // Every character of a folder's name is a character of the name.
        { "sftp://host/a#b/50%25 off?", "cd '/a#b/50%25 off?' && pwd", "/a#b/50%25 off?", host.url("/a#b/50%25 off?") },
    };
    QStringList busy;
    QObject watching;
    QObject::connect(&k, &Kestrom::busyTextChanged, &watching, [&] { busy.append(k.busyText().value_or("-")); });
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.typed));
        FakeSSH::commands.clear();
        FakeSSH::output = c.printed;
        busy.clear();
        k.goTo(c.typed, L());
        ASSERT_TRUE(waitUntil([&] { return !k.busyText(); }));
        EXPECT_EQ(busy, (QStringList { "Connecting to host…", "-" }));
        EXPECT_EQ(FakeSSH::commands, QStringList { c.command });
        EXPECT_EQ(L().currentURL(), c.location);
        EXPECT_EQ(L().currentURL().path(QUrl::FullyDecoded), c.location.path(QUrl::FullyDecoded));
        L().selectTab(0);
    }
}

TEST_F(GoToHistory, FailuresToReachTheHost)
{
    standardFixture();
    FakeSSH::failure = "ssh: Could not resolve hostname nowhere";
    k.goTo("sftp://nowhere/x", L());
    ASSERT_TRUE(waitUntil([&] { return !k.busyText(); }));
    const auto *message = std::get_if<dialogs::Message>(&*k.dialog());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->title, "Connection failed");
    EXPECT_EQ(message->text, "ssh: Could not resolve hostname nowhere");
    EXPECT_EQ(L().currentURL(), dir.url());

    // No host, or a host or user that ssh would misread.
    for (const char *bad : { "sftp://", "ssh:///tmp", "sftp://-oProxyCommand=x/", "sftp://a b/", "sftp://-l@h/",
             "sftp://u x@h/", "sftp://u%0A@h/" }) {
        k.setDialog(std::nullopt);
        k.goTo(QString::fromLatin1(bad), L());
        message = k.dialog() ? std::get_if<dialogs::Message>(&*k.dialog()) : nullptr;
        ASSERT_TRUE(message) << bad;
        EXPECT_EQ(message->title, "Invalid URL");
        EXPECT_EQ(message->text, QString::fromLatin1(bad));
    }
}

TEST_F(GoToHistory, LocalAndRelativeLocations)
{
    standardFixture();
    const QByteArray home = qgetenv("HOME");
    ASSERT_EQ(sh(QStringLiteral("mkdir -p '%1/Documents'").arg(QString::fromUtf8(home))), 0);
    QSignalSpy beeps(&k, &Kestrom::beeped);
    auto leftAt = [&](const QUrl &url) { return waitUntil([&] { return L().currentURL() == url && !L().loading(); }); };

    // Blanks and tabs around the text go; a tilde is the home folder.
    k.goTo(" \t~/Documents  ", L());
    EXPECT_TRUE(leftAt(platform::localURL(home + "/Documents")));
    k.goTo("~", L());
    EXPECT_TRUE(leftAt(platform::localURL(home)));
    k.goTo("   ", L());
    EXPECT_EQ(L().currentURL(), platform::localURL(home));

    // Relative to the pane: ".." and "a/b" alike.
    show(L(), dir.url("sub"));
    k.goTo("..", L());
    EXPECT_TRUE(leftAt(dir.url()));
    dir.mkdir("sub/deeper");
    k.goTo("sub/deeper", L());
    EXPECT_TRUE(leftAt(dir.url("sub/deeper")));

    // A file, an archive file or a missing folder is no folder: beep and toast, the pane stays.
    struct Refused
    {
        QString typed;
        QString toast;
    };
    const QList<Refused> refused = {
        { dir.qpath() + "/a.txt", "No such folder: " + dir.qpath() + "/a.txt" },
        { dir.qpath() + "/x.ZIP", "No such folder: " + dir.qpath() + "/x.ZIP" },
        { "~/no such", "No such folder: " + QString::fromUtf8(home) + "/no such" },
        { "nothing here", "No such folder: nothing here" },
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(qPrintable(r.typed));
        const int before = beeps.count();
        k.goTo(r.typed, L());
        EXPECT_EQ(beeps.count(), before + 1);
        EXPECT_EQ(k.toast(), r.toast);
        EXPECT_EQ(L().currentURL(), dir.url("sub/deeper"));
    }

    // An absolute path leaves a remote pane for the local folder.
    fakeLocation(L(), QUrl("sftp://h/srv/x"), {});
    k.goTo(dir.qpath(), L());
    EXPECT_TRUE(leftAt(dir.url()));
}

TEST_F(GoToHistory, RelativeTextInRemoteAndArchivePanesIsNotChecked)
{
    // A locked tab opens each new location in a tab of its own, where it can be read.
    auto lockedAt = [&](const QUrl &url) {
        fakeLocation(L(), url, {});
        L().toggleLock(0);
    };
    lockedAt(QUrl("sftp://h/srv/a"));
    k.goTo("..", L());
    EXPECT_EQ(L().currentURL().path(), "/srv");
    EXPECT_EQ(L().currentURL().host(), "h");
    lockedAt(QUrl("sftp://h/srv"));
    k.goTo("x #1/50% off?", L());
    EXPECT_EQ(L().currentURL().path(QUrl::FullyDecoded), "/srv/x #1/50% off?");

    const QByteArray zip = dir.write("z.zip", "PK");
    lockedAt(ArchiveURL::make(platform::localURL(zip), "inner"));
    k.goTo("deeper", L());
    const auto parts = ArchiveURL::parse(L().currentURL());
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->archive, platform::localURL(zip));
    EXPECT_EQ(parts->inner, "inner/deeper");
}

TEST_F(GoToHistory, ShownLocationsGoBackToTheSameFolder)
{
    // Local: a folder whose name holds the characters URLs give a meaning to.
    const QByteArray odd = "a #1 50% off?";
    dir.mkdir(odd);
    show(L(), dir.url(odd));
    const QString shown = L().displayPath();
    show(L(), dir.url());
    k.goTo(shown, L());
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == dir.url(odd) && !L().loading(); }));

    // Remote: what the path bar shows reaches the same folder on the host.
    SSHTarget target { QStringLiteral("me"), QStringLiteral("h"), 22 };
    fakeLocation(L(), target.url("/srv/a #1 50%25 off?"), {});
    k.goTo(L().displayPath(), L());
    ASSERT_TRUE(waitUntil([&] { return !k.busyText(); }));
    EXPECT_EQ(FakeSSH::commands, QStringList { "cd '/srv/a #1 50%25 off?' && pwd" });
}
