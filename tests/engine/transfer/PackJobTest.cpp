// Pack jobs with the real bsdtar and zip: new archives, additions, failures and cancels.

#include "TransferSupport.h"

#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/transfer/TransferEngine.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Runs pack jobs in scratch folders and judges them by what ends up on disk. A test writes source
// files, describes the archive with spec(), hands that to runPack() and then reads the job's
// errors. Where contents matter, unpacked() extracts the archive with bsdtar and treeOf() turns
// the result into a sorted list that can be compared as a whole. Where a pack must fail, the
// archive's bytes from before and after are compared instead. The tests also look for partial
// files beside the archive or working folders left in the cache.
std::shared_ptr<TransferJob> runPack(const PackSpec &spec, bool cancelAtOnce = false)
{
    auto job = std::make_shared<TransferJob>(TransferKind::pack, QList<TransferItem>(), QStringLiteral("p"), false);
    job->setPackSpec(spec);
    job->start();
    // Cancelling straight after start() needs a source slow enough to be still packing, which is
    // why the cancel cases pick the 4G file.
    if (cancelAtOnce)
        job->cancel();
    waitUntil([&] { return job->isFinished(); }, 120000);
    return job;
}

// Both from and archive are relative to the test folder. Appending, replacing, deleting sources
// and the inner folder keep their defaults, so a test that needs one sets it on the returned
// value.
PackSpec spec(const TempDir &dir, const QByteArray &from, const QStringList &names, const QByteArray &archive,
              PackFormat format)
{
    PackSpec s;
    s.names = names;
    s.dir = dir.url(from);
    s.archive = dir.url(archive);
    s.format = format;
    return s;
}

// Every file below a folder as "path=content" (links as "path->target"), sorted.
QStringList treeOf(const QByteArray &root)
{
    QStringList out;
    platform::walkTree(root, [&](const platform::WalkEntry &e) {
        // The extra 1 drops the slash after the root, so root must come without a trailing one:
        // with "/t/u", "/t/u/sub/a" gives "sub/a".
        const QString rel = platform::pathIdentity(e.path.mid(root.size() + 1));
        // Links are tested first and listed by their text, so a link that was stored as a copy of
        // its target would show up as a difference.
        if (e.stat && e.stat->isSymlink()) {
            QByteArray text;
            platform::readLinkText(e.path, text);
            out.append(rel + QStringLiteral("->") + QString::fromUtf8(text));
        } else if (e.stat && !e.stat->isDirectory()) {
            // Contents go through the same conversion as names, so bytes that are not UTF-8 can be
            // compared too. Folders get no entry, which makes an empty one invisible here.
            out.append(rel + u'=' + platform::pathIdentity(readFile(e.path)));
        }
        return platform::WalkStep::proceed;
    });
    out.sort();
    return out;
}

// What bsdtar unpacks from the archive.
QStringList unpacked(const TempDir &dir, const QByteArray &archive)
{
    const QByteArray out = dir.file("unpacked-" + QByteArray::number(qHash(archive)));
    // Clears what an earlier call may have left, since the failure return below skips the final
    // removal.
    removeTree(out);
    dir.mkdir(out.mid(dir.path().size() + 1));
    // A failed extraction gives one marker entry instead of a partial tree, so it cannot pass for
    // a shorter but valid listing.
    if (sh(QStringLiteral("bsdtar -xf '%1' -C '%2' 2>/dev/null").arg(QString::fromUtf8(dir.file(archive)), QString::fromUtf8(out))) != 0)
        return { QStringLiteral("<bsdtar failed>") };
    const QStringList tree = treeOf(out);
    removeTree(out);
    return tree;
}

// Lists the add and pack working folders still in the archive cache. Tests expect none once their
// jobs have ended, whether these succeeded, failed or were cancelled.
QStringList cacheAddFolders()
{
    return QDir(ArchiveSupport::cacheRoot()).entryList({ QStringLiteral("add-*"), QStringLiteral("pack-*") },
                                                       QDir::AllEntries | QDir::Hidden);
}

QString raw(const char *name)
{
    return platform::pathIdentity(QByteArray(name));
}

class PackFormats : public ::testing::TestWithParam<PackFormat>
{
};

} // namespace

// Test names may hold only letters, digits and underscores, so a format text such as "tar.gz" has
// to become "tar_gz".
INSTANTIATE_TEST_SUITE_P(All, PackFormats,
                         ::testing::Values(PackFormat::zip, PackFormat::tgz, PackFormat::tbz, PackFormat::txz,
                                           PackFormat::tar),
                         [](const auto &info) { return toString(info.param).replace(u'.', u'_').toStdString(); });

TEST_P(PackFormats, PacksNamesAsThemselvesThenAddsReplacesMergesAndMovesExactlyTheAddedSources)
{
    const PackFormat format = GetParam();
    const QByteArray archive = "job." + toString(format).toUtf8();
    TempDir dir;
    dir.write("src/sub/big.bin", QByteArray(300000, 'z'));
    dir.write("src/a.txt", "hi");
    // Names a tool could take for options, archives to copy in, patterns or commands.
    const QList<QByteArray> hostile = { "-T", "-TT=touch pwned", "@x.tar", "f[1].txt", "f1.txt", "--use-compress-program=sh",
                                        "line\nbreak", "bad\xff.txt", " lead" };
    for (const QByteArray &name : hostile)
        dir.write("src/" + name, name);
    // Gives "@x.tar" a real file to find if a tool reads it as "copy in the archive x.tar". It is
    // not picked, so it must not appear in the result.
    dir.write("src/x.tar", "not really");
    QStringList names = { QStringLiteral("sub"), QStringLiteral("a.txt") };
    for (const QByteArray &name : hostile)
        if (name != "f1.txt")
            names.append(platform::pathIdentity(name));

    auto packed = runPack(spec(dir, "src", names, archive, format));
    EXPECT_EQ(packed->errors(), QStringList());
    // big.bin alone has 300000 bytes, so the progress count must reach at least that.
    EXPECT_GE(packed->state().snapshot().done, 300000);
    QStringList expected = { QStringLiteral("a.txt=hi"), u"sub/big.bin="_qs + QString(300000, u'z') };
    for (const QByteArray &name : hostile)
        if (name != "f1.txt")
            expected.append(platform::pathIdentity(name) + u'=' + platform::pathIdentity(name));
    expected.sort();
    EXPECT_EQ(unpacked(dir, archive), expected);
    // This file would appear if the name "-TT=touch pwned" were taken as an option and its command
    // run.
    EXPECT_FALSE(exists(dir.file("src/pwned")));
    EXPECT_TRUE(partNames(dir.path()).isEmpty());
    // Sets a mode that the additions below have to carry over to the updated archive; it is
    // checked at the end.
    ASSERT_EQ(::chmod(dir.file(archive).constData(), 0600), 0);

    dir.write("add/a.txt", "replaced");
    dir.write("add/b.txt", "new");
    dir.write("add/sub/extra.txt", "x");
    dir.write("add/moved.txt", "m");
    dir.write("add/-T", "dash");
    // This spec is reused for three additions to the same archive, so each run builds on the one
    // before and on the fields already set.
    PackSpec add = spec(dir, "add", { raw("b.txt"), raw("a.txt"), raw("sub"), raw("-T") }, archive, format);
    add.append = true;
    EXPECT_EQ(runPack(add)->errors(), QStringList());
    add.names = { raw("b.txt") };
    // Stores b.txt a second time under deep/er, while the copy added at the top level must stay.
    add.inner = QStringLiteral("deep/er");
    EXPECT_EQ(runPack(add)->errors(), QStringList());
    add.names = { raw("moved.txt") };
    add.inner.clear();
    // Only moved.txt is named in this run, so it alone may be deleted; b.txt from the same folder
    // must survive although earlier runs added it.
    add.deleteSources = true;
    EXPECT_EQ(runPack(add)->errors(), QStringList());

    const QStringList tree = unpacked(dir, archive);
    for (const QString &member : { u"a.txt=replaced"_qs, u"b.txt=new"_qs, u"sub/extra.txt=x"_qs, u"deep/er/b.txt=new"_qs,
                                   u"moved.txt=m"_qs, u"-T=dash"_qs, u"@x.tar=@x.tar"_qs })
        EXPECT_TRUE(tree.contains(member)) << member.toStdString();
    // The added "sub" held only extra.txt, so finding big.bin shows that the folder was merged and
    // not replaced.
    EXPECT_TRUE(tree.contains(u"sub/big.bin="_qs + QString(300000, u'z')));
    EXPECT_EQ(tree.filter(QRegularExpression(QStringLiteral("^a\\.txt="))).size(), 1);
    EXPECT_FALSE(exists(dir.file("add/moved.txt")));
    EXPECT_TRUE(exists(dir.file("add/b.txt")));
    EXPECT_EQ(platform::linkStatus(dir.file(archive))->mode & 0777, 0600u);
    EXPECT_TRUE(partNames(dir.path()).isEmpty());
    EXPECT_TRUE(cacheAddFolders().isEmpty());
}

TEST(PackJob, ReplacesAnExistingArchiveOnlyWhenAskedAndNeverAFolder)
{
    TempDir dir;
    dir.write("src/a.txt", "new");
    const QByteArray old = "old archive bytes";
    dir.write("out.tar", old);
    dir.mkdir("folder.tar");

    auto kept = runPack(spec(dir, "src", { raw("a.txt") }, "out.tar", PackFormat::tar));
    EXPECT_EQ(kept->errors(), QStringList { u"out.tar already exists"_qs });
    EXPECT_EQ(readFile(dir.file("out.tar")), old);

    PackSpec replace = spec(dir, "src", { raw("a.txt") }, "out.tar", PackFormat::tar);
    replace.replaceExisting = true;
    EXPECT_EQ(runPack(replace)->errors(), QStringList());
    EXPECT_EQ(unpacked(dir, "out.tar"), QStringList { u"a.txt=new"_qs });

    // replaceExisting is still set here, so the refusal comes from the target being a folder.
    replace.archive = dir.url("folder.tar");
    EXPECT_EQ(runPack(replace)->errors().size(), 1);
    EXPECT_TRUE(platform::linkStatus(dir.file("folder.tar"))->isDirectory());
    EXPECT_TRUE(partNames(dir.path()).isEmpty());
}

TEST(PackJob, FailedAndCancelledPacksLeaveArchiveAndSources)
{
    TempDir dir;
    dir.write("src/a.txt", "a");
    // Sparse: long to read and compress, nothing on the disk.
    ASSERT_EQ(sh(QStringLiteral("truncate -s 4G '%1'").arg(QString::fromUtf8(dir.file("src/huge")))), 0);
    const QByteArray old = "old";
    struct Case
    {
        PackFormat format;
        QStringList names;
        bool append;
        bool cancel;
        QString error; // empty: a message starting with "bsdtar:" or "zip" is enough
    };
    const Case cases[] = {
        { PackFormat::tgz, { raw("a.txt"), raw("missing") }, false, false, {} },
        { PackFormat::tgz, { raw("huge"), raw("a.txt") }, false, true, u"Cancelled"_qs },
        { PackFormat::zip, { raw("huge"), raw("a.txt") }, false, true, u"Cancelled"_qs },
        { PackFormat::zip, { raw("huge"), raw("a.txt") }, true, true, u"Cancelled"_qs },
        { PackFormat::tgz, { raw("a.txt") }, true, false, {} }, // the old bytes are no tar.gz
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(toString(c.format).toStdString() + (c.cancel ? " cancel" : " fail"));
        const QByteArray archive = "out." + toString(c.format).toUtf8();
        // Rows share archive names, so each starts again from known bytes.
        dir.write(archive, old);
        if (c.append && c.format == PackFormat::zip) {
            // Appending needs a real zip to begin with. The placeholder is removed first because
            // zip would otherwise try to update it as an archive.
            ASSERT_EQ(sh(QStringLiteral("cd '%1' && rm '%2' && zip -q '%2' a.txt").arg(dir.qpath() + u"/src"_qs, dir.qpath() + u'/' + archive)), 0);
        }
        const QByteArray before = readFile(dir.file(archive));
        PackSpec s = spec(dir, "src", c.names, archive, c.format);
        s.append = c.append;
        // Lets the job get past the "already exists" check, so the error comes from packing
        // itself. With deleteSources also set, the checks below show that a pack that did not
        // succeed deletes nothing.
        s.replaceExisting = true;
        s.deleteSources = true;
        auto job = runPack(s, c.cancel);
        ASSERT_EQ(job->errors().size(), 1) << job->errors().join(u'\n').toStdString();
        if (c.error.isEmpty()) {
            EXPECT_TRUE(job->errors().first().startsWith(u"bsdtar:"_qs) || job->errors().first().startsWith(u"zip"_qs)
                        || job->errors().first().startsWith(u"Cannot read"_qs))
                << job->errors().first().toStdString();
        } else {
            EXPECT_EQ(job->errors().first(), c.error);
        }
        EXPECT_EQ(readFile(dir.file(archive)), before);
        EXPECT_EQ(readFile(dir.file("src/a.txt")), "a");
        EXPECT_TRUE(exists(dir.file("src/huge")));
        // Besides the ".vsr-" partial files this catches names starting with "zi", as zip gives
        // its temporary files. The test's own "src" and "out." names do not match.
        const QStringList litter = QDir(dir.qpath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                                       .filter(QRegularExpression(QStringLiteral("^(\\.vsr-|zi)")));
        EXPECT_TRUE(litter.isEmpty()) << litter.join(u' ').toStdString();
    }
    EXPECT_TRUE(cacheAddFolders().isEmpty());
}

TEST(PackJob, AddingNeverWritesOutsideOrThroughLinksTheArchiveHolds)
{
    TempDir dir;
    dir.mkdir("outside");
    dir.write("src2/d2/x", "x");
    dir.write("new/b.txt", "b");
    // Links to the outside folder; with -P, climbing, absolute and through-the-link members.
    ASSERT_EQ(sh(QStringLiteral("cd '%1' && mkdir link && ln -s \"$PWD/outside\" link/deep"
                                " && (cd link && bsdtar -czf ../linked.tar.gz deep && zip -qy ../linked.zip deep)"
                                " && bsdtar -cPzf climb.tar.gz -s ',^d2/x,../outside/x,' -C src2 d2/x"
                                " && bsdtar -cPzf below.tar.gz -s ',^d2,deep,' -C link deep -C ../src2 d2/x"
                                " && bsdtar -cPzf abs.tar.gz -s \",^d2/x,$PWD/outside/abs,\" -C src2 d2/x"
                                " && printf damaged > damaged.tar.gz")
                     .arg(dir.qpath())),
              0);
    const struct
    {
        const char *archive;
        PackFormat format;
        // Folder inside the archive that receives b.txt. "deep/er" leads through the stored link
        // "deep", so following it would create "er" in the outside folder.
        const char *inner;
        bool fails;
    } cases[] = {
        { "linked.tar.gz", PackFormat::tgz, "deep/er", true },
        { "linked.zip", PackFormat::zip, "deep/er", true },
        { "climb.tar.gz", PackFormat::tgz, "", true },
        { "below.tar.gz", PackFormat::tgz, "", true },
        { "damaged.tar.gz", PackFormat::tgz, "", true },
        { "abs.tar.gz", PackFormat::tgz, "", false }, // the leading "/" goes: stored inside
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive);
        const QByteArray before = readFile(dir.file(c.archive));
        PackSpec s = spec(dir, "new", { raw("b.txt") }, c.archive, c.format);
        s.append = true;
        s.inner = QString::fromUtf8(c.inner);
        // The rows share new/b.txt, so deletion is requested only where the job must fail and
        // therefore has to keep it.
        s.deleteSources = c.fails;
        auto job = runPack(s);
        EXPECT_EQ(job->errors().size(), c.fails ? 1 : 0) << job->errors().join(u'\n').toStdString();
        if (c.fails) {
            EXPECT_EQ(readFile(dir.file(c.archive)), before);
            EXPECT_TRUE(exists(dir.file("new/b.txt")));
        }
        // Checked for the successful row as well: its member must not land at its absolute path,
        // outside/abs.
        EXPECT_EQ(QDir(dir.qpath() + u"/outside"_qs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
    EXPECT_TRUE(partNames(dir.path()).isEmpty());
    EXPECT_TRUE(cacheAddFolders().isEmpty());
}
