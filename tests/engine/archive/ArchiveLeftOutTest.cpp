// Members that are neither files, folders nor links are left out of every unpacking and
// staging, together with the hard links that lead to them, and named; the rest is what bsdtar
// itself makes of the archive. A cut archive says that it ends early.

#include "engine/archive/ArchiveIndexCache.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/archive/ArchiveURL.h"
#include "engine/files/VFS.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace archive_left_out_test {

QString q(const QByteArray &path)
{
    return "'" + QString::fromUtf8(path) + "'";
}

// Every entry below a folder: its name's bytes (percent-encoded), its kind and content, and
// for a file with more than one name the first of its names in order; sorted.
QStringList treeOf(const QByteArray &root)
{
    QStringList out;
    QHash<quint64, QByteArray> firstName;
    QList<QByteArray> paths;
    platform::walkTree(root, [&](const platform::WalkEntry &entry) {
        paths.append(entry.path);
        return platform::WalkStep::proceed;
    });
    std::sort(paths.begin(), paths.end());
    for (const QByteArray &path : paths) {
        const QByteArray rel = path.mid(root.size() + 1);
        QString line = QString::fromLatin1(rel.toPercentEncoding("/"));
        const auto st = platform::linkStatus(path);
        if (st->isDirectory()) {
            line += u'/';
        } else if (st->isSymlink()) {
            QByteArray target;
            platform::readLinkText(path, target);
            line += QStringLiteral(" -> ") + QString::fromLatin1(target.toPercentEncoding());
        } else {
            line += QStringLiteral(" = ") + QString::fromLatin1(readFile(path).toPercentEncoding());
            if (st->linkCount > 1) {
                const QByteArray first = firstName.value(st->inode, rel);
                firstName.insert(st->inode, first);
                if (first != rel)
                    line += QStringLiteral(" same as ") + QString::fromLatin1(first.toPercentEncoding("/"));
            }
        }
        out.append(line);
    }
    return out;
}

} // namespace archive_left_out_test

// An empty file with a hard link to it sends the unpacking to the path that reads the archive
// twice; a device with a hard link to it beside them was left out there without its link,
// which failed the whole unpacking. Every path (one pass, two passes, a held index, staging a
// folder) leaves out the same members, devices and their links, names them alike, and makes
// what bsdtar -x makes without them.
TEST(ArchiveLeftOut, HardLinksToDevicesGoWithTheDevicesOnEveryPath)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "device nodes need root";
    ::umask(022);
    TempDir dir;
    const QByteArray odd = "c\x01v";
    dir.write("src/t/data");
    dir.write("src/t/plain", "plain");
    dir.write("src/t/sub/more", "more");
    ASSERT_EQ(::mknod(dir.file("src/t/" + odd).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(dir.file("src/t/sub/fifo").constData(), S_IFIFO | 0666, 0), 0);
    ASSERT_EQ(sh(QStringLiteral("cd %1/src/t && ln data hl && ln %2 hc && ln sub/fifo sub/hf && ln hc hc2")
                     .arg(archive_left_out_test::q(dir.path()), archive_left_out_test::q(odd))),
        0);
    const std::string expectedTree
        = QStringList { "data = ", "hl =  same as data", "plain = plain", "sub/", "sub/more = more" }.join(u'\n').toStdString();
    const QString note = QStringLiteral("Left out (not a file, folder or link): ")
        + platform::displayPath("t/" + odd).simplified() + QStringLiteral(", t/hc, t/hc2, t/sub/fifo, t/sub/hf");

    for (const char *name : { "a.tgz", "a.tar", "a.cpio" }) {
        SCOPED_TRACE(name);
        const QByteArray archive = dir.file(name);
        const QString format = QString::fromLatin1(name).endsWith(QLatin1String(".cpio")) ? QStringLiteral("--format=newc ")
            : QString::fromLatin1(name).endsWith(QLatin1String(".tgz"))                  ? QStringLiteral("-z ")
                                                                                         : QString();
        ASSERT_EQ(sh(QStringLiteral("cd %1/src && bsdtar %2-cf %3 t").arg(archive_left_out_test::q(dir.path()), format, archive_left_out_test::q(archive))), 0);
        // What bsdtar makes of it, without the special members.
        const QByteArray theirs = dir.mkdir(QByteArray("theirs-") + name);
        ASSERT_EQ(sh(QStringLiteral("bsdtar -xf %1 --no-same-owner --no-same-permissions -C %2 && "
                                    "find %2 \\( -type c -o -type b -o -type p -o -type s \\) -delete")
                         .arg(archive_left_out_test::q(archive), archive_left_out_test::q(theirs))),
            0);
        ASSERT_EQ(archive_left_out_test::treeOf(theirs + "/t").join(u'\n').toStdString(), expectedTree);

        // Read anew (no index held), then with the index held.
        for (const bool held : { false, true }) {
            SCOPED_TRACE(held);
            if (held)
                (void)ArchiveIndexCache::shared().indexNow(platform::localURL(archive));
            const QByteArray ours = dir.mkdir(QByteArray("ours-") + name + (held ? "-held" : ""));
            QString said;
            try {
                said = ArchiveSupport::extractAllNow(platform::localURL(archive), platform::localURL(ours));
            } catch (const VFSError &e) {
                ADD_FAILURE() << e.message.toStdString();
            }
            EXPECT_EQ(archive_left_out_test::treeOf(ours + "/t").join(u'\n').toStdString(), expectedTree);
            EXPECT_EQ(said.toStdString(), note.toStdString());
        }
        // Staging the folder leaves out the same members.
        try {
            const QUrl member = ArchiveURL::make(platform::localURL(archive), QStringLiteral("t"));
            const ArchiveSupport::Staged staged = ArchiveSupport::stageNow({ member });
            EXPECT_EQ(archive_left_out_test::treeOf(platform::nativePath(staged.map.value(member))).join(u'\n').toStdString(), expectedTree);
            removeTree(platform::nativePath(staged.root));
        } catch (const VFSError &e) {
            ADD_FAILURE() << e.message.toStdString();
        }
    }
}

// A tar.gz cut short: the unpacking fails with a line that says so, whichever reader saw it.
TEST(ArchiveLeftOut, ACutArchiveSaysItEndsEarly)
{
    TempDir dir;
    dir.write("src/big", QByteArray(400000, 'b') + QByteArray::number(qint64(::getpid())));
    dir.write("src/small", "small");
    ASSERT_EQ(sh(QStringLiteral("cd %1/src && head -c 300000 /dev/urandom > noise && bsdtar -czf ../full.tgz . && "
                                "head -c 150000 ../full.tgz > ../cut.tgz")
                     .arg(archive_left_out_test::q(dir.path()))),
        0);
    for (const bool held : { false, true }) {
        SCOPED_TRACE(held);
        const QByteArray into = dir.mkdir(held ? "held" : "anew");
        if (held) {
            try {
                (void)ArchiveIndexCache::shared().indexNow(dir.url("cut.tgz"));
            } catch (const VFSError &) {
            }
        }
        try {
            ArchiveSupport::extractAllNow(dir.url("cut.tgz"), platform::localURL(into));
            ADD_FAILURE() << "a cut archive unpacked";
        } catch (const VFSError &e) {
            EXPECT_EQ(e.message.toStdString(), "cut.tgz ends early: the archive is cut off or damaged");
        }
    }
}
