/*
 * Builds real main windows on the shared controller and settings and checks their layout, layers,
 * dialogs, theme, saved frame and pane columns. A test typically changes the controller or the
 * settings, lets the event loop run where the result comes later, and then reads the window's
 * parts. Listing, layout and exposure take place over time, hence the waits before sizes and texts
 * are read. The controller, the settings and the store outlive each window, which is why tests pin
 * the values they depend on and put back or remove what they changed.
 */
#include "ui/main/MainWindow.h"
#include "TestSupport.h"
#include "ui/common/ElidingLabel.h"
#include "ui/panes/FileTableBridge.h"
#include "ui/panes/FileTableDelegate.h"
#include "ui/panes/FileTableModel.h"
#include "ui/panes/PaneView.h"
#include "controller/Kestrom.h"
#include "controller/KeyMap.h"
#include "engine/files/AppSettings.h"
#include "engine/files/Theme.h"
#include "engine/panes/PaneModel.h"
#include "platform/SettingsStore.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/DialogRouter.h"
#include "ui/main/AppInfo.h"
#include "ui/main/CommandLineBar.h"
#include "ui/main/FunctionKeyBar.h"
#include "ui/main/ToolStrip.h"
#include "ui/remote/AskpassCard.h"

#include <QApplication>
#include <QLineEdit>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace vostrel;

namespace {

// A pane that is not loading but has no rows does not count as listed. An empty folder inside
// another one still passes, because its parent row is an item too.
bool panesListed(Kestrom &cmd)
{
    return !cmd.left().loading() && !cmd.right().loading() && !cmd.left().items().isEmpty()
        && !cmd.right().items().isEmpty();
}

// Stacking order among siblings: later children lie above earlier ones.
int stackIndex(QWidget *w)
{
    // The index means something only next to that of a sibling, so both widgets compared must have
    // the same parent, and w must have one.
    return int(w->parentWidget()->children().indexOf(w));
}

} // namespace

TEST(MainWindow, PictureAt1280x800ShowsStripPanesCommandLineAndFunctionKeys)
{
    test::TempDir dir;
    dir.write("alpha.txt", "a");
    dir.mkdir("beta");
    Kestrom &cmd = Kestrom::shared();
    cmd.left().navigate(dir.url());
    MainWindow window(cmd, AppSettings::shared());
    window.resize(1280, 800);
    window.show();
    // The URL is part of the condition because the panes belong to the shared controller: rows of
    // a folder shown before would otherwise pass as this listing.
    ASSERT_TRUE(test::waitUntil([&] { return panesListed(cmd) && cmd.left().currentURL() == dir.url(); }));

    const QPixmap picture = window.grab();
    EXPECT_EQ(picture.size(), QSize(1280, 800));
    EXPECT_FALSE(picture.toImage().isNull());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vostrel ") + AppInfo::version());
    EXPECT_GE(window.minimumWidth(), 980);
    EXPECT_GE(window.minimumHeight(), 620);

    // From top to bottom: strip, panes, command line, function keys, all within the window.
    const auto top = [&](QWidget *w) { return w->mapTo(&window, QPoint(0, 0)).y(); };
    EXPECT_LT(top(window.toolStrip()), top(window.splitter()));
    EXPECT_LT(top(window.splitter()), top(window.commandLineBar()));
    EXPECT_LT(top(window.commandLineBar()), top(window.functionKeyBar()));
    EXPECT_LE(top(window.functionKeyBar()) + window.functionKeyBar()->height(), 800);
    EXPECT_EQ(window.splitter()->count(), 2);
    EXPECT_GE(window.leftPane()->width(), MainWindow::kPaneMinWidth);
    EXPECT_GE(window.rightSlot()->width(), MainWindow::kPaneMinWidth);
    EXPECT_EQ(window.commandLineBar()->prompt(), cmd.active().displayPath() + u'>');
    EXPECT_FALSE(window.backgroundJobBar()->isVisible());
}

TEST(MainWindow, ToolStripHasTwentyOneButtonsInSixGroupsWithKeyMapTooltips)
{
    Kestrom &cmd = Kestrom::shared();
    ToolStrip strip(cmd);
    EXPECT_EQ(ToolStrip::groups().size(), 6);
    ASSERT_EQ(strip.buttons().size(), 21);
    ToolButton *refresh = strip.buttons().first();
    EXPECT_EQ(refresh->label(), QStringLiteral("Refresh"));
    EXPECT_EQ(refresh->helpText(), QStringLiteral("Refresh  (") + KeyMap::shared().display(Cmd::refresh) + u')');
    for (const auto &group : ToolStrip::groups()) {
        for (const auto &entry : group) {
            const QString chord = KeyMap::shared().display(entry.command);
            // A command without a chord keeps its bare text. With one, two spaces and the chord in
            // brackets follow, so an empty pair of brackets must not appear.
            EXPECT_EQ(ToolStrip::tooltip(entry), chord.isEmpty() ? entry.tooltip : entry.tooltip + "  (" + chord + ")");
        }
    }
}

TEST(MainWindow, QuickViewTakesTheRightPanesPlaceAndGivesItBack)
{
    Kestrom &cmd = Kestrom::shared();
    MainWindow window(cmd, AppSettings::shared());
    // The slot names whichever widget holds the right-hand place. Both changes below are checked
    // with no turn of the event loop between, so the window has to swap the widgets within the
    // setShowQuickView call.
    EXPECT_EQ(window.rightSlot(), window.rightPane());
    cmd.setShowQuickView(true);
    EXPECT_EQ(window.rightSlot(), window.quickView());
    cmd.setShowQuickView(false);
    EXPECT_EQ(window.rightSlot(), window.rightPane());
}

TEST(MainWindow, LayersStackTerminalDialogTransferPassword)
{
    Kestrom &cmd = Kestrom::shared();
    MainWindow window(cmd, AppSettings::shared());
    window.resize(1100, 700);
    window.show();
    // The three comparisons form a chain, with the terminal at the bottom and the password on top.
    // A password asked for in the middle of a transfer can thus be answered although the transfer
    // or a dialog is showing.
    EXPECT_LT(stackIndex(window.terminalLayer()), stackIndex(window.dialogLayer()));
    EXPECT_LT(stackIndex(window.dialogLayer()), stackIndex(window.transferLayer()));
    EXPECT_LT(stackIndex(window.transferLayer()), stackIndex(window.passwordLayer()));
    EXPECT_DOUBLE_EQ(window.dialogLayer()->dim(), 0.30);
    EXPECT_DOUBLE_EQ(window.passwordLayer()->dim(), 0.35);

    cmd.showError(QStringLiteral("Failed"), QStringLiteral("text"));
    EXPECT_TRUE(window.dialogLayer()->isVisible());
    // The request arrives while the error is still open. It must be shown over the dialog and not
    // in its place, so both layers are visible afterwards.
    cmd.setAskpass(AskpassRequest{QStringLiteral("1"), QStringLiteral("u@h"), QStringLiteral("Password:")});
    EXPECT_TRUE(window.passwordLayer()->isVisible());
    EXPECT_TRUE(window.dialogLayer()->isVisible());
    // The layer covers the whole central widget and not just its card; a smaller layer would leave
    // parts of the panes open to clicks.
    EXPECT_EQ(window.dialogLayer()->geometry(), window.centralWidget()->rect());

    // A click on the dim neither closes the dialog nor reaches the panes.
    cmd.setAskpass(std::nullopt);
    QTest::mouseClick(window.dialogLayer(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(cmd.dialog().has_value());

    cmd.setDialog(std::nullopt);
    // The layer may go a little later than the controller's dialog, so its hiding is waited for,
    // while its showing above is expected at once.
    EXPECT_TRUE(test::waitUntil([&] { return !window.dialogLayer()->isVisible(); }));
}

// The user is asked to compare the fingerprint: the card shows all of it, in a fixed-pitch
// font, selectable, broken inside the token where the line is too short for it.
TEST(MainWindow, HostKeyCardShowsTheWholeFingerprint)
{
    Kestrom &cmd = Kestrom::shared();
    MainWindow window(cmd, AppSettings::shared());
    window.resize(1100, 700);
    window.show();
    const QString fingerprint = QStringLiteral("SHA256:0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH+/");
    const QString prompt = QStringLiteral("The authenticity of host '[a-rather-long-host-alias.example.org]:2222 "
                                          "([127.0.0.1]:2222)' can't be established.\nED25519 key fingerprint is ")
        + fingerprint
        + QStringLiteral("ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ.\nThis key is not known by any other names.\n"
                         "Are you sure you want to continue connecting (yes/no/[fingerprint])? ");
    // The Zs run on from the fingerprint without a space and make one very long token, so wrapping
    // at word ends alone could not fit it into the card.
    cmd.setAskpass(AskpassRequest { QStringLiteral("7"), QStringLiteral("u@h"), prompt });
    auto *card = window.passwordLayer()->findChild<AskpassCard *>();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return card->isVisible(); }));
    QTextEdit *view = card->promptView();
    ASSERT_TRUE(view->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(view->toPlainText(), prompt);
    // Measured, not asked: fontconfig does not call every monospaced face fixed-pitch (Noto
    // Sans Mono, the monospace face of many desktops, is one it does not).
    const QFontMetricsF metrics(view->font());
    // In a proportional font an i is narrower than a W and a full stop narrower than an M. Equal
    // advances in both pairs show that the face has one pitch.
    EXPECT_EQ(metrics.horizontalAdvance(u'i'), metrics.horizontalAdvance(u'W'));
    EXPECT_EQ(metrics.horizontalAdvance(u'.'), metrics.horizontalAdvance(u'M'));
    EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Every line lies inside the view, and the view inside the card.
    EXPECT_LE(view->document()->idealWidth(), view->viewport()->width());
    EXPECT_LE(view->document()->size().height(), view->viewport()->height());
    EXPECT_TRUE(card->rect().contains(QRect(view->mapTo(card, QPoint(0, 0)), view->size())));
    // A scroll range that ends at 0 leaves nothing to scroll to, so no part of the prompt is out
    // of sight.
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
    cmd.setAskpass(std::nullopt);
    EXPECT_FALSE(window.passwordLayer()->isVisible());
}

TEST(MainWindow, CardKeepsItsViewForTheSameCaseAndBuildsANewOneForAnother)
{
    Kestrom &cmd = Kestrom::shared();
    MainWindow window(cmd, AppSettings::shared());
    cmd.showError(QStringLiteral("One"), QStringLiteral("first"));
    auto *first = qobject_cast<MessageDialog *>(window.dialogRouter()->view());
    ASSERT_NE(first, nullptr);
    cmd.showError(QStringLiteral("Two"), QStringLiteral("second"));
    // The widget is the same but its text is new: a view kept for the same case has to be filled
    // again from the new dialog, or the old message would stay on screen.
    EXPECT_EQ(window.dialogRouter()->view(), first);
    EXPECT_EQ(first->message(), QStringLiteral("second"));

    // Quit is a different case from an error, so the router has to change the view. The pointer
    // first belongs to the old case and is not used from here on.
    cmd.setDialog(Dialog(dialogs::Quit{}));
    EXPECT_NE(qobject_cast<QuitDialog *>(window.dialogRouter()->view()), nullptr);

    // Closed and opened again: a fresh view even for the same case.
    cmd.setDialog(Dialog(dialogs::Mkdir{}));
    auto *prompt = qobject_cast<NameDialog *>(window.dialogRouter()->view());
    ASSERT_NE(prompt, nullptr);
    prompt->field()->setText(QStringLiteral("typed"));
    // Clearing the dialog in between is what matters. Two dialogs of one case in a row keep their
    // view, as the two errors above did.
    cmd.setDialog(std::nullopt);
    cmd.setDialog(Dialog(dialogs::Mkdir{}));
    auto *again = qobject_cast<NameDialog *>(window.dialogRouter()->view());
    ASSERT_NE(again, nullptr);
    // The field is checked and not the pointer, because a new widget may be given the address of a
    // deleted one. An empty field shows that the typed name was not carried over.
    EXPECT_TRUE(again->field()->text().isEmpty());
}

TEST(MainWindow, ThemeForcesLightOrDarkExceptSystem)
{
    Kestrom &cmd = Kestrom::shared();
    AppSettings &settings = AppSettings::shared();
    MainWindow window(cmd, settings);
    settings.setThemeName(QStringLiteral("Dark"));
    EXPECT_EQ(window.forcedDark(), std::optional<bool>(true));
    // Lightness runs from 0 to 255, so 128 is the middle: a forced dark window has to lie below it
    // and a forced light one above.
    EXPECT_LT(window.palette().color(QPalette::Window).lightness(), 128);
    EXPECT_EQ(window.backgroundColor(), Theme::named(QStringLiteral("Dark")).background);
    settings.setThemeName(QStringLiteral("Classic Light"));
    EXPECT_EQ(window.forcedDark(), std::optional<bool>(false));
    EXPECT_GT(window.palette().color(QPalette::Window).lightness(), 128);
    settings.setThemeName(Theme::system().name);
    // No value means that nothing is forced and the desktop decides. The palette is not checked
    // here, since its lightness then depends on the machine.
    EXPECT_EQ(window.forcedDark(), std::nullopt);
}

TEST(MainWindow, FunctionKeysRunTheirCommandsAndLeaveTheFocusToAnOpenedDialog)
{
    Kestrom &cmd = Kestrom::shared();
    MainWindow window(cmd, AppSettings::shared());
    window.show();
    QStringList labels;
    for (const auto *key : window.functionKeyBar()->keyButtons())
        labels.append(key->keyLabel() + u' ' + key->title());
    // The order counts as well as the texts, because the clicks below pick keys by position: index
    // 5 is F7 NewFolder and the last is Alt+F4 Exit.
    EXPECT_EQ(labels, QStringList({"F2 Refresh", "F3 View", "F4 Edit", "F5 Copy", "F6 Move", "F7 NewFolder", "F8 Delete",
                                   "Alt+F7 Find", "Alt+F4 Exit"}));
    EXPECT_EQ(window.functionKeyBar()->settingsButton()->toolTip(), QStringLiteral("Settings (Super+,)"));

    window.functionKeyBar()->keyButtons().at(5)->click();
    ASSERT_TRUE(cmd.dialog().has_value());
    EXPECT_EQ(dialogId(*cmd.dialog()), QStringLiteral("mkdir"));
    // Each dialog is closed before the next click, so that the one found afterwards can only come
    // from that click.
    cmd.setDialog(std::nullopt);
    window.functionKeyBar()->keyButtons().last()->click();
    ASSERT_TRUE(cmd.dialog().has_value());
    EXPECT_EQ(dialogId(*cmd.dialog()), QStringLiteral("quit"));
    cmd.setDialog(std::nullopt);

    // A tool button whose command opens a dialog works the same way.
    window.toolStrip()->buttons().at(9)->click(); // Hotlist
    ASSERT_TRUE(cmd.dialog().has_value());
    EXPECT_EQ(dialogId(*cmd.dialog()), QStringLiteral("hotlist"));
    // The class name comes from the meta-object, namespace included, so the check needs no
    // declaration of HotlistDialog. It relies on that class having Q_OBJECT; without it Qt would
    // report the base class.
    EXPECT_STREQ(window.dialogRouter()->view()->metaObject()->className(), "vostrel::HotlistDialog");
    cmd.setDialog(std::nullopt);
}

TEST(MainWindow, FrameAndSplitAreKeptForTheNextWindow)
{
    Kestrom &cmd = Kestrom::shared();
    auto &store = platform::SettingsStore::shared();
    // A frame or split saved by an earlier window would take the place of the defaults that the
    // first window is checked for.
    store.remove(QString::fromLatin1(MainWindow::kFrameKey));
    store.remove(QString::fromLatin1(MainWindow::kSplitKey));
    // The share is taken of both panes together, without the splitter's handle. Sizes of 400 and
    // 890 give 400 / 1290, about 0.31. A share is compared because QSplitter scales the sizes it
    // is given to the room it has, so the pixels may differ.
    const auto leftShare = [](MainWindow &w) {
        const QList<int> sizes = w.splitter()->sizes();
        return double(sizes[0]) / (sizes[0] + sizes[1]);
    };
    {
        // Nothing saved: the panes share the width evenly.
        MainWindow first(cmd, AppSettings::shared());
        first.resize(1300, 760);
        first.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
        EXPECT_NEAR(leftShare(first), 0.5, 0.01);
        first.move(40, 30);
        first.splitter()->setSizes({ 400, 890 });
        // The frame is stored by this call. The block then ends, so the first window is gone
        // before the next one is built and reads the store.
        first.saveFrame();
    }
    MainWindow next(cmd, AppSettings::shared());
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
    // Only the size is compared and not the position set with move, since the window system may
    // place a window elsewhere.
    EXPECT_EQ(next.size(), QSize(1300, 760));
    EXPECT_NEAR(leftShare(next), 400.0 / 1290, 0.01);
    store.remove(QString::fromLatin1(MainWindow::kFrameKey));
    store.remove(QString::fromLatin1(MainWindow::kSplitKey));
}

TEST(MainWindow, AtItsSmallestEveryToolAndKeyIsReachable)
{
    Kestrom &cmd = Kestrom::shared();
    MainWindow window(cmd, AppSettings::shared());
    window.resize(MainWindow::kMinWidth, MainWindow::kMinHeight);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    // The strip drops its captions rather than cutting buttons off; each keeps its tooltip.
    const int stripWidth = window.toolStrip()->viewport()->width();
    for (ToolButton *button : window.toolStrip()->buttons()) {
        // The point lies at the button's right edge, measured in the strip's content. If it were
        // beyond the viewport's width, the button would be reached only by scrolling.
        EXPECT_LE(button->mapTo(window.toolStrip()->widget(), QPoint(button->width(), 0)).x(), stripWidth)
            << button->label().toStdString();
        EXPECT_FALSE(button->helpText().isEmpty());
    }
    // A wide window shows the captions again.
    window.resize(1800, 900);
    QApplication::processEvents();
    EXPECT_FALSE(window.toolStrip()->buttons().first()->compact());
    for (const auto *key : window.functionKeyBar()->keyButtons())
        EXPECT_EQ(key->toolTip(), key->keyLabel() + u' ' + key->title());
}

// The pane's columns depend on what the window is now: a window opened wide, one made wide
// later, one that changed its theme on the way and the next one after a restart all show the
// same columns, and the attributes whole.
TEST(MainWindow, TheColumnsAreTheSameHoweverTheWindowCameToBe)
{
    test::TempDir dir;
    dir.write("alpha.txt", "a");
    dir.mkdir("beta");
    Kestrom &cmd = Kestrom::shared();
    AppSettings &settings = AppSettings::shared();
    // Theme, extension column and view mode are pinned first, because the shared objects may still
    // hold another test's values. After that the window's width is what decides the columns.
    settings.setThemeName(Theme::classic().name);
    settings.setSeparateExtColumn(false);
    cmd.left().setViewMode(ViewMode::full);
    cmd.left().navigate(dir.url());
    const auto columnsOf = [](MainWindow &window) {
        auto *table = window.leftPane()->findChild<QTableView *>();
        QStringList shown;
        for (int c = 0; c < FileTableModel::kColumns; ++c)
            if (!table->isColumnHidden(c))
                shown << FileTableModel::identifier(c);
        return shown.join(u',');
    };
    // Tells whether the attribute column can hold its text: the width in the fixed font plus 10
    // pixels. The font is two points below the set size but at least 10, so a size of 13 gives 11
    // points and a size of 11 gives 10 and not 9.
    const auto attrWhole = [&](MainWindow &window) {
        auto *table = window.leftPane()->findChild<QTableView *>();
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(std::max(settings.fontSize() - 2, 10.0));
        const QString widest = cmd.left().items().last().attr();
        return table->columnWidth(FileTableModel::attr) >= QFontMetrics(font).horizontalAdvance(widest) + 4 + 6;
    };
    const auto open = [&](MainWindow &window, QSize size) {
        window.resize(size);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(test::waitUntil([&] { return panesListed(cmd) && cmd.left().currentURL() == dir.url(); }));
        // Objects given to deleteLater are not removed by processEvents when no event loop is
        // running around it, so their deletion is sent explicitly. Otherwise widgets already
        // replaced could still be found.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    const QString wide = QStringLiteral("name,size,date,attr"), narrow = QStringLiteral("name,size,date");
    {
        MainWindow opened(cmd, settings);
        open(opened, QSize(1900, 900));
        EXPECT_EQ(columnsOf(opened), wide);
        EXPECT_TRUE(attrWhole(opened));
        opened.resize(1200, 800);
        QCoreApplication::processEvents();
        EXPECT_EQ(columnsOf(opened), narrow);
    }
    {
        // The opposite way to the first window: this one starts narrow, so the attribute column
        // has to appear on growing and not only vanish on shrinking.
        MainWindow grown(cmd, settings);
        open(grown, QSize(1200, 800));
        EXPECT_EQ(columnsOf(grown), narrow);
        grown.resize(1900, 900);
        QCoreApplication::processEvents();
        EXPECT_EQ(columnsOf(grown), wide);
        EXPECT_TRUE(attrWhole(grown));
        // The theme goes to dark and back, ending where it began. The columns must come through
        // both changes without a resize to set them right.
        settings.setThemeName(Theme::dark().name);
        settings.setThemeName(Theme::classic().name);
        EXPECT_EQ(columnsOf(grown), wide);
        grown.resize(1200, 800);
        QCoreApplication::processEvents();
        // The same at the narrow width: a change of theme must not bring the attribute column
        // back.
        settings.setThemeName(Theme::dark().name);
        EXPECT_EQ(columnsOf(grown), narrow);
        settings.setThemeName(Theme::classic().name);
    }
}

// A first start opens at two thirds of the screen, centred, never below the minimum; a saved
// frame wins over it.
TEST(MainWindow, AFirstStartFitsTheScreen)
{
    const QSize minimum(MainWindow::kMinWidth, MainWindow::kMinHeight);
    // On 1920 x 1080 two thirds are 1280 x 720, and halving what is left gives 320 and 180. On
    // 1366 x 768 they would be 911 x 512, so both sides rise to the minimum and the frame is
    // centred anew at 193, 74. Fractions are rounded: 1048 gives 698.67, so 699. The offset of the
    // available area is added, as in 1920 + 320 = 2240 for a second screen.
    const struct
    {
        QRect available;
        QRect frame;
    } cases[] = {
        { QRect(0, 0, 1920, 1080), QRect(320, 180, 1280, 720) },
        { QRect(0, 32, 1920, 1048), QRect(320, 207, 1280, 699) },
        { QRect(0, 0, 2560, 1440), QRect(427, 240, 1707, 960) },
        { QRect(0, 0, 1366, 768), QRect(193, 74, 980, 620) },
        { QRect(1920, 0, 1920, 1080), QRect(2240, 180, 1280, 720) },
    };
    for (const auto &c : cases)
        EXPECT_EQ(MainWindow::firstFrame(c.available, minimum), c.frame) << c.available.width();

    auto &store = platform::SettingsStore::shared();
    store.remove(QString::fromLatin1(MainWindow::kFrameKey));
    MainWindow window(Kestrom::shared(), AppSettings::shared());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The platform may nudge the position by a pixel or two; the size is exact.
    const QRect first = MainWindow::firstFrame(window.screen()->availableGeometry(), window.minimumSize());
    EXPECT_EQ(window.size(), first.size());
    // The Manhattan length adds both offsets, so a shift of two pixels on each axis still passes.
    EXPECT_LE((window.geometry().center() - first.center()).manhattanLength(), 4);
}

// At its smallest the window still shows every function key with its title.
TEST(MainWindow, EveryFunctionKeyKeepsItsTitleAtTheSmallestSize)
{
    MainWindow window(Kestrom::shared(), AppSettings::shared());
    window.resize(MainWindow::kMinWidth, MainWindow::kMinHeight);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    // The constants are only a lower bound; once shown, the window may ask for more. This second
    // resize goes to the minimum the window itself reports.
    window.resize(window.minimumSize());
    QApplication::processEvents();
    EXPECT_LE(window.width(), 1280); // still fits the window of a first start on a 1920 screen
    for (const auto *key : window.functionKeyBar()->keyButtons()) {
        EXPECT_TRUE(key->isVisible());
        // The size hint is the room a key asks for, so a narrower key would have its label or
        // title squeezed.
        EXPECT_GE(key->width(), key->sizeHint().width()) << key->keyLabel().toStdString();
    }
}

// The branch view and a search result name their rows by paths and say so before the volume's
// free space: both are drawn whole while the window has room, and the size column gives its
// spare room to the paths before a path is cut. Cut, the line keeps its start and its end.
TEST(MainWindow, TheBranchAndSearchViewsShowTheirHeaderAndPathsWhole)
{
    test::TempDir dir;
    dir.write("doc/adwaita-icon-theme/AUTHORS", "a");
    dir.write("doc/adwaita-icon-theme/README", "r");
    dir.write("top.txt", "t");
    Kestrom &cmd = Kestrom::shared();
    AppSettings &settings = AppSettings::shared();
    settings.setThemeName(Theme::classic().name);
    settings.setSeparateExtColumn(false);
    cmd.left().setViewMode(ViewMode::full);
    cmd.left().navigate(dir.url());
    MainWindow window(cmd, settings);
    window.resize(1600, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(test::waitUntil([&] { return panesListed(cmd) && cmd.left().currentURL() == dir.url(); }));
    // findChild looks at descendants only. If the left pane is itself the PaneView, the search
    // misses it, and the cast below finds it.
    auto *pane = window.leftPane()->findChild<PaneView *>();
    if (!pane)
        pane = qobject_cast<PaneView *>(window.leftPane());
    ASSERT_NE(pane, nullptr);
    auto *freeSpace = pane->findChild<ElidingLabel *>(QStringLiteral("freeSpace"));
    ASSERT_NE(freeSpace, nullptr);
    auto *table = pane->findChild<QTableView *>();
    ASSERT_NE(table, nullptr);
    // The cast is not checked at run time: it holds only as long as the pane's table uses a
    // FileTableDelegate.
    auto *delegate = static_cast<FileTableDelegate *>(table->itemDelegate());

    // Waits for both ends of the line, because the view's name alone does not show that the free
    // space has been filled in. A comparison made too early would measure a shorter text.
    const auto headerShown = [&](const QString &prefix) {
        return test::waitUntil([&] {
            QCoreApplication::processEvents();
            return freeSpace->text().startsWith(prefix) && freeSpace->text().endsWith(QStringLiteral(" free"));
        });
    };
    // Returns the names that are cut, despite what its own name suggests, so an empty list means
    // that every path is whole. It compares the text the delegate would draw at the column's
    // present width with the full one, and a failure then prints the paths concerned.
    const auto pathsWhole = [&] {
        QStringList cut;
        for (int row = 0; row < cmd.left().items().size(); ++row) {
            const FileItem &item = cmd.left().items().at(row);
            const QString whole = FileTableModel::nameText(item, false);
            if (delegate->shownName(item, table->columnWidth(FileTableModel::name)) != whole)
                cut << whole;
        }
        return cut;
    };

    cmd.left().toggleBranchView();
    ASSERT_TRUE(headerShown(QStringLiteral("BRANCH VIEW \u00B7 "))) << freeSpace->text().toStdString();
    // The header does not prove that the rows are in. Three files were written, so fewer than
    // three rows means the branch is still being read.
    ASSERT_TRUE(test::waitUntil([&] { return cmd.left().items().size() >= 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(freeSpace->shownText(), freeSpace->text());
    EXPECT_EQ(pathsWhole().join(u'\n').toStdString(), "");

    const QList<QUrl> found { dir.url("doc/adwaita-icon-theme/AUTHORS"), dir.url("top.txt") };
    // The list of found files takes the pane from the branch view straight to a search result. Its
    // two entries are the 2 in the header expected next.
    cmd.left().navigate(dir.url(), std::nullopt, true, found);
    ASSERT_TRUE(headerShown(QStringLiteral("SEARCH RESULTS (2) \u00B7 ")));
    QCoreApplication::processEvents();
    EXPECT_EQ(freeSpace->shownText(), freeSpace->text());
    EXPECT_EQ(pathsWhole().join(u'\n').toStdString(), "");

    // At the window's smallest: a path is cut only once the size column is down to what its
    // texts need, and the header keeps its start and end around an ellipsis.
    window.resize(window.minimumSize());
    // Two rounds, because handling the resize can itself post further work.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // With every path whole there is nothing to check, since the size column may then keep its
    // spare room.
    if (!pathsWhole().isEmpty()) {
        const int sizeColumn = table->columnWidth(FileTableModel::size);
        int need = 0;
        const auto &look = static_cast<const FileTableBridge *>(pane->bridge())->look();
        for (const FileItem &item : cmd.left().items())
            need = std::max(need,
                int(std::ceil(QFontMetricsF(look.numberFont[1]).horizontalAdvance(FileTableModel::sizeText(item, false, 0)))) + 14);
        // The column may be as wide as the widest size text, rounded up, plus 14, but 50 is always
        // allowed. A widest text of 30.2 needs 31 + 14 = 45, so the limit is 50; one of 40.5 needs
        // 55, and that is the limit.
        EXPECT_LE(sizeColumn, std::max(need, 50));
    }
    // Too narrow, the volume's name gives way first: the view's name and the figures stay.
    freeSpace->resize(freeSpace->fontMetrics().horizontalAdvance(freeSpace->text()) - 4, freeSpace->height());
    // The label was just made 4 pixels narrower than its text, past the layout. The shown text is
    // read before any event runs, as a new layout could give the label its old width back.
    const QString shown = freeSpace->shownText();
    // The figures start at the bracket that closes the volume's name: a text ending in "[data]  10
    // free" gives "]  10 free". The ellipsis therefore has to stand inside the brackets, directly
    // before the closing one.
    const QString figures = freeSpace->text().mid(freeSpace->text().lastIndexOf(QLatin1String("]  ")));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("SEARCH RESULTS (2) \u00B7 ["))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(u'\u2026' + figures)) << shown.toStdString();
    cmd.left().navigate(dir.url("doc"));
    // Both the load and the feed of found rows must have ended before the branch mode is read. It
    // is then switched off, so that the shared pane is back to a plain listing for the tests that
    // follow.
    ASSERT_TRUE(test::waitUntil([&] { return !cmd.left().loading() && !cmd.left().feed(); }));
    if (cmd.left().branchMode())
        cmd.left().toggleBranchView();
    ASSERT_TRUE(test::waitUntil([&] { return !cmd.left().loading() && !cmd.left().branchMode(); }));
}
