// The remote file system, the shared connection and the remote cache against a real sshd:
// hostile names keep their exact bytes through listing, look-up, copies, renames and deletes;
// refused targets never start ssh; a dropped connection is an error, not an absent file.

#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/VFS.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"
#include "engine/remote/RemoteCache.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"

#include "SshServer.h"
#include "TestSupport.h"

#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Prepares files directly on this machine's disk, reaches them over ssh through the SFTP file
// system, the client or the cache, and compares the answers with what the disk holds. This works
// because the test server's remote paths are also local paths. Calls are asynchronous, and await()
// finishes one before the next begins, which matters because later steps use names and copies left
// by earlier ones. The last test goes through the controller and its left pane instead, so it also
// has to wait for the pane to load.
class RemoteFiles : public SshTest
{
};

// The literal with \xff is split in two because a hex escape takes in as many hex digits as
// follow: unsplit, the "b" of "byte" would become part of the escape. That byte also makes the
// name invalid UTF-8.
const QList<QByteArray> kHostileNames {
    "it's", "a\"b", "$(touch pwned)", "-rf", "line\nbreak", "bad\xff" "byte", "a|b|c", "~", " lead", "trail\n",
};

// Compares names as bytes, since a name that is not UTF-8 may have no faithful text form. A set
// leaves the order of the listing out of the comparison.
QSet<QByteArray> namesOf(const QList<FileItem> &items)
{
    QSet<QByteArray> names;
    for (const FileItem &item : items)
        names.insert(platform::argumentBytes(item.fileName()));
    return names;
}

// Gives a default-made item when no name matches. Callers do not check for that, so a missing name
// shows up in their later expectations.
FileItem itemNamed(const QList<FileItem> &items, const QByteArray &name)
{
    for (const FileItem &item : items)
        if (platform::argumentBytes(item.fileName()) == name)
            return item;
    return {};
}

} // namespace

TEST_F(RemoteFiles, HostileNamesKeepTheirBytesEverywhere)
{
    TempDir dir;
    for (const QByteArray &name : kHostileNames)
        dir.write(name, "content of " + name);
    SFTPVFS fs;
    const QUrl base = server().url(dir.path());

    const QList<FileItem> items = await(fs.list(base));
    // The sets must be equal, so extra entries fail as well as lost ones: "line\nbreak" read line
    // by line would come out as two names.
    EXPECT_EQ(namesOf(items), QSet<QByteArray>(kHostileNames.begin(), kHostileNames.end()));
    // Every exchange goes through the remote login shell: a few names stand for all in the
    // operations that cost one exchange per name.
    const QList<QByteArray> sample {"$(touch pwned)", "line\nbreak", "bad\xff" "byte", "~"};
    for (const QByteArray &name : sample) {
        SCOPED_TRACE(name.toStdString());
        const FileItem item = itemNamed(items, name);
        // For "~" this is 12 bytes: 11 for "content of " and one for the name.
        EXPECT_EQ(item.size(), ("content of " + name).size());
        const std::optional<FileItem> info = await(fs.fileInfo(item.url()));
        // Asserted rather than expected, because the next lines dereference the result.
        ASSERT_TRUE(info);
        EXPECT_EQ(platform::argumentBytes(info->fileName()), name);
        EXPECT_EQ(info->size(), item.size());
        await(RemoteCache::shared().ensure(item, true, true));
        EXPECT_EQ(readFile(platform::nativePath(RemoteCache::shared().localURL(item))), "content of " + name);
    }
    for (const QByteArray &name : kHostileNames) {
        SCOPED_TRACE(name.toStdString());
        // The source is the URL the listing gave, the target one built from raw bytes, so both
        // ways of forming a URL must lead to the right file.
        await(fs.rename(itemNamed(items, name).url(), SFTPVFS::appending(base, name + ".2")));
        EXPECT_EQ(readFile(dir.file(name + ".2")), "content of " + name);
    }
    for (const QByteArray &name : kHostileNames) {
        SCOPED_TRACE(name.toStdString());
        await(fs.remove(SFTPVFS::appending(base, name + ".2")));
        EXPECT_FALSE(exists(dir.file(name + ".2")));
    }
    for (const QByteArray &name : sample) {
        await(fs.mkdir(SFTPVFS::appending(base, name + ".d")));
        EXPECT_TRUE(platform::status(dir.file(name + ".d"))->isDirectory());
    }
    // A shell that expanded "$(touch pwned)" would make the file in its own working directory, so
    // the likely places are checked: this folder, the home folder and root's home.
    EXPECT_FALSE(exists(dir.file("pwned")));
    EXPECT_FALSE(exists(qgetenv("HOME") + "/pwned"));
    EXPECT_FALSE(exists("/root/pwned"));
}

TEST_F(RemoteFiles, ListingDetails)
{
    TempDir dir;
    dir.write(".hidden", "h");
    dir.write("file.txt", "12345");
    dir.mkdir("sub");
    dir.mkdir("empty");
    // Both link targets are relative and stored as plain text; "sub" must come back from the
    // listing unresolved.
    ASSERT_EQ(::symlink("sub", dir.file("tosub").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("broken").constData()), 0);
    SFTPVFS fs;
    const QUrl base = server().url(dir.path());
    const QList<FileItem> items = await(fs.list(base));
    EXPECT_EQ(namesOf(items), (QSet<QByteArray> {".hidden", "file.txt", "sub", "empty", "tosub", "broken"}));
    const FileItem file = itemNamed(items, "file.txt");
    EXPECT_EQ(file.size(), 5);
    EXPECT_EQ(file.ext(), "txt");
    EXPECT_EQ(file.attr().left(1), "-");
    const FileItem link = itemNamed(items, "tosub");
    // A link to a folder counts as both folder and link, and its size is given as 0 rather than
    // the length of its target text.
    EXPECT_TRUE(link.isDirectory());
    EXPECT_TRUE(link.isSymlink());
    EXPECT_EQ(link.linkTarget(), QStringLiteral("sub"));
    EXPECT_EQ(link.size(), 0);
    const FileItem broken = itemNamed(items, "broken");
    EXPECT_TRUE(broken.isSymlink());
    EXPECT_TRUE(broken.linkBroken());
    EXPECT_TRUE(broken.attr().startsWith(u'l'));

    EXPECT_TRUE(await(fs.list(server().url(dir.file("empty")))).isEmpty());
    EXPECT_FALSE(await(fs.fileInfo(server().url(dir.file("missing")))));
    // The listing shows the broken link, but a look-up of it finds nothing, just like a missing
    // file or a missing parent folder. None of these throws.
    EXPECT_FALSE(await(fs.fileInfo(server().url(dir.file("broken")))));
    EXPECT_FALSE(await(fs.fileInfo(server().url(dir.file("nofolder/x")))));
    EXPECT_TRUE(await(fs.fileInfo(server().url(dir.file("sub"))))->isDirectory());

    // A missing folder must throw, unlike the empty one above, which gives an empty list. The
    // exception is caught by hand so that its message can be checked for the name.
    try {
        await(fs.list(server().url(dir.file("missing"))));
        ADD_FAILURE() << "listing a missing folder succeeded";
    } catch (const VFSError &error) {
        EXPECT_TRUE(error.message.contains(QLatin1String("missing"))) << error.message.toStdString();
    }

    dir.write("big/a", QByteArray(5000, 'x'));
    // Only a lower bound, somewhat below the 5000 bytes written, so the test does not depend on
    // exactly how the size is counted.
    EXPECT_GE(await(fs.directorySize(server().url(dir.file("big")))), 4096);
    await(fs.chmod(server().url(dir.file("file.txt")), 0751));
    EXPECT_EQ(platform::status(dir.file("file.txt"))->mode & 0777, 0751u);
    // A rename never replaces.
    EXPECT_THROW(await(fs.rename(server().url(dir.file("file.txt")), server().url(dir.file("sub")))), VFSError);
    // The refused rename must also leave its source where it was.
    EXPECT_TRUE(exists(dir.file("file.txt")));
}

TEST_F(RemoteFiles, ADroppedConnectionIsAnErrorNotAnAbsentFile)
{
    SSHTarget nowhere = server().target();
    // If the test server itself has port 65000, 65001 is taken instead.
    nowhere.port = server().port() == 65000 ? 65001 : 65000; // nothing listens there
    SFTPVFS fs(SSHClient::shared(nowhere));
    // For a missing file this call returns an empty result, so only an exception tells the caller
    // that the host was not reached.
    EXPECT_THROW(await(fs.fileInfo(nowhere.url(QStringLiteral("/etc/hostname")))), VFSError);
    EXPECT_THROW(await(fs.list(nowhere.url(QStringLiteral("/")))), VFSError);
}

TEST_F(RemoteFiles, HostileTargetsAreRefusedBeforeAnythingRuns)
{
    TempDir dir;
    // Appears only if some ssh process takes the host or user text below as an option and runs its
    // ProxyCommand.
    const QByteArray marker = dir.file("ran");
    const QString proxy = QStringLiteral("-oProxyCommand=touch ") + QString::fromLocal8Bit(marker);
    // The option text stands first as the host, then as the user beside a valid host and port; the
    // last two hosts contain a blank and a line break.
    for (const SSHTarget &target : {SSHTarget {std::nullopt, proxy, std::nullopt},
                                    SSHTarget {proxy, QStringLiteral("127.0.0.1"), server().port()},
                                    SSHTarget {std::nullopt, QStringLiteral("host name"), std::nullopt},
                                    SSHTarget {std::nullopt, QStringLiteral("host\nname"), std::nullopt}}) {
        try {
            await(SSHClient::shared(target)->exec(QStringLiteral("true")));
            ADD_FAILURE() << "ran for " << target.key().toStdString();
        } catch (const VFSError &error) {
            // A failed connection is a VFSError too, so the start of the message is what shows
            // that the target was turned down beforehand.
            EXPECT_TRUE(error.message.startsWith(QLatin1String("Refused"))) << error.message.toStdString();
        }
    }
    EXPECT_FALSE(exists(marker));
}

TEST_F(RemoteFiles, SharedConnectionIsPrivateAndDisconnectEndsIt)
{
    const auto client = SSHClient::shared(server().target());
    // Opens the connection the rest of the test looks at. The exact match also means that nothing
    // else the remote shell prints gets into the output.
    EXPECT_EQ(await(client->exec(QStringLiteral("printf %s ok"))), "ok");
    struct stat st {};
    const QByteArray folder = SSHClient::controlFolder().toLocal8Bit();
    // lstat does not follow links, so a link put in the folder's place would be examined itself
    // and fail the mode check.
    ASSERT_EQ(::lstat(folder.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    // The whole list is compared, so a connection left open to another target fails here too.
    EXPECT_EQ(SSHClient::liveTargets(5000), QList<SSHTarget> {server().target()});

    // No secret and nothing of the user's password in the children's environment.
    const QMap<QString, QString> env = client->environment();
    EXPECT_FALSE(env.contains(QStringLiteral("VSR_SSH_PASS")));
    EXPECT_FALSE(env.contains(QStringLiteral("DISPLAY")));
    // With "force", ssh asks for passwords through the askpass program even though DISPLAY is not
    // set.
    EXPECT_EQ(env.value(QStringLiteral("SSH_ASKPASS_REQUIRE")), "force");

    EXPECT_EQ(await(client->disconnect()), std::nullopt);
    EXPECT_TRUE(SSHClient::liveTargets(5000).isEmpty());
}

TEST_F(RemoteFiles, FailedForcedFetchLeavesNoOlderCopy)
{
    TempDir dir;
    dir.write("f.txt", "one");
    SFTPVFS fs;
    // Kept for both fetches: the second one uses this item after its file has been deleted.
    FileItem item = itemNamed(await(fs.list(server().url(dir.path()))), "f.txt");
    await(RemoteCache::shared().ensure(item, true, true));
    const QByteArray local = platform::nativePath(RemoteCache::shared().localURL(item));
    EXPECT_EQ(readFile(local), "one");
    struct stat st {};
    ASSERT_EQ(::stat(local.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The copy takes the remote file's date, compared in whole seconds.
    EXPECT_EQ(qint64(st.st_mtime), item.modDate().toSecsSinceEpoch());
    const QByteArray folder = local.left(local.lastIndexOf('/'));
    ASSERT_EQ(::stat(folder.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::unlink(dir.file("f.txt").constData());
    // The fetch fails but does not throw; the caller can tell only from the missing local copy.
    // Had "one" stayed behind, it would pass for the current content.
    await(RemoteCache::shared().ensure(item, true, true));
    EXPECT_FALSE(exists(local));
    EXPECT_FALSE(exists(local + ".part"));
}

TEST_F(RemoteFiles, NewFileIsMadeOverTheConnectionAndFailuresSaySo)
{
    Kestrom &k = Kestrom::shared();
    TempDir dir;
    dir.write("old.txt", "kept");
    k.setActive(PaneSide::left);
    k.left().navigate(server().url(dir.path()));
    ASSERT_TRUE(waitUntil([&] { return !k.left().loading() && k.left().items().size() >= 1; }, 60000));

    // The blanks around the name are trimmed, as the next check shows, while those inside it stay.
    await(k.executeNewFile(QStringLiteral("  it's $(touch pwned).txt ")));
    EXPECT_FALSE(k.dialog());
    EXPECT_TRUE(exists(dir.file("it's $(touch pwned).txt")));
    EXPECT_FALSE(exists(dir.file("pwned")));
    // The reloaded pane must also put its cursor on the new file, which may happen after the call
    // above has finished.
    EXPECT_TRUE(waitUntil([&] {
        return !k.left().loading()
            && k.left().cursorID() == FileItem::makeID(server().url(dir.file("it's $(touch pwned).txt")));
    }, 60000));
    // An existing file only gets a new date: its content stays.
    await(k.executeNewFile(QStringLiteral("old.txt")));
    EXPECT_EQ(readFile(dir.file("old.txt")), "kept");

    // A folder gone meanwhile: the remote error, nothing made.
    dir.mkdir("gone");
    k.left().navigate(server().url(dir.file("gone")));
    ASSERT_TRUE(waitUntil([&] { return !k.left().loading() && k.left().currentURL() == server().url(dir.file("gone")); },
        60000));
    // Removed behind the pane's back, so the pane still shows a folder that no longer exists.
    ASSERT_EQ(::rmdir(dir.file("gone").constData()), 0);
    // Cleared first, so that the dialog found afterwards must come from this call.
    k.setDialog(std::nullopt);
    await(k.executeNewFile(QStringLiteral("x.txt")));
    ASSERT_TRUE(k.dialog());
    // Gives null if the dialog is of another kind, hence the assertion before its fields are read.
    const auto *message = std::get_if<dialogs::Message>(&*k.dialog());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->title, "Cannot create file");
    EXPECT_FALSE(message->text.isEmpty());
    // The controller is shared, so an open dialog would outlast this test.
    k.setDialog(std::nullopt);
    EXPECT_FALSE(exists(dir.file("gone")));
}
