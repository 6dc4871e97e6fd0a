// Tool windows: placement, single-instance windows, close guards and the Escape key.

#include "ui/tools/ToolWindows.h"
#include "ui/main/SettingsView.h"
#include "engine/files/Theme.h"
#include "ui/tools/SyncView.h"
#include "ui/transfer/TransferQueueView.h"

#include "tests/ui/common/KestromWindowSupport.h"

#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTest>

using namespace vostrel;
using namespace vostrel::test;

// Opens tool windows through the static ToolWindows calls and checks where they land, how large
// they are, which are reused, what look they take and how they close. The list behind
// ToolWindows::windows() is shared by the whole program, so the teardown closes whatever a test
// left open, or the window counts of the next test would be off. Tests open a window, pick it up
// with last(), then compare it with the main window or an earlier tool window. Closing and
// activation finish in later turns of the event loop, so those results are waited for.
class Tools : public KestromWindowTest
{
protected:
    void SetUp() override
    {
        KestromTest::SetUp();
        // A known geometry, since viewer and diff windows are measured against it.
        window->setGeometry(100, 80, 1300, 900);
        window->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    }
    void TearDown() override
    {
        for (ToolWindow *w : ToolWindows::windows())
            w->closeDirectly();
        settle();
        KestromTest::TearDown();
    }
    static void settle()
    {
        // A fixed number of turns instead of a condition, because some callers check that nothing
        // happened: a window that stayed open gives no event to wait for.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // With no window open the index is -1, for which value() gives a null pointer instead of
    // failing.
    ToolWindow *last() { return ToolWindows::windows().value(ToolWindows::windows().size() - 1); }
};

TEST_F(Tools, UnmatchedWindowsAreCentredThenCascadeFromTheLastOne)
{
    ToolWindows::openSearch(dir.url(), k);
    ToolWindow *first = last();
    EXPECT_EQ(first->windowTitle(), "Find Files");
    EXPECT_EQ(first->size(), QSize(1000, 640));
    EXPECT_EQ(first->minimumSize(), QSize(900, 420));
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_EQ(first->pos(), QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(1000, 640), screen).topLeft());

    // Wherever the user has put the first one.
    first->move(first->pos() + QPoint(37, 11));
    ToolWindows::openSearch(dir.url(), k);
    // The step is taken from where the first window is now: moved by (37, 11), it puts the second
    // at (61, 35) from the centred position.
    EXPECT_EQ(last()->pos(), first->pos() + QPoint(24, 24));
    EXPECT_EQ(ToolWindows::windows().size(), 2);
}

TEST_F(Tools, ViewersAndDiffsCoverTheMainWindowAndOthersCascadeFromThem)
{
    ToolWindows::openSkimmet({}, 0, k);
    ToolWindow *viewer = last();
    EXPECT_EQ(viewer->windowTitle(), "View");
    // Inset by 14 on each side: a main window at (100, 80) of 1300 x 900 gives (114, 94) and 1272
    // x 872.
    EXPECT_EQ(viewer->geometry(), window->geometry().adjusted(14, 14, -14, -14));
    EXPECT_EQ(viewer->minimumSize(), QSize(420, 300));
    ToolWindows::openSkimmet({}, 0, k);
    // A second viewer lies exactly over the first, without the cascade step.
    EXPECT_EQ(last()->geometry(), viewer->geometry());

    ToolWindows::openDiff(dir.url("a"), dir.url("b"), "a.txt", "b.txt", true, false);
    EXPECT_EQ(last()->windowTitle(), "Compare: a.txt ↔ b.txt");
    EXPECT_EQ(last()->geometry(), viewer->geometry());
    EXPECT_EQ(last()->minimumSize(), QSize(700, 400));

    ToolWindows::openMultiRename({}, [] {});
    EXPECT_EQ(last()->windowTitle(), "Multi-Rename Tool");
    // The last window is the diff, which shares the viewer's corner, so one step from either is
    // the same place.
    EXPECT_EQ(last()->pos(), viewer->pos() + QPoint(24, 24));
    EXPECT_EQ(last()->size(), QSize(820, 640));
}

TEST_F(Tools, SettingsAndQueueKeepOneWindowEach)
{
    ToolWindows::openSettings();
    QWidget *settings = ToolWindows::settingsWindow();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->windowTitle(), "Settings");
    EXPECT_TRUE(settings->findChild<SettingsView *>());
    ToolWindows::openSearch(dir.url(), k);
    ToolWindows::openSettings();
    EXPECT_EQ(ToolWindows::settingsWindow(), settings);
    // The search window was opened in between, so the second call has to bring the settings back
    // to the front.
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == settings; }));
    EXPECT_EQ(ToolWindows::windows().size(), 2);

    // Closed, it is forgotten; the next opening builds a new one.
    QPointer<QWidget> old(settings);
    settings->close();
    // The QPointer turns null only once the window is destroyed, which is more than being hidden.
    ASSERT_TRUE(waitUntil([&] { return !old; }));
    ToolWindows::openSettings();
    EXPECT_TRUE(ToolWindows::settingsWindow());
    EXPECT_EQ(ToolWindows::windows().size(), 2);

    ToolWindows::openQueue(k);
    QWidget *queue = ToolWindows::queueWindow();
    ToolWindows::openQueue(k);
    EXPECT_EQ(ToolWindows::queueWindow(), queue);
    // A minimized window does not count: a new one opens beside it.
    queue->showMinimized();
    ToolWindows::openQueue(k);
    EXPECT_NE(ToolWindows::queueWindow(), queue);
}

TEST_F(Tools, WindowsTakeTheLookOfTheThemeAtOpening)
{
    AppSettings &settings = AppSettings::shared();
    settings.setThemeName(Theme::system().name);
    ToolWindows::openSearch(dir.url(), k);
    // Qt sets this attribute when a widget is given a palette of its own; under the system theme
    // the window keeps the inherited one.
    EXPECT_FALSE(last()->testAttribute(Qt::WA_SetPalette));

    settings.setThemeName(Theme::dark().name);
    ToolWindows::openSearch(dir.url(), k);
    ToolWindow *dark = last();
    // Lightness runs from 0 to 255, so 128 parts dark backgrounds from light ones.
    EXPECT_LT(dark->palette().color(QPalette::Window).lightness(), 128);

    settings.setThemeName(Theme::classic().name);
    ToolWindows::openSearch(dir.url(), k);
    EXPECT_GT(last()->palette().color(QPalette::Window).lightness(), 128);
    // An open window changes its look with the theme.
    EXPECT_GT(dark->palette().color(QPalette::Window).lightness(), 128);
}

TEST_F(Tools, AGuardCanKeepAWindowOpen)
{
    ToolWindows::openDiff(dir.url("a"), dir.url("b"), "a", "b", true, true);
    ToolWindow *diff = last();
    bool answer = false;
    int asked = 0;
    // The guard holds answer by reference, so setting it to true later lets the same guard agree
    // to the close.
    ToolWindows::setCloseGuard(diff, [&] {
        ++asked;
        return answer;
    });
    diff->close();
    settle();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(diff->isVisible());
    EXPECT_EQ(ToolWindows::windows(), QList<ToolWindow *>({ diff }));

    // The diff window has no Escape closer.
    QTest::keyClick(diff, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(diff->isVisible());

    answer = true;
    QPointer<ToolWindow> gone(diff);
    diff->close();
    EXPECT_TRUE(waitUntil([&] { return !gone; }));
    EXPECT_TRUE(ToolWindows::windows().isEmpty());
}

TEST_F(Tools, EscapeClosesAToolWindowAndTheTableGetsTheKeyboard)
{
    // The right pane is made active so that the check at the end can tell which table the keyboard
    // goes back to.
    k.setActive(PaneSide::right);
    ToolWindows::openSearch(dir.url(), k);
    ToolWindow *find = last();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == find; }));
    // Escape does not ask the guard.
    ToolWindows::setCloseGuard(find, [] { return false; });
    QTest::keyClick(find, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return ToolWindows::windows().isEmpty(); }));
    // hasFocus() also needs the table's window to be the active one, so this covers the main
    // window coming back to the front.
    EXPECT_TRUE(waitUntil([&] { return rightTable->hasFocus(); }));

    // The settings window closes on Escape too.
    ToolWindows::openSettings();
    QWidget *settings = ToolWindows::settingsWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == settings; }));
    QTest::keyClick(settings, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return ToolWindows::windows().isEmpty(); }));
}

TEST_F(Tools, SyncAndQueueOpenTheirViews)
{
    ToolWindows::openSync(dir.url(), dir.url("sub"), k);
    EXPECT_EQ(last()->windowTitle(), "Synchronize Directories");
    EXPECT_NE(last()->findChild<SyncView *>(), nullptr);
    ToolWindows::openQueue(k);
    EXPECT_EQ(last()->windowTitle(), "Transfer Queue");
    EXPECT_EQ(last()->size(), QSize(640, 420));
    EXPECT_NE(last()->findChild<TransferQueueView *>(), nullptr);
}
