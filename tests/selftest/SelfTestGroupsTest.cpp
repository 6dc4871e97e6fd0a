/*
 * Runs the remaining groups of the self test one at a time and compares the caught lines with the
 * expected ones, headings included. Groups that work in memory are driven from a table; the
 * formatters are run again with a message file named in the environment, and in child processes
 * under several locales. The conflict and archive groups are awaited, and their set-up is also
 * made to fail or allowed to be unavailable, to show that the next group still runs. A Report
 * precedes each run, since it resets the shared counters.
 */
#include "ReportCatcher.h"
#include "TestSupport.h"
#include "tests/engine/render/HelloMsg.h"
#include "engine/remote/ConnectionProfile.h"
#include "engine/remote/ConnectionStore.h"
#include "selftest/SelfTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace vostrel;
using test::Report;

namespace {

// Returns a list rather than comparing, so that headings and lines built at run time can be joined
// to it with +.
QStringList ok(std::initializer_list<const char *> messages)
{
    QStringList lines;
    for (const char *m : messages)
        lines.append(QStringLiteral("  ok   ") + QString::fromUtf8(m));
    return lines;
}

// Reading a saved connection record comes with the connection store; until it is part of
// the build, the self test reports that check as failed.
template <typename Store, typename Profile>
constexpr bool decodes = requires(const QJsonObject &o, const QByteArray &b) { Store::decode(b).profiles; }
    || requires(const QJsonObject &o) { Profile::fromJson(o); };
// The types are passed as template arguments so that a missing member gives false; written
// directly in a requires expression outside a template, it would not compile. Either way of
// reading a record is enough.
constexpr bool kProfilesDecode = decodes<ConnectionStore, ConnectionProfile>;

} // namespace

TEST(SelfTestGroups, InMemoryGroupsPassWithTheirMessages)
{
    // This local name hides the template above. The mark is fixed at compile time, so the expected
    // line fits a build with or without the decoder.
    const QString decodes = QString::fromLatin1(kProfilesDecode ? "  ok   " : "  FAIL ")
        + QStringLiteral("old profile JSON still decodes");
    // The home folder differs from user to user, so the list is built at run time and joined below
    // into the quoted form of the report, as in ["-i", "<home>/k", "-o", ...].
    const QStringList profileArgs = {"-i", QDir::homePath() + "/k", "-o", "IdentitiesOnly=yes", "-J", "j@jump:22",
                                     "-o", "ServerAliveInterval 30", "-o", "HostKeyAlgorithms +ssh-rsa"};
    const struct
    {
        std::function<void()> run;
        // The complete report of the group, heading first; an extra, missing or reordered line
        // fails the comparison.
        QStringList expected;
    } groups[] = {
        {SelfTest::parseChecks,
         QStringList{"== parse =="}
             + ok({"GNU ls parse count (3)", "dir with space", "file name with double space + size", "BSD ls -T parse",
                   "stat output parse (name with '|')", "stat command is wrapped in sh -c (works with any login shell)",
                   "remote symlinks: target shown, folder links stay folders, broken links listed"})},
        {SelfTest::renameMaskChecks,
         QStringList{"== rename masks =="} + ok({"[N]", "[N1-3]_[C]", "[C10+5:2]", "[E]", "case words"})},
        {SelfTest::diffChecks,
         QStringList{"== diff =="} + ok({"diff rows [same, changed, same, same, added]", "diff ignore ws/case", "diff empty left"})},
        {SelfTest::connectionProfileChecks,
         QStringList{"== connection profile =="} + ok({"jump host names"})
             + QStringList{"  ok   profile args [\"" + profileArgs.join("\", \"") + "\"]", decodes}
             + ok({"askpass prompt parsing"})},
        {SelfTest::dirSizeCacheChecks,
         QStringList{"== dir size cache =="}
             + ok({"invalidate: folder + ancestors, keep children", "invalidate: unrelated stays", "keymap canonical order"})},
        {SelfTest::plistChecks,
         QStringList{"== plist =="}
             + ok({"binary plist: tree + xml",
                   R"(plist types ["Blob": "Data", "List": "Array", "N": "Number", "Name": "String", "On": "Boolean", "When": "Date"])",
                   "garbage is not a plist", "free space number format 2.138,1 12,0"})},
    };
    for (const auto &group : groups) {
        // Made anew for each group, so its lines start empty and the output is restored before the
        // next one.
        Report report;
        group.run();
        EXPECT_EQ(report.lines, group.expected);
    }
}

TEST(SelfTestGroups, FormattersShowWhatTheyCheckAndRenderTheTestMessage)
{
    {
        // A value inherited from the caller's environment would add the message lines and break
        // the count of 7.
        qunsetenv("VSR_TEST_MSG");
        Report report;
        SelfTest::formatterChecks();
        // The heading, the JSON and XML results, the formatted script and three more checks: 1 + 2
        // + 1 + 3 = 7.
        ASSERT_EQ(report.lines.size(), 7) << report.lines.join('\n').toStdString();
        EXPECT_EQ(report.lines[0], "== formatters ==");
        EXPECT_TRUE(report.lines[1].startsWith("  ok   json beautify: {\n  \"a\": 1,")) << report.lines[1].toStdString();
        EXPECT_TRUE(report.lines[2].startsWith("  ok   xml beautify: ")) << report.lines[2].toStdString();
        // The formatted script, as it is, then its two checks.
        EXPECT_TRUE(report.lines[3].contains("\nfrom t")) << report.lines[3].toStdString();
        EXPECT_EQ(report.lines.mid(4), ok({"sql beautify", "sql create table", "xml colouring"}));
    }

    test::TempDir dir;
    dir.write("hello.msg", test::helloMsg());
    // The variable holds a path, not the content, so rewriting hello.msg further down changes the
    // next run without setting it again.
    qputenv("VSR_TEST_MSG", dir.file("hello.msg"));
    {
        Report report;
        SelfTest::formatterChecks();
        // The 7 lines from before, then the rendered message and its verdict, 9 in all.
        ASSERT_EQ(report.lines.size(), 9);
        EXPECT_TRUE(report.lines[7].contains("Subject: Hello msg")) << report.lines[7].toStdString();
        EXPECT_EQ(report.lines[8], "  ok   msg parse");
    }
    // A message file that renders to nothing: "nil" and a failed check.
    dir.write("hello.msg", "not a compound file");
    {
        Report report;
        SelfTest::formatterChecks();
        // From position 7 on are the lines that the message file adds to the usual ones.
        EXPECT_EQ(report.lines.mid(7), QStringList({"nil", "  FAIL msg parse"}));
    }
    // A file that cannot be read: no line at all.
    qputenv("VSR_TEST_MSG", dir.file("missing.msg"));
    {
        Report report;
        SelfTest::formatterChecks();
        EXPECT_EQ(report.lines.size(), 7);
    }
    // Later tests in this process, and the child processes that one of them starts, would inherit
    // the variable.
    qunsetenv("VSR_TEST_MSG");
}

// Run by the test below in a child process under each locale; passes in any locale.
TEST(SelfTestGroups, FormattersAndNumbersPassInThisLocale)
{
    // One Report spans both groups, so the failure count below covers them together.
    Report report;
    SelfTest::formatterChecks();
    SelfTest::plistChecks();
    EXPECT_EQ(SelfTest::failures, 0) << report.lines.join('\n').toStdString();
    // The whole line must be present: a dot between thousands and a comma before the decimals,
    // whatever the locale.
    EXPECT_TRUE(report.lines.contains("  ok   free space number format 2.138,1 12,0"));
}

TEST(SelfTestGroups, FormattersAndNumbersIgnoreTheUsersLocale)
{
    // The locale is taken from the environment when a program starts, so each language needs a
    // process of its own.
    for (const char *lang : {"C", "en_US.UTF-8", "de_DE.UTF-8"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL and LC_NUMERIC take precedence over LANG and would hide the value set below.
        env.remove("LC_ALL");
        env.remove("LC_NUMERIC");
        env.remove("LANGUAGE");
        env.insert("LANG", QString::fromLatin1(lang));
        child.setProcessEnvironment(env);
        // Starts this same test program with a filter that names the test above; renaming that
        // test means changing the filter too.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=SelfTestGroups.FormattersAndNumbersPassInThisLocale"});
        ASSERT_TRUE(child.waitForFinished(60000)) << lang;
        const QByteArray out = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode(), 0) << lang << "\n" << out.toStdString() << child.readAllStandardError().toStdString();
        // The exit code is not enough, because a filter that matches no test also ends with 0.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << lang;
    }
}

TEST(SelfTestGroups, ConflictPoliciesCompareSizeOrContent)
{
    // The returned path is not needed: the conflict checks take no argument and put their cs
    // folder in the work root made here.
    SelfTest::makeWorkRoot();
    Report report;
    test::await(SelfTest::conflictPolicyChecks());
    // The policies part at samesize.txt. BBBB and AAAA are both 4 bytes long, so comparing sizes
    // leaves BBBB in place, while comparing content finds a difference and writes AAAA. In both
    // runs same.txt is reported as not rewritten.
    EXPECT_EQ(report.lines,
              QStringList({"== conflict policies ==",
                           R"(  ok   overwrite if size differs ["diffsize.txt": "longer", "same-rewritten": "no", "same.txt": "AAAA", "samesize.txt": "BBBB"])",
                           R"(  ok   overwrite if content differs ["diffsize.txt": "longer", "same-rewritten": "no", "same.txt": "AAAA", "samesize.txt": "AAAA"])"}));
}

TEST(SelfTestGroups, AFailedSetUpIsOneFailedCheckAndTheRunGoesOn)
{
    // A file where the conflict group wants its source folder.
    const QString root = SelfTest::makeWorkRoot();
    QFile blocker(root + "/cs");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Report report;
    test::await(SelfTest::conflictPolicyChecks());
    SelfTest::plistChecks();
    // Three lines are read below: the heading, the failed set-up and the heading of the next
    // group.
    ASSERT_GE(report.lines.size(), 3);
    EXPECT_EQ(report.lines[0], "== conflict policies ==");
    // Only the start is compared, up to the path; the rest of the message is left open.
    EXPECT_TRUE(report.lines[1].startsWith("  FAIL conflict policy setup: " + root + "/cs")) << report.lines[1].toStdString();
    EXPECT_EQ(report.lines[2], "== plist ==");
    // The failed set-up counts once, and the plist group after it must add nothing.
    EXPECT_EQ(SelfTest::failures, 1);

    // The archive group: either every format's two checks and the plain-text check, or, in a
    // build without the packer, one failed set-up line; the next group follows either way.
    Report archive;
    // The new Report has set the counters back to zero and collects its own lines, so the failure
    // above does not mix with this part.
    test::await(SelfTest::archiveSniffChecks());
    SelfTest::dirSizeCacheChecks();
    const QString noPacker = "  FAIL sniff setup: archive packing is not part of this build";
    QStringList expected{"== archive by content =="};
    // value() gives an empty string when there is no second line, where indexing would go out of
    // range.
    if (archive.lines.value(1) == noPacker) {
        expected.append(noPacker);
    } else {
        // Two lines for each of the five formats and the plain-text line make 11 between the two
        // headings.
        for (const char *raw : {"zip", "tar.gz", "tar.bz2", "tar.xz", "tar"})
            expected += QStringList{QStringLiteral("  ok   sniff .%1 renamed to .dat").arg(raw),
                                              QStringLiteral("  ok   list .%1 renamed to .dat").arg(raw)};
        expected += ok({"plain text is not an archive"});
    }
    expected.append("== dir size cache ==");
    // Just the start of the report is compared, up to the second heading, since the results of the
    // dir size group itself are covered by the table test above.
    EXPECT_EQ(archive.lines.mid(0, expected.size()), expected);
}
