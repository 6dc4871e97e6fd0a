// The transfer worker's look-ups and renames through the host's SFTP subsystem: an entry reads
// as the shell's look-up (and stat(1)) reads it, for any bytes of a name; a host whose account
// gives no SFTP subsystem is asked in its shell instead, with the same answers; and the rename
// replaces a file in one step but never a folder.

#include "engine/remote/SFTPVFS.h"
#include "platform/Paths.h"

#include "SshServer.h"
#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace sftp_look_up_test {

class SFTPLookUp : public SshTest
{
};

// An entry as a pane and a conflict question show it; "none" for no entry.
std::string described(const std::optional<FileItem> &item)
{
    if (!item)
        return "none";
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(item->attr())
        .arg(item->size())
        .arg(item->modDate().toSecsSinceEpoch())
        .arg(item->isDirectory() ? u'd' : u'f')
        .arg(item->fileName())
        .toStdString();
}

// stat(1) of the same entry on this machine (the host of the tests), as the shell's look-up
// prints it: links followed, a folder's size 0.
std::string statDescribed(const QByteArray &path)
{
    struct stat st
    {
    };
    if (::stat(path.constData(), &st) != 0)
        return "none";
    const QByteArray out = runProcessSync(QStringLiteral("/usr/bin/stat"),
        { QStringLiteral("-L"), QStringLiteral("--printf"), QStringLiteral("%A|%s|%Y"), platform::pathIdentity(path) })
                               .out;
    const QList<QByteArray> f = out.split('|');
    const bool dir = S_ISDIR(st.st_mode);
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(QString::fromUtf8(f[0]), dir ? QStringLiteral("0") : QString::fromUtf8(f[1]), QString::fromUtf8(f[2]))
        .arg(dir ? u'd' : u'f')
        .arg(platform::pathIdentity(platform::lastComponent(platform::localURL(path))))
        .toStdString();
}

} // namespace sftp_look_up_test

using namespace sftp_look_up_test;

TEST_F(SFTPLookUp, EntriesReadAsTheShellAndStatReadThem)
{
    TempDir dir;
    const QList<QByteArray> names { "plain", "set-id", "sticky", "link", "dangling", "missing", "a blank", "it's",
        "line\nbreak",
        "bad\xff"
        "byte",
        "$(touch pwned)", "star*", "-leading", "dir" };
    for (const QByteArray &name : names) {
        if (name == "sticky" || name == "dir") {
            ASSERT_EQ(::mkdir(dir.file(name).constData(), 0755), 0);
        } else if (name != "link" && name != "dangling" && name != "missing") {
            dir.write(name, "content of " + name);
        }
    }
    ASSERT_EQ(::chmod(dir.file("set-id").constData(), 06710), 0);
    ASSERT_EQ(::chmod(dir.file("sticky").constData(), 01777), 0);
    ASSERT_EQ(::symlink("plain", dir.file("link").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("dangling").constData()), 0);

    SFTPVFS fs;
    for (const QByteArray &name : names) {
        const QByteArray path = dir.file(name);
        const std::string expected = statDescribed(path);
        EXPECT_EQ(described(fs.fileInfoSync(server().url(path))), expected) << name.toStdString();
        // A host that runs only shell lines for this login answers the same in its shell.
        EXPECT_EQ(described(fs.fileInfoSync(server().url(path, server().forcedTarget()))), expected)
            << name.toStdString();
        EXPECT_EQ(described(await(fs.fileInfo(server().url(path)))), expected) << name.toStdString();
    }
}

TEST_F(SFTPLookUp, TheFolderIsMadeOnTheWayAndTheRenameNeverReplacesAFolder)
{
    TempDir dir;
    SFTPVFS fs;
    for (const bool inShell : { false, true }) {
        const SSHTarget target = inShell ? server().forcedTarget() : server().target();
        const QByteArray top = dir.file(inShell ? "shell" : "sftp");
        const QByteArray folder = top + "/deep\n/er \xff";
        EXPECT_EQ(
            described(fs.fileInfoSync(server().url(folder + "/file", target), server().url(folder, target))), "none");
        struct stat st
        {
        };
        ASSERT_EQ(::stat(folder.constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }

    dir.write("new", "new");
    dir.write("old", "old");
    ASSERT_EQ(::mkdir(dir.file("folder").constData(), 0755), 0);
    dir.write("folder/inside", "inside");
    EXPECT_TRUE(fs.renameReplacingSync(server().url(dir.file("new")), server().url(dir.file("old"))));
    EXPECT_EQ(readFile(dir.file("old")), "new");
    EXPECT_FALSE(exists(dir.file("new")));
    EXPECT_FALSE(fs.renameReplacingSync(server().url(dir.file("old")), server().url(dir.file("folder"))));
    EXPECT_EQ(readFile(dir.file("old")), "new");
    EXPECT_EQ(readFile(dir.file("folder/inside")), "inside");
    // Without the subsystem nothing is renamed: the caller does it in a shell.
    dir.write("again", "again");
    EXPECT_FALSE(fs.renameReplacingSync(server().url(dir.file("again"), server().forcedTarget()),
        server().url(dir.file("old"), server().forcedTarget())));
    EXPECT_EQ(readFile(dir.file("old")), "new");
}
