#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vostrel {

// Every user command. The declaration order is the catalogue order and is observable: the key
// map files chords in this order (a later command takes a chord an earlier one also claims),
// and the keys dialog lists the commands in it. Never reorder.
//
// Each command's name (`toString`) equals its case name letter for letter and is the key under
// which keys.json names it; the one exception is `delete_`, whose name is "delete" (a C++
// keyword cannot be an enumerator).
enum class Cmd {
    view,
    edit,
    copy,
    move,
    mkdir,
    delete_,
    deletePermanent,
    rename,
    newFile,
    pack,
    unpack,
    properties,
    showInFinder,
    refresh,
    root,
    home,
    parent,
    enter,
    enterArchive,
    switchPane,
    swapPanels,
    targetEqSource,
    sourceEqTarget,
    historyBack,
    historyForward,
    dirHistory,
    driveLeft,
    driveRight,
    gotoPath,
    newTab,
    closeTab,
    nextTab,
    prevTab,
    sortName,
    sortExt,
    sortSize,
    sortDate,
    toggleHidden,
    viewFull,
    viewBrief,
    viewThumbs,
    toggleExtColumn,
    mark,
    markMoveUp,
    markMoveDown,
    selectAll,
    deselectAll,
    selectGroup,
    unselectGroup,
    invertSelection,
    search,
    multiRename,
    syncDirs,
    compareDirs,
    compareFiles,
    hotlist,
    connect,
    quickConnect,
    disconnect,
    terminal,
    quickView,
    quickSearch,
    quickLook,
    calcSize,
    calcAllSizes,
    copyPath,
    copyNames,
    pastePath,
    nameToCmdline,
    pathNameToCmdline,
    cmdHistoryPrev,
    cmdHistoryNext,
    checksum,
    branchView,
    splitFile,
    combineFiles,
    makeLink,
    attributes,
    selectSameExt,
    unselectSameExt,
    saveSelection,
    restoreSelection,
    lockTab,
    favoriteTabs,
    transferQueue,
    settings,
    exit,
};

inline constexpr int kCmdCount = int(Cmd::exit) + 1;

// The command's name, the key of keys.json.
QString toString(Cmd cmd);
// The command with exactly this name (case-sensitive), or nothing.
std::optional<Cmd> cmdFromString(const QString &name);
// The text of menus and the keys dialog.
QString title(Cmd cmd);
// The default chord texts as written (not canonical); the first is the one menus show.
// Empty for `enter` and `quickLook`.
QStringList defaultKeys(Cmd cmd);
// All commands in catalogue order.
const QList<Cmd> &allCommands();

} // namespace vostrel
