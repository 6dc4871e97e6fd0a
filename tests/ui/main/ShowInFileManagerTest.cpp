// Show in File Manager where no file manager answers and nothing opens the folder either: the
// main window says in one message what failed and why, and the message goes with one key.
#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/DialogRouter.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

TEST(ShowInFileManager, WithNothingAnsweringTheWindowSaysWhatFailedAndWhy)
{
    TempDir dir;
    // No desktop session bus to reach a file manager through, and no program that opens a
    // folder on the search path.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-bus"));
    qputenv("PATH", dir.file("no-programs"));
    dir.write("L/report.txt", "r");
    Kestrom &cmd = Kestrom::shared();
    MainWindow window(cmd, AppSettings::shared());
    window.resize(1280, 800);
    window.show();
    cmd.left().navigate(dir.url("L"));
    ASSERT_TRUE(waitUntil([&] { return !cmd.left().loading() && cmd.left().currentURL() == dir.url("L"); }));
    const QString id = FileItem::makeID(dir.url("L/report.txt"));
    ASSERT_TRUE(waitUntil([&] {
        if (cmd.left().cursorID() != id)
            cmd.left().setCursorID(id);
        return cmd.left().cursorID() == id;
    }));
    cmd.setActive(PaneSide::left);
    cmd.focusActiveTable();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == cmd.table(PaneSide::left); }));
    EXPECT_FALSE(window.dialogLayer()->isVisible());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::MetaModifier | Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return window.dialogLayer()->isVisible(); }, 20000));
    auto *message = qobject_cast<MessageDialog *>(window.dialogRouter()->view());
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->title(), QStringLiteral("Show in File Manager failed"));
    EXPECT_EQ(message->message(),
        QStringLiteral("No file manager answers (there is no desktop session bus), and no application opens the "
                       "folder ")
            + platform::displayPath(dir.file("L")) + u'.');

    // Return closes it and the keyboard is back on the pane.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] {
        return !window.dialogLayer()->isVisible() && QApplication::focusWidget() == cmd.table(PaneSide::left);
    }));
    EXPECT_FALSE(cmd.dialog().has_value());
}
