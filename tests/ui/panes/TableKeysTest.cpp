// Keys typed into a real pane table reach the controller: the Esc prefix and the command line.

#include "tests/ui/common/KestromWindowSupport.h"

#include "ui/panes/VSTableView.h"

#include <QTest>

using namespace vostrel;
using namespace vostrel::test;

class TableKeys : public KestromWindowTest
{
};

TEST_F(TableKeys, EscChordsTypedIntoAPaneTable)
{
    standardFixture();
    auto *table = new VSTableView(PaneSide::left, window.get());
    k.registerTable(PaneSide::left, table);
    table->show();
    table->setFocus();
    // Focus may arrive later than the call that asks for it, and the keys below are meant for a
    // table that has it.
    ASSERT_TRUE(waitUntil([&] { return table->hasFocus(); }));

    QTest::keyClick(table, Qt::Key_Escape);
    QTest::keyClick(table, Qt::Key_5);
    ASSERT_TRUE(k.dialog());
    EXPECT_EQ(dialogId(*k.dialog()), "copyMove");
    // The digit after Esc is used up by the chord: Esc 5 opens the copy dialog and no "5" lands in
    // the command line.
    EXPECT_EQ(k.commandLine(), "");
    k.setDialog(std::nullopt);
    table->setFocus();

    QTest::keyClicks(table, QStringLiteral("ls"));
    EXPECT_EQ(k.commandLine(), "ls");
    QTest::keyClick(table, Qt::Key_Escape);
    QTest::keyClick(table, Qt::Key_Return);
    // Esc Return appends a file name after a blank, so "ls" becomes "ls a.txt".
    EXPECT_EQ(k.commandLine(), "ls a.txt");
    QTest::keyClick(table, Qt::Key_Escape);
    // The first Esc only begins a chord; the second one empties the line.
    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_EQ(k.commandLine(), "");

    QTest::keyClick(table, Qt::Key_Escape);
    QTest::keyClick(table, Qt::Key_0);
    ASSERT_TRUE(k.dialog());
    EXPECT_EQ(dialogId(*k.dialog()), "quit");
    k.setDialog(std::nullopt);
}
