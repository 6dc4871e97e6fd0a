// The remote pane walkthrough against the private sshd, run as the real program.

#include "engine/remote/SSHClient.h"

#include "SshServer.h"
#include "TestSupport.h"
#include "tests/selftest/walkthrough/WalkSupport.h"

#include <QDir>
#include <QProcess>

#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Runs the program as a child process against the test server and ends the connections the child
// leaves open.
class RemoteWalk : public SshTest
{
protected:
    // The child ended without its clean-up: its shared connections (in the control folder it
    // shares with this process) are told to exit before the server stops.
    void TearDown() override
    {
        const QDir folder(SSHClient::controlFolder());
        // Control sockets are neither regular files nor folders, so Qt lists them only with the
        // System flag.
        for (const QString &name : folder.entryList(QDir::System | QDir::Files | QDir::Hidden)) {
            QProcess ssh;
            // "-O exit" talks to the running master through its socket. ControlPath picks the
            // connection, and "walk" merely fills the host argument that ssh insists on.
            ssh.start(QStringLiteral("ssh"),
                { QStringLiteral("-O"), QStringLiteral("exit"), QStringLiteral("-o"),
                    QStringLiteral("ControlPath=") + folder.filePath(name), QStringLiteral("walk") });
            // Waits for the command to end, since destroying a QProcess that is still running
            // kills it.
            ssh.waitForFinished(10000);
        }
    }

    // Builds the port:key:user value for the child. The key path is the encrypted key's path
    // without its last four characters, so the server's file names must keep that relation.
    QString value() const
    {
        const QString key = QString::fromLocal8Bit(SshServer::shared().encryptedKeyPath()).chopped(4);
        return QString::number(SshServer::shared().port()) + u':' + key + u':' + SshServer::shared().user();
    }
};

} // namespace

TEST_F(RemoteWalk, ListsPreviewsCachesAndColoursTheRemoteFolder)
{
    const ChildRun run = runProgram({ { "VSR_UITEST3", value() } }, 120000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    // Sizes are printed as decimals of whole numbers, such as "(800.0, 600.0)".
    const QString size = QStringLiteral(R"(\(\d+\.0, \d+\.0\))");
    // Each entry is a pattern for one line, in order, so literal brackets and dots are escaped.
    // The cache line allows other names around "a.php" and "p1.png" but wants these two next to
    // each other. The line after space accepts the panel either way.
    const QString message = compareLines(run.lines,
        { QStringLiteral(R"(RESULT3 items: \["\.\.", "a\.php", "p1\.png", "p2\.png", "p3\.png", "s\.sh"\])"),
            QStringLiteral(R"(RESULT3 first: visible=true idx=\d+ title=Optional\("a\.php"\) url=\S+ frame=)") + size,
            QStringLiteral(R"(RESULT3 second: visible=true idx=\d+ title=Optional\("p1\.png"\) url=p1\.png frame=)")
                + size,
            QStringLiteral(R"(RESULT3 cache ready: \[("[^"]*", )*"a\.php", "p1\.png"(, "[^"]*")*\])"),
            QStringLiteral(R"(RESULT3 after space: panelVisible=(true|false) downloading=\d+)"),
            QStringLiteral(R"(RESULT3 code: visible=true url=\S+)"),
            QStringLiteral("RESULT3 html has comment span: true, keyword: true, var: true, string: true"),
            QStringLiteral(R"(RESULT3 skimmet frame=\((\d+)\.0, (\d+)\.0\) main=\((\d+)\.0, (\d+)\.0\))") });
    EXPECT_TRUE(message.isEmpty()) << message.toStdString() << describe(run);
    // The viewer covers the main window less its margin.
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral(R"(frame=\((\d+)\.0, (\d+)\.0\) main=\((\d+)\.0, (\d+)\.0\))"))
              .match(run.lines.value(7));
    // The size line is the eighth, index 7. value() gives an empty string for a shorter list, so
    // missing output fails here instead of reading past the end.
    ASSERT_TRUE(m.hasMatch()) << describe(run);
    // The difference is 28 in total for each direction: a main window 1000 wide needs a viewer 972
    // wide.
    EXPECT_EQ(m.captured(1).toInt() + 28, m.captured(3).toInt());
    EXPECT_EQ(m.captured(2).toInt() + 28, m.captured(4).toInt());
}

TEST_F(RemoteWalk, AServerThatIsNotThereGivesOneErrorLineAndAShortValueNone)
{
    // Port 1, where nothing listens.
    const ChildRun down = runProgram({ { "VSR_UITEST3", QStringLiteral("1:/nonexistent/key:nobody") } }, 90000);
    ASSERT_TRUE(down.exited) << describe(down);
    // An unreachable server still ends with status 0 and is told only by its error line; the
    // unusable value below ends with status 1.
    EXPECT_EQ(down.status, 0) << describe(down);
    EXPECT_EQ(compareLines(down.lines, { QStringLiteral(R"(RESULT3 error VFSError\(message: ".+"\))") }), QString())
        << describe(down);

    // The middle part is empty, so no key is named and the value is turned down before any
    // connection is tried.
    const ChildRun shortValue = runProgram({ { "VSR_UITEST3", QStringLiteral("2222::tester") } }, 90000);
    ASSERT_TRUE(shortValue.exited) << describe(shortValue);
    EXPECT_EQ(shortValue.status, 1) << describe(shortValue);
    EXPECT_EQ(shortValue.lines, QStringList({ QStringLiteral("RESULT3 bad value") })) << describe(shortValue);
}
