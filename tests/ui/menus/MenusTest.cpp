// The menu bar and the keys dialog.

#include "controller/KeyMap.h"
#include "ui/dialogs/KeysDialog.h"
#include "ui/menus/MenuCommands.h"
#include "ui/tools/ToolWindows.h"
#include "platform/Paths.h"

#include "tests/ui/common/KestromWindowSupport.h"

#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Replaces the whole file, so the JSON given is all it holds afterwards. The key map is not
// reloaded here. A failed open is recorded as a failure but ends just this helper; the calling
// test goes on.
void writeKeys(const QByteArray &json)
{
    QFile f(KeyMap::configPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
}

// Lets the actions the menus post run.
void settle()
{
    // An action run in one pass may post more work, so several passes give such follow-ups their
    // turn. Nothing here waits for time to go by: window activation needs waitUntil() instead.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class Menus : public KestromWindowTest
{
protected:
    std::unique_ptr<QMainWindow> main;

    void SetUp() override
    {
        KestromTest::SetUp();
        main = std::make_unique<QMainWindow>();
        MenuCommands::install(main.get(), k);
        // The tab items act only while this window is in front, and activation arrives later as an
        // event. Without the wait, a test could trigger an item too early and see nothing happen.
        window->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    }
    void TearDown() override
    {
        // Tool windows a test leaves open are closed first; settle() then runs whatever that
        // posted while the menus' window still exists.
        for (ToolWindow *w : ToolWindows::windows())
            w->closeDirectly();
        settle();
        main.reset();
        KestromTest::TearDown();
    }

    QMenu *menu(const QString &title)
    {
        for (QAction *action : main->menuBar()->actions())
            if (action->text() == title)
                return action->menu();
        return nullptr;
    }
    // Compares the text up to the first tab character. "New Tab\tSuper+T" is found as "New Tab",
    // but "Copy…     F5" joins its chord with spaces and must be given whole. The menu title has
    // to exist, as the result of menu() is used unchecked.
    QAction *action(const QString &menuTitle, const QString &text)
    {
        for (QAction *a : menu(menuTitle)->actions())
            if (a->text().section(u'\t', 0, 0) == text)
                return a;
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }
    QList<QAction *> allItems()
    {
        QList<QAction *> out;
        for (QAction *m : main->menuBar()->actions())
            out += m->menu()->actions();
        return out;
    }
};

TEST_F(Menus, SevenMenusBetweenFileAndHelpWithChordTexts)
{
    QStringList titles;
    for (QAction *m : main->menuBar()->actions())
        titles << m->text();
    EXPECT_EQ(titles, QStringList({ "File", "Tabs", "Files", "Mark", "Commands", "Net", "Show", "Config", "Help" }));

    // These chords are part of the title, after five spaces, and are not shortcuts of the action.
    // That is why Copy and F5 are missing from the list of keyed items below.
    EXPECT_TRUE(action("Files", "Copy…     F5"));
    EXPECT_TRUE(action("Show", "Refresh     F2"));
    EXPECT_TRUE(action("Files", "Quick Look Preview"));
    EXPECT_TRUE(action("Files", "Pack Files…     Alt+F5"));

    // Keys only where they are meant to be; no "&" that would take Alt and a letter.
    QStringList keyed;
    for (QAction *a : allItems()) {
        EXPECT_FALSE(a->text().contains('&')) << a->text().toStdString();
        if (!a->shortcut().isEmpty())
            keyed << a->text();
    }
    // Their chords show in the same form as every other chord, not as Qt writes them.
    EXPECT_EQ(keyed,
        QStringList({ "New Tab\tSuper+T", "Close Tab\tSuper+W", "Quick Connect…\tSuper+N", "Settings…\tSuper+,",
            "Next Tab\tShift+Super+]", "Previous Tab\tShift+Super+[", "Go to Tab 1\tSuper+1", "Go to Tab 2\tSuper+2",
            "Go to Tab 3\tSuper+3", "Go to Tab 4\tSuper+4", "Go to Tab 5\tSuper+5", "Go to Tab 6\tSuper+6",
            "Go to Tab 7\tSuper+7", "Go to Tab 8\tSuper+8", "Go to Tab 9\tSuper+9" }));
    // The text after the tab is just what the menu shows; the shortcut is what Qt reacts to, so it
    // is checked separately. Super is Qt::META here.
    EXPECT_EQ(action("File", "New Tab")->shortcut(), QKeySequence(Qt::META | Qt::Key_T));
    EXPECT_EQ(action("Tabs", "Next Tab")->shortcut(), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_BracketRight));
    EXPECT_EQ(action("Tabs", "Go to Tab 3")->shortcut(), QKeySequence(Qt::META | Qt::Key_3));
}

TEST_F(Menus, AnEmptiedChordLeavesTheTitleAlone)
{
    writeKeys(R"({"copy": []})");
    KeyMap::shared().reload(); // as at the next launch
    MenuCommands::install(main.get(), k);
    // The lookup wants the exact title, so finding "Copy…" shows that the separating spaces went
    // together with the chord.
    EXPECT_TRUE(action("Files", "Copy…"));
}

TEST_F(Menus, CommandItemsGiveTheKeyboardBackUnlessTheCommandKeepsIt)
{
    standardFixture();
    // The keyboard starts in the other table, so the left one gaining it can only come from the
    // command.
    rightTable->setFocus();
    action("Show", "Refresh     F2")->trigger();
    EXPECT_TRUE(waitUntil([&] { return leftTable->hasFocus(); }));

    rightTable->setFocus();
    action("Commands", MenuCommands::itemTitle(Cmd::terminal))->trigger();
    settle();
    // Shows that the terminal command really ran. Otherwise the unmoved focus checked next could
    // just mean that nothing happened.
    EXPECT_EQ(prepares.size(), 1);
    EXPECT_TRUE(rightTable->hasFocus());

    k.setTerminalVisible(false);
    settle();
    rightTable->setFocus();
    action("Mark", MenuCommands::itemTitle(Cmd::selectGroup))->trigger();
    settle();
    ASSERT_TRUE(k.dialog());
    EXPECT_TRUE(rightTable->hasFocus());
}

TEST_F(Menus, TabItemsWaitForTheDialogAndTheMainWindow)
{
    standardFixture();
    const int tabs = int(L().tabs().size());
    k.setDialog(Dialog(dialogs::Quit {}));
    action("File", "New Tab")->trigger();
    settle();
    EXPECT_EQ(L().tabs().size(), tabs);
    // The same item works once the dialog is gone, which proves that the dialog was what held it
    // back.
    k.setDialog(std::nullopt);
    action("File", "New Tab")->trigger();
    settle();
    EXPECT_EQ(L().tabs().size(), tabs + 1);

    L().addTab(dir.url("sub2"));
    ASSERT_EQ(L().tabs().size(), 3);
    // Starts from the first tab so that the jump is visible. Items count from 1 and activeTab()
    // from 0: "Go to Tab 3" must give 2.
    L().selectTab(0);
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    action("Tabs", "Go to Tab 3")->trigger();
    settle();
    EXPECT_EQ(L().activeTab(), 2);

    // With a tool window in front the digits do nothing.
    ToolWindows::openSearch(dir.url(), k);
    // Until the search window is really in front, the item would still find the main window active
    // and switch to tab 0.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() != window.get(); }));
    action("Tabs", "Go to Tab 1")->trigger();
    settle();
    EXPECT_EQ(L().activeTab(), 2);

    // Beyond the pane's tabs: nothing.
    ToolWindows::windows().first()->closeDirectly();
    // The main window must be back in front, or the unchanged tab would be explained by the tool
    // window and not by the lack of a ninth tab.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    action("Tabs", "Go to Tab 9")->trigger();
    settle();
    EXPECT_EQ(L().activeTab(), 2);
}

TEST_F(Menus, ConfigOpensTheKeysDialogAndShowsTheUsersOwnKeyFile)
{
    action("Config", "Keyboard Shortcuts…")->trigger();
    settle();
    ASSERT_TRUE(k.dialog());
    EXPECT_EQ(dialogId(*k.dialog()), "keys");

    // The file exists before the item is chosen, and the bytes are compared afterwards: showing it
    // must not replace the user's keys with an exported set.
    writeKeys(R"({"view": ["F9"]})");
    action("Config", "Edit keys.json in File Manager")->trigger();
    EXPECT_EQ(readFile(KeyMap::configPath().toUtf8()), R"({"view": ["F9"]})");
    // No file manager answers here: the folder holding the file is opened instead.
    ASSERT_TRUE(waitUntil([&] { return !desktop.opened.isEmpty(); }));
    EXPECT_EQ(desktop.opened.last(), platform::parentURL(platform::localURL(KeyMap::configPath())));
}

// --- Keys dialog ---------------------------------------------------------------------------

class KeysList : public KestromWindowTest
{
protected:
    // Rows come in the same order for any part, so an index found among the titles also fits the
    // list of chords. Each row needs a label with the object name given.
    QStringList rows(QWidget *dialog, const char *part)
    {
        QStringList out;
        for (QWidget *row : dialog->findChildren<QWidget *>("keysRow"))
            out << row->findChild<QLabel *>(part)->text();
        return out;
    }
};

TEST_F(KeysList, ListsEveryCommandWithChordsAsTheKeyMapHoldsThemInTheLinuxForm)
{
    // F5 is also Copy's own chord. Both rows are expected to show it below, so a chord given to
    // one command is not taken from another.
    writeKeys(R"({"view": ["F5"], "edit": []})");
    std::unique_ptr<QWidget> dialog(createKeysDialog(k, nullptr));
    const QStringList titles = rows(dialog.get(), "title");
    const QStringList chords = rows(dialog.get(), "chords");
    // Every command but the two without chords, and the one the key file empties.
    EXPECT_EQ(titles.size(), kCmdCount - 3);
    EXPECT_FALSE(titles.contains(title(Cmd::enter)));
    EXPECT_FALSE(titles.contains(title(Cmd::edit)));
    EXPECT_EQ(chords.at(titles.indexOf("Delete")), "F8   Del   Super+Backspace   Alt+Backspace");
    EXPECT_EQ(chords.at(titles.indexOf("View")), "F5");
    EXPECT_EQ(chords.at(titles.indexOf("Copy…")), "F5");
    EXPECT_EQ(dialog->findChild<QLabel *>("note")->text(),
        "Edit keys.json (in ~/.config/Vostrel) and restart to remap keys.");

    // Settings kept outside the home folder: the note names that folder as it is.
    TempDir elsewhere;
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    // The folder is looked up while the dialog is being built, so the variable is changed for that
    // one call and put back before the note is read.
    qputenv("XDG_CONFIG_HOME", elsewhere.path());
    std::unique_ptr<QWidget> moved(createKeysDialog(k, nullptr));
    qputenv("XDG_CONFIG_HOME", configHome);
    EXPECT_EQ(moved->findChild<QLabel *>("note")->text(),
        "Edit keys.json (in " + elsewhere.qpath() + "/Vostrel) and restart to remap keys.");
}

TEST_F(KeysList, ExportWritesKeysJsonOnceAndCloseDismisses)
{
    k.setDialog(Dialog(dialogs::Keys {}));
    std::unique_ptr<QWidget> dialog(createKeysDialog(k, nullptr));
    const int rowsBefore = int(dialog->findChildren<QWidget *>("keysRow").size());
    EXPECT_EQ(rowsBefore, kCmdCount - 2);

    // With no file there, the first export has to create one. The second finds the user's own
    // content and must leave it alone.
    QFile::remove(KeyMap::configPath());
    dialog->findChild<QPushButton *>("export")->click();
    const QByteArray exported = readFile(KeyMap::configPath().toUtf8());
    EXPECT_TRUE(exported.contains("\"deletePermanent\""));
    writeKeys(R"({"copy": ["F9"]})");
    dialog->findChild<QPushButton *>("export")->click();
    EXPECT_EQ(readFile(KeyMap::configPath().toUtf8()), R"({"copy": ["F9"]})");
    EXPECT_EQ(dialog->findChildren<QWidget *>("keysRow").size(), rowsBefore);
    EXPECT_TRUE(k.dialog());

    dialog->findChild<QPushButton *>("close")->click();
    EXPECT_FALSE(k.dialog());

    // Return answers Close.
    k.setDialog(Dialog(dialogs::Keys {}));
    // The key goes to the focus widget, which exists only once the dialog is shown and active.
    dialog->show();
    dialog->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog.get(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(k.dialog());
}
