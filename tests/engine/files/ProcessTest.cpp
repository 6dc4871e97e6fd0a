#include "engine/files/Process.h"
#include "engine/files/VFS.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using vostrel::test::await;

namespace {

const QString kSh = QStringLiteral("/bin/sh");

ProcessResult shell(const QString &script, const std::shared_ptr<ProcessBox> &box = nullptr)
{
    return runProcessSync(kSh, {QStringLiteral("-c"), script}, {}, std::nullopt, box);
}

// QCoro::waitFor never returns when the awaited task throws, so the failure is caught inside.
QCoro::Task<QString> asyncStartFailure(QString path, std::shared_ptr<ProcessBox> box)
{
    try {
        co_await runProcess(path, {}, {}, std::nullopt, box);
    } catch (const VFSError &e) {
        co_return e.message;
    }
    co_return QString();
}

} // namespace

TEST(Process, DrainsBothStreamsAtOnce)
{
    // Either stream alone is far larger than a pipe holds: reading one to its end before the
    // other would leave the child blocked for good.
    const ProcessResult r = await(runProcess(
        kSh, {"-c", "head -c 8000000 /dev/zero >&2 & head -c 8000000 /dev/zero; wait; printf x; printf y >&2"}));
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.size(), 8000001);
    ASSERT_EQ(r.err.size(), 8000001);
    EXPECT_EQ(r.out.count('\0'), 8000000);
    EXPECT_EQ(r.err.count('\0'), 8000000);
    EXPECT_TRUE(r.out.endsWith('x'));
    EXPECT_TRUE(r.err.endsWith('y'));
}

TEST(Process, StatusTextsAndDecoding)
{
    const ProcessResult r = shell("printf '  out\\n'; printf 'a\\377b' ; printf '\\n oops \\n\\n' >&2; exit 3");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.outString(), QStringLiteral("  out\na\uFFFDb"));
    EXPECT_EQ(r.errString(), QStringLiteral("oops"));
    EXPECT_EQ(shell("kill -9 $$").status, 9);
}

TEST(Process, StartFailuresThrowTheSystemTextAndLeaveTheBoxAlone)
{
    test::TempDir dir;
    dir.write("plain", "#!/bin/sh\n");
    const struct
    {
        QString path;
        std::optional<QUrl> cwd;
        QString message;
    } cases[] = {
        {"/nonexistent/tool", std::nullopt, "No such file or directory"},
        {QString::fromUtf8(dir.file("plain")), std::nullopt, "Permission denied"},
        {"/bin/true", dir.url("missing"), "No such file or directory"},
    };
    for (const auto &c : cases) {
        auto box = std::make_shared<ProcessBox>();
        try {
            runProcessSync(c.path, {}, {}, c.cwd, box);
            ADD_FAILURE() << "started " << c.path.toStdString();
        } catch (const VFSError &e) {
            EXPECT_EQ(e.message, c.message) << c.path.toStdString();
        }
        EXPECT_EQ(box->pid(), std::nullopt);
        EXPECT_FALSE(box->isCancelled());
    }
    auto box = std::make_shared<ProcessBox>();
    EXPECT_EQ(await(asyncStartFailure("/nonexistent/tool", box)), QStringLiteral("No such file or directory"));
    EXPECT_EQ(box->pid(), std::nullopt);
}

TEST(Process, EnvironmentAndWorkingFolder)
{
    const QByteArray path = qgetenv("PATH");
    const QByteArray home = qgetenv("HOME");
    const ProcessResult merged = runProcessSync("/usr/bin/env", {}, {{"HOME", "/x"}, {"VSR_EXTRA", "1"}});
    const QList<QByteArray> lines = merged.out.split('\n');
    EXPECT_TRUE(lines.contains("HOME=/x"));
    EXPECT_TRUE(lines.contains("VSR_EXTRA=1"));
    EXPECT_TRUE(lines.contains("PATH=" + path));
    EXPECT_FALSE(lines.contains("HOME=" + home));

    const ProcessResult inherited = runProcessSync("/usr/bin/env", {});
    EXPECT_TRUE(inherited.out.split('\n').contains("HOME=" + home));

    // The working folder keeps every byte of its name, and so do arguments given in the
    // lossless text form of a file name.
    test::TempDir dir;
    const QByteArray odd = dir.file("bad\xff name");
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    const ProcessResult pwd = runProcessSync("/bin/pwd", {"-P"}, {}, dir.url("bad\xff name"));
    EXPECT_EQ(pwd.out, odd + "\n");
    const ProcessResult echo = runProcessSync("/bin/echo", {QString::fromUtf8("a") + QChar(0xDCFF) + "\u00e9"});
    EXPECT_EQ(echo.out, QByteArray("a\xff\xc3\xa9\n"));
}

TEST(Process, ChildSeesOnlyTheStandardStreams)
{
    // A descriptor someone opened without close-on-exec must not leak either.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    const ProcessResult r = shell("ls /proc/$$/fd");
    ::close(leaky);
    EXPECT_EQ(r.out, QByteArray("0\n1\n2\n"));
    EXPECT_EQ(shell("read line; echo \"[$line] $?\"").out, QByteArray("[] 1\n"));
}

TEST(Process, CancelBeforeTheStartEndsTheChildAtOnce)
{
    auto box = std::make_shared<ProcessBox>();
    box->cancel();
    QElapsedTimer clock;
    clock.start();
    const ProcessResult r = await(runProcess("/bin/sleep", {"30"}, {}, std::nullopt, box));
    EXPECT_EQ(r.status, 15);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(box->pid(), std::nullopt);
}

TEST(Process, CancelWhileRunningEscalatesWhenTermIsIgnored)
{
    test::TempDir dir;
    const QByteArray ready = dir.file("ready");
    const struct
    {
        QString script;
        int status;
    } cases[] = {
        {"touch '" + QString::fromUtf8(ready) + "'; exec sleep 30", 15},
        // Ignoring TERM also passes to the sleep, which then holds the pipes after sh is gone.
        {"trap '' TERM; touch '" + QString::fromUtf8(ready) + "'; sleep 30; echo late", 9},
    };
    for (const auto &c : cases) {
        ::unlink(ready.constData());
        auto box = std::make_shared<ProcessBox>();
        auto run = runProcess(kSh, {"-c", c.script}, {}, std::nullopt, box);
        ASSERT_TRUE(test::waitUntil([&] { return test::exists(ready); }, 10000));
        ASSERT_TRUE(box->pid().has_value());
        QElapsedTimer clock;
        clock.start();
        box->cancel();
        const ProcessResult r = await(std::move(run));
        EXPECT_EQ(r.status, c.status) << c.script.toStdString();
        EXPECT_LT(clock.elapsed(), 15000);
        EXPECT_FALSE(r.out.contains("late"));
        // After the end the box holds nobody, so a late cancel cannot hit a reused pid.
        EXPECT_EQ(box->pid(), std::nullopt);
        box->cancel();
    }
}

TEST(Process, DescendantHoldingThePipesDoesNotHoldUpTheResult)
{
    QElapsedTimer clock;
    clock.start();
    const ProcessResult r = shell("(sleep 30 &); echo done");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, QByteArray("done\n"));
    EXPECT_LT(clock.elapsed(), 15000);
}

// A child that says nothing and never ends, or ignores SIGTERM as well: its time limit ends
// it (not counting time on hold), the calling thread's cancel scope ends it sooner, and a fed
// child whose output can never be an answer is ended at once.
TEST(Process, EveryRunEndsAtItsLimitOnCancelOrAtAWrongAnswer)
{
    const QString ignoresTerm = QStringLiteral("trap '' TERM; sleep 30");
    struct Case
    {
        const char *name;
        QString script;
        int limitMs;
        int holdMs; // the run is on hold this long from its start
        int cancelAfterMs; // the thread's scope says cancel after this long; -1: never
        bool timedOut;
        qint64 atLeastMs, atMostMs;
    };
    const Case cases[] = {
        // The upper bounds only tell an end by the limit or the cancel from the child's own
        // end (30 s on), with room for a loaded machine.
        { "silent, at the limit", QStringLiteral("exec sleep 30"), 300, 0, -1, true, 250, 20000 },
        { "silent, on hold first", QStringLiteral("exec sleep 30"), 300, 900, -1, true, 1100, 20000 },
        { "ignoring SIGTERM, at the limit", ignoresTerm, 300, 0, -1, true, 2200, 20000 },
        { "silent, cancelled", QStringLiteral("exec sleep 30"), 40000, 0, 200, false, 150, 20000 },
        { "writing garbage, cancelled", QStringLiteral("printf 'garbage\\001\\377'; exec sleep 30"), 0, 0, 200, false,
            150, 20000 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer clock;
        clock.start();
        auto box = std::make_shared<ProcessBox>();
        box->setLimit(c.limitMs, [&] { return clock.elapsed() < c.holdMs; });
        const CancelScope scope([&] { return c.cancelAfterMs >= 0 && clock.elapsed() >= c.cancelAfterMs; });
        const ProcessResult r = shell(c.script, box);
        EXPECT_EQ(r.timedOut, c.timedOut);
        EXPECT_GE(clock.elapsed(), c.atLeastMs);
        EXPECT_LT(clock.elapsed(), c.atMostMs);
    }

    QElapsedTimer clock;
    clock.start();
    int judged = 0;
    const QStringList garbage { QStringLiteral("-c"), QStringLiteral("printf 'garbage'; exec cat >/dev/null") };
    const ProcessResult fed = runProcessFedSync(kSh, garbage, {}, "request", [&](const QByteArray &out) {
        ++judged;
        return out.isEmpty() ? FeedState::more : FeedState::invalid;
    });
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(fed.out, QByteArray("garbage"));
    EXPECT_GT(judged, 0);

    // An inner scope without a function lets a clean-up run under a cancelled one.
    const CancelScope cancelled([] { return true; });
    {
        const CancelScope cleanUp({});
        EXPECT_EQ(shell(QStringLiteral("sleep 0.3; echo cleaned")).out, QByteArray("cleaned\n"));
    }
    EXPECT_TRUE(CancelScope::cancelledNow());
}

// A stall limit ends a child that moves nothing, and one that only talks, but never one that
// keeps working without a word for longer than the limit (a long extraction writing files).
TEST(Process, AStallLimitEndsOnlyAChildThatMakesNoProgress)
{
    const test::TempDir dir;
    const QString out = QString::fromUtf8(dir.file("out"));
    const struct
    {
        const char *name;
        QString script;
        bool stopped;
    } cases[] = {
        { "silent", QStringLiteral("exec sleep 100"), true },
        { "talking only", QStringLiteral("exec perl -e '$| = 1; while (1) { print \"x\" x 4096; select(undef, undef, undef, 0.01) }'"),
            true },
        { "writing a file for three times the limit",
            QStringLiteral("i=0; while [ $i -lt 30 ]; do head -c 1000000 /dev/zero >> '%1'; sleep 0.1; i=$((i+1)); done")
                .arg(out),
            false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto box = std::make_shared<ProcessBox>();
        box->setStallLimit(1000);
        QElapsedTimer clock;
        clock.start();
        const ProcessResult result = shell(c.script, box);
        EXPECT_EQ(result.timedOut, c.stopped);
        if (c.stopped)
            EXPECT_LT(clock.elapsed(), 10000);
        else
            EXPECT_EQ(result.status, 0);
    }
}
