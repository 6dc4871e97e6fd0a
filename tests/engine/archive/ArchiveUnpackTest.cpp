// Unpacking a whole archive reads it once, through real bsdtar: the special members of a
// compressed tar and of a cpio are left out and named without a listing ahead, set-id bits
// stay behind, hard links of a cpio keep their data, an index held for the archive is used
// as it is, and what comes out is what bsdtar -xf makes of the same archive. The filter the
// copy goes through reads a stream from outside: it is fuzzed.

#include "engine/archive/ArchiveIndexCache.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/archive/TarMemberFilter.h"
#include "engine/files/VFS.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "tests/engine/files/VFSTestSupport.h"

#include "Fuzz.h"
#include "TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <random>

#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

namespace archive_unpack_test {

// Every entry below a folder: relative path, then "/" for a folder, "-> target" for a link,
// else the content, and the mode bits; sorted.
QStringList treeOf(const QByteArray &root)
{
    QStringList out;
    platform::walkTree(root, [&](const platform::WalkEntry &entry) {
        QString line = QString::fromUtf8(entry.path.mid(root.size() + 1).toPercentEncoding("/"));
        const auto st = platform::linkStatus(entry.path);
        if (st->isDirectory()) {
            line += u'/';
        } else if (st->isSymlink()) {
            QByteArray target;
            platform::readLinkText(entry.path, target);
            line += QStringLiteral(" -> ") + QString::fromUtf8(target);
        } else {
            line += QStringLiteral(" = ") + QString::fromUtf8(readFile(entry.path).toPercentEncoding());
        }
        if (!st->isSymlink())
            line += QStringLiteral(" %1").arg(st->mode & 07777, 0, 8);
        out.append(line);
        return platform::WalkStep::proceed;
    });
    out.sort();
    return out;
}

// A tar of a folder, two devices, a FIFO, a set-id file, a plain file and hard links to a
// device and to the plain file, made by Python so that no device has to exist here;
// compressed as the archive's suffix says.
QByteArray specialTar(const TempDir &dir, const QByteArray &name, bool linkToDevice = true)
{
    dir.write("make.py",
        "import tarfile, io, sys\n"
        "t = tarfile.open(sys.argv[1], 'w:' + sys.argv[2])\n"
        "def add(n, kind, mode=0o644, data=b'', link=''):\n"
        "    i = tarfile.TarInfo(n); i.type = kind; i.mode = mode; i.size = len(data); i.linkname = link\n"
        "    i.devmajor = 7; t.addfile(i, io.BytesIO(data))\n"
        "add('a', tarfile.DIRTYPE, 0o755)\n"
        "add('a/blk', tarfile.BLKTYPE, 0o6666)\n"
        "add('a/chr', tarfile.CHRTYPE, 0o666)\n"
        "add('a/fifo', tarfile.FIFOTYPE, 0o666)\n"
        "add('a/setid', tarfile.REGTYPE, 0o6755, b'#!/bin/sh\\n')\n"
        "add('a/plain', tarfile.REGTYPE, 0o644, b'plain data')\n"
        "if sys.argv[3] == 'yes': add('a/to-chr', tarfile.LNKTYPE, 0o644, link='a/chr')\n"
        "add('a/to-plain', tarfile.LNKTYPE, 0o644, link='a/plain')\n"
        "t.close()\n");
    const QString mode = name.endsWith(".tbz") ? QStringLiteral("bz2") : QStringLiteral("");
    EXPECT_EQ(sh(QStringLiteral("cd %1 && python3 make.py %2 '%3' %4")
                      .arg(dir.qpath(), QString::fromUtf8(name), mode, linkToDevice ? "yes" : "no")),
        0);
    return dir.file(name);
}

// A cpio (newc) of a folder with a socket, a FIFO, a set-id file and two hard links whose
// data the format keeps with the last of them, made by bsdtar from an mtree description.
QByteArray specialCpio(const TempDir &dir)
{
    dir.write("c/data", "linked data");
    dir.write("c/setid", "x");
    EXPECT_EQ(sh(QStringLiteral("cd %1/c && ln data also && chmod 4755 setid && mkfifo fifo && "
                                "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('sock')\" && "
                                "bsdtar --format=newc -cf ../c.cpio .")
                      .arg(dir.qpath())),
        0);
    return dir.file("c.cpio");
}

// The offset of each member's own header in a pax stream (past its extended header), up to
// the end; the end's offset last.
QList<qsizetype> headers(const QByteArray &stream)
{
    QList<qsizetype> out;
    qsizetype at = 0;
    while (at + 512 <= stream.size()) {
        const QByteArray block = stream.mid(at, 512);
        if (block.count('\0') == 512) {
            out.append(at);
            break;
        }
        if (block[156] != 'x')
            out.append(at);
        at += 512 + (block.mid(124, 11).toLongLong(nullptr, 8) + 511) / 512 * 512;
    }
    return out;
}

// The pax stream the unpacking reads an archive through, without the padding after its end.
QByteArray paxCopy(const QByteArray &archive)
{
    QProcess tar;
    tar.start(QStringLiteral("/usr/bin/bsdtar"),
        { QStringLiteral("-c"), QStringLiteral("-P"), QStringLiteral("--format=pax"), QStringLiteral("-f"),
            QStringLiteral("-"), QStringLiteral("@") + QString::fromUtf8(archive) });
    tar.waitForFinished(60000);
    const QByteArray stream = tar.readAllStandardOutput();
    const QList<qsizetype> at = headers(stream);
    return at.isEmpty() ? stream : stream.left(at.last() + 1024);
}

// Feeds the stream in pieces of random sizes; what passed, and whether the stream was whole.
std::pair<QByteArray, bool> filtered(TarMemberFilter &filter, const QByteArray &stream, std::mt19937 &random)
{
    QByteArray out;
    qsizetype at = 0;
    bool ok = true;
    while (ok && at < stream.size()) {
        const qsizetype n = std::min<qsizetype>(stream.size() - at, 1 + qsizetype(random() % 1500));
        ok = filter.feed(stream.constData() + at, n, out);
        at += n;
    }
    return { out, ok && filter.finish() };
}

} // namespace archive_unpack_test

using namespace archive_unpack_test;

// A compressed tar and a cpio are read once: no listing runs, the devices, the FIFO, the
// socket and the hard link to a device are left out and named in one line, set-id bits stay
// behind (even as root), and everything else is there, the cpio's hard links with their data.
TEST(ArchiveUnpack, OneReadLeavesSpecialMembersOutAndNamesThem)
{
    ::umask(022);
    TempDir dir;
    struct Case
    {
        QByteArray archive;
        QStringList tree;
        QString note;
    };
    const QList<Case> cases {
        { specialTar(dir, "s.tbz"),
            { "a/ 755", "a/plain = plain%20data 644", "a/setid = %23%21%2Fbin%2Fsh%0A 755",
                "a/to-plain = plain%20data 644" },
            "Left out (not a file, folder or link): a/blk, a/chr, a/fifo, a/to-chr" },
        { specialCpio(dir), { "also = linked%20data 644", "data = linked%20data 644", "setid = x 755" },
            "Left out (not a file, folder or link): ./fifo, ./sock" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive.toStdString());
        const int listings = ArchiveIndexCache::shared().listingRuns();
        const QByteArray into = dir.mkdir("into-" + platform::lastComponent(platform::localURL(c.archive)));
        const QString note = ArchiveSupport::extractAllNow(platform::localURL(c.archive), platform::localURL(into));
        EXPECT_EQ(treeOf(into), c.tree);
        EXPECT_EQ(note, c.note);
        // The cpio's hard links lose their data in the one pass's copy, so it is read a second
        // time as it is; a tar needs no listing.
        if (c.archive.endsWith(".tbz")) {
            EXPECT_EQ(ArchiveIndexCache::shared().listingRuns(), listings);
        }
    }
}

// An index held for the archive names its special members: the unpacking uses it and reads the
// archive once more only to extract, with the same result, also when a hard link leads to a
// member left out; a changed archive is read anew.
TEST(ArchiveUnpack, AHeldIndexIsUsedWhileTheArchiveIsUnchanged)
{
    ::umask(022);
    TempDir dir;
    for (const bool linkToDevice : { false, true }) {
        SCOPED_TRACE(linkToDevice);
        const QByteArray name = linkToDevice ? "linked.tar" : "s.tar";
        const QUrl url = platform::localURL(specialTar(dir, name, linkToDevice));
        (void)ArchiveIndexCache::shared().indexNow(url);
        const int listings = ArchiveIndexCache::shared().listingRuns();
        const QByteArray into = dir.mkdir("into-" + name);
        EXPECT_EQ(ArchiveSupport::extractAllNow(url, platform::localURL(into)),
            QStringLiteral("Left out (not a file, folder or link): a/blk, a/chr, a/fifo")
                + (linkToDevice ? QStringLiteral(", a/to-chr") : QString()));
        EXPECT_EQ(treeOf(into),
            QStringList({ "a/ 755", "a/plain = plain%20data 644", "a/setid = %23%21%2Fbin%2Fsh%0A 755",
                "a/to-plain = plain%20data 644" }));
        EXPECT_EQ(ArchiveIndexCache::shared().listingRuns(), listings);
    }
    const QByteArray archive = dir.file("s.tar");
    const QUrl url = platform::localURL(archive);
    EXPECT_TRUE(ArchiveIndexCache::shared().fresh(url));
    ASSERT_EQ(sh(QStringLiteral("touch -d '2001-01-01' '%1'").arg(QString::fromUtf8(archive))), 0);
    EXPECT_FALSE(ArchiveIndexCache::shared().fresh(url));
}

// What one pass makes of an ordinary tree is what bsdtar -xf makes of it (without owners and
// set-id bits): names of any bytes and of any length, links, hard links, empty files and
// folders.
TEST(ArchiveUnpack, OnePassMakesWhatBsdtarMakes)
{
    TempDir dir;
    const QByteArray longName = QByteArray(120, 'n') + "/" + QByteArray(200, 'm');
    dir.write("src/bad\xff\xfename.txt", "not utf-8");
    dir.write("src/" + longName, "long");
    dir.write("src/empty");
    dir.write("src/sub/deep/file", QByteArray(300000, 'z'));
    dir.mkdir("src/emptydir");
    ASSERT_EQ(sh(QStringLiteral("cd %1/src && ln -s sub/deep link && ln -s nowhere dangling && ln empty hard && "
                                "chmod 750 sub && bsdtar -czf ../tree.tgz .")
                      .arg(dir.qpath())),
        0);
    const QByteArray ours = dir.mkdir("ours");
    const QByteArray theirs = dir.mkdir("theirs");
    EXPECT_EQ(ArchiveSupport::extractAllNow(dir.url("tree.tgz"), platform::localURL(ours)), QString());
    ASSERT_EQ(sh(QStringLiteral("bsdtar -xf %1/tree.tgz --no-same-owner --no-same-permissions -C %1/theirs")
                      .arg(dir.qpath())),
        0);
    EXPECT_EQ(treeOf(ours), treeOf(theirs));
    EXPECT_EQ(treeOf(ours).size(), 11);
}

// The filter passes the members of the copy as they are, leaves out every device and FIFO
// (and a hard link to one), and refuses what bsdtar never writes.
TEST(ArchiveUnpack, TheFilterPassesMembersAsTheyAreAndRefusesOddForms)
{
    TempDir dir;
    const QByteArray stream = paxCopy(specialTar(dir, "s.tar"));
    ASSERT_FALSE(stream.isEmpty());
    std::mt19937 random(7);
    TarMemberFilter filter;
    const auto [out, whole] = filtered(filter, stream, random);
    ASSERT_TRUE(whole) << filter.error().toStdString();
    EXPECT_EQ(filter.leftOut(), (QList<QByteArray> { "a/blk", "a/chr", "a/fifo", "a/to-chr" }));
    EXPECT_FALSE(filter.linkMayHaveLostData());
    EXPECT_EQ(out.size() % 512, 0);
    // What passed holds nothing more to leave out, and passes on unchanged.
    TarMemberFilter again;
    const auto [twice, wholeAgain] = filtered(again, out, random);
    EXPECT_TRUE(wholeAgain);
    EXPECT_TRUE(again.leftOut().isEmpty());
    EXPECT_EQ(twice, out);

    // A header of the stream at its offset, changed and given a right checksum.
    const auto withHeader = [&](qsizetype at, const std::function<void(QByteArray &)> &change) {
        QByteArray copy = stream;
        QByteArray block = copy.mid(at, 512);
        change(block);
        int sum = 0;
        for (qsizetype i = 0; i < 512; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
        block.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0' + ' ');
        copy.replace(at, 512, block);
        return copy;
    };
    const auto failure = [&](const QByteArray &input) {
        TarMemberFilter f;
        filtered(f, input, random);
        return f.error().toStdString();
    };
    // The first member ("a", a folder) given a size: the two sides would part on where the
    // next member starts.
    const qsizetype first = headers(stream).first();
    ASSERT_EQ(stream[first + 156], '5');
    EXPECT_EQ(failure(withHeader(first, [](QByteArray &b) { b.replace(124, 12, QByteArray("00000001000") + '\0'); })),
        "A member that is not a file has data");
    EXPECT_EQ(failure(withHeader(first, [](QByteArray &b) { b[156] = 'g'; })),
        "A member is of a kind this format does not write");
    EXPECT_EQ(failure(withHeader(first, [](QByteArray &b) { b.replace(257, 6, QByteArray("gnu  ") + '\0'); })),
        "A member's header is not of the pax format");
    QByteArray damaged = stream;
    damaged[0] = 'b';
    EXPECT_EQ(failure(damaged), "A member's header is damaged");
    EXPECT_EQ(failure(stream.left(first + 700)), "The archive's copy ended in the middle");
}

// Every truncation of two copies and thousands of mutations: the filter never crashes, never
// hangs, and what it lets through never holds a device or a FIFO.
TEST(ArchiveUnpack, FuzzedStreamsNeverCrashAndPassNoSpecialMember)
{
    TempDir dir;
    dir.write("t/" + QByteArray(150, 'p') + "/x", "long path");
    dir.write("t/bad\xffname", "bytes");
    ASSERT_EQ(sh(QStringLiteral("cd %1/t && ln -s x link && bsdtar -cf ../t.tar .").arg(dir.qpath())), 0);
    const QList<QByteArray> fixtures { paxCopy(specialTar(dir, "s.tar")), paxCopy(dir.file("t.tar")) };
    ASSERT_FALSE(fixtures[0].isEmpty());
    ASSERT_FALSE(fixtures[1].isEmpty());
    std::mt19937 random(11);
    fuzzInputs(fixtures, 5000, 48, [&](const QByteArray &input) {
        TarMemberFilter filter;
        const auto [out, whole] = filtered(filter, input, random);
        TarMemberFilter again;
        filtered(again, out, random);
        ASSERT_TRUE(again.leftOut().isEmpty());
        if (whole) {
            ASSERT_EQ(out.size() % 512, 0);
        }
    });
}
