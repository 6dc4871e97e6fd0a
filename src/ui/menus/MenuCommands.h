#pragma once

// The menu bar of the main window: File (tabs, Quick Connect, Settings, Quit), the seven
// menus Tabs, Files, Mark, Commands, Net, Show and Config, and Help (website, issue report,
// About, update check).
//
// A command item shows its chord as plain text after its title and has no key of its own:
// the chord already works in the pane table through the key map, and a key taken here would
// no longer reach it. Only the tab items, Quick Connect and Settings have keys (with the
// Super key, which stands for Command), and those take effect where no pane table has taken
// the key first, such as in a text field or another window. Main thread only.

#include "controller/Commands.h"

#include <QChar>
#include <QString>

class QAction;
class QMainWindow;
class QMenuBar;
class QObject;

namespace vostrel {

class Kestrom;

class MenuCommands
{
public:
    // Fills the window's menu bar (replacing what it held).
    static void install(QMainWindow *window, Kestrom &k);
    // Fills a menu bar.
    static void body(QMenuBar *bar, Kestrom &k);

    // The title of a command item: the command's title, then five blanks and the display text
    // of its first chord when it has one.
    static QString itemTitle(Cmd cmd);

    // A command item; runs the command and gives the keyboard back to the pane table, unless
    // the command opened a dialog or is the terminal.
    static QAction *item(Cmd cmd, Kestrom &k, QObject *parent);
    // An item with a key: Super and the key (and Shift when asked); runs the command unless a
    // dialog is open.
    static QAction *tabAction(const QString &title, QChar key, Cmd cmd, bool shift, Kestrom &k, QObject *parent);
    // "Go to Tab n" with Super and the digit; acts only while the main window has the keyboard.
    static QAction *tabShortcut(int n, Kestrom &k, QObject *parent);

    // "Edit keys.json in File Manager": writes the default keys.json when there is none (an
    // existing one is the user's and stays as it is) and shows it in the file manager.
    static void revealKeysFile();
};

// What the main window calls to get its menu bar.
inline void installMenuBar(QMainWindow *window, Kestrom &k)
{
    MenuCommands::install(window, k);
}

} // namespace vostrel
