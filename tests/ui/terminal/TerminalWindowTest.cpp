// The embedded terminal as the user reaches it: through the main window's command line, the
// panes' Control-O and the overlay's button, with the user's real login shell behind it.

#include "ui/main/AppServices.h"
#include "ui/main/MainWindow.h"
#include "ui/terminal/Terminal.h"
#include "ui/terminal/TerminalView.h"
#include "ui/main/VostrelApp.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/files/FileItem.h"
#include "engine/panes/PaneModel.h"
#include "platform/Pty.h"

#include "TerminalTestSupport.h"
#include "TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QGraphicsEffect>
#include <QScreen>
#include <QWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// The main window as the program builds it, on the controller everyone shares.
struct Shell
{
    Shell()
        : cmd(Kestrom::shared())
    {
        appservices::connectTerminal(cmd);
        window = std::make_unique<MainWindow>(cmd, AppSettings::shared());
        window->resize(1100, 700);
        app = std::make_unique<VostrelApp>(window.get());
        app->installControlOMonitor();
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    ~Shell()
    {
        cmd.setTerminalVisible(false);
        app.reset();
        window.reset();
        Kestrom::setTerminal({});
    }

    QWidget *table() const { return qobject_cast<QWidget *>(cmd.table(cmd.activeSide())); }
    TerminalView *view() const { return TerminalHost::shared().view(); }
    TerminalOverlay *overlay() const { return qobject_cast<TerminalOverlay *>(window->terminalLayer()); }

    // The left pane, made active, on the folder, in the window that has the keyboard.
    bool showFolder(const QUrl &url)
    {
        cmd.setActive(PaneSide::left);
        cmd.left().navigate(url);
        return QTest::qWaitForWindowActive(window.get())
            && waitUntil([&] { return cmd.left().currentURL() == url && !cmd.left().loading(); });
    }

    // Types a line into the active pane, as the user does, and presses Return.
    void typeLine(const QString &line)
    {
        QTest::keyClicks(table(), line);
        QTest::keyClick(table(), Qt::Key_Return);
    }

    Kestrom &cmd;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<VostrelApp> app;
};

} // namespace

TEST(TerminalWindow, CommandLineRunsInTheShellAndControlOHidesAndShowsIt)
{
    TempDir dir;
    dir.write("listed.txt", "x");
    dir.write("run me.sh", "#!/bin/sh\necho script-ran-$((2+3))\n");
    ASSERT_EQ(::chmod(dir.file("run me.sh").constData(), 0755), 0);
    Shell shell;
    Kestrom &cmd = shell.cmd;
    ASSERT_TRUE(shell.showFolder(dir.url()));
    ASSERT_NE(shell.overlay(), nullptr);
    cmd.focusActiveTable();
    ASSERT_TRUE(waitUntil([&] { return shell.table()->hasFocus(); }));

    // Anything the controller does not handle itself runs in the shell, in the pane's folder.
    shell.typeLine(QStringLiteral("echo hi-$((6*7)) in $PWD"));
    EXPECT_TRUE(cmd.terminalVisible());
    EXPECT_TRUE(cmd.commandLine().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return showsLine(shell.view(), QStringLiteral("hi-42 in ") + dir.qpath()); },
        kShellTimeout))
        << shell.view()->screenText().toStdString();
    // The first command of a new shell waits for its prompt: the screen does not begin with an
    // early echo of the command above the prompt.
    EXPECT_FALSE(shell.view()->screenText().trimmed().startsWith(QStringLiteral("echo hi-")))
        << shell.view()->screenText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return shell.overlay()->isVisible() && shell.view()->hasFocus(); }));
    EXPECT_EQ(shell.overlay()->headerText(), QStringLiteral("Terminal — ") + cmd.left().displayPath());
    // The header names the active pane's folder, not the shell's.
    cmd.setActive(PaneSide::right);
    EXPECT_EQ(shell.overlay()->headerText(), QStringLiteral("Terminal — ") + cmd.right().displayPath());
    cmd.setActive(PaneSide::left);
    const pid_t firstShell = shell.view()->process()->pid();

    // Control-O in the terminal hides it and gives the keyboard back to the table ...
    QTest::keyClick(shell.view(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_FALSE(cmd.terminalVisible());
    EXPECT_TRUE(waitUntil([&] { return !shell.overlay()->isVisible() && shell.table()->hasFocus(); }));
    // ... and in the pane shows it again, with the same shell and the keyboard.
    QTest::keyClick(shell.table(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(cmd.terminalVisible());
    EXPECT_TRUE(waitUntil([&] { return shell.overlay()->isVisible() && shell.view()->hasFocus(); }));
    EXPECT_EQ(shell.view()->process()->pid(), firstShell);
    EXPECT_TRUE(showsLine(shell.view(), QStringLiteral("hi-42 in ") + dir.qpath()));

    // Keys typed into the shown terminal go to the shell, Control-C included.
    QTest::keyClicks(shell.view(), QStringLiteral("sleep 30"));
    QTest::keyClick(shell.view(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return foregroundIs(TerminalHost::shared(), "sleep"); }, kShellTimeout));
    EXPECT_FALSE(TerminalHost::shared().isIdle());
    // Back to the panels; a command line entered meanwhile is refused, and the user is told.
    for (QPushButton *button : shell.overlay()->findChildren<QPushButton *>()) {
        if (button->text().startsWith(QStringLiteral("Back to panels")))
            button->click();
    }
    EXPECT_FALSE(cmd.terminalVisible());
    ASSERT_TRUE(waitUntil([&] { return shell.table()->hasFocus(); }));
    shell.typeLine(QStringLiteral("echo refused"));
    EXPECT_EQ(cmd.toast(), QStringLiteral("Terminal is busy, command not sent"));
    // Seen over the panes, where the command line's notice lies hidden.
    EXPECT_EQ(shell.overlay()->notice(), QStringLiteral("Terminal is busy, command not sent"));
    EXPECT_TRUE(cmd.terminalVisible());
    EXPECT_TRUE(waitUntil([&] { return shell.view()->hasFocus(); }));
    QTest::keyClick(shell.view(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return TerminalHost::shared().isIdle(); }, kShellTimeout));

    // A shell that ends hides the terminal; the next command starts a new one.
    QTest::keyClick(shell.view(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return shell.table()->hasFocus(); }));
    shell.typeLine(QStringLiteral("exit"));
    ASSERT_TRUE(waitUntil([&] { return !TerminalHost::shared().started(); }, kShellTimeout));
    EXPECT_FALSE(cmd.terminalVisible());
    EXPECT_TRUE(waitUntil([&] { return shell.table()->hasFocus(); }));
    shell.typeLine(QStringLiteral("echo again-$((1+1))"));
    ASSERT_TRUE(waitUntil([&] { return showsLine(shell.view(), QStringLiteral("again-2")); }, kShellTimeout));
    EXPECT_NE(shell.view()->process()->pid(), firstShell);
    EXPECT_FALSE(showsLine(shell.view(), QStringLiteral("refused")));

    // A script opened in the pane runs in the terminal too.
    QTest::keyClick(shell.view(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return shell.table()->hasFocus(); }));
    const QList<FileItem> items = cmd.left().items();
    const auto script = std::find_if(
        items.begin(), items.end(), [](const FileItem &item) { return item.fileName() == QStringLiteral("run me.sh"); });
    ASSERT_NE(script, items.end());
    cmd.left().setCursor(int(script - items.begin()));
    QTest::keyClick(shell.table(), Qt::Key_Return);
    EXPECT_TRUE(cmd.terminalVisible());
    EXPECT_TRUE(waitUntil([&] { return showsLine(shell.view(), QStringLiteral("script-ran-5")); }, kShellTimeout));
}

// What the window really shows (its backing store), not a fresh rendering of the widgets.
static QImage onScreen(QWidget *window)
{
    return window->windowHandle()->screen()->grabWindow(window->winId()).toImage();
}

// Share of the pixels of `part` that the window shows exactly as the widget draws itself.
static double shownAsDrawn(QWidget *window, QWidget *part)
{
    const QImage screen = onScreen(window);
    const QImage drawn = part->grab().toImage().convertToFormat(screen.format());
    const QPoint at = part->mapTo(window, QPoint(0, 0)) * window->devicePixelRatio();
    qint64 same = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (screen.valid(at.x() + x, at.y() + y) && screen.pixel(at.x() + x, at.y() + y) == drawn.pixel(x, y))
                ++same;
        }
    }
    return drawn.isNull() ? 0 : double(same) / (qint64(drawn.width()) * drawn.height());
}

TEST(TerminalWindow, TheTerminalIsOnScreenOpaqueOnceItHasFadedIn)
{
    TempDir dir;
    Shell shell;
    Kestrom &cmd = shell.cmd;
    ASSERT_TRUE(shell.showFolder(dir.url()));

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The command line, then Control-O twice: each time the terminal comes back by its fade.
        if (round == 0) {
            cmd.focusActiveTable();
            ASSERT_TRUE(waitUntil([&] { return shell.table()->hasFocus(); }));
            shell.typeLine(QStringLiteral("echo faded-$((20+1))"));
            ASSERT_TRUE(waitUntil([&] { return showsLine(shell.view(), QStringLiteral("faded-21")); }, kShellTimeout));
        } else {
            QTest::keyClick(shell.view(), Qt::Key_O, Qt::ControlModifier);
            ASSERT_TRUE(waitUntil([&] { return !shell.window->terminalLayer()->isVisible(); }));
            ASSERT_TRUE(waitUntil([&] { return shell.table()->hasFocus(); }));
            QTest::keyClick(shell.table(), Qt::Key_O, Qt::ControlModifier);
        }
        ASSERT_TRUE(cmd.terminalVisible());
        // The fade is over when the layer's effect is gone or off.
        ASSERT_TRUE(waitUntil([&] {
            const QGraphicsEffect *effect = shell.window->terminalLayer()->graphicsEffect();
            return shell.window->terminalLayer()->isVisible() && (!effect || !effect->isEnabled());
        }));
        // Nothing else happens to the window meanwhile (no resize, no input): the cells must
        // reach the screen by the layer's own repaint.
        EXPECT_TRUE(waitUntil([&] { return shownAsDrawn(shell.window.get(), shell.view()) > 0.98; }, 3000))
            << shownAsDrawn(shell.window.get(), shell.view());
    }
}
