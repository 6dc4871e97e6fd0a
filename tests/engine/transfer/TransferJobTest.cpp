// The job model: published progress, pause and the end of a job.

#include "TransferSupport.h"

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

// Checks the state a job publishes while it runs and after it ends: total, fraction, pause,
// background flag and pending question. The first test runs its job to the end in one call; the
// others build the job themselves, because they must act before start() or while it waits. Each
// then waits for isFinished() before judging the files on disk.
TEST(TransferJobModel, EmptyFilesGetATotalAndErrorFreeJobsEndAtOne)
{
    TempDir dir;
    dir.write("a");
    dir.write("b");
    auto job = runJob(TransferKind::copy, {item(dir, "a", "out/a"), {platform::localURL(dir.file("b")), {}}});
    // Both files are empty, so their sizes add up to 0; the published total is 1 instead, which
    // still allows a fraction of 1.0.
    EXPECT_EQ(job->totalBytes(), 1);
    EXPECT_FALSE(job->isScanning());
    EXPECT_EQ(job->totalFraction(), 1.0);
    EXPECT_TRUE(exists(dir.file("out/a")));
    EXPECT_FALSE(exists(dir.file("out/b")));
    EXPECT_FALSE(job->remaining());
}

TEST(TransferJobModel, CancelWhilePausedWakesTheWorkerAndKeepsTheFraction)
{
    TempDir dir;
    dir.write("a", "aaaa");
    dir.write("b", "bb");
    auto job = std::make_shared<TransferJob>(TransferKind::copy,
                                             QList<TransferItem>{item(dir, "a", "out/a"), item(dir, "b", "out/b")},
                                             QStringLiteral("t"));
    EXPECT_TRUE(job->isScanning());
    job->togglePause();
    job->togglePause();
    EXPECT_FALSE(job->isPaused());
    // The first two toggles cancel out; this third one leaves the job paused before its worker
    // starts.
    job->togglePause();
    job->start();
    job->cancel();
    EXPECT_TRUE(job->isPaused());
    ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }, 10000));
    EXPECT_EQ(job->errors(), QStringList{QStringLiteral("Cancelled")});
    EXPECT_LT(job->totalFraction(), 1.0);
    EXPECT_FALSE(exists(dir.file("out/a")));
}

TEST(TransferJobModel, AQuestionBringsABackgroundJobForward)
{
    TempDir dir;
    dir.write("a", "new");
    dir.write("out/a", "old");
    auto job = std::make_shared<TransferJob>(TransferKind::copy, QList<TransferItem>{item(dir, "a", "out/a")},
                                             QStringLiteral("t"));
    job->setIsBackground(true);
    job->start();
    ASSERT_TRUE(waitUntil([&] { return job->conflict().has_value(); }));
    EXPECT_FALSE(job->isBackground());
    EXPECT_EQ(job->conflict()->dstSize, 3);
    job->resolveConflict(ConflictChoice::skip);
    job->resolveConflict(ConflictChoice::overwrite); // nothing pending: dropped
    ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }));
    // The late overwrite would have left "new" here.
    EXPECT_EQ(readFile(dir.file("out/a")), "old");
}
