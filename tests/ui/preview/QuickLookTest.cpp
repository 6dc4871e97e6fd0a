// The preview panel as the program drives it: the pane tables open it through the controller's
// Quick Look command and steer it, and it steers them back.

#include "tests/ui/panes/PaneViewFixture.h"

#include "ui/main/MainWindow.h"
#include "ui/preview/PreviewController.h"
#include "ui/preview/PreviewPaneSource.h"
#include "ui/preview/PreviewPanel.h"
#include "ui/preview/PreviewWidget.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>

#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

class QuickLookTest : public PaneViewTest
{
protected:
    void SetUp() override
    {
        PaneViewTest::SetUp();
        connectQuickLookPanel(k);
    }
    void TearDown() override
    {
        if (PreviewPanel *panel = PreviewPanel::sharedIfExists())
            panel->close();
        PaneViewTest::TearDown();
    }

    PreviewPanel *panel() const { return PreviewPanel::sharedIfExists(); }
    bool panelShown() const { return panel() && panel()->isVisible(); }
    QString shownName() const
    {
        return panel() ? QString::fromUtf8(platform::lastComponent(panel()->shownURL())) : QString();
    }
    // The panel shows the file and its content has arrived.
    bool shows(const QString &name) const
    {
        return shownName() == name && !panel()->view()->isLoading();
    }
};

} // namespace

TEST_F(QuickLookTest, ThePaneTableAndThePanelSteerEachOther)
{
    dir.mkdir("sub");
    dir.write("a.txt", "alpha");
    dir.write("b.txt", "bravo");
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(dir.qpath() + "/c.png"));
    show(L(), dir.url());
    L().setCursorID(id("a.txt"));
    focusTable(left);
    VSTableView *t = table(left);

    // Space in the table opens the panel on the cursor's file, with the keyboard.
    QTest::keyClick(t, Qt::Key_Space);
    ASSERT_TRUE(panelShown());
    ASSERT_TRUE(waitUntil([&] { return shows("a.txt"); }));
    EXPECT_EQ(panel()->view()->text(), "alpha");
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == panel(); }));

    // The cursor moved in the table moves the panel.
    QTest::keyClick(t, Qt::Key_Down);
    ASSERT_EQ(L().cursorID(), id("b.txt"));
    ASSERT_TRUE(waitUntil([&] { return shows("b.txt"); }));
    EXPECT_EQ(panel()->view()->text(), "bravo");

    // Stepping in the panel moves the table's cursor; the folder and the parent entry are
    // never stepped onto.
    QTest::keyClick(panel(), Qt::Key_Right);
    EXPECT_EQ(L().cursorID(), id("c.png"));
    ASSERT_TRUE(waitUntil([&] { return shows("c.png"); }));
    EXPECT_EQ(panel()->view()->mode(), PreviewWidget::Mode::image);
    QTest::keyClick(panel(), Qt::Key_Left);
    QTest::keyClick(panel(), Qt::Key_Left);
    QTest::keyClick(panel(), Qt::Key_Left);
    EXPECT_EQ(L().cursorID(), id("a.txt"));
    EXPECT_TRUE(waitUntil([&] { return shows("a.txt"); }));

    // Marking in the panel marks in the pane and steps on.
    QTest::keyClick(panel(), Qt::Key_Insert);
    EXPECT_EQ(L().marked(), QSet<QString>({ id("a.txt") }));
    EXPECT_EQ(k.toast(), "1 marked");
    EXPECT_EQ(L().cursorID(), id("b.txt"));

    // Control-C copies the shown file: a picture as an image, anything else as the file.
    QTest::keyClick(panel(), Qt::Key_Right);
    QTest::keyClick(panel(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(k.toast(), "Copied image");
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasImage());
    QTest::keyClick(panel(), Qt::Key_Left);
    QTest::keyClick(panel(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(k.toast(), "Copied file");
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>({ dir.url("b.txt") }));

    // Escape closes the panel and the table has the keyboard again.
    QTest::keyClick(panel(), Qt::Key_Escape);
    EXPECT_FALSE(panelShown());
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == t; }));
    EXPECT_FALSE(panel()->controller());

    // The command toggles: opened again, then closed from the table.
    QTest::keyClick(t, Qt::Key_Space);
    ASSERT_TRUE(panelShown());
    EXPECT_TRUE(waitUntil([&] { return shows("b.txt"); }));
    k.toggleQuickLook();
    EXPECT_FALSE(panelShown());
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == t; }));
}

TEST_F(QuickLookTest, AFolderWithAFifoAndADeviceNeverHangsThePanel)
{
    dir.write("a.txt", "alpha");
    ASSERT_EQ(::mkfifo((dir.path() + "/b.fifo").constData(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir.path() + "/c.zero").constData()), 0);
    dir.write("d.txt", "delta");
    show(L(), dir.url());
    L().setCursorID(id("a.txt"));
    focusTable(left);

    // Opening reads the neighbours ahead; stepping shows the special files as cards; copying
    // them puts only their names on the clipboard.
    QTest::keyClick(table(left), Qt::Key_Space);
    ASSERT_TRUE(panelShown());
    // Control-C is the panel's only while it has the keyboard, which a loaded machine gives it
    // a moment later.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == panel(); }));
    for (const char *name : { "b.fifo", "c.zero" }) {
        QTest::keyClick(panel(), Qt::Key_Right);
        ASSERT_TRUE(waitUntil([&] { return shows(name); }));
        EXPECT_EQ(panel()->view()->mode(), PreviewWidget::Mode::card);
        QTest::keyClick(panel(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(k.toast(), "Copied file");
    }
    QTest::keyClick(panel(), Qt::Key_Right);
    EXPECT_TRUE(waitUntil([&] { return shows("d.txt"); }));
    // Reads ahead that opened the FIFO or read the device would never end.
    PreviewController::waitForPrefetches();
    EXPECT_TRUE(PreviewController::wasPrefetched(id("d.txt")));
}

TEST(QuickLookWindow, TheMainWindowConnectsTheQuickLookCommand)
{
    TempDir dir;
    dir.write("only.txt", "the one file");
    Kestrom &cmd = Kestrom::shared();
    cmd.left().navigate(dir.url());
    cmd.setActive(PaneSide::left);
    MainWindow window(cmd, AppSettings::shared());
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !cmd.left().loading() && cmd.left().currentURL() == dir.url(); }));
    cmd.left().setCursorID(FileItem::makeID(dir.url("only.txt")));

    cmd.toggleQuickLook();
    PreviewPanel *panel = PreviewPanel::sharedIfExists();
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_TRUE(waitUntil([&] { return panel->view()->text() == "the one file"; }));
    EXPECT_EQ(panel->windowTitle(), "only.txt");
    cmd.toggleQuickLook();
    EXPECT_FALSE(panel->isVisible());
}
