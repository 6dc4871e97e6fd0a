/*
 * Packs real files with bsdtar and zip, then reads the archives back through ArchiveVFS,
 * ArchiveIndexCache and ArchiveSupport. Most tests start from files whose content is their own
 * name, so a member that was mixed up or misnamed shows in its bytes. Browsing goes by URLs made
 * from the archive's URL and a member path; staging takes such URLs and returns a map to local
 * copies below a root, which the caller must delete. The index cache is shared by the whole
 * process, so its run counter is only compared with an earlier reading.
 */
#include "engine/files/VFS.h"
#include "tests/engine/files/VFSTestSupport.h"
#include "platform/Paths.h"
#include "engine/archive/ArchiveIndexCache.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/archive/ArchiveURL.h"
#include "engine/archive/ArchiveVFS.h"

#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace archive_stage_test {

// Member names that break naive handling: patterns, blanks, a newline, a backslash, an arrow,
// a leading dash, and bytes that are not UTF-8.
const QList<QByteArray> kHostileNames {"p/q r/f[1].txt", "top#1?.txt", "  lead", "nl\nx", "ba\\ck", "a -> b",
                                       "-T", "@x.tar", "bad\xff\xfe.txt", "f1.txt"};

// A folder "src" holding every hostile name with its own name as content.
void fillSource(const TempDir &dir)
{
    for (const QByteArray &name : kHostileNames)
        dir.write("src/" + name, name);
}

// Wraps a path in single quotes for the shell; the path itself must hold no single quote, which
// would end the quoting early.
QString q(const QByteArray &path)
{
    return "'" + QString::fromUtf8(path) + "'";
}

// The file's bytes, by a path of any bytes.
QByteArray contentAt(const QByteArray &path)
{
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened reads as empty. The comparisons still notice, because each
    // expected content is a name and no name is empty.
    if (fd < 0)
        return out;
    char buf[4096];
    ssize_t n;
    // Both the end of the file (0) and a read error (-1) end the loop, and what was read so far is
    // returned.
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, n);
    ::close(fd);
    return out;
}

} // namespace archive_stage_test

using namespace archive_stage_test;

TEST(ArchiveVFS, BrowsesATarGzAndAZipAsFolders)
{
    TempDir dir;
    fillSource(dir);
    // Names go through a NUL list so none is taken as an option or "@archive".
    ASSERT_EQ(sh(QStringLiteral("cd %1/src && find . -mindepth 1 -print0 | bsdtar --null -T - -czf %1/t.tar.gz")
                     .arg(q(dir.path()))),
              0);
    // Only five of the names go into the zip, and they are the ones checked inside the loop. The
    // unquoted ? is a shell pattern that matches the file's own name; the quotes keep the blanks
    // and the > from the shell.
    ASSERT_EQ(sh(QStringLiteral("cd %1/src && zip -qr %1/t.zip -- p top#1?.txt '  lead' 'a -> b' f1.txt")
                     .arg(q(dir.path()))),
              0);
    for (const char *archive : {"t.tar.gz", "t.zip"}) {
        ArchiveVFS fs;
        const QUrl root = ArchiveURL::make(dir.url(archive), QString());
        const QList<FileItem> items = await(fs.list(root));
        QStringList names;
        for (const FileItem &item : items)
            names << item.fileName();
        EXPECT_TRUE(names.contains("p")) << archive;
        EXPECT_TRUE(names.contains("top#1?.txt")) << archive;
        EXPECT_TRUE(names.contains("  lead")) << archive;
        EXPECT_TRUE(names.contains("a -> b")) << archive;
        const QUrl deep = ArchiveURL::make(dir.url(archive), "p/q r");
        const QList<FileItem> inner = await(fs.list(deep));
        // Has to stop the test on a mismatch, since inner[0] is used below.
        ASSERT_EQ(inner.size(), 1) << archive;
        // A listing makes its items its own way; they are the ones a single look-up makes.
        for (const FileItem &listed : items + inner) {
            const auto single = await(fs.fileInfo(listed.url()));
            ASSERT_TRUE(single.has_value()) << qPrintable(listed.id());
            EXPECT_EQ(*single, listed) << qPrintable(listed.id());
        }
        EXPECT_EQ(inner[0].fileName(), "f[1].txt");
        EXPECT_EQ(inner[0].baseName(), "f[1]");
        EXPECT_EQ(inner[0].ext(), "txt");
        // The content is the full member name, "p/q r/f[1].txt", which is 14 bytes long. The
        // folder's size below is the same 14, as this is its only file.
        EXPECT_EQ(inner[0].size(), 14);
        // Dereferencing the result relies on the call having failed. Listing a file is an error,
        // whereas looking up a missing member just gives no value.
        EXPECT_EQ(*failureOf([&] { await(fs.list(inner[0].url())); }), "Folder not found in archive");
        EXPECT_FALSE(await(fs.fileInfo(ArchiveURL::make(dir.url(archive), "nope"))).has_value());
        // The top of an archive has no member to take a name from, so it shows the archive's file
        // name and counts as a folder.
        const auto rootInfo = await(fs.fileInfo(root));
        ASSERT_TRUE(rootInfo.has_value());
        EXPECT_EQ(rootInfo->fileName(), archive);
        EXPECT_TRUE(rootInfo->isDirectory());
        EXPECT_EQ(await(fs.directorySize(deep)), 14);
        EXPECT_EQ(*failureOf([&] { await(fs.mkdir(deep)); }),
                  "Archives are read-only. Use Pack (Alt+F5) to create archives.");
    }
    ArchiveVFS fs;
    const QUrl tgz = ArchiveURL::make(dir.url("t.tar.gz"), QString());
    EXPECT_EQ(await(fs.list(tgz)).size(), 10); // p, and every other name at the top
    // Content equals name, so the total is the sum of the name lengths: 14 + 10 + 6 + 4 + 5 + 6 +
    // 2 + 6 + 9 + 6 = 68 bytes.
    EXPECT_EQ(await(fs.directorySize(tgz)), [] {
        qint64 total = 0;
        for (const QByteArray &name : kHostileNames)
            total += name.size();
        return total;
    }());
    EXPECT_EQ(*failureOf([&] { await(fs.list(QUrl("arc://zz/"))); }), "Unknown archive");
}

TEST(ArchiveVFS, ListsALargeFolderInItsOrder)
{
    // Enough members that the items are made in several parts.
    TempDir dir;
    const int count = 20000;
    // Every third name ends in " #x", such as "0 #x" and "3 #x", the others in ".txt". The blank
    // and the # must survive the trip through a URL.
    for (int i = 0; i < count; ++i)
        dir.write("src/big/" + QByteArray::number(i) + (i % 3 ? ".txt" : " #x"));
    ASSERT_EQ(sh(QStringLiteral("cd %1/src && bsdtar -cf %1/big.tar big").arg(q(dir.path()))), 0);
    const QList<FileItem> items = ArchiveVFS::listNow(ArchiveURL::make(dir.url("big.tar"), "big"));
    const auto index = ArchiveIndexCache::shared().indexNow(dir.url("big.tar"));
    const QList<QString> order = index->children.value("big");
    // Both sizes are asserted first because the loop indexes both lists up to count.
    ASSERT_EQ(items.size(), count);
    ASSERT_EQ(order.size(), count);
    // The index holds full paths, so mid(4) cuts off "big/": "big/1.txt" becomes "1.txt". Parts
    // joined in the wrong order would show here.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(items[i].fileName(), order[i].mid(4)) << i;
    ArchiveVFS fs;
    // Samples the first two items, the last, and those at 6666 and 10000, to compare items from
    // different stretches of the list with single look-ups.
    for (int i : {0, 1, count / 3, count / 2, count - 1}) {
        const auto single = await(fs.fileInfo(items[i].url()));
        ASSERT_TRUE(single.has_value()) << i;
        EXPECT_EQ(*single, items[i]) << i;
    }
}

TEST(ArchiveIndexCache, ListsOnceUntilTheFileChangesAndReportsBadArchives)
{
    TempDir dir;
    dir.write("src/a", "x");
    ASSERT_EQ(sh(QStringLiteral("cd %1/src && bsdtar -cf %1/a.tar a").arg(q(dir.path()))), 0);
    auto &cache = ArchiveIndexCache::shared();
    // Other tests in the same process may have run listings already, so only the difference from
    // this value counts.
    const int before = cache.listingRuns();
    cache.indexNow(dir.url("a.tar"));
    cache.indexNow(dir.url("a.tar"));
    EXPECT_EQ(cache.listingRuns(), before + 1);
    // Rewrites the archive under the same name with a stored twice. The next call must list again,
    // and the index still has one entry, since a later line replaces the earlier one.
    ASSERT_EQ(sh(QStringLiteral("cd %1/src && bsdtar -cf %1/a.tar a a").arg(q(dir.path()))), 0);
    EXPECT_EQ(cache.indexNow(dir.url("a.tar"))->entries.size(), 1);
    EXPECT_EQ(cache.listingRuns(), before + 2);

    dir.write("broken.zip", "PK\x03\x04 not really");
    // Only asks for some message, not for its wording, unlike the missing file below, whose text
    // is fixed.
    const auto message = failureOf([&] { cache.indexNow(dir.url("broken.zip")); });
    ASSERT_TRUE(message.has_value());
    EXPECT_FALSE(message->isEmpty());
    EXPECT_EQ(*failureOf([&] { cache.indexNow(dir.url("gone.tar")); }), "gone.tar: file not found");
}

TEST(ArchiveSupport, StagesHostileNamesByteExact)
{
    TempDir dir;
    fillSource(dir);
    ASSERT_EQ(sh(QStringLiteral("cd %1/src && find . -mindepth 1 -print0 | bsdtar --null -T - -czf %1/t.tgz")
                     .arg(q(dir.path()))),
              0);
    const QUrl archive = dir.url("t.tgz");
    QList<QUrl> urls;
    // pathIdentity() turns the raw bytes into the text form used in member paths, so names that
    // are not UTF-8 can go into a URL too. The same call below rebuilds the keys of the map.
    for (const QByteArray &name : kHostileNames)
        urls << ArchiveURL::make(archive, platform::pathIdentity(name));
    urls << dir.url("src/f1.txt"); // not an archive member: ignored
    const ArchiveSupport::Staged staged = await(ArchiveSupport::stage(urls));
    EXPECT_EQ(staged.map.size(), kHostileNames.size());
    for (const QByteArray &name : kHostileNames) {
        const QUrl member = ArchiveURL::make(archive, platform::pathIdentity(name));
        const QUrl local = staged.map.value(member);
        EXPECT_EQ(contentAt(platform::nativePath(local)), name) << member.toString().toStdString();
    }
    QList<QByteArray> names;
    const QByteArray root = platform::nativePath(staged.root);
    // No *.list file may be left among the staged files. The check has to run before the root is
    // removed.
    ASSERT_EQ(sh(QStringLiteral("test -z \"$(find %1 -name '*.list')\"").arg(q(root))), 0);
    removeTree(root);

    // A folder member comes with all of its content; a missing one leaves no staging root.
    const ArchiveSupport::Staged folder = await(ArchiveSupport::stage({ArchiveURL::make(archive, "p")}));
    // One URL was staged, so begin() is its only entry; it maps the folder itself, and the files
    // are found below that.
    EXPECT_EQ(readFile(platform::nativePath(folder.map.begin().value()) + "/q r/f[1].txt"), "p/q r/f[1].txt");
    removeTree(platform::nativePath(folder.root));
    const QString stages = ArchiveSupport::cacheRoot();
    EXPECT_EQ(*failureOf([&] { ArchiveSupport::stageNow({ArchiveURL::make(archive, "nope")}); }),
              "nope: not found in archive");
    // An empty path means the top of the archive, which cannot be staged; the message then begins
    // with the empty name.
    EXPECT_EQ(*failureOf([&] { ArchiveSupport::stageNow({ArchiveURL::make(archive, QString())}); }),
              ": not found in archive");
    // This looks at the whole cache folder, so it holds only because the roots staged above were
    // removed first.
    EXPECT_TRUE(QDir(stages).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(ArchiveSupport, HostileArchivesWriteNothingOutsideTheFolder)
{
    TempDir dir;
    const QString d = q(dir.path());
    // Stays empty for the whole test; a file that shows up here was written through a climbing
    // name or a link.
    dir.mkdir("outside");
    dir.write("work/x", "evil");
    // Each archive is made with -P so that its names climb out; extracting must not follow.
    const QList<std::pair<const char *, QString>> makers {
        {"dots.tar", QStringLiteral("bsdtar -P -cf %1/dots.tar -s ',^,../outside/,' x")},
        {"climb.tar", QStringLiteral("bsdtar -P -cf %1/climb.tar -s ',^,a/../../outside/,' x")},
        {"abs.tar", QStringLiteral("bsdtar -P -cf %1/abs.tar -s ',^,%2/outside/abs-,' x")},
        {"link.tar", QStringLiteral("ln -sfn %2/outside lnk && bsdtar -P -cf %1/link.tar -s ',^x$,lnk/x,' lnk x")},
        {"hard.tar", QStringLiteral("ln -f x hard && bsdtar -P -cf %1/hard.tar -s ',^x$,%2/outside/h,' x hard")},
    };
    for (const auto &[name, maker] : makers) {
        // %1 is the quoted path and %2 the bare one, because %2 is also used inside patterns that
        // already stand in single quotes.
        ASSERT_EQ(sh(QStringLiteral("cd %1/work && ").arg(d) + maker.arg(d, dir.qpath())), 0) << name;
        TempDir into;
        const auto index = ArchiveIndexCache::shared().indexNow(dir.url(name));
        QList<QByteArray> raws;
        QList<QUrl> urls;
        for (const ArchiveEntry &e : index->entries) {
            raws << e.raw;
            urls << ArchiveURL::make(dir.url(name), e.path);
        }
        // The index drops names that climb with "..", so the loop over its entries would never ask
        // for them. Adding the stored names by hand makes extractNow() face them directly.
        raws << "../outside/x" << "lnk/x" << "/" + dir.path() + "/outside/abs-x";
        (void)failureOf([&] { ArchiveSupport::extractNow(raws, dir.url(name), into.url()); });
        // Each member is staged alone, so a refusal of one does not keep the others from being
        // tried. Failing is allowed here; what counts is where files end up.
        for (const QUrl &url : urls) {
            (void)failureOf([&] {
                const auto staged = ArchiveSupport::stageNow({url});
                for (const QUrl &local : staged.map)
                    EXPECT_TRUE(platform::nativePath(local).startsWith(platform::nativePath(staged.root)));
                removeTree(platform::nativePath(staged.root));
            });
        }
        // ls -A lists hidden names too, and test -z succeeds only if it printed nothing. This runs
        // after each archive, so a failure names the one that caused it.
        EXPECT_EQ(sh(QStringLiteral("test -z \"$(ls -A %1/outside)\"").arg(d)), 0) << name;
        // The source file must also keep its content, as the hard link case gives it a second name
        // in the work folder.
        EXPECT_EQ(readFile(dir.file("work/x")), "evil");
    }
}
