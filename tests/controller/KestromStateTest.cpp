// The controller's own state: panes at start, toasts, dialogs, the command line, the history.

#include "KestromSupport.h"

#include "platform/SettingsStore.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

// Drives the shared controller through its public calls and compares its toast, dialog, command
// line, history, focus and clipboard results with exact values. The controller is a single object
// for the whole process, so history from an earlier test can still be there. The fixture resets
// the dialog, command line and active side before each test, and its recorders stand in for the
// terminal and the windows. Tests that expect a focus change first point `focused` at the wrong
// table, so a stale value cannot pass.
class State : public KestromTest
{
};

TEST_F(State, WithNothingSavedTheLeftPaneIsHomeAndTheRightPaneIsRoot)
{
    // First use in this process: nothing was saved in this test's private settings.
    if (fixturesMade > 1)
        GTEST_SKIP() << "needs a process of its own";
    EXPECT_EQ(L().tabs().size(), 1);
    EXPECT_EQ(R().tabs().size(), 1);
    EXPECT_EQ(L().tabs().first().url, platform::localURL(qgetenv("HOME")));
    EXPECT_EQ(R().tabs().first().url, platform::localURL(QByteArray("/")));
}

TEST_F(State, ToastsAreOneLine)
{
    // The line break becomes a visible mark while the tab turns into a plain space.
    k.showToast(QStringLiteral("two\nlines\tand a tab"));
    EXPECT_EQ(k.toast(), "two↵lines and a tab");
    k.showToast(QStringLiteral("second"));
    EXPECT_EQ(k.toast(), "second");
}

TEST_F(State, EachPanesNoticesShowAsTheToast)
{
    standardFixture();
    // The right pane needs a folder of its own, so that each side's notice comes from its own
    // listing.
    show(R(), dir.url("sub"));
    for (PaneSide side : { PaneSide::left, PaneSide::right }) {
        k.setActive(side);
        k.showToast(QStringLiteral("before"));
        k.perform(Cmd::branchView);
        EXPECT_EQ(k.toast(), "Branch view: all files below this folder (Ctrl+B again to leave)");
        // The second call switches the branch view off again, so neither pane stays in it.
        k.perform(Cmd::branchView);
        EXPECT_EQ(k.toast(), "Branch view off");
    }
}

TEST_F(State, DialogWritesRefocusAndDropTheKeyHandler)
{
    standardFixture();
    // The left side is active, so `focused` can become leftTable only through a refocus.
    focused = rightTable;
    k.setDialog(Dialog(dialogs::Delete { {}, false }));
    k.setDialogKeyHandler([](QKeyEvent *) { return true; });
    // showError replaces the open dialog.
    k.showError(QStringLiteral("T"), QStringLiteral("M"));
    ASSERT_TRUE(k.dialog());
    EXPECT_EQ(dialogId(*k.dialog()), "message");
    // Replacing one dialog with another keeps the handler; only closing drops it.
    EXPECT_TRUE(k.dialogKeyHandler());
    // Closing refocuses the active table after the event.
    k.setDialog(std::nullopt);
    EXPECT_FALSE(k.dialogKeyHandler());
    // The handler is gone at once, but the refocus arrives through the event loop and has to be
    // waited for.
    EXPECT_TRUE(waitUntil([&] { return focused == leftTable; }));
    // Closing when nothing is open does not refocus.
    focused = rightTable;
    k.setDialog(std::nullopt);
    // A refocus would come late, so checking without this pause would pass even if one were
    // queued.
    QTest::qWait(50);
    EXPECT_EQ(focused, rightTable);
}

TEST_F(State, CommandLineEditsCountUserPerceivedCharacters)
{
    // The accent is a separate code unit joined to the "e": six units, but five characters for the
    // caret. The first backspace removes "!", the second removes "e" and its accent together,
    // leaving "caf".
    k.setCommandLine(QStringLiteral("cafe\u0301!"));
    EXPECT_EQ(k.cmdCursor(), 5);
    k.editCommandLine(Kestrom::EditKind::backspace);
    k.editCommandLine(Kestrom::EditKind::backspace);
    EXPECT_EQ(k.commandLine(), "caf");
    k.moveCmdCursor(-3);
    EXPECT_EQ(k.cmdCursor(), 0);
    // Moves are clamped to the text, so 99 stops at 3, the length of "caf".
    k.moveCmdCursor(99);
    EXPECT_EQ(k.cmdCursor(), 3);
    k.moveCmdCursor(1);
    k.insertInCommandLine(QStringLiteral("XY"));
    EXPECT_EQ(k.commandLine(), "cXYaf");
    EXPECT_EQ(k.cmdCursor(), 3);
    k.editCommandLine(Kestrom::EditKind::forwardDelete);
    EXPECT_EQ(k.commandLine(), "cXYf");
    // A selected line is replaced by typing and emptied by deleting.
    k.setCmdSelected(true);
    k.insertInCommandLine(QStringLiteral("z"));
    EXPECT_EQ(k.commandLine(), "z");
    EXPECT_EQ(k.cmdCursor(), 1);
    EXPECT_FALSE(k.cmdSelected());
    k.setCmdSelected(true);
    // The caret is already at the end, where a forward delete has nothing to remove; the line
    // empties only because it is selected.
    k.editCommandLine(Kestrom::EditKind::forwardDelete);
    EXPECT_EQ(k.commandLine(), "");
    // A write from outside an edit puts the caret at the end and drops the selection.
    k.setCmdSelected(true);
    k.setCommandLine(QStringLiteral("abc"));
    EXPECT_EQ(k.cmdCursor(), 3);
    EXPECT_FALSE(k.cmdSelected());
}

TEST_F(State, HistoryStepping)
{
    // Entries from before this test may exist. Only with none is "A" the oldest, where a further
    // step back stays put.
    const qsizetype base = k.cmdHistory().size();
    k.appendCmdHistory(QStringLiteral("A"));
    k.appendCmdHistory(QStringLiteral("B"));
    k.stepCmdHistory(-1);
    EXPECT_EQ(k.commandLine(), "B");
    k.stepCmdHistory(-1);
    EXPECT_EQ(k.commandLine(), "A");
    if (base == 0) {
        k.stepCmdHistory(-1);
        EXPECT_EQ(k.commandLine(), "A");
    }
    k.stepCmdHistory(1);
    // From "A" the first step forward reaches "B"; this one goes past the newest entry, which
    // empties the line and ends stepping.
    k.stepCmdHistory(1);
    EXPECT_EQ(k.commandLine(), "");
    EXPECT_FALSE(k.cmdHistoryIndex());
    k.stepCmdHistory(1);
    EXPECT_EQ(k.commandLine(), "");
    // An edit leaves stepping; the next step starts from the newest again.
    k.stepCmdHistory(-1);
    k.stepCmdHistory(-1);
    k.insertInCommandLine(QStringLiteral("x"));
    EXPECT_FALSE(k.cmdHistoryIndex());
    // Stepping had reached "A" before the edit. Landing on "B" shows that the position was dropped
    // rather than continued from there.
    k.stepCmdHistory(-1);
    EXPECT_EQ(k.commandLine(), "B");
}

TEST_F(State, HistoryKeepsTheNewest100WithoutPasswords)
{
    // These 150 entries and the two below make 152. The newest 100 drop "echo 0" to "echo 51", so
    // "echo 52" comes first, "echo 149" is at 97 and the two remote lines are at 98 and 99.
    for (int i = 0; i < 150; ++i)
        k.appendCmdHistory(QStringLiteral("echo %1").arg(i));
    // The password itself holds a colon, so it must be cut from the first colon after the user up
    // to the "@".
    k.appendCmdHistory(QStringLiteral("sftp://ann:s3cr:et@host/srv"));
    k.appendCmdHistory(QStringLiteral("ls ssh://bob:pw@h:22/x sftp://carl@h/y"));
    EXPECT_EQ(k.cmdHistory().constLast(), "ls ssh://bob@h:22/x sftp://carl@h/y");
    k.saveSession();

    auto &store = platform::SettingsStore::shared();
    const QStringList saved = store.stringListValue(QStringLiteral("cmdHistory")).value();
    ASSERT_EQ(saved.size(), 100);
    EXPECT_EQ(saved.first(), "echo 52");
    EXPECT_EQ(saved.at(98), "sftp://ann@host/srv");
    const QByteArray file = store.fileName().toUtf8();
    // The raw file is searched as well, since a password could sit there outside the list read
    // back above.
    EXPECT_FALSE(readFile(file).contains("s3cr"));
    EXPECT_FALSE(readFile(file).contains(":pw@"));
    struct stat st;
    ASSERT_EQ(stat(file.constData(), &st), 0);
    // The mask leaves only the permission bits, which must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(State, CopyingPaths)
{
    standardFixture();
    L().setMarked({ id("a.txt"), id("b.txt"), id("x.ZIP") });
    k.perform(Cmd::copyPath);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
        dir.qpath() + "/a.txt\n" + dir.qpath() + "/b.txt\n" + dir.qpath() + "/x.ZIP");
    EXPECT_EQ(k.toast(), "Copied 3 path(s)");
    L().setMarked({});
    // With nothing marked and the cursor on the parent row, the pane's own folder is what gets
    // copied.
    L().setCursorID(L().items().first().id());
    k.perform(Cmd::copyNames);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), L().displayPath());
    EXPECT_EQ(k.toast(), "Copied 1 path(s)");
}

TEST_F(State, SwitchingPanesWithTheQuickViewKeepsTheLeftActive)
{
    standardFixture();
    k.switchPanes();
    EXPECT_EQ(k.activeSide(), PaneSide::right);
    EXPECT_EQ(focused, rightTable);
    k.switchPanes();
    // The left side must be active again before this, since the next switch is expected to leave
    // it so.
    k.setShowQuickView(true);
    k.switchPanes();
    EXPECT_EQ(k.activeSide(), PaneSide::left);
}

TEST_F(State, TerminalTogglesAndHandsTheFocusBack)
{
    standardFixture();
    k.toggleTerminal();
    EXPECT_TRUE(k.terminalVisible());
    // The right pane shows "sub", so this also proves that the active pane's folder was passed on.
    EXPECT_EQ(prepares, QList<QUrl> { dir.url() });
    focused = rightTable;
    k.toggleTerminal();
    EXPECT_FALSE(k.terminalVisible());
    EXPECT_TRUE(waitUntil([&] { return focused == leftTable; }));
    // Without a terminal connected nothing pretends to show one.
    Kestrom::setTerminal({});
    // Clearing the toast first makes the last check mean that the toggle reported nothing.
    k.showToast(QString());
    k.toggleTerminal();
    EXPECT_FALSE(k.terminalVisible());
    EXPECT_TRUE(k.toast().isEmpty());
}
