// The controller's transfer queue, its saved form and the crash clean-up of partial files.

#include "tests/engine/transfer/TransferSupport.h"

#include "controller/Kestrom.h"
#include "engine/files/DirSizeCache.h"
#include "engine/files/FileItem.h"
#include "engine/files/Fmt.h"
#include "engine/remote/SSHClient.h"
#include "engine/remote/SSHTarget.h"
#include "engine/transfer/PartFiles.h"
#include "engine/transfer/QueuedTransfer.h"
#include "engine/transfer/TransferEngine.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// "<absent>" stands for a file that cannot be opened, so a removed queue file and an empty one
// compare as different.
QByteArray queueBytes()
{
    QFile f(QueueFile::path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

std::shared_ptr<TransferJob> fileJob(const TempDir &dir, const char *n, bool move)
{
    const QByteArray name = QByteArray("f") + n + ".txt";
    return std::make_shared<TransferJob>(move ? TransferKind::move : TransferKind::copy,
                                         QList<TransferItem>{item(dir, "qsrc/" + name, "qdst/" + name)},
                                         QStringLiteral("job ") + QString::fromLatin1(n));
}

// Files f0, f1, … holding their own names under `from`, each to the same name under `to`.
QList<TransferItem> writtenFiles(const TempDir &dir, int count, const QByteArray &from, const QByteArray &to)
{
    QList<TransferItem> out;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        dir.write(from + name, name);
        out.append(item(dir, from + name, to + name));
    }
    return out;
}

QStringList titles(const QList<std::shared_ptr<TransferJob>> &jobs)
{
    QStringList out;
    for (const auto &j : jobs)
        out.append(j->title());
    return out;
}

} // namespace

TEST(TransferQueue, PausedQueueHoldsReordersRemovesSavesAndRunsTheRest)
{
    Kestrom &k = Kestrom::shared();
    Kestrom::persistQueue = true;
    TempDir dir;
    for (const char *n : {"1", "2", "3"})
        dir.write(QByteArray("qsrc/f") + n + ".txt", n);
    // Paused before the first enqueue, as otherwise job 1 would start and no longer be among the
    // pending jobs that are reordered and removed here.
    k.setQueuePaused(true);
    auto j1 = fileJob(dir, "1", false), j2 = fileJob(dir, "2", false), j3 = fileJob(dir, "3", true);
    for (const auto &j : {j1, j2, j3})
        k.enqueue(j);
    EXPECT_EQ(k.toast(), QStringLiteral("Added to the transfer queue (paused)"));
    EXPECT_FALSE(k.currentJob());
    EXPECT_EQ(titles(k.pendingJobs()), (QStringList{"job 1", "job 2", "job 3"}));
    auto saved = QueueFile::read();
    ASSERT_EQ(saved.size(), 3);
    EXPECT_FALSE(saved[0].interrupted);
    EXPECT_TRUE(saved[2].move);

    // A step past the end stops there: job 3 at place 2 moved by -5 lands at 0, giving 3, 1, 2;
    // moving job 1 by +1 then gives 3, 2, 1.
    k.moveQueued(j3, -5);
    k.moveQueued(j1, +1);
    EXPECT_EQ(titles(k.pendingJobs()), (QStringList{"job 3", "job 2", "job 1"}));
    const QByteArray before = queueBytes();
    k.moveQueued(j1, +1); // already last: nothing changes, nothing is saved
    EXPECT_EQ(queueBytes(), before);
    k.removeQueued(j1);
    EXPECT_EQ(titles(k.pendingJobs()), (QStringList{"job 3", "job 2"}));
    EXPECT_EQ(QueueFile::read().size(), 2);

    k.setQueuePaused(false);
    // Both conditions are needed: the pending list is already empty while the last job runs.
    ASSERT_TRUE(waitUntil([&] { return !k.currentJob() && k.pendingJobs().isEmpty(); }, 60000));
    EXPECT_TRUE(j3->isFinished() && j2->isFinished());
    // The removed job must not have run, so its target is missing; job 3 was a move, so its source
    // is gone. With the last job done, the queue file is gone too.
    EXPECT_FALSE(j1->isFinished());
    EXPECT_TRUE(exists(dir.file("qdst/f3.txt")) && exists(dir.file("qdst/f2.txt")));
    EXPECT_FALSE(exists(dir.file("qdst/f1.txt")));
    EXPECT_FALSE(exists(dir.file("qsrc/f3.txt")));
    EXPECT_EQ(queueBytes(), "<absent>");
}

TEST(TransferQueue, RunningJobIsSavedAsInterruptedAndReportsErrorsWhenItEnds)
{
    Kestrom &k = Kestrom::shared();
    Kestrom::persistQueue = true;
    TempDir dir;
    dir.write("a.txt", "new");
    dir.write("out/a.txt", "old");
    // The first job waits at a question, so it is running while the others queue.
    auto asking = std::make_shared<TransferJob>(TransferKind::copy, QList<TransferItem>{item(dir, "a.txt", "out/a.txt")},
                                                QStringLiteral("asking\nsecond line"));
    k.enqueue(asking);
    // The source does not exist. The job still has to finish, or the pack job behind it would
    // never start.
    auto missing = std::make_shared<TransferJob>(TransferKind::move, QList<TransferItem>{item(dir, "gone", "out/gone")},
                                                 QStringLiteral("missing"));
    k.enqueue(missing);
    EXPECT_EQ(k.toast(), QStringLiteral("Added to the transfer queue (1 waiting)"));
    auto pack = std::make_shared<TransferJob>(TransferKind::pack, QList<TransferItem>{}, QStringLiteral("p"));
    PackSpec spec;
    spec.names = QStringList{QStringLiteral("a.txt")};
    spec.dir = dir.url();
    spec.archive = dir.url("a.zip");
    pack->setPackSpec(spec);
    k.enqueue(pack);
    EXPECT_EQ(k.toast(), QStringLiteral("Added to the transfer queue (2 waiting)"));
    // Once the question is open the job is surely running, so its saved record must carry the
    // interrupted mark.
    ASSERT_TRUE(waitUntil([&] { return asking->conflict().has_value(); }));
    const auto saved = QueueFile::read();
    ASSERT_EQ(saved.size(), 2); // the pack job is never saved
    EXPECT_TRUE(saved[0].interrupted);
    EXPECT_EQ(saved[0].title, QStringLiteral("asking\nsecond line"));
    EXPECT_FALSE(saved[1].interrupted);
    // Qt reports the rights of the current user next to those of the owner, so mode 0600 appears
    // as all four flags.
    EXPECT_EQ(QFile::permissions(QueueFile::path()), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    asking->resolveConflict(ConflictChoice::overwrite);
    ASSERT_TRUE(waitUntil([&] { return missing->isFinished(); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return pack->isFinished(); }, 60000));
    EXPECT_EQ(readFile(dir.file("out/a.txt")), "new");
    EXPECT_EQ(pack->errors(), QStringList());
    EXPECT_TRUE(exists(dir.file("a.zip")));
    EXPECT_EQ(QueueFile::read().size(), 0);
    // The controller is shared by the tests, so a dialog left open would carry over into the next.
    k.setDialog(std::nullopt);
}

// A queue of many items is written on a worker: the window goes on meanwhile, a job starts
// only once the file holds it, and a later save of a small list is never overwritten by the
// large one still on its way.
TEST(TransferQueue, ALargeQueueIsWrittenOnAWorkerInTheOrderItWasAskedFor)
{
    Kestrom &k = Kestrom::shared();
    Kestrom::persistQueue = true;
    // Lowered so that the 200 items count as a long list and take the worker's path.
    Kestrom::inlineWorkItems = 20;
    TempDir dir;
    const QList<TransferItem> many = writtenFiles(dir, 200, "many/", "out/");
    // The first target exists: the running job stops at its question.
    dir.write("out/f0", "old");
    auto big = std::make_shared<TransferJob>(TransferKind::copy, many, QStringLiteral("big"));

    k.setQueuePaused(true);
    k.enqueue(big);
    EXPECT_EQ(k.pendingJobs().size(), 1);
    // enqueue() can return before the worker has written the file, so the saved job is polled for.
    ASSERT_TRUE(waitUntil([&] { return QueueFile::read().size() == 1; }));
    EXPECT_EQ(QueueFile::read(), QList<QueuedTransfer> { *Kestrom::record(*big, false) });
    for (int round = 0; round < 3; ++round) {
        // Asked for again and at once replaced by the list without it.
        k.enqueue(big);
        k.removeQueued(big);
        // Checked without waiting: the removal has to be on disk when the call returns, and a
        // write of the large list asked for just before must not bring it back.
        EXPECT_EQ(queueBytes(), "<absent>");
        k.enqueue(big);
        k.moveQueued(big, 0);
        k.removeQueued(big);
        EXPECT_EQ(queueBytes(), "<absent>");
    }

    k.enqueue(big);
    // An optional, because an empty list read at the question would be a failure, while no value
    // means that the question has not come yet.
    std::optional<QList<QueuedTransfer>> savedWhenAsked;
    // Reads the file at the moment of the question. Had the job started ahead of its save, the
    // list read here would lack it or show it as not interrupted. The check on conflict() skips a
    // change back to no question, and the first reading is kept.
    QObject::connect(big.get(), &TransferJob::conflictChanged, big.get(), [&] {
        if (big->conflict() && !savedWhenAsked)
            savedWhenAsked = QueueFile::read();
    });
    k.setQueuePaused(false);
    ASSERT_TRUE(waitUntil([&] { return savedWhenAsked.has_value(); }, 60000));
    EXPECT_EQ(*savedWhenAsked, QList<QueuedTransfer> { *Kestrom::record(*big, true) });
    big->resolveConflict(ConflictChoice::overwrite);
    ASSERT_TRUE(waitUntil([&] { return big->isFinished() && !k.currentJob(); }, 60000));
    EXPECT_EQ(big->errors(), QStringList());
    EXPECT_EQ(readFile(dir.file("out/f199")), "f199");
    EXPECT_EQ(queueBytes(), "<absent>");
    k.setDialog(std::nullopt);
}

// A job's lists are encoded in pieces straight from its URLs: whatever bytes its names hold,
// wherever the pieces split and whichever items have no target, the file reads back as the
// record made item by item, with the logins of its hosts in the order they first appear.
TEST(TransferQueue, ALongJobIsSavedAsTheRecordOfItsItemsWhateverTheirNames)
{
    Kestrom &k = Kestrom::shared();
    Kestrom::persistQueue = true;
    TempDir dir;
    // Quotes, backslashes and control characters need escaping in JSON, "%", "#" and "?" have a
    // meaning in URLs, and "\xff\xfe" is not valid UTF-8.
    const QList<QByteArray> names { "plain", "sp ace", "quo\"te", "back\\slash", "per%25cent", "hash#x", "q?uery",
        "new\nline", "\x01ctl", "\xff\xfe bytes", "\xe6\x97\xa5\xe6\x9c\xac" };
    const auto remote = [](const QString &host, const QByteArray &path) {
        QUrl url;
        url.setScheme(QStringLiteral("sftp"));
        url.setUserName(QStringLiteral("u"));
        url.setHost(host);
        url.setPort(2222);
        url.setPath(QString::fromUtf8(path));
        return url;
    };
    const QString withKey = SSHTarget::fromURL(remote(QStringLiteral("keyed.example"), "/"))->key();
    const QString jumped = SSHTarget::fromURL(remote(QStringLiteral("jumped.example"), "/"))->key();
    // One profile has just the first list and the other just the second, so a mix-up of the two
    // would show in the saved logins.
    SSHClient::registerProfile(withKey, { QStringLiteral("-i"), QStringLiteral("/k") }, {});
    SSHClient::registerProfile(jumped, {}, { QStringLiteral("gate") });
    QList<TransferItem> items;
    // With 14000 items the range without targets, 8192 to 12287, has items with targets on both
    // sides. The eleven names repeat, and the number added keeps them apart.
    for (int i = 0; i < 14000; ++i) {
        const QByteArray name = names[i % names.size()] + QByteArray::number(i);
        TransferItem item { platform::localURL(dir.file("src/" + name)), platform::localURL(dir.file("dst/" + name)) };
        // A whole piece and single items without a target between ones with it.
        if ((i >= 8192 && i < 12288) || i % 997 == 0)
            item.dst.reset();
        items.append(item);
    }
    // Item 9000 lies in the range without targets, so its URL is left out of the record, but its
    // login is still expected. Item 7000 brings in the keyed host earlier, which puts that login
    // first; item 13000 adds no second entry, and the host of item 5000 has no profile to save.
    items[9000].src = remote(QStringLiteral("jumped.example"), "/only/deleted");
    items[5000].src = remote(QStringLiteral("plain.example"), "/a");
    items[7000].dst = remote(QStringLiteral("keyed.example"), "/b \"c\"");
    items[13000].src = remote(QStringLiteral("keyed.example"), "/d");
    auto job = std::make_shared<TransferJob>(TransferKind::move, items, QStringLiteral("long \"job\"\n"));

    k.setQueuePaused(true);
    k.enqueue(job);
    ASSERT_TRUE(waitUntil([&] { return QueueFile::read().size() == 1; }, 60000));
    const auto record = Kestrom::record(*job, false);
    ASSERT_TRUE(record);
    // The file written for the queue and the record encoded in one go must both read back as the
    // same record.
    EXPECT_EQ(QueueFile::read(), QList<QueuedTransfer> { *record });
    EXPECT_EQ(QueueFile::decode(QueueFile::encode({ *record })), QList<QueuedTransfer> { *record });
    // Item 0 has no target, since 0 % 997 is 0, so the record begins with item 1. 13999 % 997 is
    // 41, so the last item has one.
    EXPECT_EQ(record->src[0], items[1].src.toString(QUrl::FullyEncoded));
    EXPECT_EQ(record->dst.last(), items.last().dst->toString(QUrl::FullyEncoded));
    EXPECT_EQ(record->logins,
        (QList<SavedLogin> { { withKey, { QStringLiteral("-i"), QStringLiteral("/k") }, {} },
            { jumped, {}, { QStringLiteral("gate") } } }));
    // Removed before the pause ends, because the job's files were never created and it must not
    // run.
    k.removeQueued(job);
    EXPECT_EQ(queueBytes(), "<absent>");
    k.setQueuePaused(false);
    SSHClient::registerProfile(withKey, {}, {});
    SSHClient::registerProfile(jumped, {}, {});
}

// The folder sizes a long job may have changed are forgotten when it ends (matched on a
// worker for a long one); sizes elsewhere stay.
TEST(TransferQueue, ALongJobForgetsTheSizesOfWhatItTouched)
{
    Kestrom &k = Kestrom::shared();
    Kestrom::persistQueue = true;
    Kestrom::inlineWorkItems = 20;
    TempDir dir;
    const QList<TransferItem> many = writtenFiles(dir, 100, "src/", "out/deep/");
    dir.mkdir("elsewhere");
    const auto idOf = [&](const QByteArray &rel) { return FileItem::makeID(dir.url(rel)); };
    // "out" is above the targets, "src" holds the sources and "out/deep/f3/below" lies under a
    // target. "srcx" merely begins with the same letters as "src", so it checks that whole path
    // parts are compared.
    for (const char *rel : { "out", "src", "out/deep/f3/below", "elsewhere", "srcx" })
        DirSizeCache::store(idOf(rel), 7);
    auto job = std::make_shared<TransferJob>(TransferKind::copy, many, QStringLiteral("long"));
    k.enqueue(job);
    // The sizes may be dropped after the job has ended, so the wait includes one of them.
    ASSERT_TRUE(
        waitUntil([&] { return job->isFinished() && !k.currentJob() && !DirSizeCache::size(idOf("out")); }, 60000));
    EXPECT_EQ(job->errors(), QStringList());
    EXPECT_EQ(readFile(dir.file("out/deep/f99")), "f99");
    for (const char *rel : { "src", "out/deep/f3/below" })
        EXPECT_EQ(DirSizeCache::size(idOf(rel)), std::nullopt) << rel;
    for (const char *rel : { "elsewhere", "srcx" })
        EXPECT_EQ(DirSizeCache::size(idOf(rel)), 7) << rel;
    DirSizeCache::entries().clear();
}

TEST(TransferQueue, RecordsAndResume)
{
    TempDir dir;
    dir.write("qsrc/f3.txt", "3");
    // The second item has no target and is left out: two items give one source in the record.
    auto move = std::make_shared<TransferJob>(
        TransferKind::move, QList<TransferItem>{item(dir, "qsrc/f3.txt", "qdst/f3.txt"), {platform::localURL(dir.file("x")), {}}},
        QStringLiteral("job 3"));
    const auto rec = Kestrom::record(*move, true);
    ASSERT_TRUE(rec);
    EXPECT_TRUE(rec->move && rec->interrupted);
    EXPECT_EQ(rec->src, QStringList{platform::localURL(dir.file("qsrc/f3.txt")).toString(QUrl::FullyEncoded)});
    EXPECT_FALSE(Kestrom::record(TransferJob(TransferKind::pack, {}, QStringLiteral("p")), false));
    TransferJob staged(TransferKind::copy, {item(dir, "qsrc/f3.txt", "x")}, QStringLiteral("s"));
    staged.setTempDir(dir.url("stage"));
    EXPECT_FALSE(Kestrom::record(staged, false));

    const QueuedTransfer gone{true, {platform::localURL(dir.file("qsrc/nope.txt")).toString()},
                              {platform::localURL(dir.file("qdst/nope.txt")).toString()}, QStringLiteral("g"), false, {}, {}};
    const QueuedTransfer waiting{false, rec->src, rec->dst, QStringLiteral("w"), false, {}, {}};
    // Three records give two jobs: gone is dropped, as its source does not exist. The interrupted
    // rec gets "(resumed)" in its title and a preset answer for files that are already there,
    // while waiting comes back with its plain title and no preset.
    const auto jobs = Kestrom::jobs({*rec, gone, waiting});
    ASSERT_EQ(jobs.size(), 2);
    EXPECT_EQ(jobs[0]->kind(), TransferKind::move);
    EXPECT_EQ(jobs[0]->title(), QStringLiteral("job 3 (resumed)"));
    EXPECT_EQ(jobs[0]->presetPolicy(), ConflictChoice::skipIfSame);
    EXPECT_EQ(jobs[1]->title(), QStringLiteral("w"));
    EXPECT_FALSE(jobs[1]->presetPolicy());

    EXPECT_EQ(QueueFile::decode(QueueFile::encode({*rec, waiting})), (QList<QueuedTransfer>{*rec, waiting}));

    // A synchronization's roots go with its record and come back with the resumed job: below
    // them no link is followed after a restart either.
    TransferJob sync(TransferKind::copy, {item(dir, "qsrc/f3.txt", "qdst/f3.txt")}, QStringLiteral("sync"));
    const QList<QUrl> roots{dir.url("qsrc"), dir.url("qdst")};
    sync.setDestinationRoots(roots);
    const auto synced = Kestrom::record(sync, true);
    ASSERT_TRUE(synced);
    const auto decoded = QueueFile::decode(QueueFile::encode({*synced}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, QList<QueuedTransfer>{*synced});
    const auto resumed = Kestrom::jobs(*decoded);
    ASSERT_EQ(resumed.size(), 1);
    EXPECT_EQ(resumed[0]->destinationRoots(), roots);
    QList<QueuedTransfer> nine(9, waiting);
    nine[0].title = QStringLiteral("two\nlines");
    EXPECT_EQ(Kestrom::resumeMessage({waiting}), QStringLiteral("A transfer did not finish last time"));
    EXPECT_EQ(Kestrom::resumeMessage(nine), QStringLiteral("9 transfers did not finish last time"));
    const QString details = Kestrom::resumeDetails(nine);
    // At most eight titles are listed, one per bullet, though nine transfers wait; a title of two
    // lines is shown on one.
    EXPECT_EQ(details.count(QStringLiteral("\u2022 ")), 8);
    EXPECT_TRUE(details.startsWith(QStringLiteral("\u2022 ") + singleLine(QStringLiteral("two\nlines")) + QStringLiteral(" (waiting)\n")));
    EXPECT_TRUE(details.endsWith(QStringLiteral("\n\nResume them? Files already copied (same size) are skipped.")));
}

TEST(TransferQueue, DecodingRejectsEveryDamagedFormWithoutCrashing)
{
    // Each entry has just five names and still decodes, so logins and roots may be missing from a
    // saved file.
    const QByteArray good =
        R"([{"move":true,"src":["file:///a%20b"],"dst":["file:///c"],"title":"t","interrupted":false},{"move":false,"src":[],"dst":[],"title":"","interrupted":true}])";
    ASSERT_TRUE(QueueFile::decode(good));
    for (const char *bad : {R"([{"src":[],"dst":[],"title":"t","interrupted":false}])",
                            R"([{"move":1,"src":[],"dst":[],"title":"t","interrupted":false}])",
                            R"([{"move":true,"src":[1],"dst":[],"title":"t","interrupted":false}])", R"({})", "[1]"})
        EXPECT_FALSE(QueueFile::decode(bad)) << bad;
    // Every shorter prefix lacks the closing bracket of the array; n stops before the full length,
    // which is valid.
    for (qsizetype n = 0; n < good.size(); ++n)
        EXPECT_FALSE(QueueFile::decode(good.left(n))) << n;
    // The fixed seed makes the same 3000 inputs come up on each run. Between one and four bytes
    // are overwritten, and since a change inside a title can still be valid, the result is
    // ignored: the point is that decoding returns.
    QRandomGenerator rng(16);
    for (int i = 0; i < 3000; ++i) {
        QByteArray m = good;
        for (int j = 0, edits = 1 + int(rng.bounded(4)); j < edits; ++j)
            m[rng.bounded(int(m.size()))] = char(rng.bounded(256));
        (void)QueueFile::decode(m);
    }
}

TEST(TransferQueue, PersistenceOffLeavesTheSavedQueueAlone)
{
    Kestrom &k = Kestrom::shared();
    TempDir dir;
    dir.write("qsrc/f1.txt", "1");
    ASSERT_TRUE(QueueFile::write({QueuedTransfer{false, {"file:///x"}, {"file:///y"}, QStringLiteral("t"), true, {}, {}}}));
    const QByteArray before = queueBytes();
    Kestrom::persistQueue = false;
    bool asked = false;
    // Would note a question and accept it, so asked staying false shows that offerQueueResume()
    // put none.
    Kestrom::resumeAsker() = [&](const QString &, const QString &) { return asked = true; };
    k.offerQueueResume();
    auto j = fileJob(dir, "1", false);
    k.enqueue(j);
    ASSERT_TRUE(waitUntil([&] { return j->isFinished() && !k.currentJob(); }, 60000));
    EXPECT_FALSE(asked);
    EXPECT_EQ(queueBytes(), before);
    // A static switch, so it is turned on again for the tests that follow.
    Kestrom::persistQueue = true;
}

TEST(TransferQueue, ResumeQueuesTheSavedJobsAndDiscardForgetsThem)
{
    Kestrom &k = Kestrom::shared();
    Kestrom::persistQueue = true;
    TempDir dir;
    dir.write("qsrc/f1.txt", "1");
    auto j = fileJob(dir, "1", false);
    ASSERT_TRUE(QueueFile::write({*Kestrom::record(*j, true)}));
    QString message;
    // Answers no and keeps the message; offerQueueResume() then has to delete the saved queue
    // without starting anything.
    Kestrom::resumeAsker() = [&](const QString &m, const QString &) {
        message = m;
        return false;
    };
    k.offerQueueResume();
    EXPECT_EQ(message, QStringLiteral("A transfer did not finish last time"));
    EXPECT_EQ(queueBytes(), "<absent>");
    EXPECT_FALSE(k.currentJob());

    ASSERT_TRUE(QueueFile::write({*Kestrom::record(*j, true)}));
    Kestrom::resumeAsker() = [](const QString &, const QString &) { return true; };
    k.offerQueueResume();
    ASSERT_TRUE(k.currentJob());
    EXPECT_EQ(k.currentJob()->title(), QStringLiteral("job 1 (resumed)"));
    ASSERT_TRUE(waitUntil([&] { return !k.currentJob(); }, 60000));
    EXPECT_EQ(readFile(dir.file("qdst/f1.txt")), "1");
    EXPECT_EQ(queueBytes(), "<absent>");
}

TEST(PartFiles, RecordFollowsCopiesAndLeftoversGoAtLaunch)
{
    TempDir dir;
    const QUrl target = dir.url("t.bin");
    // Two partial files for one target get different names, so two copies running at once would
    // not write into the same file.
    const QUrl a = PartFiles::begin(target), b = PartFiles::begin(target);
    EXPECT_NE(a, b);
    EXPECT_TRUE(PartFiles::isPartName(platform::lastComponent(a)));
    // The name is five characters, then 36 without lower-case letters, then five more.
    EXPECT_EQ(platform::lastComponent(a).size(), 5 + 36 + 5);
    EXPECT_EQ(platform::lastComponent(a).mid(5, 36), platform::lastComponent(a).mid(5, 36).toUpper());
    EXPECT_EQ(PartFiles::pending(), (QList<QByteArray>{platform::nativePath(a), platform::nativePath(b)}));
    PartFiles::end(dir.url("unknown"));
    PartFiles::end(a);
    EXPECT_EQ(PartFiles::pending(), QList<QByteArray>{platform::nativePath(b)});

    dir.write(platform::lastComponent(b), "partial");
    dir.write("keep.txt", "not a partial name");
    QFile record(PartFiles::recordPath());
    ASSERT_TRUE(record.open(QIODevice::Append));
    // Adds a line in the record's own form, the path percent-encoded except for "/" and ended by a
    // newline. It names a file that is no partial one: removeLeftovers() has to look at the name
    // and not delete whatever is listed.
    record.write(dir.file("keep.txt").toPercentEncoding("/") + "\n");
    record.close();
    PartFiles::removeLeftovers();
    EXPECT_FALSE(exists(platform::nativePath(b)));
    EXPECT_TRUE(exists(dir.file("keep.txt")));
    EXPECT_TRUE(PartFiles::pending().isEmpty());
}

// The child of the next test: queues a streamed copy and keeps running until it is killed.
TEST(TransferCrash, Child)
{
    // Set by the next test for its child process; in an ordinary run it is empty and the test is
    // skipped.
    const QByteArray root = qgetenv("VSR_TEST_CRASH_DIR");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of KilledMidStream";
    Kestrom::persistQueue = true;
    auto job = std::make_shared<TransferJob>(
        TransferKind::copy,
        QList<TransferItem>{{platform::localURL(root + "/huge.bin"), platform::localURL(root + "/f.txt")}},
        QStringLiteral("big copy"));
    // The target f.txt exists, so without a preset answer the job would stop at a question instead
    // of streaming.
    job->setPresetPolicy(ConflictChoice::overwriteAll);
    Kestrom::shared().enqueue(job);
    // The condition never holds, so the process stays alive for up to 110 seconds, longer than the
    // 60 the parent waits for data.
    waitUntil([] { return false; }, 110000);
}

TEST(TransferCrash, KilledMidStreamLeavesTheOldTargetAndIsCleanedUpAtTheNextStart)
{
    TempDir dir;
    dir.write("f.txt", "old");
    // Allocated, not a hole: a file of holes copies at once, and this one has to stream.
    ASSERT_EQ(allocated(dir.write("huge.bin"), 2LL << 30), 0);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VSR_TEST_CRASH_DIR"), dir.qpath());
    env.insert(QStringLiteral("VSR_NOCLONE"), QStringLiteral("1"));
    env.insert(QString::fromLatin1(kUnprivilegedChildVar), QStringLiteral("1")); // keep this HOME
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=TransferCrash.Child")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray part;
    // Kept and asserted after the kill, so that a failed wait does not leave the child running.
    const bool streaming = waitUntil(
        [&] {
            const QStringList parts = partNames(dir.path());
            if (parts.isEmpty())
                return false;
            part = dir.file(parts[0].toUtf8());
            // A size above zero means that bytes are arriving, so the kill falls in the middle of
            // the copy.
            const auto s = platform::linkStatus(part);
            return s && s->size > 0;
        },
        60000);
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();
    ASSERT_TRUE(streaming);
    EXPECT_EQ(readFile(dir.file("f.txt")), "old");
    // The child's record is read here from disk, as both processes use the same home folder.
    EXPECT_TRUE(PartFiles::pending().contains(part));

    PartFiles::removeLeftovers();
    EXPECT_TRUE(partNames(dir.path()).isEmpty());
    EXPECT_TRUE(PartFiles::pending().isEmpty());
    // The child had no chance to tidy up, so what it saved for the running job is still there,
    // marked as interrupted.
    const auto saved = Kestrom::loadQueue();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved[0].interrupted);
    EXPECT_EQ(Kestrom::resumeMessage(saved), QStringLiteral("A transfer did not finish last time"));
}
