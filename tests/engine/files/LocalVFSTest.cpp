/*
 * Checks local file access against real temporary trees: listing, renaming, removing, making
 * folders, setting modes, adding up sizes and flattening a tree into relative names. A test builds
 * its tree with TempDir or a shell command, runs an operation to its end through await, and
 * compares the outcome with platform calls, shell tools or a record looked up for a single entry.
 * Several tests share the awkward tree from makeFixture; named picks a row from a listing, and
 * vfsMessage turns a thrown VFSError into text that can be held against the system's text for an
 * errno. Mode strings and the choice of file system by URL are checked towards the end.
 */
#include "TestSupport.h"

#include "engine/files/LocalVFS.h"
#include "engine/panes/RowIndex.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "engine/archive/ArchiveVFS.h"
#include "engine/remote/SFTPVFS.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Trims the output so that a number printed with a final newline compares equal to one from
// QByteArray::number. The exit status is not looked at, so a failing command shows up only through
// what it printed.
QByteArray shOutput(const QString &command)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), command });
    // Blocking here also reads the pipe, so no event loop has to run before the output is
    // collected.
    p.waitForFinished(60000);
    return p.readAllStandardOutput().trimmed();
}

// The match is on the displayed name, so a name that is not UTF-8 is asked for with U+FFFD in
// place of its bad byte. The pointer leads into the caller's list and lasts only as long as that
// list stays alive and unchanged; null means no row matched.
const FileItem *named(const QList<FileItem> &items, const QString &name)
{
    for (const FileItem &item : items) {
        if (item.fileName() == name)
            return &item;
    }
    return nullptr;
}

// Hard links, a link to a folder, a broken link, a link loop, a fractional time and two
// awkward names.
void makeFixture(const TempDir &dir)
{
    // Leaves eleven entries in the folder. f, h1 and h2 are one file of two bytes (x and a
    // newline), the time of t has a fraction so that dropping and keeping it can be told apart,
    // and byte 0377 never occurs in UTF-8. The backslashes are doubled for C++, so printf receives
    // a single one and makes the raw byte itself.
    ASSERT_EQ(sh(QStringLiteral("cd '%1' && mkdir -p d && echo x > f && ln f h1 && ln f h2 && ln -s d ld && "
                                "ln -s nowhere broken && ln -s loop loop && touch -d '2024-01-01 12:00:00.9' t && "
                                "touch \"$(printf 'a\\nb')\" \"$(printf 'bad\\377')\" 'sp #?%~'")
                      .arg(dir.qpath())),
        0);
}

// An empty result means that the task ended without a VFSError. Other exceptions pass through to
// the test.
QString vfsMessage(QCoro::Task<void> &&task)
{
    try {
        await(std::move(task));
    } catch (const VFSError &e) {
        return e.message;
    }
    return {};
}

} // namespace

TEST(LocalVFS, ListsLinksHardLinksTimesAndByteNames)
{
    TempDir dir;
    makeFixture(dir);
    const QList<FileItem> items = await(LocalVFS().list(dir.url()));

    QStringList names;
    for (const FileItem &item : items)
        names << item.fileName();
    // A folder gives its entries in no promised order, so the names are sorted before they are
    // compared.
    names.sort();
    EXPECT_EQ(names,
        QStringList({ QStringLiteral("a\nb"), QStringLiteral("bad\uFFFD"), "broken", "d", "f", "h1", "h2", "ld", "loop",
            "sp #?%~", "t" }));

    // A link to a folder counts as a folder and as a link at once: the kind and the time are those
    // of the target d, while the attribute text starts with the l of the link itself.
    const FileItem *ld = named(items, "ld");
    ASSERT_TRUE(ld);
    EXPECT_TRUE(ld->isDirectory());
    EXPECT_TRUE(ld->isSymlink());
    EXPECT_TRUE(ld->attr().startsWith('l'));
    EXPECT_EQ(ld->size(), 0);
    EXPECT_EQ(ld->modDate().toSecsSinceEpoch(), platform::status(dir.file("d"))->mtimeSec);

    const FileItem *broken = named(items, "broken");
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->isDirectory());
    EXPECT_TRUE(broken->isSymlink());
    // The listing does not flag the link as broken although its target is missing, so a listed
    // row's flag cannot be used to find dead links.
    EXPECT_FALSE(broken->linkBroken());
    // With no target to measure, the size is that of the link itself, which is the length of its
    // target text: 7 for nowhere.
    EXPECT_EQ(broken->size(), qint64(strlen("nowhere")));

    const FileItem *loop = named(items, "loop");
    ASSERT_TRUE(loop);
    EXPECT_TRUE(loop->isSymlink());
    EXPECT_FALSE(loop->isDirectory());

    EXPECT_EQ(named(items, "f")->linkCount(), 3);
    EXPECT_EQ(named(items, "f")->size(), 2);
    // A folder shows one link whatever the file system counts for it; many start an empty folder
    // at 2.
    EXPECT_EQ(named(items, "d")->linkCount(), 1);
    // This is what mkdir gives under a umask of 022: 0777 without 022 is 0755.
    EXPECT_EQ(named(items, "d")->attr(), "drwxr-xr-x");
    EXPECT_EQ(named(items, "d")->ext(), "");
    // The file's time is 12:00:00.9, and the fraction is cut off, not rounded up to 12:00:01. The
    // network listing further down keeps it.
    EXPECT_EQ(named(items, "t")->modDate(), QDateTime(QDate(2024, 1, 1), QTime(12, 0, 0)));

    // The name that is not UTF-8 keeps its bytes in the URL, so it can be acted on.
    const FileItem *bad = named(items, QStringLiteral("bad\uFFFD"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(platform::nativePath(bad->url()), dir.file("bad\xff"));
    EXPECT_EQ(bad->id(), FileItem::makeID(dir.url("bad\xff")));

    // The listing builds its records the fast way; they must be the records of a single lookup.
    for (const FileItem &item : items) {
        // The URL is put together again from the folder and the raw last component, so a row that
        // carried a wrong folder in its own URL would not match.
        const QUrl url = platform::appendingName(dir.url(), platform::lastComponent(item.url()));
        // The lookup gives an optional, and a row never equals an empty one, so an entry that
        // cannot be looked up fails here as well.
        EXPECT_EQ(item, LocalVFS::item(url, item.fileName())) << item.id().toStdString();
    }
    // The detour through . and d/.. leads back to the same folder, so the same number of rows must
    // come back, with URLs that still find their entries.
    const QList<FileItem> viaUncleanPath = LocalVFS::listLocalVolume(platform::localURL(dir.path() + "/./d/../"));
    ASSERT_EQ(viaUncleanPath.size(), items.size());
    for (const FileItem &item : viaUncleanPath)
        EXPECT_EQ(item, LocalVFS::item(item.url(), item.fileName())) << item.id().toStdString();
    // The root is a case of its own because its path already ends in the slash that otherwise has
    // to be added before a name.
    const QList<FileItem> root = LocalVFS::listLocalVolume(platform::localURL(QByteArray("/")));
    ASSERT_FALSE(root.isEmpty());
    EXPECT_EQ(root.first(), LocalVFS::item(root.first().url(), root.first().fileName()));

    const std::optional<FileItem> info = await(LocalVFS().fileInfo(dir.url("f")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fileName(), "f");
    EXPECT_EQ(info->attr(), "-rw-r--r--");
    // A missing path gives an empty optional here and no exception, unlike remove and chmod, which
    // throw.
    EXPECT_FALSE(await(LocalVFS().fileInfo(dir.url("missing"))));
}

TEST(LocalVFS, ABigFolderIsListedWholeAndInTheDirectorysOrder)
{
    // Enough entries for the listing to be shared out between threads, with a folder and a
    // link among them.
    TempDir dir;
    // Odd numbers get two bytes and even ones none, so f7 has size 2 and f8 size 0. A record that
    // ended up beside its neighbour's name is then likely to show by its size.
    for (int i = 0; i < 9000; ++i)
        dir.write(QByteArray("f") + QByteArray::number(i), i % 2 ? "xy" : "");
    dir.mkdir("sub");
    ASSERT_EQ(::symlink("sub", dir.file("link").constData()), 0);

    const QList<FileItem> items = await(LocalVFS().list(dir.url()));
    QList<QByteArray> expected;
    // Reads the raw names a second time as the yardstick. This relies on nothing changing the
    // folder between the two reads, so that both see the same order.
    ASSERT_EQ(platform::readDirectoryNames(platform::nativePath(dir.url()), expected), 0);
    ASSERT_EQ(items.size(), expected.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const FileItem &item = items.at(i);
        // ASSERT stops at the first wrong row, where EXPECT could print thousands of failures
        // after a single shift.
        ASSERT_EQ(item.fileName(), QString::fromUtf8(expected.at(i))) << i;
        ASSERT_EQ(item.url(), dir.url(expected.at(i))) << i;
        // Cutting off the f leaves the number whose parity decided the size: f123 gives 123, which
        // is odd, so 2 bytes. The names sub and link do not start with f and are skipped.
        if (item.fileName().startsWith(u'f') && !item.isDirectory()) {
            ASSERT_EQ(item.size(), item.fileName().mid(1).toInt() % 2 ? 2 : 0) << i;
        }
    }
    const FileItem *link = named(items, "link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isSymlink());
    EXPECT_TRUE(link->isDirectory());
    ASSERT_TRUE(named(items, "sub"));
    EXPECT_TRUE(named(items, "sub")->isDirectory());
}

TEST(LocalVFS, RenamesAndRemovesNamesWithLineBreaksAndInvalidBytes)
{
    TempDir dir;
    makeFixture(dir);
    LocalVFS fs;
    // Both new names end in 0xFE, which UTF-8 never uses. The bytes must travel from the URL to
    // the system call unchanged; a detour through QString would put U+FFFD in their place and
    // address another file.
    for (const QByteArray &name : { QByteArray("a\nb"), QByteArray("bad\xff") }) {
        const QByteArray renamed = name + "\xfe";
        await(fs.rename(dir.url(name), dir.url(renamed)));
        EXPECT_FALSE(exists(dir.file(name)));
        ASSERT_TRUE(exists(dir.file(renamed)));
        await(fs.remove(dir.url(renamed)));
        EXPECT_FALSE(exists(dir.file(renamed)));
    }
}

// A plain POSIX rename silently replaces an existing file or an empty folder, so the refusal has
// to come from the code under test.
TEST(LocalVFS, RenameNeverReplacesAnExistingDestination)
{
    TempDir dir;
    dir.write("a", "first");
    dir.write("b", "second");
    dir.write("full/x", "inside");
    dir.mkdir("empty");
    dir.mkdir("other");
    struct Case
    {
        // File onto file, folder onto empty folder, file onto folder, and folder onto a filled
        // one. The bare system call would carry out the first two and give differing errors for
        // the others; here the four share the text of EEXIST.
        QByteArray from, to;
    } cases[] = { { "a", "b" }, { "other", "empty" }, { "a", "empty" }, { "other", "full" } };
    for (const Case &c : cases) {
        EXPECT_EQ(vfsMessage(LocalVFS().rename(dir.url(c.from), dir.url(c.to))), platform::errorText(EEXIST))
            << c.from.constData() << " -> " << c.to.constData();
    }
    // A refusal must also leave both sides as they were, so contents and folders are checked after
    // the four attempts.
    EXPECT_EQ(sh(QStringLiteral("cd '%1' && [ \"$(cat a)\" = first ] && [ \"$(cat b)\" = second ] && "
                                "[ -d other ] && [ -d empty ] && [ \"$(cat full/x)\" = inside ]")
                      .arg(dir.qpath())),
        0);

    // With a free destination the same call moves a file into another folder under a new name.
    await(LocalVFS().rename(dir.url("a"), dir.url("other/a2")));
    EXPECT_EQ(readFile(dir.file("other/a2")), "first");
    EXPECT_FALSE(exists(dir.file("a")));
}

TEST(LocalVFS, RemoveNeverFollowsLinksOutOfTheTree)
{
    TempDir dir;
    dir.write("outside/keep.txt", "keep");
    dir.write("tree/sub/file", "x");
    ASSERT_EQ(sh(QStringLiteral("cd '%1' && ln -s ../outside tree/sub/toOutside && ln -s ../outside/keep.txt tree/f "
                                "&& ln -s outside linkToOutside")
                      .arg(dir.qpath())),
        0);
    await(LocalVFS().remove(dir.url("tree")));
    EXPECT_FALSE(exists(dir.file("tree")));
    // The path to remove is itself a link to a folder, so only the link may go, not what the
    // folder holds.
    await(LocalVFS().remove(dir.url("linkToOutside")));
    EXPECT_FALSE(exists(dir.file("linkToOutside")));
    // keep.txt can be reached through tree/f and through linkToOutside, so its intact text shows
    // that neither removal went through a link.
    EXPECT_EQ(readFile(dir.file("outside/keep.txt")), "keep");

    EXPECT_EQ(vfsMessage(LocalVFS().remove(dir.url("missing"))), platform::errorText(ENOENT));
}

TEST(LocalVFS, MakesFoldersWithParentsAndSetsModes)
{
    TempDir dir;
    LocalVFS fs;
    await(fs.mkdir(dir.url("a/b/c")));
    EXPECT_TRUE(platform::status(dir.file("a/b/c"))->isDirectory());
    // Asking for a folder that is already there succeeds quietly, as with mkdir -p.
    await(fs.mkdir(dir.url("a/b/c")));
    dir.write("file");
    // What is in the way decides the error: a file as the last component gives EEXIST, a file in
    // the place of a parent gives ENOTDIR.
    EXPECT_EQ(vfsMessage(fs.mkdir(dir.url("file"))), platform::errorText(EEXIST));
    EXPECT_EQ(vfsMessage(fs.mkdir(dir.url("file/sub"))), platform::errorText(ENOTDIR));

    await(fs.chmod(dir.url("file"), 0640));
    // The mask drops the file type and keeps the permission and special bits: 0100640 becomes
    // 0640.
    EXPECT_EQ(platform::status(dir.file("file"))->mode & 07777, 0640u);
    EXPECT_EQ(vfsMessage(fs.chmod(dir.url("missing"), 0640)), platform::errorText(ENOENT));
}

TEST(LocalVFS, FailsWithTheSystemsTextWithoutPermission)
{
    // Root is not held back by permission bits, so under root the test runs again in a child
    // without privileges and takes that child's exit status as its result. The check for being
    // that child keeps the rerun from starting another.
    if (getuid() == 0 && !isUnprivilegedChild()) {
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    TempDir dir;
    dir.write("locked/file");
    // Mode 0 takes away reading as well as searching, so both the listing and the removal of a
    // file inside must fail. The mode is given back at the end so that the folder can be entered
    // again.
    ASSERT_EQ(::chmod(dir.file("locked").constData(), 0), 0);
    try {
        await(LocalVFS().list(dir.url("locked")));
        ADD_FAILURE() << "listing an unreadable folder succeeded";
    } catch (const VFSError &e) {
        EXPECT_EQ(e.message, platform::errorText(EACCES));
        // Without this, two empty texts would satisfy the comparison above.
        EXPECT_FALSE(e.message.isEmpty());
    }
    EXPECT_EQ(vfsMessage(LocalVFS().remove(dir.url("locked/file"))), platform::errorText(EACCES));
    ::chmod(dir.file("locked").constData(), 0700);
}

TEST(LocalVFS, NetworkVolumeListingReRootsEntriesAndKeepsFullTimes)
{
    TempDir dir;
    makeFixture(dir);
    ASSERT_EQ(sh(QStringLiteral("ln -s '%1' '%1.via'").arg(dir.qpath())), 0);
    // The folder is reached through a link that lies beside it. Rows must carry the path that was
    // asked for, ending in .via/t, and not the real folder behind it.
    const QUrl via = platform::localURL(dir.path() + ".via");
    const QList<FileItem> items = LocalVFS::listNetworkVolume(via);
    EXPECT_EQ(items.size(), 11);
    const FileItem *t = named(items, "t");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->modDate(), QDateTime(QDate(2024, 1, 1), QTime(12, 0, 0, 900)));
    EXPECT_EQ(platform::nativePath(t->url()), dir.path() + ".via/t");
    // This listing leaves the attribute text empty and reports one link, even for f, which has
    // three names on disk.
    EXPECT_EQ(t->attr(), "");
    EXPECT_EQ(named(items, "f")->linkCount(), 1);
    EXPECT_TRUE(named(items, "ld")->isDirectory());
    EXPECT_TRUE(named(items, "ld")->isSymlink());
    EXPECT_FALSE(named(items, "broken")->isDirectory());
    ::unlink((dir.path() + ".via").constData());
}

TEST(LocalWalk, TotalSizeCountsRegularFilesPerLinkAndNeverFollowsLinks)
{
    TempDir dir;
    dir.write("big", QByteArray(100000, 'x'));
    dir.write("tree/a", "12345");
    dir.write("tree/.hidden", "123");
    dir.write("tree/sub/deep/c", QByteArray(777, 'c'));
    // Each extra entry tests one way to miscount: a2 is a second name of a and adds its 5 bytes
    // again, linkToBig would add 100000 if followed, loop leads back up to tree and could go round
    // without end, and the fifo adds nothing.
    ASSERT_EQ(sh(QStringLiteral("cd '%1' && ln tree/a tree/sub/a2 && ln -s ../big tree/linkToBig && "
                                "ln -s .. tree/sub/loop && mkfifo tree/fifo")
                      .arg(dir.qpath())),
        0);
    // find does not follow links by default and -type f leaves out the fifo, so awk's sum is an
    // independent count by the same rules.
    const QByteArray expected = shOutput(
        QStringLiteral("find '%1' -type f -printf '%s\\n' | awk '{s+=$1} END{print s}'").arg(dir.qpath() + "/tree"));
    EXPECT_EQ(QByteArray::number(LocalWalk::totalSize(dir.url("tree"))), expected);
    // a, .hidden, c and the second name a2 make 790 bytes; hidden files count.
    EXPECT_EQ(await(LocalVFS().directorySize(dir.url("tree"))), 5 + 3 + 777 + 5);
    EXPECT_EQ(LocalWalk::totalSize(dir.url("big")), 100000);
    // A missing path measures 0 and is not an error, so the result alone cannot tell it from an
    // empty tree.
    EXPECT_EQ(LocalWalk::totalSize(dir.url("missing")), 0);
}

TEST(LocalWalk, SameVolumeComparesDevicesOfExistingPaths)
{
    TempDir dir;
    dir.write("a");
    dir.write("sub/b");
    EXPECT_TRUE(LocalWalk::sameVolume(dir.url("a"), dir.url("sub/b")));
    EXPECT_FALSE(LocalWalk::sameVolume(dir.url("a"), dir.url("missing")));
    // Both paths exist here, but /proc is a mount of its own with another device number.
    EXPECT_FALSE(LocalWalk::sameVolume(dir.url("a"), platform::localURL(QByteArray("/proc"))));
}

TEST(LocalWalk, FlatListNamesByRelativePathAndStopsAtTheLimit)
{
    TempDir dir;
    for (const char *name : { "1", "2", "3", "4", "5" })
        dir.write(QByteArray("five/") + name);
    QList<QByteArray> order;
    ASSERT_EQ(platform::readDirectoryNames(dir.file("five"), order), 0);
    // The limit cuts the walk short in directory order: the two rows are the first two names read,
    // not the first two by alphabet.
    const QList<FileItem> two = LocalWalk::flatList(dir.url("five"), false, 2);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].fileName(), QString::fromUtf8(order[0]));
    EXPECT_EQ(two[1].fileName(), QString::fromUtf8(order[1]));

    dir.write("tree/sub/file.txt", "abc");
    dir.write("tree/sub.d/README");
    dir.write("tree/sub/.bashrc");
    dir.write("tree/.hid/inner.txt");
    dir.mkdir("tree/target");
    ASSERT_EQ(sh(QStringLiteral("cd '%1/tree' && ln -s target linkDir").arg(dir.qpath())), 0);

    // The map sorts by name, which frees the comparisons below from the order of the walk.
    // Relative names differ within one tree, so no row overwrites another.
    auto byName = [](const QList<FileItem> &items) {
        QMap<QString, FileItem> map;
        for (const FileItem &item : items)
            map.insert(item.fileName(), item);
        return map;
    };
    const auto visible = byName(LocalWalk::flatList(dir.url("tree"), false, 200000));
    // Folders get no row of their own, so the empty target is absent. Without hidden entries
    // .bashrc drops out by its own name and inner.txt because its folder .hid is not entered.
    EXPECT_EQ(visible.keys(), QStringList({ "linkDir", "sub.d/README", "sub/file.txt" }));
    EXPECT_EQ(visible["sub/file.txt"].baseName(), "sub/file");
    EXPECT_EQ(visible["sub/file.txt"].ext(), "txt");
    EXPECT_EQ(visible["sub/file.txt"].size(), 3);
    EXPECT_EQ(visible["sub/file.txt"].id(), FileItem::makeID(dir.url("tree/sub/file.txt")));
    // Only the last component can supply an extension; the dot in sub.d belongs to the folder.
    EXPECT_EQ(visible["sub.d/README"].baseName(), "sub.d/README");
    EXPECT_EQ(visible["sub.d/README"].ext(), "");
    // In a flat list a link to a folder is a leaf and not a folder, whereas the plain listing
    // above reports ld as both.
    EXPECT_FALSE(visible["linkDir"].isDirectory());
    EXPECT_TRUE(visible["linkDir"].isSymlink());

    const auto all = byName(LocalWalk::flatList(dir.url("tree"), true, 200000));
    EXPECT_EQ(all.keys(), QStringList({ ".hid/inner.txt", "linkDir", "sub.d/README", "sub/.bashrc", "sub/file.txt" }));
    // A leading dot starts a hidden name, not an extension, even after a folder part.
    EXPECT_EQ(all["sub/.bashrc"].baseName(), "sub/.bashrc");
    EXPECT_EQ(all["sub/.bashrc"].ext(), "");
    EXPECT_TRUE(LocalWalk::flatList(dir.url("missing"), true, 10).isEmpty());
}

TEST(LocalVFS, PermissionStrings)
{
    struct Case
    {
        // The upper four bits give the type and the rest the permissions. Setuid and sticky bits
        // leave no trace in the text: 0104755 reads like 0100755 and 041777 ends in a plain x. A
        // type that is not known, as in 0170644, becomes a question mark.
        quint16 mode;
        const char *text;
    } cases[] = {
        { 0100644, "-rw-r--r--" },
        { 040755, "drwxr-xr-x" },
        { 0120777, "lrwxrwxrwx" },
        { 0104755, "-rwxr-xr-x" },
        { 041777, "drwxrwxrwx" },
        { 020620, "crw--w----" },
        { 010600, "prw-------" },
        { 060660, "brw-rw----" },
        { 0140755, "srwxr-xr-x" },
        { 0100000, "----------" },
        { 0170644, "?rw-r--r--" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(LocalVFS::permString(c.mode), QString::fromLatin1(c.text)) << std::oct << c.mode;

    // Special files as a listing sees them.
    TempDir dir;
    ASSERT_EQ(sh(QStringLiteral("mkfifo '%1'").arg(QString::fromUtf8(dir.file("pipe")))), 0);
    const auto pipe = LocalVFS::item(dir.url("pipe"));
    ASSERT_TRUE(pipe.has_value());
    EXPECT_TRUE(pipe->attr().startsWith(u'p')) << pipe->attr().toStdString();
    // /dev/null stands in as the character device, since making one would need root.
    const auto null = LocalVFS::item(QUrl::fromLocalFile(QStringLiteral("/dev/null")));
    ASSERT_TRUE(null.has_value());
    EXPECT_TRUE(null->attr().startsWith(u'c')) << null->attr().toStdString();
}

TEST(VFS, ChoosesTheFileSystemByExactScheme)
{
    auto kind = [](const char *url) -> std::string {
        const std::shared_ptr<VFS> fs = vfs(QUrl(QString::fromUtf8(url)));
        if (dynamic_cast<ArchiveVFS *>(fs.get()))
            return "archive";
        if (dynamic_cast<SFTPVFS *>(fs.get()))
            return "remote";
        if (dynamic_cast<LocalVFS *>(fs.get()))
            return "local";
        return "?";
    };
    EXPECT_EQ(kind("arc://a1/inner/x"), "archive");
    EXPECT_EQ(kind("arc:/x"), "archive");
    EXPECT_EQ(kind("sftp://host/dir"), "remote");
    EXPECT_EQ(kind("ssh://user@host:2222/"), "remote");
    EXPECT_EQ(kind("sftp:///dir"), "local");
    EXPECT_EQ(kind("ssh:/dir"), "local");
    EXPECT_EQ(kind("file:///tmp"), "local");
    EXPECT_EQ(kind("/tmp"), "local");
    EXPECT_EQ(kind("http://host/x"), "local");

    EXPECT_EQ(vfsMessage(vfs(QUrl("arc://a1/x"))->remove(QUrl("arc://a1/x"))),
              "Archives are read-only. Use Pack (Alt+F5) to create archives.");
    // A host ssh would read as an option never lists (the remote tests check its refusal text).
    try {
        await(vfs(QUrl("sftp://-x/x"))->list(QUrl("sftp://-x/x")));
        ADD_FAILURE() << "remote listing succeeded";
    } catch (const VFSError &e) {
        EXPECT_FALSE(e.message.isEmpty());
    }
}

// A listed row keeps only its name and takes its URL and id from its folder: they must be
// exactly those of the record made from the entry's own URL, for every kind of name, and a
// row must be found by its id alone.
TEST(LocalVFS, AListedRowIsTheRecordOfItsEntryAndIsFoundByItsID)
{
    TempDir dir;
    makeFixture(dir);
    // The six extra names probe where a name is split and encoded. per%41cent.c must keep its
    // percent sign: read as already encoded, it would turn into perAcent.c. The parts are joined
    // with + because arg treats a percent sign followed by digits as a place marker.
    ASSERT_EQ(sh(QStringLiteral("cd '") + dir.qpath()
                  + QStringLiteral("' && touch .hidden 'end.' \"$(printf 'caf\\303\\251.tar.gz')\" "
                                   "\"$(printf '\\357\\273\\277bom.txt')\" \"$(printf 'lone\\355\\240\\200.x')\" "
                                   "'per%41cent.c'")),
        0);
    const QList<FileItem> items = LocalVFS::listLocalVolume(dir.url());
    // Eleven entries from makeFixture and the six made here.
    ASSERT_EQ(items.size(), 17);
    const RowIndex index(items);
    for (int row = 0; row < items.size(); ++row) {
        const FileItem &listed = items[row];
        SCOPED_TRACE(listed.url().toString(QUrl::FullyEncoded).toStdString());
        const std::optional<FileItem> made = LocalVFS::item(listed.url(), listed.fileName());
        ASSERT_TRUE(made);
        EXPECT_EQ(platform::nativePath(listed.url()), dir.file(platform::lastComponent(listed.url())));
        EXPECT_EQ(listed.url(), made->url());
        EXPECT_EQ(listed.id(), made->id());
        EXPECT_EQ(listed.baseName(), made->baseName());
        EXPECT_EQ(listed.ext(), made->ext());
        EXPECT_EQ(listed.modDate(), made->modDate());
        EXPECT_EQ(listed.modMSecs(), made->modDate().toMSecsSinceEpoch());
        EXPECT_TRUE(listed == *made);
        EXPECT_EQ(index.find(items, listed.id()), row);
        // An id with one character more or less must find nothing, so the index has to compare
        // whole ids and not beginnings.
        EXPECT_FALSE(index.find(items, listed.id() + u'x'));
        EXPECT_FALSE(index.find(items, listed.id().chopped(1)));

        // A row renamed in place still stands for the entry it was listed as.
        FileItem renamed = listed;
        renamed.setFileName(QStringLiteral("other.name"));
        EXPECT_EQ(renamed.url(), listed.url());
        EXPECT_EQ(renamed.id(), listed.id());
        // The extension follows the new name, except that a folder has none even when its name
        // contains a dot.
        EXPECT_EQ(renamed.ext(), listed.isDirectory() ? QString() : QStringLiteral("name"));
        EXPECT_FALSE(renamed == listed);
    }
    // Two names that are shown alike are still two rows with two ids.
    const FileItem *bad = named(items, QStringLiteral("bad\uFFFD"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(platform::lastComponent(bad->url()), QByteArray("bad\377"));
    // If the id were built from the displayed text, this file would share it with a file really
    // named with U+FFFD.
    EXPECT_NE(bad->id(), dir.qpath() + QStringLiteral("/bad\uFFFD"));
}
