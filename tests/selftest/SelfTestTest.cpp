/*
 * Drives the self-test's reporting, waiting and group functions inside gtest and compares the
 * lines they emit. A Report is created ahead of the calls under test, and its lines are then read
 * in the order they were written. The check and failure counts live on SelfTest itself, so
 * expectations such as "0/0" rely on counting afresh in each test. The pane tests work on the
 * shared Kestrom and KeyMap, so they wait for listings to settle first and undo key changes at the
 * end.
 */
#include "ReportCatcher.h"
#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "controller/KeyMap.h"
#include "engine/panes/PaneModel.h"
#include "selftest/SelfTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vostrel;

namespace {

using test::Report;

// Lets the panes' first listing arrive.
void waitForPanes()
{
    Kestrom &cmd = Kestrom::shared();
    // Both conditions are needed: a pane that has not begun to list is not loading either, but it
    // has no items yet. Only the active pane is looked at.
    ASSERT_TRUE(test::waitUntil([&] { return !cmd.active().loading() && !cmd.active().items().isEmpty(); }));
}

} // namespace

TEST(SelfTest, ReportLinesSummaryAndExitStatus)
{
    Report report;
    SelfTest::printSummary();
    // With nothing checked yet the run counts as a success: 0 of 0, status 0.
    EXPECT_EQ(report.lines.last(), QStringLiteral("0/0 checks passed"));
    EXPECT_EQ(SelfTest::exitStatus(), 0);

    SelfTest::header(QStringLiteral("parse"));
    SelfTest::check(true, QStringLiteral("first"));
    SelfTest::check(false, QStringLiteral("second"));
    SelfTest::check(true, QStringLiteral("third"));
    SelfTest::printSummary();
    // mid(2) skips the blank line and the "0/0" line of the first summary. Three checks with one
    // failure then give 3 - 1 = 2, hence "2/3".
    EXPECT_EQ(report.lines.mid(2), QStringList({"== parse ==", "  ok   first", "  FAIL second", "  ok   third", "",
                                                "2/3 checks passed"}));
    // A single failure is enough for status 1, however many checks passed.
    EXPECT_EQ(SelfTest::exitStatus(), 1);
}

TEST(SelfTest, EveryRunGetsItsOwnWorkFolderThatStays)
{
    const QString a = SelfTest::makeWorkRoot();
    const QString b = SelfTest::makeWorkRoot();
    EXPECT_NE(a, b);
    // Anchored at both ends, so nothing may precede the prefix or follow the id: upper-case hex
    // digits in groups of 8, 4, 4, 4 and 12.
    const QRegularExpression form(QStringLiteral("^vsr-selftest-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    for (const QString &root : {a, b}) {
        EXPECT_TRUE(QFileInfo(root).isDir());
        // The folder sits directly in the temporary folder, not in a subfolder of it.
        EXPECT_EQ(QFileInfo(root).absolutePath(), QDir::tempPath());
        EXPECT_TRUE(form.match(QFileInfo(root).fileName()).hasMatch()) << root.toStdString();
    }
}

TEST(SelfTest, WaitForReturnsOnceFinishedAndGivesUpAfterItsLimit)
{
    // Counts how often it is asked and answers true from the third look on, which lets the test
    // see exactly when the polling stops.
    struct Job
    {
        int looks = 0;
        bool isFinished() { return ++looks >= 3; }
    };
    auto job = std::make_shared<Job>();
    test::await(SelfTest::waitFor(job));
    // Looks one and two answer false and the third true. A count of 4 would mean the job was asked
    // again after it had finished.
    EXPECT_EQ(job->looks, 3);

    // The default limit is the product of both constants, 60000 ms or one minute, so changing
    // either one needs a matching change of the other.
    EXPECT_EQ(SelfTest::kWaitSteps * SelfTest::kWaitStepMs, 60000);
    // A job that never finishes: the wait looks once, then once per step, and gives up.
    struct Stuck
    {
        int looks = 0;
        // The count rises from 0, so it is never below 0 and the answer stays false.
        bool isFinished() { return ++looks < 0; }
    };
    auto stuck = std::make_shared<Stuck>();
    // Five steps of 10 ms: one look up front plus five more make the 6 expected below. The lambda
    // holds its own shared pointer, so the job lives as long as the wait may call it.
    test::await(SelfTest::waitUntil([stuck] { return stuck->isFinished(); }, 5, 10));
    EXPECT_EQ(stuck->looks, 6);
    EXPECT_EQ(SelfTest::ev(Qt::Key_7, QString()), nullptr);
}

TEST(SelfTest, EscDigitGroupPassesOnAPaneWithAnEntry)
{
    test::TempDir dir;
    // The space in the name is deliberate: the expected lines show it inserted in quotes, which a
    // plain name would not prove.
    dir.write("a b.txt", "x");
    Kestrom &cmd = Kestrom::shared();
    cmd.active().navigate(dir.url());
    // The URL is compared as well because a pane that is not loading could still be showing the
    // previous folder.
    ASSERT_TRUE(test::waitUntil([&] { return cmd.active().currentURL() == dir.url() && !cmd.active().loading(); }));
    Report report;
    test::await(SelfTest::escDigitChecks());
    // Compared as a whole, so an extra, missing or reordered check fails too. In the last line the
    // quoted name stands between "a" and " b", which shows it went in at the caret and not at the
    // end.
    EXPECT_EQ(report.lines, QStringList({
                                "== esc + digit ==",
                                "  ok   Esc 7 = F7 (new folder)",
                                "  ok   digit without Esc goes to the command line",
                                "  ok   single Esc does not clear immediately",
                                "  ok   Esc Enter inserts the cursor name: mv \"a b.txt\"",
                                "  ok   Esc Esc clears the command line",
                                "  ok   Esc then timeout clears the command line",
                                "  ok   digit after expired Esc is typed: 7",
                                "  ok   nameToCmdline inserts at the caret: a\"a b.txt\" b",
                            }));
    EXPECT_EQ(SelfTest::failures, 0);
    // The group leaves no dialog, no pending Esc and an empty command line behind.
    EXPECT_FALSE(cmd.dialog().has_value());
    // The controller is shared by the whole process, so a state left here would leak into the
    // tests that follow.
    EXPECT_FALSE(cmd.escPending());
    EXPECT_TRUE(cmd.commandLine().isEmpty());
}

TEST(SelfTest, EscDigitGroupReportsAnF7BoundToAnotherCommandAndAnEmptyPane)
{
    test::TempDir dir;
    Kestrom &cmd = Kestrom::shared();
    cmd.active().navigate(dir.url());
    ASSERT_TRUE(test::waitUntil([&] { return cmd.active().currentURL() == dir.url() && !cmd.active().loading(); }));
    QFile keys(KeyMap::configPath());
    ASSERT_TRUE(keys.open(QIODevice::WriteOnly));
    // F7 now refreshes and mkdir moves to shift+F7, so the group's expectation that Esc 7 makes a
    // new folder no longer holds.
    keys.write(R"({"refresh": ["F7"], "mkdir": ["shift+F7"]})");
    // Closing flushes the text to disk; reload() could otherwise read an incomplete file.
    keys.close();
    KeyMap::shared().reload();

    Report report;
    test::await(SelfTest::escDigitChecks());
    // Looked up with contains() because this test does not fix the outcome of the group's other
    // checks.
    EXPECT_TRUE(report.lines.contains(QStringLiteral("  FAIL Esc 7 = F7")));
    // The folder is empty: the pane has only its ".." row, and the group says so.
    const bool hasRealItem = std::any_of(cmd.active().items().begin(), cmd.active().items().end(),
                                         [](const FileItem &i) { return !i.isParentUp(); });
    EXPECT_FALSE(hasRealItem);
    // This is the last line because the group stops here: without a real item there is no name to
    // insert.
    EXPECT_EQ(report.lines.last(), QStringLiteral("  FAIL pane has a real item for Esc Enter test"));
    EXPECT_GE(SelfTest::failures, 1);
    EXPECT_EQ(SelfTest::exitStatus(), 1);
    // Taking the file away and reloading drops the rebinding, so later tests in this process do
    // not inherit it.
    std::remove(KeyMap::configPath().toLocal8Bit().constData());
    KeyMap::shared().reload();
}

TEST(SelfTest, RunGroupsPrintsTheSummaryLast)
{
    waitForPanes();
    Report report;
    const int status = test::await(SelfTest::runGroups());
    // The checks below index back from the end by up to three lines, so a shorter report must stop
    // the test here.
    ASSERT_GE(report.lines.size(), 3);
    QStringList headers;
    for (const QString &line : report.lines)
        if (line.startsWith(QLatin1String("== ")))
            headers.append(line);
    // The full list in order: adding, dropping or moving a group in the run needs the same change
    // here.
    EXPECT_EQ(headers, QStringList({"== parse ==", "== rename masks ==", "== diff ==", "== local transfer ==",
                                    "== formatters ==", "== connection profile ==", "== archive by content ==",
                                    "== dir size cache ==", "== conflict policies ==", "== plist ==",
                                    "== pack job ==", "== archive ==", "== esc + digit ==", "== transfer queue ==",
                                    "== search ==", "== file tools ==", "== sqlite ==", "== dump import =="}));
    // Without a server the SSH suite is left out, visibly.
    ASSERT_FALSE(qEnvironmentVariableIsSet("VSR_TEST_SSH"));
    // The report ends with the note about the left-out suite, a blank line and the summary, in
    // that order.
    EXPECT_EQ(report.lines.at(report.lines.size() - 3), "ssh suite not run (VSR_TEST_SSH is not set)");
    EXPECT_EQ(report.lines.at(report.lines.size() - 2), QString());
    EXPECT_EQ(report.lines.last(), SelfTest::summaryLine());
    EXPECT_EQ(status, SelfTest::exitStatus());
    EXPECT_FALSE(Kestrom::persistQueue);
}
