// Archives made to hurt, through real bsdtar and zip: a link member that names a file outside,
// device nodes and set-id bits, folders stored with "." pieces, encryption, damage, and more
// names than one command line holds.

#include "engine/files/VFS.h"
#include "tests/engine/files/VFSTestSupport.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "engine/archive/ArchiveIndexCache.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/archive/ArchiveURL.h"
#include "engine/archive/ArchiveVFS.h"
#include "engine/remote/RemoteCache.h"

#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace archive_hostile_test {

QString quoted(const QByteArray &path)
{
    return "'" + QString::fromUtf8(path) + "'";
}

// Every entry below a folder, as "relative path" with a trailing "/" for folders, sorted.
QStringList entriesBelow(const QByteArray &root)
{
    QStringList out;
    platform::walkTree(root, [&](const platform::WalkEntry &entry) {
        QString rel = QString::fromUtf8(entry.path.mid(root.size() + 1));
        if (entry.stat && entry.stat->isDirectory())
            rel += u'/';
        out.append(rel);
        return platform::WalkStep::proceed;
    });
    out.sort();
    return out;
}

// An archive with a folder, two devices, a FIFO and a set-id file, made from an mtree
// description so that no device has to exist here.
QByteArray deviceArchive(const TempDir &dir)
{
    dir.write("spec.mtree", "#mtree\n"
                            "./a type=dir mode=755\n"
                            "./a/blk type=block mode=6644 device=native,7,0\n"
                            "./a/chr type=char mode=644 device=native,1,3\n"
                            "./a/fifo type=fifo mode=644\n"
                            "./a/setid type=file mode=6755 size=0\n"
                            "./a/plain type=file mode=644 size=0\n");
    EXPECT_EQ(sh(QStringLiteral("cd %1 && bsdtar -cf dev.tar @spec.mtree").arg(dir.qpath())), 0);
    return dir.file("dev.tar");
}

} // namespace archive_hostile_test

using namespace archive_hostile_test;

// F3, F4, Return and compare open a member through the cache: a link member comes out as a
// file that holds the link's target text, and the file it names keeps its mode, date and
// content.
TEST(ArchiveHostile, ALinkMemberNeverReachesTheFileItNames)
{
    TempDir dir;
    const QByteArray victim = dir.write("victim", "outside content");
    ASSERT_EQ(::chmod(victim.constData(), 0644), 0);
    ASSERT_EQ(sh(QStringLiteral("touch -d '2001-02-03 04:05:06' %1").arg(quoted(victim))), 0);
    const auto before = platform::linkStatus(victim);
    ASSERT_TRUE(before);
    ASSERT_EQ(sh(QStringLiteral("cd %1 && ln -s %2 lnk && bsdtar -cf links.tar lnk").arg(dir.qpath(), quoted(victim))), 0);

    RemoteCache::setFetcher({});
    const auto index = ArchiveIndexCache::shared().indexNow(dir.url("links.tar"));
    const ArchiveEntry entry = index->entries.value(QStringLiteral("lnk"));
    ASSERT_TRUE(entry.isSymlink);
    const QUrl url = ArchiveURL::make(dir.url("links.tar"), QStringLiteral("lnk"));
    FileItem item(url, QStringLiteral("lnk"), entry.size, QDateTime::currentDateTime().addDays(-3), false, false, true,
                  entry.attr, 1);
    await(RemoteCache::shared().ensure(item, true, true));

    const QByteArray copy = platform::nativePath(RemoteCache::shared().localURL(item));
    const auto st = platform::linkStatus(copy);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->isRegular());
    EXPECT_EQ(readFile(copy), victim);
    const auto after = platform::linkStatus(victim);
    EXPECT_EQ(after->mode, before->mode);
    EXPECT_EQ(after->mtimeSec, before->mtimeSec);
    EXPECT_EQ(readFile(victim), "outside content");
}

// Unpacking and staging make files, folders and links only: devices and FIFOs are left out
// and named in one line, and no set-id bit comes along, even as root.
TEST(ArchiveHostile, DevicesFifosAndSetIdBitsStayOut)
{
    TempDir dir;
    const QByteArray archive = deviceArchive(dir);
    const QUrl url = platform::localURL(archive);

    const QByteArray into = dir.mkdir("into");
    const QString note = ArchiveSupport::extractAllNow(url, platform::localURL(into));
    EXPECT_EQ(entriesBelow(into), QStringList({"a/", "a/plain", "a/setid"}));
    EXPECT_EQ(note, "Left out (not a file, folder or link): ./a/blk, ./a/chr, ./a/fifo");
    EXPECT_EQ(platform::linkStatus(into + "/a/setid")->mode & 06000, 0u);

    const ArchiveSupport::Staged staged = ArchiveSupport::stageNow({ArchiveURL::make(url, QStringLiteral("a"))});
    const QByteArray folder = platform::nativePath(staged.map.begin().value());
    EXPECT_EQ(entriesBelow(folder), QStringList({"plain", "setid"}));
    EXPECT_EQ(platform::linkStatus(folder + "/setid")->mode & 06000, 0u);
    removeTree(platform::nativePath(staged.root));

    EXPECT_EQ(failureOf([&] { ArchiveSupport::stageNow({ArchiveURL::make(url, QStringLiteral("a/blk"))}); }),
              "a/blk: not a file, folder or link");
}

// A folder stored as "a/b/." gives the folder "a" the name "a/b" in a naive index; copying
// "a" out of the archive must still bring every member, and a staging that yields fewer
// members than the index lists fails.
TEST(ArchiveHostile, FoldersStoredWithDotPiecesComeOutWhole)
{
    TempDir dir;
    dir.write("src/a/b/f", "in b");
    dir.write("src/a/c", "c");
    ASSERT_EQ(sh(QStringLiteral("cd %1/src && bsdtar -cf ../x.tar a/b/. a/c && bsdtar -cf ../y.tar ./a/./b/. ./a//c")
                     .arg(dir.qpath())),
              0);
    for (const char *name : {"x.tar", "y.tar"}) {
        SCOPED_TRACE(name);
        const QUrl archive = dir.url(name);
        const auto index = ArchiveIndexCache::shared().indexNow(archive);
        ASSERT_TRUE(index->entries.contains(QStringLiteral("a")));
        const ArchiveSupport::Staged staged = ArchiveSupport::stageNow({ArchiveURL::make(archive, QStringLiteral("a"))});
        const QByteArray folder = platform::nativePath(staged.map.begin().value());
        EXPECT_EQ(entriesBelow(folder), QStringList({"b/", "b/f", "c"}));
        EXPECT_EQ(readFile(folder + "/b/f"), "in b");
        removeTree(platform::nativePath(staged.root));
    }
}

// Failures say why in one short line: an encrypted zip, and a hard link to an absolute path
// whose first line is only bsdtar's warning about the leading "/".
TEST(ArchiveHostile, FailuresSayWhyInOneShortLine)
{
    TempDir dir;
    dir.write("s.txt", "secret");
    ASSERT_EQ(sh(QStringLiteral("cd %1 && zip -q -P pw enc.zip s.txt").arg(dir.qpath())), 0);
    const QByteArray into = dir.mkdir("into");
    EXPECT_EQ(failureOf([&] { ArchiveSupport::extractAllNow(dir.url("enc.zip"), platform::localURL(into)); }),
              "enc.zip is encrypted");
    EXPECT_EQ(failureOf([&] {
                  ArchiveSupport::stageNow({ArchiveURL::make(dir.url("enc.zip"), QStringLiteral("s.txt"))});
              }),
              "enc.zip is encrypted");

    // One member: a hard link to an absolute path that nothing in the archive provides.
    ASSERT_EQ(sh(QStringLiteral("cd %1 && python3 -c \"import tarfile\n"
                                "t = tarfile.open('hard.tar', 'w')\n"
                                "i = tarfile.TarInfo('hard'); i.type = tarfile.LNKTYPE; i.linkname = '/etc/vsr-missing'\n"
                                "t.addfile(i); t.close()\"")
                     .arg(dir.qpath())),
              0);
    const QByteArray into2 = dir.mkdir("into2");
    const auto failure = failureOf([&] { ArchiveSupport::extractAllNow(dir.url("hard.tar"), platform::localURL(into2)); });
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->startsWith(QLatin1String("hard: Hard-link target"))) << failure->toStdString();
    EXPECT_FALSE(failure->contains(u'\n'));
    EXPECT_LT(failure->size(), 300);

    // A member whose name climbs out through "..": named, with why, in place of bsdtar's words.
    dir.write("dots.py",
        "import tarfile, io\n"
        "t = tarfile.open('dots.tar', 'w')\n"
        "for n in ['ok.txt', 'x/./y/../z.txt', '../up.txt']:\n"
        "    i = tarfile.TarInfo(n); i.size = 3; t.addfile(i, io.BytesIO(b'hi!'))\n"
        "t.close()\n");
    ASSERT_EQ(sh(QStringLiteral("cd %1 && python3 dots.py").arg(dir.qpath())), 0);
    const QByteArray into3 = dir.mkdir("into3");
    EXPECT_EQ(failureOf([&] { ArchiveSupport::extractAllNow(dir.url("dots.tar"), platform::localURL(into3)); }),
        QStringLiteral(
            "Cannot unpack \u201cx/./y/../z.txt\u201d: its name leads out of the destination (\u201c..\u201d) "
            "(and 1 more members)"));
    EXPECT_FALSE(exists(dir.file("up.txt")));

    // F3 on a member of the encrypted zip says what copying it out says.
    FileItem member;
    member.setUrl(ArchiveURL::make(dir.url("enc.zip"), QStringLiteral("s.txt")));
    member.setId(FileItem::makeID(member.url()));
    member.setFileName(QStringLiteral("s.txt"));
    await(RemoteCache::shared().ensure(member, true, true));
    EXPECT_EQ(RemoteCache::shared().failure(member), QStringLiteral("enc.zip is encrypted"));
}

// A cut tar.gz lists the members before the cut, and the listing says it is incomplete; a
// whole one says nothing.
TEST(ArchiveHostile, ACutArchiveSaysItsListingIsIncomplete)
{
    TempDir dir;
    for (int i = 0; i < 400; ++i)
        dir.write("src/f" + QByteArray::number(i), QByteArray(2000, char('a' + i % 26)) + QByteArray::number(i * 7919));
    ASSERT_EQ(sh(QStringLiteral("cd %1 && bsdtar -czf whole.tar.gz src && head -c $(( $(stat -c %s whole.tar.gz) / 2 )) "
                                "whole.tar.gz > cut.tar.gz")
                     .arg(dir.qpath())),
              0);
    ArchiveVFS fs;
    const QList<FileItem> whole = await(fs.list(ArchiveURL::make(dir.url("whole.tar.gz"), QString())));
    EXPECT_EQ(whole.size(), 1);
    EXPECT_FALSE(fs.listingNotice(ArchiveURL::make(dir.url("whole.tar.gz"), QString())));

    const QUrl cut = ArchiveURL::make(dir.url("cut.tar.gz"), QString());
    const QList<FileItem> part = await(fs.list(cut));
    const auto index = ArchiveIndexCache::shared().indexNow(dir.url("cut.tar.gz"));
    EXPECT_GT(index->entries.size(), 1);
    EXPECT_LT(index->entries.size(), 401);
    const auto notice = fs.listingNotice(cut);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->startsWith(QLatin1String("The listing of cut.tar.gz is incomplete"))) << notice->toStdString();
}

// Zip, the default format, packs 3,000 items (more than a command line holds) with names of
// any bytes, a line break among them; each comes back out of the archive.
TEST(ArchiveHostile, ZipPacksThousandsOfItemsWithAnyNames)
{
    TempDir dir;
    QStringList names;
    for (int i = 0; i < 3000; ++i) {
        const QByteArray name = "item-with-a-rather-long-name-to-fill-the-line-" + QByteArray::number(i) + ".txt";
        dir.write("src/" + name, QByteArray::number(i));
        names.append(QString::fromUtf8(name));
    }
    for (const QByteArray &odd : {QByteArray(" lead"), QByteArray("-T"), QByteArray("nl\nx"), QByteArray("bad\xff"),
                                 QByteArray("star*")}) {
        dir.write("src/" + odd, odd);
        names.append(platform::pathIdentity(odd));
    }
    ArchiveSupport::packNow(names, dir.url("src"), dir.url("out.zip"), PackFormat::zip);
    const QByteArray into = dir.mkdir("into");
    ASSERT_EQ(sh(QStringLiteral("cd %1 && bsdtar -xf ../out.zip").arg(QString::fromUtf8(into))), 0);
    QList<QByteArray> unpacked;
    ASSERT_EQ(platform::readDirectoryNames(into, unpacked), 0);
    EXPECT_EQ(unpacked.size(), 3005);
    for (const QByteArray &odd : {QByteArray(" lead"), QByteArray("-T"), QByteArray("nl\nx"), QByteArray("bad\xff"),
                                  QByteArray("star*")})
        EXPECT_EQ(readFile(into + "/" + odd), odd) << odd.constData();
    EXPECT_EQ(readFile(into + "/item-with-a-rather-long-name-to-fill-the-line-2999.txt"), "2999");
}
