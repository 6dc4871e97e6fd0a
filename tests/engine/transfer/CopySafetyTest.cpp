// Copy and move against hostile trees: links that lead back, folders replacing files, bind
// mounts, modes while a copy runs, sparse files, other volumes and resumed moves; compared with
// cp -a where it does the same job.

#include "TransferSupport.h"

#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "engine/transfer/PartFiles.h"
#include "engine/transfer/TransferEngine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Builds small file trees in temporary folders, runs a copy or move job on them and checks two
// things: the error lines the job reports and what is on disk afterwards. The tests hand paths to
// runJob as items and read the returned job. The helpers supply the modes, block counts and
// expected error texts for the comparisons. Where cp -a does the same job, its output is the
// reference. Some tests change state beyond their own objects, such as folder modes, the umask, a
// bind mount or the engine's clone switch, and put it back before they end.
int modeOf(const QByteArray &path)
{
    const auto s = platform::linkStatus(path);
    return s ? int(s->mode & 07777) : -1;
}

// Space really allocated, in units of 512 bytes, which is how a hole shows: it adds to a file's
// size but takes no blocks. Gives -1 when lstat fails.
qint64 blocksOf(const QByteArray &path)
{
    struct stat s;
    return ::lstat(path.constData(), &s) == 0 ? qint64(s.st_blocks) : -1;
}

// Builds the error line a job should report: line("d", "Cannot move", p, EACCES) gives "d: Cannot
// move p: " and the system's text for EACCES. That text comes from platform::errorText, so no
// wording is fixed here.
QString line(const char *item, const char *what, const QByteArray &path, int error)
{
    return QString::fromUtf8(item) + QStringLiteral(": ") + QString::fromUtf8(what) + u' ' + QString::fromUtf8(path)
        + QStringLiteral(": ") + platform::errorText(error);
}

// Takes two full paths, so source and destination can lie under different roots; item() places
// both below one folder.
TransferItem between(const QByteArray &src, const QByteArray &dst)
{
    return {platform::localURL(src), platform::localURL(dst)};
}

} // namespace

TEST(CopySafety, AFolderMovedOntoAFileKeepsTheFileUntilTheFolderIsInPlace)
{
    // Root is not held back by permission bits, so the chmod calls below would refuse nothing. As
    // root, the test runs again in an unprivileged child and passes if that returns 0.
    if (getuid() == 0 && !isUnprivilegedChild()) {
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    TempDir dir;
    dir.write("locked/d/x.txt", "x");
    dir.write("out/d", "the file");
    // Mode 0555 takes away write permission on the parent, so d can be read but not taken out of
    // it.
    ASSERT_EQ(::chmod(dir.file("locked").constData(), 0555), 0);
    // The folder cannot leave its parent: the file it was to replace stays as it was.
    auto refused = runJob(TransferKind::move, {item(dir, "locked/d", "out/d")}, ConflictChoice::overwriteAll);
    EXPECT_EQ(refused->errors(), QStringList{line("d", "Cannot move", dir.file("locked/d"), EACCES)});
    EXPECT_EQ(readFile(dir.file("out/d")), "the file");
    EXPECT_EQ(readFile(dir.file("locked/d/x.txt")), "x");
    // Hidden entries are listed too, so a temporary name or a file set aside next to d would show
    // up here.
    EXPECT_EQ(QDir(dir.qpath() + QStringLiteral("/out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("d")});
    ::chmod(dir.file("locked").constData(), 0755);

    // When it can, the folder takes the file's place and nothing is left beside it.
    auto moved = runJob(TransferKind::move, {item(dir, "locked/d", "out/d")}, ConflictChoice::overwriteAll);
    EXPECT_EQ(moved->errors(), QStringList());
    EXPECT_EQ(readFile(dir.file("out/d/x.txt")), "x");
    EXPECT_FALSE(exists(dir.file("locked/d")));
    EXPECT_EQ(QDir(dir.qpath() + QStringLiteral("/out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("d")});

    // Error lines name the entry and the system's reason.
    dir.write("src/a1", "1");
    dir.write("src/a2", "2");
    ASSERT_EQ(::chmod(dir.file("src/a2").constData(), 0), 0);
    dir.mkdir("ro");
    dir.write("one.txt", "1");
    ASSERT_EQ(::chmod(dir.file("ro").constData(), 0555), 0);
    auto failing = runJob(TransferKind::copy, {item(dir, "src", "copy"), item(dir, "one.txt", "ro/one.txt")});
    // The label starts at the picked folder ("src/a2") while the path is complete. Neither a1 nor
    // any summary line appears, and the second item is still tried after the first has failed.
    EXPECT_EQ(failing->errors(), (QStringList{line("src/a2", "Cannot read", dir.file("src/a2"), EACCES),
                                              line("one.txt", "Cannot create", dir.file("ro/one.txt"), EACCES)}));
    ::chmod(dir.file("ro").constData(), 0755);
}

TEST(CopySafety, ALinkNeverReplacesWhatItLeadsToAndLinksInTheTargetAreNeverWrittenThrough)
{
    TempDir dir;
    dir.write("f.txt", "data");
    ASSERT_EQ(symlink("f.txt", dir.file("l").constData()), 0);
    dir.write("sub/keep", "k");
    ASSERT_EQ(symlink("../f.txt", dir.file("sub/up").constData()), 0);
    for (TransferKind kind : {TransferKind::copy, TransferKind::move}) {
        // Putting l in place of f.txt would leave a link named f.txt whose text is "f.txt": it
        // would point at itself and the data would be gone.
        auto job = runJob(kind, {item(dir, "l", "f.txt"), item(dir, "sub/up", "f.txt")}, ConflictChoice::overwriteAll);
        EXPECT_EQ(job->errors(), (QStringList{QStringLiteral("l: Source and destination are the same"),
                                              QStringLiteral("up: Source and destination are the same")}));
        EXPECT_EQ(readFile(dir.file("f.txt")), "data");
        EXPECT_FALSE(platform::linkStatus(dir.file("f.txt"))->isSymlink());
        EXPECT_EQ(linkText(dir.file("l")), "f.txt");
    }

    // The destination of a merge holds a link back into the source: the link is replaced by
    // a folder of its own, and nothing is written into the source.
    dir.write("src/tree/a.txt", "a");
    dir.write("src/tree/sub/b.txt", "b");
    dir.mkdir("dst/tree");
    // Writing through this link would put b.txt at src/tree/b.txt, which is the path checked after
    // the merge.
    ASSERT_EQ(symlink(dir.file("src/tree").constData(), dir.file("dst/tree/sub").constData()), 0);
    auto merge = runJob(TransferKind::copy, {item(dir, "src/tree", "dst/tree")}, ConflictChoice::overwriteAll);
    EXPECT_EQ(merge->errors(), QStringList());
    EXPECT_FALSE(exists(dir.file("src/tree/b.txt")));
    EXPECT_EQ(readFile(dir.file("src/tree/sub/b.txt")), "b");
    EXPECT_FALSE(platform::linkStatus(dir.file("dst/tree/sub"))->isSymlink());
    EXPECT_EQ(readFile(dir.file("dst/tree/sub/b.txt")), "b");
    EXPECT_EQ(merge->bytesDone(), merge->totalBytes());

    // The same for a move that merges.
    dir.write("msrc/tree/sub/c.txt", "c");
    dir.mkdir("mdst/tree");
    ASSERT_EQ(symlink(dir.file("msrc/tree").constData(), dir.file("mdst/tree/sub").constData()), 0);
    auto moved = runJob(TransferKind::move, {item(dir, "msrc/tree", "mdst/tree")}, ConflictChoice::overwriteAll);
    EXPECT_EQ(moved->errors(), QStringList());
    EXPECT_FALSE(exists(dir.file("msrc/tree/c.txt")));
    EXPECT_EQ(readFile(dir.file("mdst/tree/sub/c.txt")), "c");
}

TEST(CopySafety, IntoItselfIsSeenThroughLinksNotYetMadeFolders)
{
    TempDir dir;
    dir.write("f/file.txt", "x");
    ASSERT_EQ(symlink(dir.file("f").constData(), dir.file("linked").constData()), 0);
    for (TransferKind kind : {TransferKind::copy, TransferKind::move}) {
        // Neither new nor deeper exists, so the destination's parent cannot be resolved as a
        // whole. Only its existing part, linked, leads into f.
        auto job = runJob(kind, {item(dir, "f", "linked/new/deeper/f")});
        EXPECT_EQ(job->errors(), QStringList{QStringLiteral("f: Cannot copy or move a folder into itself.")});
        // The refusal has to come before the missing folders are made, or new would appear inside
        // the source.
        EXPECT_FALSE(exists(dir.file("f/new")));
        EXPECT_EQ(readFile(dir.file("f/file.txt")), "x");
    }
}

TEST(CopySafety, IntoItselfIsSeenThroughABindMount)
{
    VSR_RUN_IN_MOUNT_NAMESPACE();
    TempDir dir;
    dir.write("f/file.txt", "x");
    dir.mkdir("f/inside");
    dir.mkdir("bound");
    // A bind mount shows f under a second path with no link in between, so resolving links leaves
    // bound/inside unchanged although it is f/inside.
    ASSERT_EQ(sh(QStringLiteral("mount --bind '%1/f' '%1/bound'").arg(dir.qpath())), 0);
    for (TransferKind kind : {TransferKind::copy, TransferKind::move}) {
        // The first destination lies in a subfolder of the source, the second directly in the
        // mount's root, which is f itself.
        auto job = runJob(kind, {item(dir, "f", "bound/inside/f"), item(dir, "f", "bound/f")});
        EXPECT_EQ(job->errors(), (QStringList{QStringLiteral("f: Cannot copy or move a folder into itself."),
                                              QStringLiteral("f: Cannot copy or move a folder into itself.")}));
        EXPECT_FALSE(exists(dir.file("f/inside/f")));
        EXPECT_FALSE(exists(dir.file("f/f")));
    }
    // Unmounted while dir still exists, because a folder that serves as a mount point cannot be
    // removed.
    sh(QStringLiteral("umount '%1/bound'").arg(dir.qpath()));
}

TEST(CopySafety, NewFoldersAreOwnerOnlyUntilTheirContentIsIn)
{
    // With this umask an ordinary new folder gets 0755, so the 0700 expected below cannot come
    // from the umask. The setting belongs to the whole process, hence the saved value.
    const mode_t umaskBefore = ::umask(022);
    TempDir dir;
    dir.write("src/t/new/deep/f.txt", "f");
    dir.write("src/t/q.txt", "new");
    ASSERT_EQ(::chmod(dir.file("src/t/new/deep").constData(), 0750), 0);
    ASSERT_EQ(::chmod(dir.file("src/t/new").constData(), 0705), 0);
    dir.write("out/t/q.txt", "old");
    // The walker stops at the question about q.txt, after new/ and new/deep/ are made.
    QList<int> seen;
    // Without a preset choice, the existing out/t/q.txt leads to the callback, which reads the
    // modes in the middle of the job and then cancels it.
    auto cancelled = runJob(TransferKind::copy, {item(dir, "src/t", "out/t")}, std::nullopt, [&](const ConflictInfo &) {
        seen = {modeOf(dir.file("out/t/new")), modeOf(dir.file("out/t/new/deep"))};
        return ConflictChoice::cancel;
    });
    EXPECT_EQ(seen, (QList<int>{0700, 0700}));
    EXPECT_EQ(cancelled->errors(), QStringList{QStringLiteral("Cancelled")});
    // Cancelling leaves the unfinished folders in place, still closed to others, and does not give
    // them the source's wider modes.
    EXPECT_EQ(modeOf(dir.file("out/t/new")), 0700);
    EXPECT_EQ(modeOf(dir.file("out/t/new/deep")), 0700);

    // Once complete, every folder has the source's mode and date, as cp -a gives them.
    removeTree(dir.file("out/t/new"));
    // The cancelled run's new/ is removed first, so this run makes the folders afresh and does not
    // merge into them.
    auto done = runJob(TransferKind::copy, {item(dir, "src/t", "out/t")}, ConflictChoice::overwriteAll);
    EXPECT_EQ(done->errors(), QStringList());
    ASSERT_EQ(sh(QStringLiteral("cp -a '%1/src/t' '%1/cp-t'").arg(dir.qpath())), 0);
    // The empty string stands for out/t itself, which existed before the copy and must still end
    // up with the source's mode and date.
    for (const char *rel : {"", "/new", "/new/deep", "/new/deep/f.txt"}) {
        const auto ours = platform::linkStatus(dir.file("out/t") + rel);
        const auto theirs = platform::linkStatus(dir.file("cp-t") + rel);
        ASSERT_TRUE(ours && theirs) << rel;
        EXPECT_EQ(ours->mode, theirs->mode) << rel;
        EXPECT_EQ(ours->mtimeSec, theirs->mtimeSec) << rel;
    }
    EXPECT_EQ(sh(QStringLiteral("diff -r '%1/out/t' '%1/cp-t'").arg(dir.qpath())), 0);
    ::umask(umaskBefore);
}

TEST(CopySafety, SparseFilesKeepTheirHolesLikeCp)
{
    TempDir dir;
    const QByteArray src = dir.write("sparse.bin");
    {
        QFile f(QString::fromUtf8(src));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Three pieces of 8 KiB at 0, 20 and 41 MiB: 24 KiB of data in a file that is 64 MiB long.
        for (qint64 at : {qint64(0), qint64(20) << 20, qint64(41) << 20}) {
            f.seek(at);
            f.write(QByteArray(8192, 'd'));
        }
        ASSERT_TRUE(f.resize(qint64(64) << 20)); // a hole at the end too
    }
    ASSERT_EQ(sh(QStringLiteral("cp -a --sparse=auto '%1/sparse.bin' '%1/cp.bin'").arg(dir.qpath())), 0);
    // A clone shares the source's layout, holes included, so the run without cloning is the one
    // that tests how data is read and written.
    for (bool noClone : {true, false}) {
        TransferEngine::setNoClone(noClone);
        removeTree(dir.file("ours.bin"));
        auto job = runJob(TransferKind::copy, {item(dir, "sparse.bin", "ours.bin")});
        EXPECT_EQ(job->errors(), QStringList());
        EXPECT_EQ(job->bytesDone(), job->totalBytes());
        EXPECT_EQ(sh(QStringLiteral("cmp -s '%1/ours.bin' '%1/cp.bin'").arg(dir.qpath())), 0);
        EXPECT_EQ(platform::linkStatus(dir.file("ours.bin"))->size, qint64(64) << 20);
        // Allows 16 blocks, or 8 KiB, more than cp used.
        EXPECT_LE(blocksOf(dir.file("ours.bin")), blocksOf(dir.file("cp.bin")) + 16) << noClone;
        // A bound that does not depend on cp: 4 MiB is 8192 blocks, while the file without holes
        // would need 131072.
        EXPECT_LT(blocksOf(dir.file("ours.bin")), (qint64(4) << 20) / 512) << noClone;
    }
    TransferEngine::setNoClone(false);
}

TEST(CopySafety, LinksMoveAcrossVolumesAndResumedMovesFinish)
{
    ShmDir shm;
    if (!shm.ok())
        GTEST_SKIP() << "no /dev/shm here";
    TempDir dir;
    // A relative link that leads nowhere at the target, alone and inside a merge.
    shm.write("target.txt", "t");
    ASSERT_EQ(symlink("target.txt", shm.file("rel").constData()), 0);
    shm.write("tree/a.txt", "a");
    ASSERT_EQ(symlink("../nowhere", shm.file("tree/broken").constData()), 0);
    dir.mkdir("tree");
    // A rename cannot cross file systems, so these moves have to recreate each entry and then
    // remove the source. Since dir already holds a tree folder, the second item is a merge.
    auto moved = runJob(TransferKind::move, {between(shm.file("rel"), dir.file("rel")), between(shm.file("tree"), dir.file("tree"))});
    EXPECT_EQ(moved->errors(), QStringList());
    EXPECT_EQ(linkText(dir.file("rel")), "target.txt");
    EXPECT_EQ(linkText(dir.file("tree/broken")), "../nowhere");
    EXPECT_EQ(readFile(dir.file("tree/a.txt")), "a");
    EXPECT_FALSE(exists(shm.file("rel")));
    EXPECT_FALSE(exists(shm.file("tree")));

    // A move across volumes that was interrupted after a.txt was copied: the resumed job
    // removes a.txt's source as well, and the emptied folder goes.
    shm.write("r/a.txt", "aaa");
    shm.write("r/b.txt", "bbb");
    dir.mkdir("r");
    // The -p keeps the modification time; with the time of copying instead, a.txt would not match
    // its source under skipIfSame.
    ASSERT_EQ(sh(QStringLiteral("cp -p '%1' '%2/r/a.txt'").arg(QString::fromUtf8(shm.file("r/a.txt")), dir.qpath())), 0);
    int asked = 0;
    auto resumed = runJob(TransferKind::move, {between(shm.file("r"), dir.file("r"))}, ConflictChoice::skipIfSame, {}, &asked);
    // Neither the existing folder r nor the matching a.txt may raise a question.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(resumed->errors(), QStringList());
    EXPECT_EQ(readFile(dir.file("r/a.txt")), "aaa");
    EXPECT_EQ(readFile(dir.file("r/b.txt")), "bbb");
    EXPECT_FALSE(exists(shm.file("r")));
    EXPECT_EQ(resumed->bytesDone(), resumed->totalBytes());
}
