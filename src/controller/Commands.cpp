/*
 * Answers every lookup from one constant table that holds a command's name, title and default
 * chords. A row's index equals its enum value, so going from a command to its texts is a plain
 * array access; going from a name to a command uses a hash built on first use. Two compile-time
 * checks guard the row count and the row order this indexing rests on. Nothing changes once it is
 * built. Texts are returned as new Qt strings and lists, while the list of commands is one shared
 * object handed out by reference.
 */
#include "controller/Commands.h"

#include <QHash>

#include <array>
#include <iterator>

namespace vostrel {

namespace {

// Holds only an enum value and pointers to string literals, so the whole table can be constexpr
// and be checked while compiling. Conversion to Qt strings waits until a function below is asked
// for one.
struct Entry
{
    // Repeats the row's own index. The order check compares the two, and the loops that build the
    // hash and the list read the command from here.
    Cmd cmd;
    // Must be unique: the name hash overwrites on insert, so of two rows with one name only the
    // later could be found.
    const char *name;
    const char *title; // UTF-8; an ellipsis is the single character U+2026
    // {"F3"} fills the first place and leaves three null. `delete` uses all four, and a fifth
    // chord in a row would not compile until the array grows.
    std::array<const char *, 4> keys; // unused places stay null
};

// The catalogue in its order. The chords are written as users see them in the keys dialog,
// not in canonical form; the key map canonicalises them when it files them.
constexpr Entry kCatalogue[] = {
    {Cmd::view, "view", "View", {"F3"}},
    {Cmd::edit, "edit", "Edit", {"F4"}},
    {Cmd::copy, "copy", "Copy…", {"F5"}},
    {Cmd::move, "move", "Move…", {"F6"}},
    {Cmd::mkdir, "mkdir", "New Folder…", {"F7"}},
    {Cmd::delete_, "delete", "Delete", {"F8", "delete", "cmd+backspace", "alt+backspace"}},
    {Cmd::deletePermanent, "deletePermanent", "Delete Permanently",
        {"shift+F8", "shift+delete", "cmd+shift+backspace"}},
    {Cmd::rename, "rename", "Rename…", {"shift+F6"}},
    {Cmd::newFile, "newFile", "New File…", {"shift+F4"}},
    {Cmd::pack, "pack", "Pack Files…", {"alt+F5"}},
    {Cmd::unpack, "unpack", "Unpack Files…", {"alt+F9"}},
    {Cmd::properties, "properties", "Properties…", {"alt+return"}},
    // The name stays "showInFinder": it is what users' key files call it.
    {Cmd::showInFinder, "showInFinder", "Show in File Manager", {"cmd+alt+f"}},
    {Cmd::refresh, "refresh", "Refresh", {"F2", "cmd+r", "ctrl+r"}},
    {Cmd::root, "root", "Go to Root", {"ctrl+\\"}},
    {Cmd::home, "home", "Go to Home Folder", {"ctrl+shift+`", "ctrl+`", "ctrl+~", "cmd+shift+h"}},
    {Cmd::parent, "parent", "Parent Folder", {"ctrl+pageup", "cmd+up"}},
    {Cmd::enter, "enter", "Open", {}},
    {Cmd::enterArchive, "enterArchive", "Open as Archive (by content)", {"ctrl+pagedown", "cmd+down"}},
    {Cmd::switchPane, "switchPane", "Switch Panels", {"tab"}},
    {Cmd::swapPanels, "swapPanels", "Swap Panels", {"ctrl+u"}},
    {Cmd::targetEqSource, "targetEqSource", "Open Folder in Other Panel", {"ctrl+shift+right"}},
    {Cmd::sourceEqTarget, "sourceEqTarget", "Open Other Panel's Folder Here", {"ctrl+shift+left"}},
    {Cmd::historyBack, "historyBack", "Back", {"alt+left", "cmd+["}},
    {Cmd::historyForward, "historyForward", "Forward", {"alt+right", "cmd+]"}},
    {Cmd::dirHistory, "dirHistory", "Directory History…", {"alt+down"}},
    {Cmd::driveLeft, "driveLeft", "Drives (Left)…", {"alt+F1"}},
    {Cmd::driveRight, "driveRight", "Drives (Right)…", {"alt+F2"}},
    {Cmd::gotoPath, "gotoPath", "Go to Path…", {"cmd+l", "ctrl+l"}},
    {Cmd::newTab, "newTab", "New Tab", {"cmd+t"}},
    {Cmd::closeTab, "closeTab", "Close Tab", {"ctrl+w", "cmd+w"}},
    {Cmd::nextTab, "nextTab", "Next Tab", {"ctrl+tab"}},
    {Cmd::prevTab, "prevTab", "Previous Tab", {"ctrl+shift+tab"}},
    {Cmd::sortName, "sortName", "Sort by Name", {"ctrl+F3"}},
    {Cmd::sortExt, "sortExt", "Sort by Extension", {"ctrl+F4"}},
    {Cmd::sortSize, "sortSize", "Sort by Size", {"ctrl+F6"}},
    {Cmd::sortDate, "sortDate", "Sort by Date", {"ctrl+F5"}},
    {Cmd::toggleHidden, "toggleHidden", "Show Hidden Files", {"ctrl+h"}},
    {Cmd::viewFull, "viewFull", "Full View", {"ctrl+1"}},
    {Cmd::viewBrief, "viewBrief", "Brief View", {"ctrl+2"}},
    {Cmd::viewThumbs, "viewThumbs", "Thumbnails View", {"ctrl+3"}},
    {Cmd::toggleExtColumn, "toggleExtColumn", "Separate Extension Column", {"ctrl+4"}},
    {Cmd::mark, "mark", "Mark / Unmark", {"insert", "ctrl+t", "shift+space", "cmd+i"}},
    {Cmd::markMoveUp, "markMoveUp", "Mark and Move Up", {"shift+up"}},
    {Cmd::markMoveDown, "markMoveDown", "Mark and Move Down", {"shift+down"}},
    {Cmd::selectAll, "selectAll", "Select All", {"ctrl+a", "cmd+a"}},
    {Cmd::deselectAll, "deselectAll", "Deselect All", {"ctrl+shift+a", "cmd+shift+a"}},
    {Cmd::selectGroup, "selectGroup", "Select Group (mask / regex)…", {"num+", "shift++", "ctrl+="}},
    {Cmd::unselectGroup, "unselectGroup", "Unselect Group…", {"num-", "alt+-", "ctrl+-"}},
    {Cmd::invertSelection, "invertSelection", "Invert Selection", {"num*", "shift+*", "cmd+alt+i"}},
    {Cmd::search, "search", "Find Files…", {"alt+F7"}},
    {Cmd::multiRename, "multiRename", "Multi-Rename Tool…", {"ctrl+m"}},
    {Cmd::syncDirs, "syncDirs", "Synchronize Directories…", {"ctrl+shift+s"}},
    {Cmd::compareDirs, "compareDirs", "Compare Directories", {"shift+F2"}},
    {Cmd::compareFiles, "compareFiles", "Compare Files by Content…", {"ctrl+shift+d"}},
    {Cmd::hotlist, "hotlist", "Directory Hotlist…", {"ctrl+d"}},
    {Cmd::connect, "connect", "Connect to Server (SFTP/SSH)…", {"ctrl+f"}},
    {Cmd::quickConnect, "quickConnect", "Quick Connect…", {"ctrl+n", "cmd+n"}},
    {Cmd::disconnect, "disconnect", "Disconnect", {"ctrl+shift+f"}},
    {Cmd::terminal, "terminal", "Toggle Terminal", {"ctrl+o"}},
    {Cmd::quickView, "quickView", "Quick View Panel", {"ctrl+q"}},
    {Cmd::quickSearch, "quickSearch", "Quick Search", {"ctrl+s"}},
    {Cmd::quickLook, "quickLook", "Quick Look Preview", {}},
    {Cmd::calcSize, "calcSize", "Calculate Folder Size", {"ctrl+space"}},
    {Cmd::calcAllSizes, "calcAllSizes", "Calculate All Folder Sizes",
        {"ctrl+shift+space", "alt+shift+return", "cmd+shift+return"}},
    {Cmd::copyPath, "copyPath", "Copy Full Path to Clipboard", {"ctrl+shift+c"}},
    {Cmd::copyNames, "copyNames", "Copy Names to Clipboard", {"alt+shift+c"}},
    {Cmd::pastePath, "pastePath", "Insert Path in Command Line", {"ctrl+p"}},
    {Cmd::nameToCmdline, "nameToCmdline", "Insert File Name in Command Line", {"ctrl+return"}},
    {Cmd::pathNameToCmdline, "pathNameToCmdline", "Insert Full Path in Command Line", {"ctrl+shift+return"}},
    {Cmd::cmdHistoryPrev, "cmdHistoryPrev", "Previous Command", {"ctrl+e"}},
    {Cmd::cmdHistoryNext, "cmdHistoryNext", "Next Command", {"ctrl+x"}},
    {Cmd::checksum, "checksum", "Checksums / Verify…", {"ctrl+alt+h"}},
    {Cmd::branchView, "branchView", "Branch View (flat, with subfolders)", {"ctrl+b"}},
    {Cmd::splitFile, "splitFile", "Split File…", {"ctrl+alt+k"}},
    {Cmd::combineFiles, "combineFiles", "Combine Files…", {"ctrl+alt+j"}},
    {Cmd::makeLink, "makeLink", "Create Link…", {"ctrl+alt+l"}},
    {Cmd::attributes, "attributes", "Change Attributes…", {"ctrl+alt+a"}},
    {Cmd::selectSameExt, "selectSameExt", "Select Same Extension", {"alt+num+"}},
    {Cmd::unselectSameExt, "unselectSameExt", "Unselect Same Extension", {"alt+num-"}},
    {Cmd::saveSelection, "saveSelection", "Save Selection", {"ctrl+alt+s"}},
    {Cmd::restoreSelection, "restoreSelection", "Restore Selection", {"ctrl+alt+r"}},
    {Cmd::lockTab, "lockTab", "Lock / Unlock Tab", {"ctrl+alt+t"}},
    {Cmd::favoriteTabs, "favoriteTabs", "Favorite Tabs…", {"ctrl+alt+f"}},
    {Cmd::transferQueue, "transferQueue", "Transfer Queue…", {"ctrl+alt+q"}},
    {Cmd::settings, "settings", "Settings…", {"cmd+,"}},
    {Cmd::exit, "exit", "Exit", {"alt+F4", "F10"}},
};

// kCmdCount is the value of `exit` plus one, so `exit` has to stay the last enumerator. A command
// declared after it would not be counted, this check would still pass, and entry() would index
// past the table for it.
static_assert(std::size(kCatalogue) == kCmdCount, "one catalogue entry per command");

// Catches what the row count can't: with the rows of `view` and `edit` exchanged the size still
// matches, but row 0 then holds value 1, the function returns false and the build stops.
constexpr bool entriesFollowTheEnum()
{
    for (int i = 0; i < kCmdCount; ++i) {
        if (int(kCatalogue[i].cmd) != i)
            return false;
    }
    return true;
}
static_assert(entriesFollowTheEnum(), "catalogue entries in declaration order");

// There is no range check, so `cmd` must be a declared enumerator; an arbitrary integer cast to
// Cmd could read outside the table. The reference stays valid for the whole run because the table
// is static.
const Entry &entry(Cmd cmd)
{
    return kCatalogue[int(cmd)];
}

} // namespace

// Latin-1 is enough here since the names are plain ASCII letters. cmdFromString converts the names
// the same way, so each result leads back to its command.
QString toString(Cmd cmd)
{
    return QString::fromLatin1(entry(cmd).name);
}

std::optional<Cmd> cmdFromString(const QString &name)
{
    // The hash is built by the first call and only read afterwards. C++ guarantees that a local
    // static is initialised once, even when two threads arrive together.
    static const QHash<QString, Cmd> byName = [] {
        QHash<QString, Cmd> h;
        for (const Entry &e : kCatalogue)
            h.insert(QString::fromLatin1(e.name), e.cmd);
        return h;
    }();
    const auto it = byName.constFind(name);
    // "copy" gives Cmd::copy, while "Copy" gives nothing. "delete_" gives nothing either, since
    // the table files that command under "delete".
    if (it == byName.cend())
        return std::nullopt;
    return *it;
}

// Titles need UTF-8: the ellipsis in "Copy…" takes three bytes, which a Latin-1 conversion would
// show as three wrong characters.
QString title(Cmd cmd)
{
    return QString::fromUtf8(entry(cmd).title);
}

QStringList defaultKeys(Cmd cmd)
{
    QStringList keys;
    // Null places are skipped and the written order is kept: `refresh` gives F2, cmd+r, ctrl+r and
    // drops its empty fourth place.
    for (const char *k : entry(cmd).keys) {
        if (k)
            keys.append(QString::fromLatin1(k));
    }
    return keys;
}

// The list is made once and lives until the program ends, so callers may hold the reference. Its
// order comes from the table rows, which the check above ties to the enum.
const QList<Cmd> &allCommands()
{
    static const QList<Cmd> all = [] {
        QList<Cmd> list;
        for (const Entry &e : kCatalogue)
            list.append(e.cmd);
        return list;
    }();
    return all;
}

} // namespace vostrel
