// The self test's "local transfer" and "transfer queue" groups: real jobs on the disk below
// the work root.

#include "selftest/ReportText.h"
#include "selftest/SelfTest.h"

#include "controller/Kestrom.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "engine/transfer/PartFiles.h"
#include "engine/transfer/QueuedTransfer.h"
#include "engine/transfer/TransferEngine.h"
#include "engine/transfer/TransferJob.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace vostrel {

namespace {

using selftest::listText;

// Runs real copy, move and delete jobs on small file trees and judges them by what is on disk
// afterwards, then drives the shared Kestrom queue through pausing, reordering, removal and
// resuming. Jobs are built unstarted, given a conflict policy where one is wanted, started and
// awaited; run1 bundles these steps with overwriting preset. The checks run in a fixed order
// because later ones reuse files from earlier ones, such as huge.bin and the ow folder. Two pieces
// of global state are touched, the engine's clone switch and the queue; the switch is put back and
// the saved queue file is compared before and after.
void writeText(const QString &path, const QByteArray &text)
{
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(text);
        f.commit();
    }
}

// A file that cannot be opened yields a marker that matches none of the expected texts, so a
// missing file fails a comparison and is not mistaken for an empty one.
QByteArray readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("\x01<unreadable>");
}

bool exists(const QString &path)
{
    return platform::linkStatus(QFile::encodeName(path)).has_value();
}

QUrl url(const QString &path)
{
    return platform::localURL(path);
}

// Wraps one source and one target in an unstarted job. No policy is set, so an existing target
// raises a conflict unless the caller presets a choice before start().
std::shared_ptr<TransferJob> makeJob(TransferKind kind, const QString &src, const QString &dst)
{
    return std::make_shared<TransferJob>(kind, QList<TransferItem>{{url(src), url(dst)}}, QStringLiteral("t"), false);
}

// Returns the job only after it has finished, so callers can read errors() straight away. Paths
// are taken by value because they must survive the suspension in waitFor.
QCoro::Task<std::shared_ptr<TransferJob>> run1(TransferKind kind, QString src, QString dst)
{
    auto job = makeJob(kind, src, dst);
    job->setPresetPolicy(ConflictChoice::overwriteAll);
    job->start();
    co_await SelfTest::waitFor(job);
    co_return job;
}

} // namespace

QCoro::Task<void> SelfTest::localTransferChecks()
{
    header(QStringLiteral("local transfer"));
    const QString R = workRoot();
    QDir().mkpath(R + QStringLiteral("/src/sub/deep"));
    QDir().mkpath(R + QStringLiteral("/dst"));
    // Left uninitialized because the loop below sets each byte. The period 251 shares no factor
    // with block sizes, so misplaced blocks show: byte 65536 holds 25, while byte 0 holds 0.
    QByteArray big(6 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i % 251);
    {
        // The enclosing block closes the file, and so flushes it, before the copy job reads it.
        QFile f(R + QStringLiteral("/src/big.bin"));
        if (f.open(QIODevice::WriteOnly))
            f.write(big);
    }
    writeText(R + QStringLiteral("/src/sub/a.txt"), "hello");
    writeText(R + QStringLiteral("/src/sub/deep/b.txt"), "deep");
    // The existing target for the conflict checks further down. The first job leaves it alone,
    // since it writes only big.bin and the sub folder.
    writeText(R + QStringLiteral("/dst/a.txt"), "old");

    // One job with a file and a folder tree, so both kinds of item pass through the same run.
    auto a = std::make_shared<TransferJob>(
        TransferKind::copy,
        QList<TransferItem>{{url(R + QStringLiteral("/src/big.bin")), url(R + QStringLiteral("/dst/big.bin"))},
                            {url(R + QStringLiteral("/src/sub")), url(R + QStringLiteral("/dst/sub"))}},
        QStringLiteral("t"), false);
    a->start();
    co_await waitFor(a);
    check(a->errors().isEmpty(), QStringLiteral("copy no errors ") + listText(a->errors()));
    check(readText(R + QStringLiteral("/dst/big.bin")) == big, QStringLiteral("big file identical"));
    check(readText(R + QStringLiteral("/dst/sub/deep/b.txt")) == "deep", QStringLiteral("nested file copied"));

    writeText(R + QStringLiteral("/src/a.txt"), "NEW");
    const QString srcA = R + QStringLiteral("/src/a.txt"), dstA = R + QStringLiteral("/dst/a.txt");
    auto b = makeJob(TransferKind::copy, srcA, dstA);
    // Skipping is tested before overwriting: while the target still says "old", an unwanted write
    // would be visible, but after the next job source and target are equal.
    b->setPresetPolicy(ConflictChoice::skipAll);
    b->start();
    co_await waitFor(b);
    check(readText(dstA) == "old", QStringLiteral("skipAll keeps existing"));
    auto c = makeJob(TransferKind::copy, srcA, dstA);
    c->setPresetPolicy(ConflictChoice::overwriteAll);
    c->start();
    co_await waitFor(c);
    check(readText(dstA) == "NEW", QStringLiteral("overwriteAll replaces"));

    // No policy is preset here, so the job has to stop and ask.
    auto d = makeJob(TransferKind::copy, srcA, dstA);
    d->start();
    // Waits at most 50 times 100 ms, five seconds, for the prompt; the check after it fails if
    // none came.
    for (int i = 0; i < 50 && !d->conflict(); ++i)
        co_await sleep(100);
    check(d->conflict().has_value(), QStringLiteral("conflict prompt raised"));
    d->resolveConflict(ConflictChoice::rename);
    co_await waitFor(d);
    // The source is a.txt and that name is taken, so the copy gets the number 2 before its
    // extension.
    check(exists(R + QStringLiteral("/dst/a (2).txt")), QStringLiteral("rename resolution creates 'a (2).txt'"));

    // Uses up /src/sub, which the first job has already copied. Both halves of the check matter: a
    // copy would leave the source, a plain delete would leave no target.
    auto e = makeJob(TransferKind::move, R + QStringLiteral("/src/sub"), R + QStringLiteral("/moved"));
    e->start();
    co_await waitFor(e);
    check(!exists(R + QStringLiteral("/src/sub")) && exists(R + QStringLiteral("/moved/deep/b.txt")),
          QStringLiteral("move dir"));

    {
        QFile huge(R + QStringLiteral("/huge.bin"));
        // Sets the length to 400 MiB without writing any data, which gives a large source quickly.
        if (huge.open(QIODevice::WriteOnly))
            huge.resize(419430400);
    }
    auto f = makeJob(TransferKind::copy, R + QStringLiteral("/huge.bin"), R + QStringLiteral("/huge-copy.bin"));
    f->start();
    // A short head start, so the cancel normally meets a running job. The copy may also be done by
    // then, so the check asks only that the job finishes.
    co_await sleep(50);
    f->cancel();
    co_await waitFor(f);
    check(f->isFinished(), QStringLiteral("cancel finishes the job"));

    const QString ow = R + QStringLiteral("/ow");
    QDir().mkpath(ow + QStringLiteral("/folder"));
    writeText(ow + QStringLiteral("/folder/inside.txt"), "keep");
    writeText(ow + QStringLiteral("/f.txt"), "old");
    writeText(ow + QStringLiteral("/n.txt"), "new");
    // Streams instead of cloning, through the engine's own switch (never the environment).
    const bool noCloneBefore = TransferEngine::noClone();
    // The switch applies to the whole engine, so the old value is kept and restored once both
    // streaming checks are through.
    TransferEngine::setNoClone(true);
    auto streamed = co_await run1(TransferKind::copy, ow + QStringLiteral("/n.txt"), ow + QStringLiteral("/f.txt"));
    check(readText(ow + QStringLiteral("/f.txt")) == "new" && streamed->errors().isEmpty(),
          QStringLiteral("streamed overwrite replaces content"));

    // Puts the three-byte content back, so that the next check can tell an untouched target from a
    // replaced one by its size.
    writeText(ow + QStringLiteral("/f.txt"), "old");
    auto g = makeJob(TransferKind::copy, R + QStringLiteral("/huge.bin"), ow + QStringLiteral("/f.txt"));
    g->setPresetPolicy(ConflictChoice::overwriteAll);
    g->start();
    co_await sleep(50);
    g->cancel();
    co_await waitFor(g);
    // Restored only after the cancelled job has been awaited, so the setting does not change under
    // a job still running.
    TransferEngine::setNoClone(noCloneBefore);
    const auto fs = platform::linkStatus(QFile::encodeName(ow + QStringLiteral("/f.txt")));
    const qint64 size = fs ? fs->size : -1;
    // Two outcomes are right: 3 bytes if the cancel came before the replacement, 419430400 if the
    // copy had completed. A missing file gives -1 and fails, as does any size in between.
    check(size == 3 || size == 419430400,
          QStringLiteral("cancelled overwrite never leaves a partial file (size ") + QString::number(size) + u')');
    bool noParts = true;
    // Names starting with a dot are hidden and QDir omits them by default, so without the Hidden
    // flag this loop could not see the leftovers it looks for.
    for (const QString &name : QDir(ow).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        noParts = noParts && !name.startsWith(QStringLiteral(".vsr-"));
    check(noParts, QStringLiteral("no .part leftovers after cancel"));
    bool noPending = true;
    // Only entries below this folder count; the paths are bytes, hence the encoded prefix.
    for (const QByteArray &p : PartFiles::pending())
        noPending = noPending && !p.startsWith(QFile::encodeName(ow));
    check(noPending, QStringLiteral("finished/cancelled copies leave no pending .part entries"));

    const QString inside = ow + QStringLiteral("/folder/inside.txt");
    // run1 presets overwriting, so this shows that the policy does not extend to replacing a
    // folder with a file. The file inside is the witness that the folder was left alone.
    auto j14 = co_await run1(TransferKind::copy, ow + QStringLiteral("/n.txt"), ow + QStringLiteral("/folder"));
    check(!j14->errors().isEmpty() && exists(inside), QStringLiteral("copy file onto folder: refused, folder kept"));
    auto j15 = co_await run1(TransferKind::move, ow + QStringLiteral("/n.txt"), ow + QStringLiteral("/folder"));
    // For a move the source must survive as well, or a refused job would lose the file. The link
    // made next also points at n.txt.
    check(!j15->errors().isEmpty() && exists(inside) && exists(ow + QStringLiteral("/n.txt")),
          QStringLiteral("move file onto folder: refused, folder and source kept"));
    // The target text is relative and resolves inside ow.
    QFile::link(QStringLiteral("n.txt"), ow + QStringLiteral("/lnk"));
    auto j16 = co_await run1(TransferKind::copy, ow + QStringLiteral("/lnk"), ow + QStringLiteral("/folder"));
    check(!j16->errors().isEmpty() && exists(inside), QStringLiteral("copy symlink onto folder: refused, folder kept"));
    writeText(ow + QStringLiteral("/m.txt"), "other");
    co_await run1(TransferKind::move, ow + QStringLiteral("/m.txt"), ow + QStringLiteral("/f.txt"));
    check(readText(ow + QStringLiteral("/f.txt")) == "other" && !exists(ow + QStringLiteral("/m.txt")),
          QStringLiteral("move file over file replaces (rename)"));
    QDir().mkpath(ow + QStringLiteral("/mergesrc/folder"));
    writeText(ow + QStringLiteral("/mergesrc/folder/x.txt"), "x");
    // Source and target folders hold different files. Merging must keep inside.txt, add x.txt and
    // remove the emptied source folder; a replacement would lose inside.txt.
    co_await run1(TransferKind::move, ow + QStringLiteral("/mergesrc/folder"), ow + QStringLiteral("/folder"));
    check(exists(inside) && exists(ow + QStringLiteral("/folder/x.txt")) && !exists(ow + QStringLiteral("/mergesrc/folder")),
          QStringLiteral("move folder onto existing folder merges"));

    // A delete has no destination, so the second half of the item is nullopt. It comes last
    // because the earlier checks need /dst.
    auto h = std::make_shared<TransferJob>(TransferKind::delete_,
                                           QList<TransferItem>{{url(R + QStringLiteral("/dst")), std::nullopt}},
                                           QStringLiteral("t"), false);
    h->start();
    co_await waitFor(h);
    check(!exists(R + QStringLiteral("/dst")), QStringLiteral("permanent delete"));
}

QCoro::Task<void> SelfTest::queueTests(QString root)
{
    header(QStringLiteral("transfer queue"));
    const QString R = root;
    QDir().mkpath(R + QStringLiteral("/qsrc"));
    QDir().mkpath(R + QStringLiteral("/qdst"));
    for (const char *n : {"1", "2", "3"})
        writeText(R + QStringLiteral("/qsrc/f") + QLatin1String(n) + QStringLiteral(".txt"), n);
    // Builds an unstarted job for one numbered file: name "3" with move set takes qsrc/f3.txt to
    // qdst/f3.txt under the title "job 3".
    auto job = [&](const QString &name, bool move) {
        const QString file = QStringLiteral("/f") + name + QStringLiteral(".txt");
        return std::make_shared<TransferJob>(move ? TransferKind::move : TransferKind::copy,
                                             QList<TransferItem>{{url(R + QStringLiteral("/qsrc") + file),
                                                                  url(R + QStringLiteral("/qdst") + file)}},
                                             QStringLiteral("job ") + name, false);
    };
    auto titles = [](const QList<std::shared_ptr<TransferJob>> &jobs) {
        QStringList out;
        for (const auto &j : jobs)
            out.append(j->title());
        return out;
    };

    // Serves only to produce a record and is not queued; the queue run below makes its own job for
    // the same file.
    auto j3r = job(QStringLiteral("3"), true);
    const auto rec = Kestrom::record(*j3r, true);
    // Paths are recorded as fully encoded URL strings, so the expected value is built in the same
    // form.
    check(rec && rec->move && rec->src == QStringList{url(R + QStringLiteral("/qsrc/f3.txt")).toString(QUrl::FullyEncoded)}
              && rec->interrupted,
          QStringLiteral("queue record of a move job"));
    check(!Kestrom::record(TransferJob(TransferKind::pack, {}, QStringLiteral("p"), false), false),
          QStringLiteral("pack jobs are not saved"));
    // Describes a move whose source was not created, to be dropped when the records are turned
    // back into jobs.
    const QueuedTransfer missing{true, {url(R + QStringLiteral("/qsrc/nope.txt")).toString(QUrl::FullyEncoded)},
                                 {url(R + QStringLiteral("/qdst/nope.txt")).toString(QUrl::FullyEncoded)},
                                 QStringLiteral("g"), false, {}, {}};
    QList<QueuedTransfer> records;
    if (rec)
        records.append(*rec);
    records.append(missing);
    // Two records go in and one job should come out.
    const auto resumed = Kestrom::jobs(records);
    // A resumed interrupted job skips what it finished (same size and date) and asks about
    // any other existing target instead of overwriting it.
    check(resumed.size() == 1 && resumed[0]->kind() == TransferKind::move
              && resumed[0]->presetPolicy() == ConflictChoice::skipIfSame
              && resumed[0]->title().endsWith(QStringLiteral("(resumed)")),
          QStringLiteral("resumed jobs: missing source dropped, same-size files skipped"));
    // Compares the decoded list with the original record, so a field lost in encoding or decoding
    // shows up as a difference.
    const auto decoded = rec ? QueueFile::decode(QueueFile::encode({*rec})) : std::nullopt;
    check(decoded && rec && *decoded == QList<QueuedTransfer>{*rec}, QStringLiteral("queue records encode and decode"));

    // Read before the live queue is touched. A file that cannot be opened counts as nullopt, so
    // having no saved queue before and after also compares equal.
    QFile saved(QueueFile::path());
    const std::optional<QByteArray> before =
        saved.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(saved.readAll()) : std::nullopt;
    // The same QFile is opened again at the end, and opening one that is still open fails.
    saved.close();

    Kestrom &k = Kestrom::shared();
    // Paused before anything is added, so the jobs stay pending and their order can be examined.
    k.setQueuePaused(true);
    auto j1 = job(QStringLiteral("1"), false), j2 = job(QStringLiteral("2"), false), j3 = job(QStringLiteral("3"), true);
    k.enqueue(j1);
    k.enqueue(j2);
    k.enqueue(j3);
    check(!k.currentJob() && titles(k.pendingJobs()) == QStringList{"job 1", "job 2", "job 3"},
          QStringLiteral("paused queue holds new jobs in order"));
    // Offsets are relative to the current place: moving job 3 by -2 turns 1, 2, 3 into 3, 1, 2,
    // and moving job 1 by +1 then gives 3, 2, 1.
    k.moveQueued(j3, -2);
    k.moveQueued(j1, +1);
    check(titles(k.pendingJobs()) == QStringList{"job 3", "job 2", "job 1"},
          QStringLiteral("queue reorder: ") + listText(titles(k.pendingJobs())));
    k.removeQueued(j2);
    check(titles(k.pendingJobs()) == QStringList{"job 3", "job 1"}, QStringLiteral("queue remove"));
    k.setQueuePaused(false);
    // Polls for up to ten seconds until no job is running and none is waiting; both must hold, as
    // a job leaves the pending list when it becomes current.
    for (int i = 0; i < 100 && (k.currentJob() || !k.pendingJobs().isEmpty()); ++i)
        co_await sleep(100);
    // The removed job must still be unfinished, which shows that removal kept it from running.
    check(!k.currentJob() && k.pendingJobs().isEmpty() && j1->isFinished() && j3->isFinished() && !j2->isFinished(),
          QStringLiteral("resumed queue runs the rest"));
    check(exists(R + QStringLiteral("/qdst/f1.txt")) && exists(R + QStringLiteral("/qdst/f3.txt"))
              && !exists(R + QStringLiteral("/qdst/f2.txt")) && !exists(R + QStringLiteral("/qsrc/f3.txt")),
          QStringLiteral("queued copy and move done, removed job not run"));

    const std::optional<QByteArray> after =
        saved.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(saved.readAll()) : std::nullopt;
    check(before == after, QStringLiteral("self-test leaves the saved queue alone"));
    // Leaves Kestrom without an open dialog, whatever the queue run may have shown.
    k.setDialog(std::nullopt);
}

} // namespace vostrel
