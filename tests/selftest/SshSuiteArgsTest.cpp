/*
 * Gives the self-test's SSH suite server values it cannot use and checks how few lines it reports.
 * A malformed value ends it after one failure, before the passphrase group, while a well-formed
 * value for an absent server fails once in each group. The passphrase key is passed through the
 * environment, so each test sets and unsets it.
 */
#include "ReportCatcher.h"
#include "TestSupport.h"
#include "selftest/SelfTest.h"

#include <gtest/gtest.h>

using namespace vostrel;
using test::Report;

TEST(SshSuiteArgs, AMalformedServerValueIsOneFailureAndNoAskpassGroup)
{
    const QString root = SelfTest::makeWorkRoot();
    // Set so that the passphrase group has a key to try; its header must still be missing from the
    // report.
    qputenv("VSR_TEST_PASSPHRASE_KEY", "/nonexistent/key");
    // Among these, "22:k" has too few parts, "x:k:u" a port that is no number, "1:a:b:c" one part
    // too many and "22::" nothing but a port.
    for (const char *value : {"", "22:k", "x:k:u", "1:a:b:c", ":::", "22::"}) {
        Report report;
        test::await(SelfTest::sshTests(QString::fromUtf8(value), root));
        EXPECT_EQ(report.lines, QStringList({"== sftp (private sshd) ==", "  FAIL bad VSR_TEST_SSH"})) << value;
        EXPECT_EQ(SelfTest::failures, 1) << value;
    }
    qunsetenv("VSR_TEST_PASSPHRASE_KEY");
}

TEST(SshSuiteArgs, AServerThatIsGoneEndsBothGroupsWithOneFailureEach)
{
    // Nothing listens on port 1 of the loopback address; an empty part is dropped.
    const QString root = SelfTest::makeWorkRoot();
    qputenv("VSR_TEST_PASSPHRASE_KEY", "/nonexistent/key");
    Report report;
    // Dropping the empty part leaves port 1, the key path and the user: three parts, so the value
    // is well formed and only the connection fails.
    test::await(SelfTest::sshTests(QStringLiteral("1::/nonexistent/id:nobody"), root));
    // Unset before the first ASSERT, which would return and leave the variable to later tests.
    qunsetenv("VSR_TEST_PASSPHRASE_KEY");
    ASSERT_EQ(report.lines.size(), 4) << report.lines.join('\n').toStdString();
    EXPECT_EQ(report.lines[0], "== sftp (private sshd) ==");
    EXPECT_TRUE(report.lines[1].startsWith("  FAIL ssh error: VFSError(message: \"")) << report.lines[1].toStdString();
    EXPECT_EQ(report.lines[2], "== askpass (passphrase key) ==");
    EXPECT_TRUE(report.lines[3].startsWith("  FAIL passphrase connect failed: ")) << report.lines[3].toStdString();
    EXPECT_EQ(SelfTest::failures, 2);
}
