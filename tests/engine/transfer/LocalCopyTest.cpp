// Local copy, move and delete jobs on real files.

#include "TransferSupport.h"

#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "engine/transfer/PartFiles.h"
#include "engine/transfer/TransferEngine.h"

#include <gtest/gtest.h>

#include <QSet>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Boils an entry down to its modification time in whole seconds and its permission bits in octal,
// so source and copy compare as one string, such as "1000000000 640". Two absent paths would both
// give "missing" and compare equal, so the caller also reads the files.
QString statOf(const QByteArray &path)
{
    const auto s = platform::linkStatus(path);
    return s ? QStringLiteral("%1 %2").arg(s->mtimeSec).arg(s->mode & 07777, 0, 8) : QStringLiteral("missing");
}

// The parameter is the number of copy threads; the same tree has to come out alike with one thread
// and with several.
class CopyThreads : public ::testing::TestWithParam<int>
{
};

} // namespace

TEST_P(CopyThreads, CopiesATreeKeepingLinksDatesAndModesAndMergesIntoAnExistingFolder)
{
    // The count belongs to the engine and not to a job, so it is set before the job is started.
    TransferEngine::setCopyThreads(GetParam());
    TempDir dir;
    dir.write("src/tree/a.txt", "alpha");
    dir.write("src/tree/sub/deep/b.txt", "deep");
    // Forty small files give several threads something to overlap on. Each holds its own number,
    // so content that landed under the wrong name would show: f39 must hold "39".
    for (int i = 0; i < 40; ++i)
        dir.write("src/tree/many/f" + QByteArray::number(i), QByteArray::number(i));
    // One link leads nowhere and the next leads to a folder. A copy that followed links would fail
    // on the first and duplicate the folder for the second, so both must arrive as links with
    // their text unchanged.
    ASSERT_EQ(symlink("nowhere", dir.file("src/tree/broken").constData()), 0);
    ASSERT_EQ(symlink("sub", dir.file("src/tree/tosub").constData()), 0);
    ASSERT_EQ(::chmod(dir.file("src/tree/a.txt").constData(), 0640), 0);
    ASSERT_EQ(::chmod(dir.file("src/tree/sub").constData(), 0750), 0);
    // Runs after the last write into the tree, because adding an entry to a folder sets that
    // folder's date to now. A date long past also makes it plain when a copy left its own time on
    // a file or folder.
    ASSERT_EQ(sh(QStringLiteral("touch -h -d '2001-02-03 04:05:06' '%1'/src/tree/a.txt '%1'/src/tree/sub/deep '%1'/src/tree/sub '%1'/src/tree")
                     .arg(dir.qpath())),
              0);
    // With the target folder already there, the copy has to merge into it, and this file, which
    // the source lacks, must survive.
    dir.write("dst/tree/only.txt", "stays");

    auto job = runJob(TransferKind::copy, {item(dir, "src/tree", "dst/tree")});
    EXPECT_EQ(job->errors(), QStringList());
    EXPECT_EQ(readFile(dir.file("dst/tree/only.txt")), "stays");
    EXPECT_EQ(readFile(dir.file("dst/tree/a.txt")), "alpha");
    EXPECT_EQ(readFile(dir.file("dst/tree/sub/deep/b.txt")), "deep");
    EXPECT_EQ(readFile(dir.file("dst/tree/many/f39")), "39");
    EXPECT_EQ(linkText(dir.file("dst/tree/broken")), "nowhere");
    EXPECT_EQ(linkText(dir.file("dst/tree/tosub")), "sub");
    // The folders matter most here: writing children changes a folder's date, so the source's date
    // only holds if it is set once the contents are in. "tree" existed before the copy and still
    // takes the source's date and mode.
    for (const char *rel : {"tree", "tree/a.txt", "tree/sub", "tree/sub/deep"})
        EXPECT_EQ(statOf(dir.file("dst/") + rel), statOf(dir.file("src/") + rel)) << rel;
    EXPECT_EQ(job->totalFraction(), 1.0);
    EXPECT_EQ(job->bytesDone(), job->totalBytes());
    // Part files must be gone in both places: from the target folder and from the record that
    // lists those still pending.
    EXPECT_TRUE(partNames(dir.file("dst/tree")).isEmpty());
    EXPECT_TRUE(PartFiles::pending().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Threads, CopyThreads, ::testing::Values(1, 8));

TEST(LocalCopy, ConflictRulesDecideExistingTargets)
{
    // One row is one existing target and one rule. The source is the same each time: "NEW", dated
    // 1000000000.
    struct Case
    {
        const char *name;
        ConflictChoice rule;
        QByteArray target; // content of the existing target
        // Negative when the target is the newer one: -5 dates it 1000000005.
        int targetAge; // seconds the source is newer than the target
        QByteArray expected;
    };
    // "OLD" and "NEW" have the same length, so size alone cannot tell them apart, while "old!" is
    // one byte longer. The 1 s and 2 s rows pin the margin for "older": a target one second behind
    // still counts as no older, and two seconds is enough to overwrite.
    const Case cases[] = {
        {"skipAll", ConflictChoice::skipAll, "old", 100, "old"},
        {"overwriteAll", ConflictChoice::overwriteAll, "old", 100, "NEW"},
        {"older by exactly 1 s", ConflictChoice::overwriteOlder, "old", 1, "old"},
        {"older by 2 s", ConflictChoice::overwriteOlder, "old", 2, "NEW"},
        {"newer target", ConflictChoice::overwriteOlder, "old", -5, "old"},
        {"same size", ConflictChoice::overwriteIfSizeDiffers, "OLD", 100, "OLD"},
        {"other size", ConflictChoice::overwriteIfSizeDiffers, "old!", 100, "NEW"},
        {"same content", ConflictChoice::overwriteIfContentDiffers, "NEW", 100, "NEW"},
        {"other content", ConflictChoice::overwriteIfContentDiffers, "OLD", 100, "NEW"},
        {"same size and date", ConflictChoice::skipIfSame, "OLD", 0, "OLD"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("a.txt", "NEW");
        dir.write("out/a.txt", c.target);
        // Both dates are set by hand, so the rule sees an exact difference: an age of 2 puts the
        // target at 999999998 against the source's 1000000000.
        ASSERT_EQ(sh(QStringLiteral("touch -d @1000000000 '%1/a.txt' && touch -d @%2 '%1/out/a.txt'")
                         .arg(dir.qpath())
                         .arg(1000000000 - c.targetAge)),
                  0);
        // Content cannot prove that a target was left alone when both files hold "NEW", as in the
        // "same content" row. The inode can, since a file put in its place would have another one.
        const auto before = platform::linkStatus(dir.file("out/a.txt"));
        int asked = 0;
        auto job = runJob(TransferKind::copy, {item(dir, "a.txt", "out/a.txt")}, c.rule, {}, &asked);
        // A preset rule has to settle the conflict by itself, with no question raised.
        EXPECT_EQ(asked, 0) << c.name;
        EXPECT_EQ(job->errors(), QStringList()) << c.name;
        EXPECT_EQ(readFile(dir.file("out/a.txt")), c.expected) << c.name;
        if (c.expected == c.target) { // left alone: not even rewritten
            EXPECT_EQ(platform::linkStatus(dir.file("out/a.txt"))->inode, before->inode) << c.name;
        }
    }
}

TEST(LocalCopy, ResumedJobAsksAboutATargetThatIsNotTheSameFile)
{
    TempDir dir;
    dir.write("a.txt", "NEW");
    dir.write("out/a.txt", "OLD"); // same size, other date: the user may have kept it
    // Only the source is dated back; the target keeps the time it was just written. Size matches
    // at 3 bytes but the date does not, so skipIfSame cannot decide and the question goes to the
    // user. In the table above, where both match, the same rule skips without asking.
    ASSERT_EQ(sh(QStringLiteral("touch -d @1000000000 '%1/a.txt'").arg(dir.qpath())), 0);
    int asked = 0;
    auto job = runJob(TransferKind::copy, {item(dir, "a.txt", "out/a.txt")}, ConflictChoice::skipIfSame,
                      [](const ConflictInfo &) { return ConflictChoice::skip; }, &asked);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(readFile(dir.file("out/a.txt")), "OLD");
}

TEST(LocalCopy, QuestionsAreAnsweredThroughTheJob)
{
    TempDir dir;
    for (const char *n : {"a.txt", "b.txt", "c.txt"}) {
        dir.write(QByteArray("src/") + n, "new");
        dir.write(QByteArray("out/") + n, "old");
    }
    // Takes the first free name a rename would try, so the renamed copy has to move on to "a
    // (3).txt".
    dir.write("out/a (2).txt", "taken");
    QList<ConflictInfo> infos;
    auto job = runJob(
        TransferKind::copy,
        {item(dir, "src/a.txt", "out/a.txt"), item(dir, "src/b.txt", "out/b.txt"), item(dir, "src/c.txt", "out/c.txt")},
        std::nullopt,
        [&](const ConflictInfo &info) {
            // The question is stored before the size is looked at, so the first one sees a size of
            // 1 and gets rename. The second gets skipAll, which must also cover c.txt: three
            // conflicts, two questions.
            infos.append(info);
            return infos.size() == 1 ? ConflictChoice::rename : ConflictChoice::skipAll;
        });
    // Stops the test here if the count is off, since the lines below index into the list.
    ASSERT_EQ(infos.size(), 2);
    EXPECT_EQ(infos[0].name, QStringLiteral("a.txt"));
    EXPECT_EQ(infos[0].srcSize, 3);
    EXPECT_FALSE(infos[0].isDirectory);
    EXPECT_EQ(readFile(dir.file("out/a (3).txt")), "new");
    EXPECT_EQ(readFile(dir.file("out/b.txt")), "old");
    EXPECT_EQ(readFile(dir.file("out/c.txt")), "old");
    EXPECT_EQ(job->errors(), QStringList());
}

TEST(LocalCopy, FreeNamesFollowTheNumberingRule)
{
    // The number goes before the last dot, so "archive.tar.gz" splits at ".gz" and "photos.2024"
    // at ".2024". A dot that starts or ends the name does not begin an extension, and there the
    // number goes at the end.
    const std::pair<const char *, const char *> cases[] = {
        {"a.txt", "a (2).txt"}, {"archive.tar.gz", "archive.tar (2).gz"}, {".bashrc", ".bashrc (2)"},
        {"notes.", "notes. (2)"}, {"Docs", "Docs (2)"}, {"photos.2024", "photos (2).2024"},
    };
    for (const auto &[name, expected] : cases) {
        // The callback reports no name as taken, and the result is still numbered: the search
        // starts at (2) and does not offer the plain name back.
        const QUrl url = platform::localURL(QByteArray("/x/") + name);
        EXPECT_EQ(platform::lastComponent(TransferEngine::uniqueURL(url, [](const QUrl &) { return false; })),
                  QByteArray(expected));
    }
    int calls = 0;
    const QUrl third = TransferEngine::uniqueURL(platform::localURL(QByteArray("/x/a.txt")), [&](const QUrl &) {
        // True for the first two calls and false for the third: (2) and (3) count as taken, so (4)
        // is returned.
        return ++calls < 3;
    });
    EXPECT_EQ(platform::lastComponent(third), "a (4).txt");
}

TEST(LocalCopy, ACancelJustBeforeAQuestionRaisesNone)
{
    // The job has no items and is not started; the test calls askConflict itself, from a thread
    // that stands in for a worker.
    auto job = std::make_shared<TransferJob>(TransferKind::copy, QList<TransferItem>{}, QStringLiteral("t"));
    int shown = 0;
    // The signal can also announce that a conflict went away, so only emissions with a conflict
    // present are counted.
    QObject::connect(job.get(), &TransferJob::conflictChanged, [&] { shown += job->conflict() ? 1 : 0; });
    // Starts at -1, which is no choice the worker could hand back by mistake for an answer; the
    // cancel has to replace it.
    std::atomic<int> answer{-1};
    ConflictInfo info;
    info.name = QStringLiteral("x");
    std::thread worker([&] { answer = int(job->askConflict(info)); });
    // The question is queued to this thread but not yet shown when the cancel comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This thread has slept without running its event loop, so the question is still waiting in
    // the queue. The cancel must both release the worker and make that queued question void.
    job->cancel();
    // Returns only once askConflict has, so the cancel has to wake the worker without help from
    // the event loop.
    worker.join();
    // Delivers what was queued before the cancel; a stale question would be shown here and
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(answer.load(), int(ConflictChoice::cancel));
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(job->conflict());
}

TEST(LocalCopy, CancelWhileAskingEndsTheJobWithoutWriting)
{
    TempDir dir;
    dir.write("a.txt", "new");
    dir.write("out/a.txt", "old");
    auto job = runJob(TransferKind::copy, {item(dir, "a.txt", "out/a.txt")}, std::nullopt,
                      [](const ConflictInfo &) { return ConflictChoice::cancel; });
    // The cancel leaves a single line that names no file, unlike a failure of an entry.
    EXPECT_EQ(job->errors(), QStringList{QStringLiteral("Cancelled")});
    EXPECT_EQ(readFile(dir.file("out/a.txt")), "old");
}

TEST(LocalCopy, RefusesTheSourceItselfAndAFolderIntoItselfBeforeAnyQuestion)
{
    TempDir dir;
    dir.write("f/file.txt", "x");
    // The same file under a second name: the paths differ, so only the file's identity can give it
    // away.
    ASSERT_EQ(::link(dir.file("f/file.txt").constData(), dir.file("hard.txt").constData()), 0);
    // A link to the folder itself, which makes "linked/file.txt" the source file and "linked/f" a
    // place inside the source folder. Comparing path text would miss both.
    ASSERT_EQ(symlink(dir.file("f").constData(), dir.file("linked").constData()), 0);
    // Both kinds are tried because a move that went ahead would also remove the only copy of the
    // data.
    for (TransferKind kind : {TransferKind::copy, TransferKind::move}) {
        int asked = 0;
        auto job = runJob(kind,
                          {item(dir, "f/file.txt", "hard.txt"), item(dir, "f/file.txt", "linked/file.txt"),
                           item(dir, "f", "f/inner/f"), item(dir, "f", "linked/f"), item(dir, "f/file.txt", "f/file.txt")},
                          std::nullopt, {}, &asked);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(job->errors(), (QStringList{QStringLiteral("file.txt: Source and destination are the same"),
                                              QStringLiteral("file.txt: Source and destination are the same"),
                                              QStringLiteral("f: Cannot copy or move a folder into itself."),
                                              QStringLiteral("f: Cannot copy or move a folder into itself."),
                                              QStringLiteral("file.txt: Source and destination are the same")}));
        EXPECT_EQ(readFile(dir.file("f/file.txt")), "x");
        // The refusal must come before folders are made for the target, or "f/inner" would be left
        // inside the source.
        EXPECT_FALSE(exists(dir.file("f/inner")));
    }
}

TEST(LocalCopy, SpecialFilesAreNeverOpened)
{
    TempDir dir;
    dir.write("tree/a.txt", "a");
    // Opening a pipe to read waits until someone writes to it, so a copy that opened one would
    // hang. One pipe lies inside a tree and one is picked directly.
    ASSERT_EQ(mkfifo(dir.file("tree/pipe").constData(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").constData(), 0644), 0);
    dir.write("z.txt", "z");
    auto job = runJob(TransferKind::copy,
                      {item(dir, "fifo", "out/fifo"), item(dir, "tree", "out/tree"), item(dir, "z.txt", "out/z.txt")});
    // The pipe in the tree fails alone: its neighbour a.txt and the item after the tree are still
    // copied.
    EXPECT_EQ(job->errors(), (QStringList{QStringLiteral("fifo: Special files are not copied"),
                                          QStringLiteral("tree/pipe: Special files are not copied")}));
    EXPECT_EQ(readFile(dir.file("out/tree/a.txt")), "a");
    EXPECT_EQ(readFile(dir.file("out/z.txt")), "z");
    EXPECT_FALSE(exists(dir.file("out/fifo")));
    EXPECT_FALSE(exists(dir.file("out/tree/pipe")));
}

TEST(LocalCopy, AFileOrLinkNeverReplacesAFolder)
{
    TempDir dir;
    dir.write("n.txt", "new");
    dir.write("folder/inside.txt", "keep");
    ASSERT_EQ(symlink("n.txt", dir.file("lnk").constData()), 0);
    // overwriteAll allows a file to be replaced, but it must not stretch to a folder with its
    // contents. The three rounds share one tree, so each also relies on the earlier ones having
    // changed nothing.
    for (auto [kind, src] : {std::pair{TransferKind::copy, "n.txt"}, std::pair{TransferKind::move, "n.txt"},
                             std::pair{TransferKind::copy, "lnk"}}) {
        auto job = runJob(kind, {item(dir, src, "folder")}, ConflictChoice::overwriteAll);
        EXPECT_EQ(job->errors(), QStringList{QString::fromUtf8(src) + QStringLiteral(": A folder named folder already exists")});
    }
    EXPECT_EQ(readFile(dir.file("folder/inside.txt")), "keep");
    // Still there after the refused move: a source goes only when its target is in place.
    EXPECT_EQ(readFile(dir.file("n.txt")), "new");
}

TEST(LocalCopy, AFolderReplacesAFileOnlyWhenComplete)
{
    TempDir dir;
    dir.write("src/d/x.txt", "x");
    // A file sits under the name the new folder needs. PermissionFailuresKeepSourcesAndTargets
    // uses the same layout with an unreadable folder inside, and there this file must stay.
    dir.write("out/d", "a file");
    auto job = runJob(TransferKind::copy, {item(dir, "src/d", "out/d")}, ConflictChoice::overwriteAll);
    EXPECT_EQ(job->errors(), QStringList());
    EXPECT_EQ(readFile(dir.file("out/d/x.txt")), "x");
    EXPECT_TRUE(partNames(dir.file("out")).isEmpty());
    EXPECT_TRUE(PartFiles::pending().isEmpty());
}

TEST(LocalCopy, PermissionFailuresKeepSourcesAndTargets)
{
    // Permission bits do not hold root back, so as root the refusals below would not happen. The
    // test then runs again as an unprivileged child, whose exit status is the result; the child
    // check keeps it from starting yet another.
    if (getuid() == 0 && !isUnprivilegedChild()) {
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    TempDir dir;
    dir.write("src/d/ok.txt", "ok");
    dir.write("src/d/locked/secret.txt", "s");
    // With no permission bits left, the folder can be seen from its parent but not listed.
    ASSERT_EQ(::chmod(dir.file("src/d/locked").constData(), 0), 0);
    dir.write("out/d", "old file");

    // A folder that cannot be listed fails its item: no empty copy, and the file it was to
    // replace stays.
    auto copy = runJob(TransferKind::copy, {item(dir, "src/d", "out/d")}, ConflictChoice::overwriteAll);
    ASSERT_EQ(copy->errors().size(), 1);
    EXPECT_EQ(copy->errors()[0], QStringLiteral("d/locked: Cannot read folder ") + QString::fromUtf8(dir.file("src/d/locked"))
                                     + QStringLiteral(": ") + platform::errorText(EACCES));
    EXPECT_EQ(readFile(dir.file("out/d")), "old file");
    EXPECT_TRUE(partNames(dir.file("out")).isEmpty());

    // A refused delete is counted, listed and reported as denied.
    dir.write("ro/a.txt", "a");
    dir.write("ro/b.txt", "b");
    // Deleting an entry takes write permission on its folder, not on the file, so closing the
    // folder is what makes both deletes fail.
    ASSERT_EQ(::chmod(dir.file("ro").constData(), 0555), 0);
    dir.write("free.txt", "f");
    auto del = std::make_shared<TransferJob>(TransferKind::delete_,
                                             QList<TransferItem>{{platform::localURL(dir.file("free.txt")), {}},
                                                                 {platform::localURL(dir.file("ro/a.txt")), {}},
                                                                 {platform::localURL(dir.file("ro/b.txt")), {}}},
                                             QStringLiteral("t"));
    del->start();
    ASSERT_TRUE(waitUntil([&] { return del->isFinished(); }, 60000));
    // Progress counts the refused items too, one deleted and two denied, so the job still reaches
    // its end.
    EXPECT_EQ(del->bytesDone(), 3);
    EXPECT_EQ(del->errors().size(), 2);
    EXPECT_EQ(del->state().denied().size(), 2);
    EXPECT_FALSE(exists(dir.file("free.txt")));
    EXPECT_TRUE(exists(dir.file("ro/a.txt")));
    ::chmod(dir.file("ro").constData(), 0755);
    ::chmod(dir.file("src/d/locked").constData(), 0755);
}

TEST(LocalCopy, CancelledStreamedOverwriteLeavesTheOldOrTheWholeNewFile)
{
    // A clone would finish at once with nothing to interrupt. The switch is engine-wide, so the
    // test turns it back off at its end.
    TransferEngine::setNoClone(true);
    TempDir dir;
    dir.write("f.txt", "old");
    const QByteArray big = dir.file("huge.bin");
    // Allocated, not a hole: a file of holes copies at once, and this one has to stream.
    ASSERT_EQ(allocated(dir.write("huge.bin"), 400LL << 20), 0);
    // Built by hand because the test has to act on the job while it runs.
    auto job = std::make_shared<TransferJob>(TransferKind::copy, QList<TransferItem>{item(dir, "huge.bin", "f.txt")},
                                             QStringLiteral("t"));
    job->setPresetPolicy(ConflictChoice::overwriteAll);
    job->start();
    // Cancel once the stream is under way.
    waitUntil([&] { return job->state().snapshot().done > 0 || job->isFinished(); }, 60000);
    job->cancel();
    ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }, 60000));
    // The cancel races with the end of the copy, so two sizes are right: 3 for the old file, or
    // 419430400 (400 MiB) for the whole new one. A size in between would be a torn file.
    const qint64 size = platform::linkStatus(dir.file("f.txt"))->size;
    EXPECT_TRUE(size == 3 || size == (400LL << 20)) << size;
    if (size == 3)
        EXPECT_EQ(readFile(dir.file("f.txt")), "old");
    else
        EXPECT_EQ(sh(QStringLiteral("cmp -s '%1' '%2'").arg(QString::fromUtf8(big), dir.qpath() + QStringLiteral("/f.txt"))), 0);
    // Expected for either outcome, even when the new file got through whole.
    EXPECT_TRUE(job->errors().contains(QStringLiteral("Cancelled")));
    EXPECT_TRUE(partNames(dir.path()).isEmpty());
    EXPECT_TRUE(PartFiles::pending().isEmpty());
    TransferEngine::setNoClone(false);
}

TEST(LocalMove, RenamesReplacesAndMergesOnOneVolume)
{
    TempDir dir;
    dir.write("m.txt", "other");
    dir.write("f.txt", "old");
    dir.write("src/folder/x.txt", "x");
    dir.write("src/folder/keep.txt", "mine");
    dir.write("dst/folder/inside.txt", "keep");
    dir.write("dst/folder/keep.txt", "theirs");
    dir.write("whole/y.txt", "y");
    // Three cases in one job: a file onto a file, a folder onto an existing folder that needs
    // merging, and a folder to a free name.
    auto job = runJob(TransferKind::move,
                      {item(dir, "m.txt", "f.txt"), item(dir, "src/folder", "dst/folder"), item(dir, "whole", "dst/whole")},
                      std::nullopt, [](const ConflictInfo &info) {
                          // Only keep.txt is skipped, so one entry inside the merged folder stays
                          // behind while the rest moves.
                          return info.name == QStringLiteral("keep.txt") ? ConflictChoice::skip : ConflictChoice::overwrite;
                      });
    EXPECT_EQ(job->errors(), QStringList());
    EXPECT_EQ(readFile(dir.file("f.txt")), "other");
    EXPECT_FALSE(exists(dir.file("m.txt")));
    EXPECT_EQ(readFile(dir.file("dst/folder/x.txt")), "x");
    EXPECT_EQ(readFile(dir.file("dst/folder/inside.txt")), "keep");
    EXPECT_EQ(readFile(dir.file("dst/folder/keep.txt")), "theirs");
    // The skipped entry keeps its folder.
    EXPECT_EQ(readFile(dir.file("src/folder/keep.txt")), "mine");
    EXPECT_EQ(readFile(dir.file("dst/whole/y.txt")), "y");
    EXPECT_FALSE(exists(dir.file("whole")));
    // The skipped file must be accounted for as well, or the job would end short of its total.
    EXPECT_EQ(job->bytesDone(), job->totalBytes());
}

TEST(LocalMove, AcrossVolumesAndOntoAFullDisk)
{
    VSR_RUN_IN_MOUNT_NAMESPACE();
    TempDir dir;
    dir.mkdir("small");
    dir.mkdir("other");
    // Each mount is a volume of its own, and a rename cannot cross volumes, so a move between them
    // has to copy and then delete. The first is held to 1 MiB so that it can be filled.
    ASSERT_EQ(sh(QStringLiteral("mount -t tmpfs -o size=1m vsr-small '%1/small' && mount -t tmpfs vsr-other '%1/other'")
                     .arg(dir.qpath())),
              0);
    dir.write("small/t.bin", "old");
    // 2 MiB, twice what the small volume holds, so the write is bound to run out of space.
    dir.write("big.bin", QByteArray(2 << 20, 'b'));
    auto full = runJob(TransferKind::copy, {item(dir, "big.bin", "small/t.bin")}, ConflictChoice::overwriteAll);
    // The line names the target the user asked for, not the part file being written when space ran
    // out.
    EXPECT_EQ(full->errors(), QStringList{QStringLiteral("big.bin: Cannot write ") + QString::fromUtf8(dir.file("small/t.bin"))
                                          + QStringLiteral(": ") + platform::errorText(ENOSPC)});
    EXPECT_EQ(readFile(dir.file("small/t.bin")), "old");
    EXPECT_TRUE(partNames(dir.file("small")).isEmpty());

    dir.write("other/tree/a.txt", "a");
    dir.write("other/tree/sub/b.txt", "b");
    auto move = runJob(TransferKind::move, {item(dir, "other/tree", "moved")});
    EXPECT_EQ(move->errors(), QStringList());
    EXPECT_EQ(readFile(dir.file("moved/sub/b.txt")), "b");
    EXPECT_FALSE(exists(dir.file("other/tree")));

    // A tree with a special file inside is copied, but its source stays whole.
    dir.write("other/t2/a.txt", "a");
    ASSERT_EQ(mkfifo(dir.file("other/t2/pipe").constData(), 0644), 0);
    auto kept = runJob(TransferKind::move, {item(dir, "other/t2", "moved2")});
    EXPECT_EQ(kept->errors().size(), 2);
    // a.txt could be copied, yet it stays too: one entry that cannot be moved keeps the whole
    // source tree from being deleted.
    EXPECT_TRUE(exists(dir.file("other/t2/a.txt")));
    EXPECT_TRUE(exists(dir.file("other/t2/pipe")));
    // Done before the temporary folder goes away, because a mount point in use cannot be removed.
    sh(QStringLiteral("umount '%1/small' '%1/other'").arg(dir.qpath()));
}

TEST(LocalDelete, RemovesTreesAndKeepsNamesTheTrashCannotHold)
{
    TempDir dir;
    dir.write("tree/a/b.txt", "b");
    // The byte 0xff does not occur in valid UTF-8, so this name cannot be written as text. The dot
    // after it also ends the hex escape.
    dir.write("bad\xff.txt", "x");
    dir.write("good.txt", "g");
    auto del = std::make_shared<TransferJob>(TransferKind::delete_,
                                             QList<TransferItem>{{platform::localURL(dir.file("tree")), {}}},
                                             QStringLiteral("t"), false);
    del->start();
    ASSERT_TRUE(waitUntil([&] { return del->isFinished(); }, 60000));
    EXPECT_EQ(del->errors(), QStringList());
    EXPECT_FALSE(exists(dir.file("tree")));
    EXPECT_EQ(del->totalFraction(), 1.0);

    // The last argument is now true: the items go to the trash, where the job above deleted for
    // good.
    auto trash = std::make_shared<TransferJob>(TransferKind::delete_,
                                               QList<TransferItem>{{platform::localURL(dir.file("bad\xff.txt")), {}},
                                                                   {platform::localURL(dir.file("good.txt")), {}}},
                                               QStringLiteral("t"), true);
    trash->start();
    ASSERT_TRUE(waitUntil([&] { return trash->isFinished(); }, 60000));
    ASSERT_EQ(trash->errors().size(), 1);
    // A name the trash refuses must not be deleted outright instead; the file stays, and the next
    // item is still handled.
    EXPECT_TRUE(exists(dir.file("bad\xff.txt")));
    EXPECT_FALSE(exists(dir.file("good.txt")));
}

// A long copy gives out partial names by groups and releases them one by one, most soon and a
// few late, as copy threads do. At every step the record on disk, which is what a killed
// program leaves, names every partial file still pending (released ones may linger until the
// record is written again); once flushed it names exactly those, and the next start removes
// their files and nothing beside them.
TEST(PartFiles, TheRecordOnDiskNamesEveryPendingPartAtEveryStepOfALongCopy)
{
    TempDir dir;
    QList<QUrl> late;
    // The test's own account of which parts are unfinished, kept in step with each begin and end
    // and compared with the record on disk.
    QSet<QByteArray> pending;
    for (int group = 0; group < 60; ++group) {
        QList<QUrl> targets;
        // Only names are made here, 7,680 over all groups; no file exists until the leftovers are
        // written at the end.
        for (int i = 0; i < 128; ++i)
            targets.append(dir.url("g" + QByteArray::number(group) + "-" + QByteArray::number(i)));
        const QList<QUrl> parts = PartFiles::beginMany(targets);
        for (const QUrl &part : parts)
            pending.insert(platform::nativePath(part));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            // Picks 7, 47, 87 and 127, so four parts of each group are held back.
            if (i % 40 == 7) {
                late.append(parts[i]);
                continue;
            }
            PartFiles::endLater(parts[i]);
            pending.remove(platform::nativePath(parts[i]));
        }
        // The late ones of a group two groups back are done now, but one in each stays.
        while (late.size() > 8) {
            // The oldest goes first. After two groups eight are held; the third makes twelve, and
            // the four from the first group are released. So it goes on, and the eight from the
            // last two groups are still pending at the end.
            const QUrl part = late.takeFirst();
            PartFiles::endLater(part);
            pending.remove(platform::nativePath(part));
        }
        const QList<QByteArray> onDisk = PartFiles::pending();
        const QSet<QByteArray> recorded(onDisk.cbegin(), onDisk.cend());
        ASSERT_TRUE(recorded.contains(pending)) << "group " << group;
    }
    // Releases may be held back from the record until now, so only after this can it be compared
    // for equality and not just for holding enough.
    PartFiles::flush();
    const QList<QByteArray> onDisk = PartFiles::pending();
    EXPECT_EQ(QSet<QByteArray>(onDisk.cbegin(), onDisk.cend()), pending);
    // A set hides repeats, so the list's length is compared as well: a part recorded twice would
    // show here.
    EXPECT_EQ(onDisk.size(), pending.size());

    // Gives the eight pending parts real files, as if the program had been killed halfway through
    // them.
    for (const QByteArray &path : std::as_const(pending))
        dir.write(platform::lastComponent(platform::localURL(path)), "half");
    // A finished target whose part was released long ago. It lies beside the leftovers, and the
    // cleanup must go by the record and leave it alone.
    dir.write("g0-0", "a real file");
    PartFiles::removeLeftovers();
    // Hidden entries are listed too, so a leftover whose name starts with a dot cannot slip
    // through.
    EXPECT_EQ(QDir(dir.qpath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("g0-0") });
    EXPECT_TRUE(PartFiles::pending().isEmpty());
}
