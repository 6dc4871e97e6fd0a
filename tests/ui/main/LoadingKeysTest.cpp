// Keys typed on the real main window while a pane is on its way into a folder: the cursor,
// mark and sort keys wait for the new listing and then apply to it in the order typed.
#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

TEST(LoadingKeys, CursorMarkAndSortKeysTypedDuringALoadApplyToTheNewListingInOrder)
{
    TempDir dir;
    // By name the last is z.c; by extension it stands third, after b.b.
    for (const char *name : { "big/a.a", "big/b.b", "big/z.c", "big/d.d" })
        dir.write(name, "x");
    Kestrom &cmd = Kestrom::shared();
    PaneModel &left = cmd.left();
    MainWindow window(cmd, AppSettings::shared());
    window.resize(1280, 800);
    window.show();
    left.setSortKey(SortKey::name);
    left.setSortAscending(true);
    left.navigate(dir.url(), FileItem::makeID(dir.url("big")));
    ASSERT_TRUE(waitUntil([&] { return !left.loading() && left.cursorID() == FileItem::makeID(dir.url("big")); }));
    cmd.setActive(PaneSide::left);
    cmd.focusActiveTable();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == cmd.table(PaneSide::left); }));
    QWidget *table = QApplication::focusWidget();

    // No event is handled between the keys, so all but the first arrive while the folder loads.
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(left.loading());
    QTest::keyClick(table, Qt::Key_End);
    QTest::keyClick(table, Qt::Key_Insert);
    QTest::keyClick(table, Qt::Key_F4, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_Up);
    ASSERT_TRUE(waitUntil([&] { return !left.loading() && left.currentURL() == dir.url("big"); }));

    EXPECT_EQ(left.marked(), QSet<QString> { FileItem::makeID(dir.url("big/z.c")) });
    EXPECT_EQ(left.sortKey(), SortKey::ext);
    EXPECT_EQ(left.cursorID(), FileItem::makeID(dir.url("big/b.b")));

    // Once the listing is there the keys act at once.
    QTest::keyClick(table, Qt::Key_Home);
    EXPECT_EQ(left.cursorItem()->isParentUp(), true);
    left.setSortKey(SortKey::name);
}
