// The windows behind the controller's window seam: each command that opens a tool window or a
// menu opens the real one, questions are real message boxes, the keyboard goes to the real
// table, and the engine's copies reach the real clipboard.

#include "tests/ui/common/KestromWindowSupport.h"

#include "controller/Commands.h"
#include "controller/DeleteFix.h"
#include "engine/files/Clipboard.h"
#include "ui/tools/ToolWindows.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace vostrel;
using namespace vostrel::test;

class WindowSeams : public KestromWindowTest
{
};

TEST_F(WindowSeams, CommandsOpenTheirRealWindowsAndMenus)
{
    standardFixture();
    struct Case
    {
        Cmd cmd;
        const char *title; // of the tool window, or the name of the pop-up menu
        bool menu = false;
    };
    // The menus first: the tool windows start work of their own on the engine's pool, which the
    // drive menu's connection checks would wait behind.
    const QList<Case> cases = {
        { Cmd::dirHistory, "historyMenu", true },
        { Cmd::driveLeft, "driveMenu", true },
        { Cmd::view, "View" },
        { Cmd::search, "Find Files" },
        { Cmd::multiRename, "Multi-Rename Tool" },
        { Cmd::syncDirs, "Synchronize Directories" },
        { Cmd::transferQueue, "Transfer Queue" },
        { Cmd::settings, "Settings" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        cursorOn(L(), "a.txt");
        k.perform(c.cmd);
        if (c.menu) {
            QMenu *menu = nullptr;
            EXPECT_TRUE(waitUntil(
                [&] {
                    menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                    return menu && menu->objectName() == QLatin1String(c.title);
                },
                20000));
            if (menu)
                menu->close();
            continue;
        }
        EXPECT_TRUE(waitUntil([&] {
            const QList<ToolWindow *> open = ToolWindows::windows();
            return open.size() == 1 && open.first()->windowTitle() == QLatin1String(c.title)
                && open.first()->isVisible();
        }));
        for (ToolWindow *w : ToolWindows::windows())
            w->closeDirectly();
        EXPECT_TRUE(waitUntil([] { return ToolWindows::windows().isEmpty(); }));
    }
}

TEST_F(WindowSeams, QuestionsFocusAndCopiesReachTheRealWindows)
{
    standardFixture();
    // A question is a modal message box over the main window, its texts plain, the first
    // button the default; the index of the button pressed comes back.
    QString shownText;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        shownText = box->text();
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->defaultButton()->text(), "Keep");
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == "Replace")
                button->click();
        }
    });
    const int answer = DeleteFix::asker()(QStringLiteral("<b>x</b> exists"), QStringLiteral("Replace it?"),
        { QStringLiteral("Keep"), QStringLiteral("Replace") });
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(shownText, "<b>x</b> exists");

    rightTable->setFocus();
    k.focusActiveTable();
    EXPECT_TRUE(waitUntil([&] { return window->focusWidget() == leftTable; }));
    EXPECT_EQ(k.mainWindow(), window.get());

    clipboard::setText(QStringLiteral("copied"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "copied");
}
