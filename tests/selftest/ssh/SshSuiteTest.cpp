// The self test's SSH suite against the tests' private server: every check passes, and the
// remote folder it made is gone afterwards.

#include "engine/remote/AskpassBroker.h"
#include "selftest/SelfTest.h"

#include "tests/selftest/ReportCatcher.h"
#include "SshServer.h"
#include "TestSupport.h"

#include <QDir>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Adds nothing to SshTest; it only gives these tests a suite name of their own.
class SshSuite : public SshTest
{
};

} // namespace

TEST_F(SshSuite, BothGroupsPassAndNoRemoteFolderIsLeft)
{
    const QString root = SelfTest::makeWorkRoot();
    const QString kept = SelfTest::testPassphrase();
    // testPassphrase() returns a reference. The answer given to the prompt has to be the one that
    // unlocks the encrypted key, so it is replaced for this run and put back below.
    SelfTest::testPassphrase() = server().passphrase();
    qputenv("VSR_TEST_PASSPHRASE_KEY", server().encryptedKeyPath());
    // The first group logs in with the key named in this value; the passphrase group takes the
    // encrypted key from the environment variable.
    const QString value = QString::number(server().port()) + u':' + QString::fromLocal8Bit(server().keyPath()) + u':'
        + server().user();
    Report report;
    test::await(SelfTest::sshTests(value, root));
    // The variable and the passphrase are put back before the first ASSERT, which could leave the
    // test early.
    qunsetenv("VSR_TEST_PASSPHRASE_KEY");
    SelfTest::testPassphrase() = kept;

    // The server runs on this machine, so the remote home in the report is expected to equal the
    // local one.
    const QString home = QDir::homePath();
    const QStringList expected{
        "== sftp (private sshd) ==",
        "  ok   connected, home = " + home,
        "  ok   remote mkdir + list",
        "  ok   upload no errors []",
        "  ok   uploaded file size matches",
        "  ok   uploaded folder exists",
        "  ok   download no errors []",
        "  ok   downloaded file identical",
        "  ok   downloaded folder content",
        "  ok   remote\u2192remote copy",
        "  ok   rename + chmod (drwx------)",
        "  ok   remote du size *",
        "  ok   remote overwrite ok",
        "  ok   remote list shows symlinks (folder, file, broken) "
        "[\"dlink\u2192dir with space\", \"flink\u2192payload bin.dat\", \"broken\u2192/no/such/file\"]",
        "  ok   remote delete",
        "== askpass (passphrase key) ==",
        "  ok   a prompt was shown",
        "  ok   recognised as KEY passphrase (prompt: Enter passphrase for key '" + QString::fromLocal8Bit(server().encryptedKeyPath())
            + "':)",
        "  ok   connected after answering: " + home,
    };
    // Both lists are indexed together below, so their lengths have to agree first.
    ASSERT_EQ(report.lines.size(), expected.size()) << report.lines.join('\n').toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Only a star at the very end is a wildcard: the text before it must match and the
        // measured size after it may be anything.
        if (expected[i].endsWith(u'*'))
            EXPECT_TRUE(report.lines[i].startsWith(expected[i].chopped(1))) << report.lines[i].toStdString();
        else
            EXPECT_EQ(report.lines[i], expected[i]);
    }
    EXPECT_EQ(SelfTest::failures, 0);
    // The remote home is a local folder here, so a leftover can be looked for directly, hidden
    // entries included.
    EXPECT_TRUE(QDir(home).entryList({"vsr-remote-test-*"}, QDir::AllEntries | QDir::Hidden | QDir::System).isEmpty());
    // Only the remote folder is cleaned up; the downloaded copy stays in the work folder.
    EXPECT_TRUE(QFile::exists(root + "/down/payload bin.dat"));
}

TEST_F(SshSuite, AnUnknownHostKeyEndsTheGroupInsteadOfWaitingForAnAnswer)
{
    AskpassBroker::shared().start();
    const QString root = SelfTest::makeWorkRoot();
    // Kept whole for restoring. The value used meanwhile ends before the first " -o ": "-F cfg -o
    // A=b" would become "-F cfg", followed by an empty known-hosts file, so the server's key is
    // unknown to ssh.
    const QByteArray pinned = qgetenv("VSR_SSH_EXTRA");
    // The server's configuration without the file that pins its key.
    qputenv("VSR_SSH_EXTRA", pinned.left(pinned.indexOf(" -o ")) + " -o UserKnownHostsFile=/dev/null");
    const QString value = QString::number(server().port()) + u':' + QString::fromLocal8Bit(server().keyPath()) + u':'
        + server().user();
    Report report;
    test::await(SelfTest::sshTests(value, root));
    qputenv("VSR_SSH_EXTRA", pinned);
    // The header and one error are all there is: the group stops at the failed connection, and no
    // passphrase key is set to start the second group.
    ASSERT_EQ(report.lines.size(), 2) << report.lines.join('\n').toStdString();
    EXPECT_TRUE(report.lines[1].startsWith("  FAIL ssh error: ")) << report.lines[1].toStdString();
}
