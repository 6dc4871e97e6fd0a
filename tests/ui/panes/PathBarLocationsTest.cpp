// What the path bar shows, given back to it, reaches the same folder: names with blanks, "#",
// "?" and "%" included, local and remote.

#include "PaneViewFixture.h"

#include "engine/files/VFS.h"
#include "engine/remote/SSHClient.h"

#include <QLabel>
#include <QLineEdit>

namespace vostrel::test {
namespace {

// Shared by the whole file and so outlives a single test; the remote test clears it first, or
// commands left from an earlier run would end its wait at once.
QStringList remoteCommands;

QCoro::Task<QString> recordingExec(SSHTarget, QString command)
{
    // Recorded before the coroutine ends with empty output, so no connection is needed to learn
    // what would have been run.
    remoteCommands.append(command);
    co_return QString();
}

class PathBarLocations : public PaneViewTest
{
protected:
    QLabel *label() { return left->findChild<QLabel *>(QStringLiteral("pathLabel")); }
    QLineEdit *field() { return left->findChild<QLineEdit *>(QStringLiteral("pathField")); }

    // Opens the path bar, types the text over what it shows, and presses Return.
    void typeIntoPathBar(const QString &text)
    {
        QTest::mouseClick(label(), Qt::LeftButton);
        field()->clear();
        QTest::keyClicks(field(), text);
        QTest::keyClick(field(), Qt::Key_Return);
    }
    QString shownInPathBar()
    {
        QTest::mouseClick(label(), Qt::LeftButton);
        const QString text = field()->text();
        // Escape closes the field without Return, so reading the text does not itself go to a
        // folder.
        QTest::keyClick(field(), Qt::Key_Escape);
        return text;
    }
};

TEST_F(PathBarLocations, ALocalFolderWithOddCharactersIsReachedAgain)
{
    const QByteArray odd = "a #1 50% off?";
    dir.mkdir(odd);
    show(L(), dir.url(odd));
    const QString shown = shownInPathBar();
    // Leaves for the parent first; otherwise the final condition would hold before anything was
    // typed.
    show(L(), dir.url());
    typeIntoPathBar(shown);
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == dir.url(odd) && !L().loading(); }));
}

TEST_F(PathBarLocations, ARemoteFolderWithOddCharactersIsAskedForAsShown)
{
    remoteCommands.clear();
    SSHClient::Backend backend;
    backend.exec = recordingExec;
    SSHClient::setBackend(backend);
    // The pointer is null, yet shared_ptr still runs its deleter at scope exit, so the default
    // backend comes back even when an assertion ends the test early.
    const std::shared_ptr<void> restore(nullptr, [](void *) { SSHClient::setBackend({}); });
    const SSHTarget target { QStringLiteral("me"), QStringLiteral("h"), 2222 };
    // Here "%25" is literally part of the folder name: decoding it once too often would ask for
    // "50% off?".
    L().assignTabs({ FolderTab::make(target.url(QStringLiteral("/srv/a #1 50%25 off?"))) });
    const QString shown = shownInPathBar();
    EXPECT_EQ(shown, QStringLiteral("sftp://me@h:2222/srv/a #1 50%25 off?"));
    typeIntoPathBar(shown);
    EXPECT_TRUE(waitUntil([] { return !remoteCommands.isEmpty(); }));
    // Comparing the whole list also demands that one command was sent, with the path in single
    // quotes for the shell.
    EXPECT_EQ(remoteCommands, QStringList { QStringLiteral("cd '/srv/a #1 50%25 off?' && pwd") });
    EXPECT_TRUE(waitUntil([&] { return !k.busyText(); }));
}

} // namespace
} // namespace vostrel::test
