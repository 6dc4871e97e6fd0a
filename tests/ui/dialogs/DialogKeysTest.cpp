// Every dialog of the command catalogue opened by its chord on the real main window and
// answered by keys alone: the keyboard is inside the dialog once it shows, and Return does
// what the dialog's default button does, down to the file system.
#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/DialogRouter.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using namespace vostrel;
using namespace vostrel::test;

namespace {

struct Scene
{
    Kestrom &cmd = Kestrom::shared();
    MainWindow window { cmd, AppSettings::shared() };
    TempDir dir;
    int quits = 0;

    Scene()
    {
        for (const char *name : { "L/copy.txt", "L/move.txt", "L/del.txt", "L/perm.txt", "L/ren.txt", "L/pack.txt",
                 "L/attr.txt", "L/link.txt", "L/s1.md", "L/s2.md", "L/sub/inner.txt" })
            dir.write(name, "content");
        dir.write("L/big.bin", QByteArray(3 * 1024 * 1024, 'b'));
        dir.write("L/parts.001", "first ");
        dir.write("L/parts.002", "second");
        dir.mkdir("R");
        sh(QStringLiteral("cd '%1/L' && bsdtar -a -cf arch.zip sub/inner.txt").arg(dir.qpath()));
        window.resize(1280, 800);
        window.show();
        DialogRouter::terminate() = [this] { ++quits; };
    }

    // The left pane active on L with the cursor on `name`, the right on R, no dialog open, the
    // keyboard on the left table.
    void ready(const QString &name)
    {
        cmd.setDialog(std::nullopt);
        cmd.right().navigate(dir.url("R"));
        cmd.left().navigate(dir.url("L"));
        ASSERT_TRUE(waitUntil([&] {
            return !cmd.left().loading() && !cmd.right().loading() && cmd.left().currentURL() == dir.url("L")
                && cmd.right().currentURL() == dir.url("R");
        }));
        const QString id = FileItem::makeID(dir.url("L/" + name.toUtf8()));
        cmd.left().reload(id);
        // A reload the folder watcher starts for the last case's changes may land after ours
        // and put the cursor elsewhere: the cursor is set again until it holds.
        ASSERT_TRUE(waitUntil(
            [&] {
                if (cmd.left().cursorID() != id)
                    cmd.left().setCursorID(id);
                return cmd.left().cursorID() == id;
            },
            20000));
        cmd.left().clearMarks();
        cmd.setActive(PaneSide::left);
        cmd.focusActiveTable();
        ASSERT_TRUE(waitUntil([&] {
            return !window.dialogLayer()->isVisible() && QApplication::focusWidget() == cmd.table(PaneSide::left);
        }));
    }

    static void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, Qt::Key(key), mods);
    }
    static void type(const QString &text) { QTest::keyClicks(QApplication::focusWidget(), text); }

    bool exists(const QByteArray &rel) const { return test::exists(dir.file(rel)); }
};

} // namespace

TEST(DialogKeys, EveryDialogTakesTheKeyboardAndReturnDoesItsJob)
{
    Scene s;
    struct Case
    {
        const char *name;
        int key;
        Qt::KeyboardModifiers mods;
        QString cursor;
        // Keys typed into the dialog before Return.
        std::function<void()> typing;
        // What Return has done once the dialog is gone; none: the dialog only must stay
        // answerable (Esc closes it).
        std::function<bool()> done;
    };
    const auto none = [] {};
    const auto selectAllAndType = [](const QString &text) {
        return [text] {
            Scene::press(Qt::Key_A, Qt::ControlModifier);
            Scene::type(text);
        };
    };
    const auto mode = [&](const QByteArray &rel) {
        struct stat st
        {
        };
        return ::stat(s.dir.file(rel).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const Case cases[] = {
        { "copy", Qt::Key_F5, {}, "copy.txt", none, [&] { return s.exists("R/copy.txt"); } },
        { "move", Qt::Key_F6, {}, "move.txt", none, [&] { return s.exists("R/move.txt") && !s.exists("L/move.txt"); } },
        { "new folder", Qt::Key_F7, {}, "copy.txt", [] { Scene::type("made"); }, [&] { return s.exists("L/made"); } },
        { "new file", Qt::Key_F4, Qt::ShiftModifier, "copy.txt", none, [&] { return s.exists("L/untitled.txt"); } },
        { "rename", Qt::Key_F6, Qt::ShiftModifier, "ren.txt", selectAllAndType("renamed.txt"),
            [&] { return s.exists("L/renamed.txt") && !s.exists("L/ren.txt"); } },
        { "delete", Qt::Key_F8, {}, "del.txt", none, [&] { return !s.exists("L/del.txt"); } },
        { "delete permanently", Qt::Key_F8, Qt::ShiftModifier, "perm.txt", none,
            [&] { return !s.exists("L/perm.txt"); } },
        { "pack", Qt::Key_F5, Qt::AltModifier, "pack.txt", none,
            [&] { return !QDir(s.dir.qpath() + "/R").entryList({ "pack.*" }, QDir::Files).isEmpty(); } },
        { "unpack", Qt::Key_F9, Qt::AltModifier, "arch.zip", none, [&] { return s.exists("R/sub/inner.txt"); } },
        { "properties", Qt::Key_Return, Qt::AltModifier, "attr.txt", none, [&] { return true; } },
        { "select group", Qt::Key_Equal, Qt::ControlModifier, "copy.txt", selectAllAndType("*.md"),
            [&] { return s.cmd.left().marked().size() == 2; } },
        { "checksums", Qt::Key_H, Qt::ControlModifier | Qt::AltModifier, "copy.txt", none, nullptr },
        { "split", Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, "big.bin", selectAllAndType("1"),
            [&] { return s.exists("R/big.bin.003") && !s.exists("R/big.bin.004"); } },
        { "combine", Qt::Key_J, Qt::ControlModifier | Qt::AltModifier, "parts.001", none,
            [&] { return readFile(s.dir.file("R/parts")) == "first second"; } },
        { "create link", Qt::Key_L, Qt::ControlModifier | Qt::AltModifier, "link.txt", none,
            [&] { return QDir(s.dir.qpath() + "/R").entryList(QDir::System | QDir::Files).contains("link.txt"); } },
        // Space clears the first box (the owner may read), Return applies.
        { "attributes", Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, "attr.txt",
            [] { Scene::press(Qt::Key_Space); },
            [&] { return mode("L/attr.txt") != -1 && !(mode("L/attr.txt") & 0400); } },
        { "hotlist", Qt::Key_D, Qt::ControlModifier, "copy.txt", none, nullptr },
        { "favorite tabs", Qt::Key_F, Qt::ControlModifier | Qt::AltModifier, "copy.txt", none, nullptr },
        { "connections", Qt::Key_F, Qt::ControlModifier, "copy.txt", none, nullptr },
        { "quick connect", Qt::Key_N, Qt::ControlModifier, "copy.txt", none, nullptr },
        { "quit", Qt::Key_F10, {}, "copy.txt", none, [&] { return s.quits == 1; } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s.ready(c.cursor);
        Scene::press(c.key, c.mods);
        ASSERT_TRUE(waitUntil([&] { return s.window.dialogLayer()->isVisible() && s.window.dialogRouter()->view(); }));
        QWidget *view = s.window.dialogRouter()->view();
        ASSERT_TRUE(view->isVisible());
        // Inside the dialog; a dialog without a field is answered through the pane table.
        ASSERT_TRUE(waitUntil([&] {
            QWidget *focused = QApplication::focusWidget();
            return focused
                && (view->isAncestorOf(focused) || (view->findChild<ConfirmBar *>() && s.cmd.dialogKeyHandler()));
        })) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
        c.typing();
        if (c.done) {
            Scene::press(Qt::Key_Return);
            EXPECT_TRUE(waitUntil([&] { return c.done(); }, 10000));
            // Some jobs report in a message of their own once done; the next case closes it.
            EXPECT_TRUE(waitUntil([&] { return !s.cmd.currentJob(); }));
        } else {
            Scene::press(Qt::Key_Escape);
            EXPECT_TRUE(waitUntil([&] { return !s.cmd.dialog() && !s.window.dialogLayer()->isVisible(); }));
        }
    }
}
