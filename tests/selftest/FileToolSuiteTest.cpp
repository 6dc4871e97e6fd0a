/*
 * Runs the self test's file tool group and checks both its report and the files it leaves behind.
 * The expected list is made of fixed lines plus three that depend on whether this process may set
 * the lock flag, and it is compared line by line, with a star standing for variable text. File
 * permissions do not bind root, so under root the full run is handed to an unprivileged child,
 * while a second test runs as root and expects four checks to be marked as not run.
 */
#include "ReportCatcher.h"
#include "TestSupport.h"
#include "platform/InodeAttributes.h"
#include "selftest/SelfTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using test::Report;

namespace {

// The Unicode line separator, which a file name may contain; the names under oddnames are checked
// with it.
const QChar LS(0x2028);

// The lines of a run in which every check passes; "*" stands for what depends on the folder.
QStringList passingRun(bool mayLock)
{
    QStringList lines;
    for (const char *m :
         {"crc32", "md5", "sha1", "sha256", "sha512", "file sha256", "parse sha256 list", "parse sfv", "split into 3 parts",
          "collect parts from .001", "combine restores the original", "non-numbered file rejected as part",
          "branch listing is flat with relative names [*]", "symlink detected", "hard link count detected",
          "relative link path", "attributes applied: []", R"(hidden cannot be set here: ["abc.txt: Operation not supported"])",
          R"(pane listing sorted in background: ["..", "zdir", "File1.txt", "file2.txt", "file10.txt"])",
          "cursor index via id map", "static sort matches pane order",
          "feed items: relative names, missing and duplicate files dropped",
          R"(pane shows the fed files: ["..", "file2.txt", "zdir/deep.txt"])", "deleted file leaves the results on reload",
          "renamed file stays in the results", "going to another folder leaves the results (*, feed -1)",
          R"(read-only folder: delete refused and remembered (["toolchain@v1/src/pkg/a.go: Permission denied"]))",
          "diagnosed as read-only, 3 folders without write permission (3)", "root-owned item needs an administrator",
          "after making it writable the delete works", "permission errors are told apart",
          "rename keeps the line separators the user did not touch", "rename can remove the line separators",
          "copy and move keep names with line separators []", "totalSize ignores symlinks, counts files",
          R"(sync walk lists symlinked folder as an entry, no recursion: ["a/up", "a/z.txt"])", "session password offered",
          "rejected password no longer offered", "new password clears the rejection",
          "extra args and jump hosts via accessors"})
        lines.append(QStringLiteral("  ok   ") + QString::fromUtf8(m));
    // Both branches add three lines, giving 40 + 3 = 43 in either case.
    if (mayLock)
        lines << "  ok   lock flag set" << "  ok   unlock + chmod + dates in one call: []"
              << "  ok   lock + chmod in one call: []";
    else
        lines << R"(  ok   lock flag refused without the right to set it: ["locked.txt: Operation not permitted"])"
              << "  ok   unlock + chmod + dates in one call: []"
              << R"(  ok   chmod before a refused lock in one call: ["locked.txt: Operation not permitted"])";
    return lines;
}

// The first star splits the expected line into a required start and a required end. For "(*, feed
// -1)" the line must begin with the text up to the bracket and end with ", feed -1)"; what lies
// between is free. Without a star the whole line must be equal.
bool matches(const QString &line, const QString &expected)
{
    const qsizetype star = expected.indexOf(u'*');
    if (star < 0)
        return line == expected;
    return line.startsWith(expected.left(star)) && line.endsWith(expected.mid(star + 1));
}

// An unreadable file gives a marker text instead of an error, so two unreadable files compare as
// equal and the caller needs a further check, such as the size below.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

TEST(FileToolSuite, AnOrdinaryUserSeesEveryCheckPassAndTheFixturesStay)
{
    // Permissions bind only an ordinary user: the read-only tree and the root-owned file.
    if (getuid() == 0 && !test::isUnprivilegedChild()) {
        // The child's result stands for this test: 0 counts as a pass, and the return keeps root
        // from running the checks itself.
        ASSERT_EQ(test::rerunUnprivileged(), 0);
        return;
    }
    // Options of the harness's own follow the registered ones.
    qputenv("VSR_SSH_EXTRA", "-o UserKnownHostsFile=/dev/null");
    const QString root = SelfTest::makeWorkRoot();
    Report report;
    test::await(SelfTest::fileToolTests(root));
    // The environment belongs to the whole process, so the option must not stay set for later
    // tests.
    qunsetenv("VSR_SSH_EXTRA");
    const QStringList expected = passingRun(platform::canChangeImmutable());
    // The loop below uses one index for both lists, so unequal sizes must end the test here.
    ASSERT_EQ(report.lines.size(), expected.size()) << report.lines.join('\n').toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(matches(report.lines[i], expected[i])) << report.lines[i].toStdString();
    for (const char *name : {"\"sub/deep/z.txt\"", "\"abc.txt\"", "\"big.bin\"", "\"parts/big.bin.003\""})
        EXPECT_TRUE(report.lines[12].contains(QLatin1String(name))) << name;

    const QString tools = root + "/tools";
    struct ::stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(tools + "/abc.txt").constData(), &st), 0);
    // The time is compared in whole seconds since 1970. The link count of 2 below means that the
    // file has one more name besides abc.txt.
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(contentOf(tools + "/joined.bin"), contentOf(tools + "/big.bin"));
    // The size also rules out that both sides above were the 12-character marker for an unreadable
    // file.
    EXPECT_EQ(contentOf(tools + "/big.bin").size(), 250000);
    EXPECT_TRUE(QFile::exists(tools + "/oddnames/note Lib.md"));
    // The exact name is needed here, so a separator lost or turned into a space by the copy or the
    // move would show.
    EXPECT_TRUE(QFile::exists(tools + "/oddnames/out/copy" + LS + "me.txt"));
    EXPECT_TRUE(QFile::exists(tools + "/oddnames/out/moved" + LS + ".txt"));
    EXPECT_FALSE(QFile::exists(tools + "/oddnames/copy" + LS + "me.txt"));
    EXPECT_FALSE(QFile::exists(tools + "/gomod/toolchain@v1"));
    ASSERT_EQ(::stat(QFile::encodeName(tools + "/locked.txt").constData(), &st), 0);
    // 0001 is the execute bit for others: a mode of 0644 gives 0, while 0755 would give 1.
    EXPECT_EQ(st.st_mode & 0001, 0u);
    EXPECT_FALSE(QFileInfo(tools + "/locked.txt").isHidden());
}

// Root deletes a read-only tree and owns the system's files: the checks that need file
// permissions to bind are reported as not run, with the reason, and none fails.
TEST(FileToolSuite, AsRootThePermissionChecksAreNotRunNeverFailed)
{
    if (getuid() != 0)
        GTEST_SKIP() << "only the superuser deletes a read-only tree";
    const QString root = SelfTest::makeWorkRoot();
    Report report;
    test::await(SelfTest::fileToolTests(root));
    // A check that is not run still has its line, so the count and the positions used below are
    // those of the ordinary run.
    ASSERT_EQ(report.lines.size(), 43) << report.lines.join('\n').toStdString();
    const QString why = QStringLiteral(" (not run: running as root, whom file permissions do not bind; run the self "
                                       "test as an ordinary user)");
    EXPECT_EQ(report.lines[26], "  --   read-only folder: delete refused and remembered" + why);
    EXPECT_EQ(report.lines[27], "  --   diagnosed as read-only, 3 folders without write permission" + why);
    EXPECT_EQ(report.lines[28], "  --   root-owned item needs an administrator" + why);
    EXPECT_EQ(report.lines[29], "  --   after making it writable the delete works" + why);
    EXPECT_EQ(report.lines[30], "  ok   permission errors are told apart");
    EXPECT_EQ(report.lines[36], "  ok   session password offered");
    // Lines marked with -- must not be counted as failures.
    EXPECT_EQ(SelfTest::failures, 0) << report.lines.join('\n').toStdString();
}
