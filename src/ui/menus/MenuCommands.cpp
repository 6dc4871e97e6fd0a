/*
 * Builds the main window's menu bar and turns a chosen entry into a call on the controller.
 * Entries come in two kinds: command items, which only show their chord as text, and keyed items,
 * which own a Super shortcut. Both put their work off with a zero timer, so it starts from the
 * event loop and not inside the menu's own signal; a few entries, such as Quit and the web links,
 * act at once. Titles, chords and enabled states are read while the bar is built, so a later
 * change shows only after it has been built again.
 */
#include "ui/menus/MenuCommands.h"

#include "ui/main/AppInfo.h"
#include "ui/main/UpdateManager.h"
#include "controller/Kestrom.h"
#include "controller/KeyMap.h"
#include "ui/dialogs/KeysDialog.h"
#include "engine/panes/PaneModel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

#include <initializer_list>

namespace vostrel {

namespace {

// Runs an action on the main thread after the menu has closed.
void later(Kestrom &k, std::function<void()> work)
{
    // The controller is the timer's context object: if it is destroyed before the timer fires, the
    // work is dropped. The closures passed in hold it as a bare pointer and depend on this.
    QTimer::singleShot(0, &k, std::move(work));
}

// Command items in groups; a divider between groups.
void addItems(QMenu *menu, Kestrom &k, std::initializer_list<std::initializer_list<Cmd>> groups)
{
    // The divider goes before every group but the first, so none stands at the top or the bottom:
    // {a, b}, {c} becomes a, b, divider, c.
    bool first = true;
    for (const auto &group : groups) {
        if (!first)
            menu->addSeparator();
        first = false;
        for (Cmd cmd : group)
            menu->addAction(MenuCommands::item(cmd, k, menu));
    }
}

// The chord of a key equivalent as every other chord is shown ("Shift+Super+]"), not as Qt
// would write it ("Meta+Shift+]").
QString shownKeys(const QKeySequence &keys)
{
    if (keys.isEmpty())
        return QString();
    // Only the first chord of a sequence is shown; the shortcuts made in this file have just one.
    const QKeyCombination combination = keys[0];
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
    QString text;
    if (mods & Qt::ControlModifier)
        text += QLatin1String("Ctrl+");
    if (mods & Qt::AltModifier)
        text += QLatin1String("Alt+");
    if (mods & Qt::ShiftModifier)
        text += QLatin1String("Shift+");
    if (mods & Qt::MetaModifier)
        text += QLatin1String("Super+");
    // The modifiers were written above in a fixed order, so the key is converted without them.
    // Super and Shift with "]" pass the Shift test first and the Super test next, which gives
    // "Shift+Super+]".
    return text + QKeySequence(combination.key()).toString(QKeySequence::PortableText);
}

// Gives an action its shortcut and the text that goes with it, and returns the same action so that
// calls can be nested. Only the text before a tab is kept, so a second call replaces the chord
// instead of adding another: "New Tab" with Super+T becomes "New Tab", a tab and "Super+T".
QAction *keyed(QAction *action, const QKeySequence &keys)
{
    action->setShortcut(keys);
    // A tab in the text gives the menu its chord column and keeps Qt from adding its own form.
    action->setText(action->text().section(u'\t', 0, 0) + u'\t' + shownKeys(keys));
    // As in a menu bar shared by every window of the application.
    action->setShortcutContext(Qt::ApplicationShortcut);
    return action;
}

} // namespace

// The chord is joined with blanks and not with a tab, so it stays part of the title and does not
// go into the shortcut column that keyed() fills.
QString MenuCommands::itemTitle(Cmd cmd)
{
    const QString chord = KeyMap::shared().display(cmd);
    return chord.isEmpty() ? title(cmd) : title(cmd) + QStringLiteral("     ") + chord;
}

// The action is also the context of the connection, so the handler goes when its parent deletes
// the action. Whether a dialog is open is asked after perform has returned, because the command
// itself may have opened one.
QAction *MenuCommands::item(Cmd cmd, Kestrom &k, QObject *parent)
{
    auto *action = new QAction(itemTitle(cmd), parent);
    Kestrom *controller = &k;
    QObject::connect(action, &QAction::triggered, action, [controller, cmd] {
        later(*controller, [controller, cmd] {
            controller->perform(cmd);
            // The terminal keeps the keyboard, and so does a dialog the command opened.
            if (cmd != Cmd::terminal && !controller->dialog())
                controller->focusActiveTable();
        });
    });
    return action;
}

// Qt's key codes for letters are those of the capitals, so 't' has to become 'T' to match
// Qt::Key_T; brackets are left unchanged by toUpper. The dialog test sits inside the postponed
// part and so sees the state at the moment the command would run.
QAction *MenuCommands::tabAction(const QString &title, QChar key, Cmd cmd, bool shift, Kestrom &k, QObject *parent)
{
    auto *action = new QAction(title, parent);
    const QKeyCombination combination(
        shift ? Qt::MetaModifier | Qt::ShiftModifier : Qt::MetaModifier, Qt::Key(key.toUpper().unicode()));
    keyed(action, QKeySequence(combination));
    Kestrom *controller = &k;
    QObject::connect(action, &QAction::triggered, action, [controller, cmd] {
        later(*controller, [controller, cmd] {
            if (!controller->dialog())
                controller->perform(cmd);
        });
    });
    return action;
}

// Qt's digit keys have consecutive codes, so Key_0 + 3 is Key_3. This holds for n from 0 to 9
// only, and body() passes 1 to 9.
QAction *MenuCommands::tabShortcut(int n, Kestrom &k, QObject *parent)
{
    auto *action = new QAction(QStringLiteral("Go to Tab ") + QString::number(n), parent);
    keyed(action, QKeySequence(QKeyCombination(Qt::MetaModifier, Qt::Key(Qt::Key_0 + n))));
    Kestrom *controller = &k;
    QObject::connect(action, &QAction::triggered, action, [controller, n] {
        later(*controller, [controller, n] {
            if (controller->dialog())
                return;
            // With a tool window in front the digits are not for the panes.
            QWidget *key = QApplication::activeWindow();
            QWidget *main = qobject_cast<QWidget *>(controller->mainWindow());
            // With an active window, it must be the main one. With none active, the item still
            // stops if a main window exists, and goes on only when there is no main window either.
            if (key ? key != main : main != nullptr)
                return;
            // Tabs are counted from 0 here and from 1 in the menu, so "Go to Tab 3" selects index
            // 2.
            controller->active().selectTab(n - 1);
            controller->focusActiveTable();
        });
    });
    return action;
}

void MenuCommands::revealKeysFile()
{
    KeysDialog::exportKeys();
}

// QMainWindow creates its menu bar on the first request, so the window needs none beforehand.
void MenuCommands::install(QMainWindow *window, Kestrom &k)
{
    body(window->menuBar(), k);
}

void MenuCommands::body(QMenuBar *bar, Kestrom &k)
{
    bar->clear();
    Kestrom *controller = &k;

    // The menus carry no "&" in their titles: Alt and a letter start a quick search in a pane.
    QMenu *file = bar->addMenu(QStringLiteral("File"));
    file->addAction(tabAction(QStringLiteral("New Tab"), u't', Cmd::newTab, false, k, file));
    file->addAction(tabAction(QStringLiteral("Close Tab"), u'w', Cmd::closeTab, false, k, file));
    file->addAction(tabAction(QStringLiteral("Quick Connect…"), u'n', Cmd::quickConnect, false, k, file));
    file->addSeparator();
    // Built with keyed() and not with tabAction(), so there is no dialog test: the settings
    // command also runs while a dialog is open.
    QAction *settings = keyed(
        file->addAction(QStringLiteral("Settings…")), QKeySequence(QKeyCombination(Qt::MetaModifier, Qt::Key_Comma)));
    QObject::connect(settings, &QAction::triggered, settings,
        [controller] { later(*controller, [controller] { controller->perform(Cmd::settings); }); });
    file->addSeparator();
    // Quitting from the menu ends the program without the question the quit command asks.
    QAction *quit = file->addAction(QStringLiteral("Quit"));
    QObject::connect(quit, &QAction::triggered, quit, [] { QCoreApplication::quit(); });

    QMenu *tabs = bar->addMenu(QStringLiteral("Tabs"));
    tabs->addAction(tabAction(QStringLiteral("Next Tab"), u']', Cmd::nextTab, true, k, tabs));
    tabs->addAction(tabAction(QStringLiteral("Previous Tab"), u'[', Cmd::prevTab, true, k, tabs));
    tabs->addSeparator();
    for (int n = 1; n <= 9; ++n)
        tabs->addAction(tabShortcut(n, k, tabs));

    addItems(bar->addMenu(QStringLiteral("Files")), k,
        { { Cmd::view, Cmd::edit, Cmd::quickLook },
            { Cmd::copy, Cmd::move, Cmd::rename, Cmd::delete_, Cmd::deletePermanent }, { Cmd::mkdir, Cmd::newFile },
            { Cmd::pack, Cmd::unpack },
            { Cmd::checksum, Cmd::splitFile, Cmd::combineFiles, Cmd::makeLink, Cmd::attributes },
            { Cmd::properties, Cmd::showInFinder }, { Cmd::copyPath, Cmd::copyNames } });
    addItems(bar->addMenu(QStringLiteral("Mark")), k,
        { { Cmd::mark, Cmd::selectAll, Cmd::deselectAll },
            { Cmd::selectGroup, Cmd::unselectGroup, Cmd::invertSelection },
            { Cmd::selectSameExt, Cmd::unselectSameExt, Cmd::saveSelection, Cmd::restoreSelection },
            { Cmd::compareDirs, Cmd::compareFiles } });
    // The four tab commands are here a second time as plain command items. These show the key
    // map's chord, own no shortcut, run without a dialog test and give the keyboard back to the
    // pane table.
    addItems(bar->addMenu(QStringLiteral("Commands")), k,
        { { Cmd::search, Cmd::multiRename, Cmd::syncDirs, Cmd::transferQueue }, { Cmd::terminal, Cmd::quickSearch },
            { Cmd::calcSize, Cmd::calcAllSizes },
            { Cmd::hotlist, Cmd::dirHistory, Cmd::gotoPath, Cmd::home, Cmd::root, Cmd::enterArchive },
            { Cmd::swapPanels, Cmd::targetEqSource, Cmd::sourceEqTarget },
            { Cmd::newTab, Cmd::closeTab, Cmd::nextTab, Cmd::prevTab }, { Cmd::lockTab, Cmd::favoriteTabs } });
    addItems(bar->addMenu(QStringLiteral("Net")), k, { { Cmd::quickConnect, Cmd::connect, Cmd::disconnect } });
    addItems(bar->addMenu(QStringLiteral("Show")), k,
        { { Cmd::viewFull, Cmd::viewBrief, Cmd::viewThumbs, Cmd::toggleExtColumn },
            { Cmd::quickView, Cmd::toggleHidden, Cmd::branchView },
            { Cmd::sortName, Cmd::sortExt, Cmd::sortSize, Cmd::sortDate }, { Cmd::refresh } });

    QMenu *config = bar->addMenu(QStringLiteral("Config"));
    QAction *keys = config->addAction(QStringLiteral("Keyboard Shortcuts…"));
    // Sets the dialog on the controller directly instead of performing a command, so this entry
    // has no chord to show.
    QObject::connect(keys, &QAction::triggered, keys,
        [controller] { later(*controller, [controller] { controller->setDialog(Dialog(dialogs::Keys {})); }); });
    QAction *editKeys = config->addAction(QStringLiteral("Edit keys.json in File Manager"));
    // Connected straight to the static function, so it runs within the triggered signal and not
    // through later().
    QObject::connect(editKeys, &QAction::triggered, editKeys, &MenuCommands::revealKeysFile);

    QMenu *help = bar->addMenu(QStringLiteral("Help"));
    QAction *website = help->addAction(QStringLiteral("Vostrel Website"));
    // An empty address leaves the entry visible but disabled, so the handler below is not reached
    // with nothing to open. The report entry follows the same rule.
    website->setEnabled(!AppInfo::website().isEmpty());
    QObject::connect(website, &QAction::triggered, website, [] { QDesktopServices::openUrl(AppInfo::website()); });
    QAction *report = help->addAction(QStringLiteral("Report an Issue…"));
    report->setEnabled(!AppInfo::reportURL().isEmpty());
    QObject::connect(report, &QAction::triggered, report, [] { QDesktopServices::openUrl(AppInfo::reportURL()); });
    help->addSeparator();
    QAction *about = help->addAction(QStringLiteral("About Vostrel"));
    // The controller is captured only as the timer's context; the work itself does not use it.
    QObject::connect(
        about, &QAction::triggered, about, [controller] { later(*controller, [] { AppInfo::showAbout(); }); });
    QAction *updates = help->addAction(QStringLiteral("Check for Updates…"));
    QObject::connect(updates, &QAction::triggered, updates,
        [controller] { later(*controller, [] { UpdateManager::shared().checkForUpdates(true); }); });
}

} // namespace vostrel
