// Every window and card that comes up over or beside the main window, worked by keys alone: the
// keys go to whatever has the keyboard, as a user's would, with the event loop run as the
// program runs it (views thrown away with deleteLater really go).

#include "tests/engine/database/DBTestSupport.h"

#include "RunningLoop.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "engine/remote/AskpassRequest.h"
#include "engine/tools/SearchModel.h"
#include "engine/transfer/TransferJob.h"
#include "platform/Paths.h"
#include "ui/database/DBGridView.h"
#include "ui/database/DBTableContent.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsView.h"
#include "ui/remote/AskpassCard.h"
#include "ui/tools/SearchView.h"
#include "ui/tools/ToolWindows.h"
#include "ui/transfer/TransferViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSlider>
#include <QDir>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace toolkeys_test {

class ToolKeys : public ::testing::Test
{
protected:
    // Loads and windows on a busy machine can take a while; the waits end at the event all the same.
    static constexpr int kLoad = 30000;
    Kestrom &cmd = Kestrom::shared();
    TempDir dir;
    std::unique_ptr<MainWindow> window;

    void SetUp() override
    {
        window = std::make_unique<MainWindow>(cmd, AppSettings::shared());
        window->resize(1280, 800);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(waitRunning([&] { return !cmd.left().loading() && !cmd.right().loading(); }, kLoad));
    }

    void TearDown() override
    {
        for (ToolWindow *w : ToolWindows::windows())
            w->closeDirectly();
        cmd.setDialog(std::nullopt);
        cmd.setAskpass(std::nullopt);
        cmd.clearCommandLine();
        waitRunning([] { return ToolWindows::windows().isEmpty(); });
        window.reset();
        waitRunning([] { return true; });
    }

    void show(PaneSide side, const QUrl &url, const std::optional<QUrl> &cursor = std::nullopt)
    {
        PaneModel &pane = cmd.pane(side);
        pane.navigate(url, cursor ? std::optional<QString>(FileItem::makeID(*cursor)) : std::nullopt);
        ASSERT_TRUE(waitRunning([&] { return !pane.loading() && pane.currentURL() == url; }, kLoad));
    }

    // The pane of that side active, and its table with the keyboard.
    QWidget *keyboardTo(PaneSide side)
    {
        cmd.setActive(side);
        cmd.focusActiveTable();
        auto *table = qobject_cast<QWidget *>(cmd.table(side));
        EXPECT_TRUE(waitRunning([&] { return QApplication::focusWidget() == table; }, kLoad));
        return table;
    }

    // A key as a user presses it: to whatever has the keyboard.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }
    static void type(const QString &text)
    {
        QWidget *target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClicks(target, text);
    }

    static QWidget *toolWindow(const QString &title)
    {
        for (ToolWindow *w : ToolWindows::windows())
            if (w->windowTitle() == title && w->isVisible())
                return w;
        return nullptr;
    }
};

// The keyboard goes back to the pane that asked, whichever it is, and the other pane does not
// become the active one.
TEST_F(ToolKeys, AfterTheHostKeyQuestionTheKeyboardIsBackOnThePaneThatAsked)
{
    const QString prompt = QStringLiteral("The authenticity of host 'h (127.0.0.1)' can't be established.\n"
                                          "ED25519 key fingerprint is SHA256:abc.\n"
                                          "Are you sure you want to continue connecting (yes/no/[fingerprint])? ");
    int id = 0;
    for (PaneSide side : { PaneSide::right, PaneSide::left }) {
        SCOPED_TRACE(side == PaneSide::right ? "right" : "left");
        QWidget *table = keyboardTo(side);
        type(QStringLiteral("sftp://h"));
        EXPECT_EQ(cmd.commandLine(), QStringLiteral("sftp://h"));
        cmd.clearCommandLine();
        // The question ssh asks while that pane connects.
        cmd.setAskpass(AskpassRequest { QString::number(++id), QStringLiteral("h"), prompt });
        auto *card = window->passwordLayer()->findChild<AskpassCard *>();
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(waitRunning([&] { return card->isVisible() && card->okButton()->hasFocus(); }));
        EXPECT_EQ(card->okButton()->text(), QStringLiteral("Yes"));
        press(Qt::Key_Return);
        ASSERT_TRUE(waitRunning([&] { return !window->passwordLayer()->isVisible(); }));
        EXPECT_TRUE(waitRunning([&] { return QApplication::focusWidget() == table; }));
        EXPECT_EQ(cmd.activeSide(), side);
        // The next key is the pane's.
        type(QStringLiteral("x"));
        EXPECT_EQ(cmd.commandLine(), QStringLiteral("x"));
        EXPECT_EQ(cmd.activeSide(), side);
        cmd.clearCommandLine();
    }
}

// The table view's filter is reached by Ctrl+F from the grid; Esc goes back to the grid, and
// only then closes the viewer.
TEST_F(ToolKeys, InTheTableViewerCtrlFReachesTheFilterAndEscGoesBackToTheGrid)
{
    const QByteArray db = dir.file("people.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT); "
                           "INSERT INTO people VALUES(1, 'Ann'), (2, 'Bob'), (3, 'Cid');"));
    show(PaneSide::left, dir.url(), dir.url("people.db"));
    keyboardTo(PaneSide::left);
    press(Qt::Key_F3);
    ASSERT_TRUE(waitRunning([&] { return toolWindow(QStringLiteral("View")) != nullptr; }));
    QWidget *viewer = toolWindow(QStringLiteral("View"));
    DBTableContent *content = nullptr;
    ASSERT_TRUE(waitRunning(
        [&] {
            content = viewer->findChild<DBTableContent *>();
            return content && content->isVisible() && QApplication::focusWidget() == content->grid()
                && !content->model()->loading();
        },
        20000));
    EXPECT_EQ(content->model()->rowCount(), 3);

    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), content->filterField());
    type(QStringLiteral("Bob"));
    EXPECT_EQ(content->filterField()->text(), QStringLiteral("Bob"));
    ASSERT_TRUE(waitRunning([&] { return content->model()->appliedFilter() == u"Bob" && !content->model()->loading(); }));
    EXPECT_EQ(content->model()->rowCount(), 1);

    // Esc: back to the grid, the filter kept and the window open; the grid takes keys again.
    press(Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), content->grid());
    EXPECT_EQ(toolWindow(QStringLiteral("View")), viewer);
    EXPECT_EQ(content->filterField()->text(), QStringLiteral("Bob"));

    // Ctrl+F again selects the filter's text, so typing replaces it.
    press(Qt::Key_F, Qt::ControlModifier);
    type(QStringLiteral("Ann"));
    EXPECT_EQ(content->filterField()->text(), QStringLiteral("Ann"));
    press(Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), content->grid());

    // The second Esc closes the viewer, and the pane has the keyboard.
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitRunning([&] { return toolWindow(QStringLiteral("View")) == nullptr; }));
    EXPECT_TRUE(waitRunning([&] { return QApplication::focusWidget() == cmd.table(PaneSide::left); }));
}

// Find Files: each button of the bottom row has its underlined letter, pressed with Alt from
// wherever the keyboard is in the window.
TEST_F(ToolKeys, FindFilesButtonsHaveTheirLetters)
{
    dir.write("sub/one.txt", "1");
    dir.write("two.txt", "2");
    dir.write("skip.md", "3");
    show(PaneSide::left, dir.url());
    show(PaneSide::right, dir.url("sub"));

    // Opens Find Files on the left pane's folder, searches "*.txt" and waits for both results.
    const auto search = [&]() -> SearchView * {
        keyboardTo(PaneSide::left);
        press(Qt::Key_F7, Qt::AltModifier);
        SearchView *view = nullptr;
        EXPECT_TRUE(waitRunning([&] {
            QWidget *w = toolWindow(QStringLiteral("Find Files"));
            view = w ? w->findChild<SearchView *>() : nullptr;
            return view && QApplication::activeWindow() == w && qobject_cast<QLineEdit *>(QApplication::focusWidget());
        }));
        if (!view)
            return nullptr;
        QApplication::focusWidget()->setFocus();
        static_cast<QLineEdit *>(QApplication::focusWidget())->selectAll();
        type(QStringLiteral("*.txt"));
        press(Qt::Key_Return);
        EXPECT_TRUE(waitRunning([&] { return !view->model()->searching() && view->model()->results().size() == 2; }));
        return view;
    };
    const auto titles = [](SearchView *view) {
        QStringList out;
        for (QPushButton *b : view->findChildren<QPushButton *>())
            out.append(b->text());
        return out;
    };

    SearchView *view = search();
    ASSERT_NE(view, nullptr);
    for (const char *title : { "&Copy paths", "&Feed to listbox", "&View", "&Go to file" })
        EXPECT_TRUE(titles(view).contains(QString::fromUtf8(title))) << title << titles(view).join(u'|').toStdString();

    // Alt+C from the mask field copies every path (a button pressed by its letter clicks a moment later).
    QGuiApplication::clipboard()->clear();
    press(Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(waitRunning([] { return QGuiApplication::clipboard()->text().split(u'\n').size() == 2; }))
        << QGuiApplication::clipboard()->text().toStdString();

    // Down in the list picks a result; Alt+V views it, and Esc closes the viewer.
    for (int i = 0; i < 30 && QApplication::focusWidget() != view->list(); ++i)
        press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), view->list());
    press(Qt::Key_Down);
    ASSERT_NE(view->selected(), nullptr);
    const QUrl picked = view->selected()->url;
    press(Qt::Key_V, Qt::AltModifier);
    ASSERT_TRUE(waitRunning([&] { return toolWindow(QStringLiteral("View")) != nullptr; }));
    toolWindow(QStringLiteral("View"))->activateWindow();
    ASSERT_TRUE(waitRunning([&] { return QApplication::activeWindow() == toolWindow(QStringLiteral("View")); }));
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitRunning([&] { return toolWindow(QStringLiteral("View")) == nullptr; }));

    // Alt+G goes to the picked file in the active pane and closes the window.
    toolWindow(QStringLiteral("Find Files"))->activateWindow();
    ASSERT_TRUE(waitRunning([&] { return QApplication::activeWindow() == toolWindow(QStringLiteral("Find Files")); }));
    view->list()->setFocus();
    press(Qt::Key_G, Qt::AltModifier);
    ASSERT_TRUE(waitRunning([&] { return toolWindow(QStringLiteral("Find Files")) == nullptr; }));
    ASSERT_TRUE(waitRunning([&] { return !cmd.left().loading() && cmd.left().cursorID() == FileItem::makeID(picked); }));

    // Alt+F feeds the results to the active pane.
    show(PaneSide::left, dir.url());
    view = search();
    ASSERT_NE(view, nullptr);
    press(Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(waitRunning([&] { return toolWindow(QStringLiteral("Find Files")) == nullptr; }));
    ASSERT_TRUE(waitRunning([&] { return !cmd.left().loading() && cmd.left().feed().has_value(); }));
    EXPECT_EQ(cmd.left().realItems().size(), 2);
}

// The progress card: U pauses and continues, B sends the job to the background and gives the
// keyboard back to the pane that was active; Esc still cancels.
TEST_F(ToolKeys, CopyCardPausesAndGoesToTheBackgroundByKeys)
{
    dir.write("l/big.bin", QByteArray(64 << 20, 'x'));
    dir.mkdir("r");
    show(PaneSide::left, dir.url("l"));
    show(PaneSide::right, dir.url("r"));
    QWidget *table = keyboardTo(PaneSide::right);
    auto job = std::make_shared<TransferJob>(TransferKind::copy,
        QList<TransferItem> { { dir.url("l/big.bin"), dir.url("r/big.bin") } }, QStringLiteral("Copying big.bin"));
    // Held before its first byte, so that it is still there for every key.
    cmd.setQueuePaused(true);
    cmd.enqueue(job);
    job->togglePause();
    cmd.setQueuePaused(false);
    cmd.startNextJob();
    ASSERT_EQ(cmd.currentJob(), job);
    const auto overlay = [&]() -> TransferOverlay * {
        const auto gates = window->transferLayer()->findChildren<TransferGate *>();
        if (gates.size() != 1 || !gates.first()->isOpen() || !gates.first()->isVisible())
            return nullptr;
        return gates.first()->overlay();
    };
    ASSERT_TRUE(waitRunning([&] { return overlay() != nullptr; }));
    EXPECT_EQ(overlay()->pauseButton()->text(), QStringLiteral("Contin&ue"));
    EXPECT_EQ(overlay()->backgroundButton()->text(), QStringLiteral("&Background"));

    // B: the strip in place of the card, the keyboard on the pane that was active.
    press(Qt::Key_B);
    ASSERT_TRUE(waitRunning([&] { return job->isBackground() && window->backgroundJobBar()->isVisible(); }));
    EXPECT_FALSE(window->transferLayer()->isVisible());
    EXPECT_TRUE(waitRunning([&] { return QApplication::focusWidget() == table; }));
    EXPECT_EQ(cmd.activeSide(), PaneSide::right);
    EXPECT_EQ(cmd.currentJob(), job);
    job->setIsBackground(false);
    Q_EMIT cmd.currentJobChanged();
    ASSERT_TRUE(waitRunning([&] { return overlay() != nullptr; }));

    // Continue and pause again, with and without Alt. Nothing in between lets the card go, even
    // should the copy end meanwhile.
    press(Qt::Key_U, Qt::AltModifier);
    EXPECT_FALSE(job->isPaused());
    EXPECT_EQ(overlay()->pauseButton()->text(), QStringLiteral("Pa&use"));
    press(Qt::Key_U);
    EXPECT_TRUE(job->isPaused());
    EXPECT_EQ(overlay()->pauseButton()->text(), QStringLiteral("Contin&ue"));

    // Esc cancels the whole job; a copy is whole or not there.
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitRunning([&] { return !cmd.currentJob(); }, 30000));
    EXPECT_TRUE(!exists(dir.file("r/big.bin")) || readFile(dir.file("r/big.bin")) == readFile(dir.file("l/big.bin")));
    EXPECT_EQ(QDir(QString::fromUtf8(dir.file("r"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        exists(dir.file("r/big.bin")) ? QStringList { QStringLiteral("big.bin") } : QStringList {});
}

// Settings: the keyboard is visibly somewhere from the start, Tab reaches every control, and
// each control changes by its keys.
TEST_F(ToolKeys, SettingsAreWorkedByKeysWithAVisibleFocus)
{
    AppSettings &s = AppSettings::shared();
    s.setThemeName(QStringLiteral("Classic Light"));
    s.setFontSize(12);
    s.setShowHidden(false);
    keyboardTo(PaneSide::left);
    press(Qt::Key_Comma, Qt::MetaModifier);
    ASSERT_TRUE(waitRunning([&] { return toolWindow(QStringLiteral("Settings")) != nullptr; }));
    QWidget *settings = toolWindow(QStringLiteral("Settings"));
    ASSERT_TRUE(waitRunning([&] { return QApplication::activeWindow() == settings; }));

    // At once on the theme in use, drawn with a mark of its own.
    auto *swatch = qobject_cast<ThemeSwatch *>(QApplication::focusWidget());
    ASSERT_TRUE(waitRunning([&] { return (swatch = qobject_cast<ThemeSwatch *>(QApplication::focusWidget())); }));
    EXPECT_EQ(swatch->themeName(), QStringLiteral("Classic Light"));
    const QImage focused = swatch->grab().toImage();
    swatch->clearFocus();
    const QImage unfocused = swatch->grab().toImage();
    EXPECT_NE(focused, unfocused);
    swatch->setFocus(Qt::TabFocusReason);

    // The arrows go along the themes, Space and Return pick one.
    press(Qt::Key_Right);
    ASSERT_NE(qobject_cast<ThemeSwatch *>(QApplication::focusWidget()), nullptr);
    const QString second = qobject_cast<ThemeSwatch *>(QApplication::focusWidget())->themeName();
    EXPECT_NE(second, QStringLiteral("Classic Light"));
    press(Qt::Key_Space);
    EXPECT_EQ(s.themeName(), second);
    press(Qt::Key_Left);
    press(Qt::Key_Return);
    EXPECT_EQ(s.themeName(), QStringLiteral("Classic Light"));

    // Tab goes through every control of the page; each shows that it has the keyboard.
    QSlider *slider = nullptr;
    QCheckBox *hidden = nullptr;
    for (int i = 0; i < 20 && !(slider && hidden); ++i) {
        press(Qt::Key_Tab);
        QWidget *at = QApplication::focusWidget();
        ASSERT_TRUE(settings->isAncestorOf(at));
        if (auto *sl = qobject_cast<QSlider *>(at))
            slider = sl;
        if (auto *box = qobject_cast<QCheckBox *>(at); box && box->objectName() == u"showHidden")
            hidden = box;
        if (qobject_cast<QSlider *>(at) || qobject_cast<QCheckBox *>(at)) {
            const QImage with = at->grab().toImage();
            at->clearFocus();
            const QImage without = at->grab().toImage();
            at->setFocus(Qt::TabFocusReason);
            EXPECT_NE(with, without) << at->metaObject()->className();
        }
    }
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(hidden, nullptr);
    hidden->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_TRUE(s.showHidden());
    slider->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Right);
    EXPECT_EQ(s.fontSize(), 13);

    // The other pages by keys: Ctrl+Tab, then Tab to the field.
    press(Qt::Key_Tab, Qt::ControlModifier);
    press(Qt::Key_Tab, Qt::ControlModifier);
    auto *tabs = settings->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->currentIndex(), 2);
    QLineEdit *field = nullptr;
    for (int i = 0; i < 20 && !field; ++i) {
        press(Qt::Key_Tab);
        field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    }
    ASSERT_NE(field, nullptr);
    type(QStringLiteral("vi"));
    EXPECT_EQ(s.editorCommand(), QStringLiteral("vi"));

    press(Qt::Key_Escape);
    ASSERT_TRUE(waitRunning([&] { return toolWindow(QStringLiteral("Settings")) == nullptr; }));
    s.setEditorCommand(QString());
    s.setShowHidden(false);
    s.setFontSize(12);
}

// After Feed to listbox, "cd" to a folder shows the folder, also the one the results came
// from, and Backspace leaves the results as it leaves any folder.
TEST_F(ToolKeys, SearchResultsAreLeftByCdAndByBackspace)
{
    dir.write("sub/one.txt", "1");
    dir.write("two.txt", "2");
    dir.write("three.md", "3");
    show(PaneSide::left, dir.url());
    const QList<QUrl> found { dir.url("sub/one.txt"), dir.url("two.txt") };
    const auto feed = [&] {
        cmd.left().navigate(dir.url(), std::nullopt, true, found);
        ASSERT_TRUE(waitRunning([&] { return !cmd.left().loading() && cmd.left().realItems().size() == 2; }, kLoad));
        keyboardTo(PaneSide::left);
    };
    const auto folderShown = [&](const QUrl &url, int items) {
        return !cmd.left().loading() && cmd.left().currentURL() == url && !cmd.left().feed()
            && cmd.left().realItems().size() == items;
    };

    // cd with the folder the results stand in.
    feed();
    type(QStringLiteral("cd ") + dir.qpath());
    press(Qt::Key_Return);
    EXPECT_TRUE(waitRunning([&] { return folderShown(dir.url(), 3); }, kLoad));

    // cd alone: the home folder.
    feed();
    type(QStringLiteral("cd"));
    press(Qt::Key_Return);
    EXPECT_TRUE(waitRunning([&] {
        return !cmd.left().loading() && !cmd.left().feed() && cmd.left().currentURL() == platform::localURL(QDir::homePath().toUtf8());
    }, kLoad));

    // Backspace, and Return on "..".
    feed();
    press(Qt::Key_Backspace);
    EXPECT_TRUE(waitRunning([&] { return !cmd.left().loading() && !cmd.left().feed(); }, kLoad));
    EXPECT_NE(cmd.left().realItems().size(), 2);
    feed();
    press(Qt::Key_Home);
    ASSERT_TRUE(cmd.left().cursorItem() && cmd.left().cursorItem()->isParentUp());
    press(Qt::Key_Return);
    EXPECT_TRUE(waitRunning([&] { return !cmd.left().loading() && !cmd.left().feed(); }, kLoad));
}

} // namespace toolkeys_test
