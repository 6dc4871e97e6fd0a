/*
 * Runs the self test's dump and CSV import in fresh work roots and compares the caught report with
 * fixed text. A Report is made before each run, because it zeroes the shared counters and
 * redirects the output. The root's dumps folder then decides the outcome: left absent, the import
 * builds its own fixtures there; replaced by a plain file, both parts stop early; filled with
 * ready databases, the checks meet too little data.
 */
#include "ReportCatcher.h"
#include "TestSupport.h"
#include "selftest/SelfTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace vostrel;
using test::Report;

namespace {

// Feeds the script to the sqlite3 shell on its standard input. A failed ASSERT leaves this helper
// but not the calling test, which carries on with whatever database there is.
void sqlite3(const QString &file, const QString &script)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/sqlite3"), {file});
    ASSERT_TRUE(p.waitForStarted());
    p.write(script.toUtf8());
    // End of input is what makes the shell quit; with the channel open it would wait for more and
    // the wait below would time out.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

} // namespace

TEST(DumpImportSuite, BothFilesImportAndEveryCheckPasses)
{
    const QString root = SelfTest::makeWorkRoot();
    Report report;
    test::await(SelfTest::dumpImportTests(root));
    EXPECT_EQ(report.lines,
              QStringList({"  ok   dump: 3 users (trigger body ignored), got 3",
                           "  ok   dump: escaped quote + semicolon: O'Brien; Jr",
                           "  ok   dump: backslash-n unescaped: line1 \u23CE line2",
                           "  ok   dump: doubled quote",
                           "  ok   dump: utf8",
                           "  ok   dump: hex literal is a blob",
                           "  ok   dump: orders rows",
                           R"(  ok   dump: foreign key kept (["0", "0", "users", "user_id", "id", "NO ACTION", "NO ACTION", "NONE"]))",
                           "  ok   csv: 3 rows, got 3",
                           "  ok   csv: quoted delimiter",
                           "  ok   csv: doubled quotes",
                           "  ok   csv: types inferred (real, text)",
                           "  ok   csv: leading zeros kept"}));
    EXPECT_EQ(SelfTest::failures, 0);
    QFile dump(root + "/dumps/d.sql");
    // Exact byte counts pin both fixtures, so a change in their length must be matched here. A
    // missing file would give 0.
    EXPECT_EQ(dump.size(), 932);
    EXPECT_EQ(QFile(root + "/dumps/d.csv").size(), 64);
}

TEST(DumpImportSuite, AFolderThatCannotBeMadeFailsEachPartOnce)
{
    const QString root = SelfTest::makeWorkRoot();
    QFile blocker(root + "/dumps");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Report report;
    test::await(SelfTest::dumpImportTests(root));
    ASSERT_EQ(report.lines.size(), 2) << report.lines.join('\n').toStdString();
    EXPECT_TRUE(report.lines[0].startsWith("  FAIL dump import failed: ")) << report.lines[0].toStdString();
    EXPECT_TRUE(report.lines[1].startsWith("  FAIL csv import failed: ")) << report.lines[1].toStdString();
    // One check per part, in place of the 8 dump and 5 CSV lines of a full run.
    EXPECT_EQ(SelfTest::checks, 2);
    EXPECT_EQ(SelfTest::failures, 2);
}

TEST(DumpImportSuite, ShortResultsFailTheirChecksWithoutReadingPastTheEnd)
{
    // Files already at the destinations are taken as they are: an import that gave too little.
    const QString root = SelfTest::makeWorkRoot();
    ASSERT_TRUE(QDir().mkpath(root + "/dumps"));
    // SQLite gives a backslash no meaning in a string, so bio holds a, backslash, n, b and is
    // reported unchanged. The NULL name is a stored value and shows as NULL, while a missing row,
    // further down, shows as nil.
    sqlite3(root + "/dumps/d.sqlite",
            "CREATE TABLE users(id, name, bio, price, pic); INSERT INTO users VALUES (1, NULL, 'a\\nb', 0, NULL);"
            "CREATE TABLE orders(id, user_id);");
    // The columns have no declared type, so values keep their own: 'y' stays text and 7 an
    // integer, which gives (text, integer).
    sqlite3(root + "/dumps/c.sqlite", "CREATE TABLE data(name, qty, code); INSERT INTO data VALUES ('x', 'y', 7);");
    Report report;
    test::await(SelfTest::dumpImportTests(root));
    EXPECT_EQ(report.lines,
              QStringList({"  FAIL dump: 3 users (trigger body ignored), got 1",
                           "  FAIL dump: escaped quote + semicolon: NULL",
                           "  FAIL dump: backslash-n unescaped: a\\nb",
                           "  FAIL dump: doubled quote",
                           "  FAIL dump: utf8",
                           "  FAIL dump: hex literal is a blob",
                           "  FAIL dump: orders rows",
                           "  FAIL dump: foreign key kept ([])",
                           "  FAIL csv: 3 rows, got 1",
                           "  FAIL csv: quoted delimiter",
                           "  FAIL csv: doubled quotes",
                           "  FAIL csv: types inferred (text, integer)",
                           "  FAIL csv: leading zeros kept"}));

    // No rows at all: the cells read as nil.
    const QString empty = SelfTest::makeWorkRoot();
    ASSERT_TRUE(QDir().mkpath(empty + "/dumps"));
    sqlite3(empty + "/dumps/d.sqlite", "CREATE TABLE users(id, name, bio, price, pic); CREATE TABLE orders(id, user_id);");
    sqlite3(empty + "/dumps/c.sqlite", "CREATE TABLE data(name, qty, code);");
    // The first report is still alive here. This one restarts the counters, so the 13 failures
    // below are its own; it is destroyed first and hands the output back to the other.
    Report none;
    test::await(SelfTest::dumpImportTests(empty));
    ASSERT_EQ(none.lines.size(), 13);
    EXPECT_EQ(none.lines[1], "  FAIL dump: escaped quote + semicolon: nil");
    EXPECT_EQ(none.lines[2], "  FAIL dump: backslash-n unescaped: nil");
    EXPECT_EQ(none.lines[11], "  FAIL csv: types inferred (nil, nil)");
    EXPECT_EQ(SelfTest::failures, 13);
}
