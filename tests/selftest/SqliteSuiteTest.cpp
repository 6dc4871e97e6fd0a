/*
 * Runs the self-test's sqlite group in a fresh work folder and checks its report line by line. The
 * first test goes through the whole group on a database it builds, then reads the exported CSV
 * back from the same folder. The second swaps the sqlite program for ones that cannot do the job
 * and expects one failed check. The program path is shared, changeable state, so it is put back at
 * the end.
 */
#include "ReportCatcher.h"
#include "TestSupport.h"
#include "selftest/SelfTest.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vostrel;
using test::Report;

TEST(SqliteSuite, TheBrowserModelPassesEveryCheckOnTheBuiltDatabase)
{
    const QString root = SelfTest::makeWorkRoot();
    // A leftover database is replaced, not added to.
    QFile stale(root + "/big.sqlite");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("not a database");
    // Closed before the group runs, so the stale bytes are really on disk when the database is
    // built.
    stale.close();
    Report report;
    test::await(SelfTest::sqliteTests(root));
    QStringList expected;
    // Entries with \n and \" are raw strings: the report shows those escapes as a backslash and a
    // letter or quote, not as real line breaks.
    for (const char *m :
         {"sqlite header detected", "columns + pk", "first page fast (*)", "rows available right after first page",
          "exact count 1200000", "deep page via offset", "multi-line cell is single-line + flagged", "blob cell",
          R"(inspector pretty-prints JSON: "{\n  \"a\" : 1,\n  \"b\" : [\n    1,\n    2\n  ]\n}" / Row 8 · note · 17 bytes, JSON)",
          "inspector shows full multi-line text", "png blob labelled in grid: <PNG 68 B>", "png blob decoded for preview",
          "16-byte id shown as uuid", "8-byte id shown as integer: *", "foreign key detected (implicit parent pk)",
          "jump target from cell", "no jump on plain column", "column filter pid = 2", "two conditions with and",
          "like filter", "numeric comparison", "unknown column falls back to text search",
          R"(csv export with quoting: "id,label\n1,\"a, \"\"quoted\"\"\"\n2,\"b\nline\"\n")", "sort desc by pk",
          "sorted paging has no repeats across pages (ties broken by rowid)", "filter count 1200",
          "small table is exact without COUNT", "filter escapes % and _", "open v rows=3 err=-",
          "open we ird\"name rows=0 err=-", "open nor rows=2 err=-", "query source", "write queries are rejected",
          "db untouched"})
        expected.append(QStringLiteral("  ok   ") + QString::fromUtf8(m));
    // Fatal, because the loop indexes the report by the positions of the expected list.
    ASSERT_EQ(report.lines.size(), expected.size()) << report.lines.join('\n').toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // "*" stands for a figure or text the run measures or reads.
        const qsizetype star = expected[i].indexOf(u'*');
        // A star splits the expected text in two: "first page fast (*)" must start with all that
        // precedes the star and end with ")". When the star comes last, the second part is empty
        // and matches any ending.
        const bool same = star < 0 ? report.lines[i] == expected[i]
                                   : report.lines[i].startsWith(expected[i].left(star))
                && report.lines[i].endsWith(expected[i].mid(star + 1));
        EXPECT_TRUE(same) << report.lines[i].toStdString() << "\n  expected " << expected[i].toStdString();
    }
    // The star above accepts any text, so this pins the third line to a whole number of
    // milliseconds.
    EXPECT_TRUE(QRegularExpression("^  ok   first page fast \\(\\d+ ms\\)$").match(report.lines[2]).hasMatch());
    QFile csv(root + "/parent.csv");
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // Inner quotes are doubled, and the cell with a line break keeps it inside its quotes. The
    // numbers stay unquoted.
    EXPECT_EQ(csv.readAll(), QByteArray("id,label\n1,\"a, \"\"quoted\"\"\"\n2,\"b\nline\"\n"));
}

TEST(SqliteSuite, WithoutTheShellTheGroupIsOneFailedCheck)
{
    const QString root = SelfTest::makeWorkRoot();
    const QString kept = SelfTest::sqliteProgram();
    // Two ways to fail: a program that cannot be started, and one that starts but exits with an
    // error.
    for (const QString &program : {root + "/no-such-sqlite3", QStringLiteral("/bin/false")}) {
        SelfTest::sqliteProgram() = program;
        // Made anew in each round, so the lines and both counts start over and the expected count
        // stays 1.
        Report report;
        test::await(SelfTest::sqliteTests(root));
        EXPECT_EQ(report.lines, QStringList{"  FAIL sqlite3 create db"}) << program.toStdString();
        EXPECT_EQ(SelfTest::checks, 1);
        EXPECT_EQ(SelfTest::failures, 1);
    }
    // sqliteProgram() hands out a reference, so the assignment in the loop would otherwise outlast
    // this test.
    SelfTest::sqliteProgram() = kept;
}
