// Kestrom::perform: every command of the catalogue turned into its effect on the active pane.

#include "controller/Kestrom.h"

#include "controller/KestromPrivate.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/Desktop.h"
#include "platform/Paths.h"
#include "engine/archive/ArchiveSupport.h"

namespace vostrel {

using detail::isLocal;

namespace {

// Keeps the order of the input and drops folders and remote items without a word. The result can
// be empty, and the callers for unpack and combine each handle that themselves.
QList<FileItem> localFiles(const QList<FileItem> &items)
{
    QList<FileItem> out;
    for (const FileItem &item : items)
        if (!item.isDirectory() && isLocal(item.url()))
            out.append(item);
    return out;
}

// "/" on the pane's own host for a remote pane, else the local root.
QUrl rootOf(const QUrl &url)
{
    // The address is built afresh from user, host and port, so path, query and password of the old
    // one are not carried over. A pane in /srv/data on port 2222 gets "/" with the same user and
    // port. A remote address without a host falls through to the local root.
    if (detail::isRemote(url) && !url.host().isEmpty()) {
        QUrl root;
        root.setScheme(QStringLiteral("sftp"));
        root.setUserName(url.userName());
        root.setHost(url.host());
        root.setPort(url.port());
        root.setPath(QStringLiteral("/"));
        return root;
    }
    return platform::localURL(QByteArray("/"));
}

} // namespace

// Returns true when the command has been dealt with by showing the error, and the caller must then
// stop. Only the three commands tested here are held back; others, such as delete_ or move, pass
// through even when the pane shows an archive.
bool Kestrom::readOnlyArchiveGuard(Cmd cmd)
{
    if (cmd != Cmd::mkdir && cmd != Cmd::newFile && cmd != Cmd::rename)
        return false;
    if (!detail::isArchive(active().currentURL()))
        return false;
    showError(QStringLiteral("Read-only archive"),
        QStringLiteral("Archives cannot be modified. Use Pack (Alt+F5) to create archives."));
    return true;
}

// The guard runs before the dispatch, so the handlers below need no archive check for the commands
// it covers. A new command has to be listed in the group whose handler knows it: an unlisted one
// goes to performOther, and a handler without a matching case ignores it silently.
void Kestrom::perform(Cmd cmd)
{
    if (readOnlyArchiveGuard(cmd))
        return;
    switch (cmd) {
    case Cmd::view:
    case Cmd::edit:
    case Cmd::copy:
    case Cmd::move:
    case Cmd::mkdir:
    case Cmd::newFile:
    case Cmd::delete_:
    case Cmd::deletePermanent:
    case Cmd::rename:
    case Cmd::pack:
    case Cmd::unpack:
    case Cmd::properties:
    case Cmd::showInFinder:
    case Cmd::enter:
    case Cmd::enterArchive:
    case Cmd::checksum:
    case Cmd::splitFile:
    case Cmd::combineFiles:
    case Cmd::makeLink:
    case Cmd::attributes:
    case Cmd::multiRename:
    case Cmd::calcSize:
    case Cmd::calcAllSizes:
        performFileCommand(cmd);
        return;
    case Cmd::refresh:
    case Cmd::root:
    case Cmd::home:
    case Cmd::parent:
    case Cmd::switchPane:
    case Cmd::swapPanels:
    case Cmd::targetEqSource:
    case Cmd::sourceEqTarget:
    case Cmd::historyBack:
    case Cmd::historyForward:
    case Cmd::dirHistory:
    case Cmd::driveLeft:
    case Cmd::driveRight:
    case Cmd::gotoPath:
    case Cmd::hotlist:
    case Cmd::newTab:
    case Cmd::closeTab:
    case Cmd::nextTab:
    case Cmd::prevTab:
    case Cmd::lockTab:
    case Cmd::favoriteTabs:
        performNavigation(cmd);
        return;
    case Cmd::sortName:
    case Cmd::sortExt:
    case Cmd::sortSize:
    case Cmd::sortDate:
    case Cmd::toggleHidden:
    case Cmd::viewFull:
    case Cmd::viewBrief:
    case Cmd::viewThumbs:
    case Cmd::toggleExtColumn:
    case Cmd::branchView:
    case Cmd::quickView:
    case Cmd::mark:
    case Cmd::markMoveDown:
    case Cmd::markMoveUp:
    case Cmd::selectAll:
    case Cmd::deselectAll:
    case Cmd::selectGroup:
    case Cmd::unselectGroup:
    case Cmd::invertSelection:
    case Cmd::selectSameExt:
    case Cmd::unselectSameExt:
    case Cmd::saveSelection:
    case Cmd::restoreSelection:
    case Cmd::quickSearch:
        // The pane is handed over as an argument, while the other handlers look up the active one
        // themselves.
        performMarking(cmd, active());
        return;
    default:
        performOther(cmd);
        return;
    }
}

// Commands differ in what they act on: the cursor item, the marked items or the pane's target
// items. onItem is false both for an empty pane and for the ".." entry, so where it is tested the
// cursor can be dereferenced.
void Kestrom::performFileCommand(Cmd cmd)
{
    PaneModel &p = active();
    const std::optional<FileItem> cursor = p.cursorItem();
    const bool onItem = cursor && !cursor->isParentUp();

    switch (cmd) {
    case Cmd::view:
        viewCursorFile();
        break;
    case Cmd::edit:
        editCursorFile();
        break;
    case Cmd::copy:
        startCopyMove(TransferKind::copy);
        break;
    case Cmd::move:
        startCopyMove(TransferKind::move);
        break;
    case Cmd::mkdir:
        setDialog(Dialog(dialogs::Mkdir {}));
        break;
    case Cmd::newFile:
        setDialog(Dialog(dialogs::NewFile {}));
        break;
    case Cmd::delete_:
        requestDelete(false);
        break;
    case Cmd::deletePermanent:
        requestDelete(true);
        break;
    case Cmd::rename:
        // Two or more marks turn this into a multi-rename, sent through perform again so that it
        // takes the usual route. A single mark is not enough: with a.txt marked and the cursor on
        // b.txt, the dialog opens for b.txt.
        if (p.markedItems().size() >= 2)
            perform(Cmd::multiRename);
        else if (onItem)
            setDialog(Dialog(dialogs::Rename { *cursor }));
        break;
    case Cmd::pack:
        if (const QList<FileItem> targets = p.targetItems(); !targets.isEmpty())
            setDialog(Dialog(dialogs::Pack { targets }));
        break;
    case Cmd::unpack: {
        QList<FileItem> archives;
        // Archives are picked by extension, lowercased first so that upper-case names match too;
        // the content is not looked at here. Other files in a mixed selection are dropped
        // silently, and the beep comes only when no archive remains.
        for (const FileItem &item : localFiles(p.targetItems()))
            if (ArchiveSupport::exts().contains(item.ext().toLower()))
                archives.append(item);
        if (archives.isEmpty())
            beep();
        else
            setDialog(Dialog(dialogs::Unpack { archives }));
        break;
    }
    case Cmd::properties:
        if (onItem)
            setDialog(Dialog(dialogs::Properties { *cursor }));
        break;
    case Cmd::showInFinder: {
        QList<QUrl> urls;
        // Remote items are skipped. If nothing local is left, the pane's own location is opened
        // instead of revealing single items.
        for (const FileItem &item : p.targetItems())
            if (isLocal(item.url()))
                urls.append(item.url());
        if (urls.isEmpty())
            platform::openWithDefaultApp(p.currentURL());
        else
            platform::revealInFileManager(urls, [this](const QString &why) {
                showError(QStringLiteral("Show in File Manager failed"), why);
            });
        break;
    }
    case Cmd::enter:
        // Tests cursor and not onItem, so that Enter on ".." also reaches openItem.
        if (cursor)
            openItem(*cursor, p);
        break;
    case Cmd::enterArchive:
        // Here ".." is ignored. A folder opens as it does with Enter, and a file has to be local
        // and pass looksLikeArchive before the pane goes into it.
        if (!onItem)
            break;
        if (cursor->isDirectory())
            openItem(*cursor, p);
        else if (isLocal(cursor->url()) && ArchiveSupport::looksLikeArchive(cursor->url()))
            p.enterArchive(*cursor); // runs on by itself; the pane reports its failures
        else
            showToast(cursor->fileName() + QStringLiteral(" is not a recognized archive"));
        break;
    case Cmd::checksum:
        if (const QList<FileItem> targets = p.targetItems(); targets.isEmpty())
            beep();
        else
            setDialog(Dialog(dialogs::Checksum { targets }));
        break;
    case Cmd::splitFile:
        // Works on the cursor item alone; marks are not considered.
        if (onItem && !cursor->isDirectory() && isLocal(cursor->url()))
            setDialog(Dialog(dialogs::Split { *cursor }));
        else
            showToast(QStringLiteral("Put the cursor on a local file to split it"));
        break;
    case Cmd::combineFiles:
        // A single file is accepted as well as a full set, since the dialog can be opened from the
        // .001 part alone.
        if (const QList<FileItem> parts = localFiles(p.targetItems()); parts.isEmpty())
            showToast(QStringLiteral("Select the .001 part (or all parts) to combine"));
        else
            setDialog(Dialog(dialogs::Combine { parts }));
        break;
    case Cmd::makeLink:
        // The ".." entry gets its own hint, but only in a local folder. On a remote pane, or with
        // no cursor item, the general message applies.
        if (onItem && isLocal(cursor->url()))
            setDialog(Dialog(dialogs::MakeLink { *cursor }));
        else if (cursor && cursor->isParentUp() && isLocal(p.currentURL()))
            showToast(QStringLiteral("Choose a file or folder, not “..”"));
        else
            showToast(QStringLiteral("Links can only be created for local files"));
        break;
    case Cmd::attributes: {
        const QList<FileItem> targets = p.targetItems();
        // all_of is true for an empty list, so emptiness has to be tested separately below. One
        // remote item refuses the whole selection, unlike unpack, which just leaves such items
        // out.
        const bool allLocal
            = std::all_of(targets.begin(), targets.end(), [](const FileItem &item) { return isLocal(item.url()); });
        if (targets.isEmpty() || !allLocal)
            showToast(QStringLiteral("Attributes can be changed on local files only"));
        else
            setDialog(Dialog(dialogs::Attributes { targets }));
        break;
    }
    case Cmd::multiRename: {
        if (!isLocal(p.currentURL())) {
            showToast(QStringLiteral("Multi-Rename works on local files only"));
            break;
        }
        // When no local target is found, the window gets the pane's real items instead, so the
        // command also works without a selection.
        QList<FileItem> items;
        for (const FileItem &item : p.targetItems())
            if (isLocal(item.url()))
                items.append(item);
        if (items.isEmpty())
            items = p.realItems();
        // The callback may run after this object is gone. QPointer then reads as null and the
        // reload is skipped. The reload goes to the pane that is active at that moment, which need
        // not be the one the items came from.
        QPointer<Kestrom> self(this);
        if (windows().openMultiRename) {
            windows().openMultiRename(items, [self] {
                if (self)
                    self->active().reload();
            });
        }
        break;
    }
    case Cmd::calcSize: {
        // Marked folders come first, and one already being calculated is not started again. The
        // flag is set before that check, so a marked folder in progress still keeps the cursor
        // branch from running. Without marked folders, the folder under the cursor is calculated
        // and the cursor steps down, so repeated presses work through a list.
        bool anyFolder = false;
        for (const FileItem &item : p.markedItems()) {
            if (!item.isDirectory() || item.isParentUp())
                continue;
            anyFolder = true;
            if (!p.calculating().contains(item.id()))
                p.calcSize(item);
        }
        if (!anyFolder && cursor && cursor->isDirectory()) {
            p.calcSize(*cursor);
            p.moveCursor(1);
        }
        break;
    }
    case Cmd::calcAllSizes:
        p.calcAllSizes();
        break;
    default:
        break;
    }
}

// Most commands here act on the active pane, but refresh and swapPanels touch both, and the two
// drive commands name a fixed side whichever pane is active.
void Kestrom::performNavigation(Cmd cmd)
{
    PaneModel &p = active();
    switch (cmd) {
    case Cmd::refresh:
        m_left->reload();
        m_right->reload();
        break;
    case Cmd::root:
        p.navigate(rootOf(p.currentURL()));
        break;
    case Cmd::home:
        p.navigate(detail::homeURL());
        break;
    case Cmd::parent:
        p.goUp();
        break;
    case Cmd::switchPane:
        switchPanes();
        break;
    case Cmd::swapPanels: {
        // Both locations are copied before either pane moves. If the right one were read after the
        // left pane's navigation, or the other way round, both panes could end up in the same
        // folder. With /a and /b the result is /b and /a.
        const QUrl leftURL = m_left->currentURL(), rightURL = m_right->currentURL();
        m_left->navigate(rightURL);
        m_right->navigate(leftURL);
        break;
    }
    case Cmd::targetEqSource:
        // The active pane is the source: here the other pane follows it, and in the next case the
        // active pane goes to where the other one is.
        other().navigate(p.currentURL());
        break;
    case Cmd::sourceEqTarget:
        p.navigate(other().currentURL());
        break;
    case Cmd::historyBack:
        p.goBack();
        break;
    case Cmd::historyForward:
        p.goForward();
        break;
    case Cmd::dirHistory:
        showHistoryMenu(m_activeSide);
        break;
    case Cmd::driveLeft:
        showDriveMenu(PaneSide::left);
        break;
    case Cmd::driveRight:
        showDriveMenu(PaneSide::right);
        break;
    case Cmd::gotoPath:
        p.setEditingPath(true);
        break;
    case Cmd::hotlist:
        setDialog(Dialog(dialogs::Hotlist {}));
        break;
    case Cmd::newTab:
        p.addTab();
        break;
    case Cmd::closeTab:
        p.closeTab(p.activeTab());
        break;
    case Cmd::nextTab:
        // The argument is the direction: 1 steps forward through the tabs, -1 back.
        p.nextTab(1);
        break;
    case Cmd::prevTab:
        p.nextTab(-1);
        break;
    case Cmd::lockTab:
        p.toggleLock(p.activeTab());
        break;
    case Cmd::favoriteTabs:
        setDialog(Dialog(dialogs::FavoriteTabs {}));
        break;
    default:
        break;
    }
}

// Sorting, view mode and marks change the given pane only. Hidden files and the extension column
// are shared settings, so those two cases update both panes.
void Kestrom::performMarking(Cmd cmd, PaneModel &p)
{
    AppSettings &settings = AppSettings::shared();
    switch (cmd) {
    case Cmd::sortName:
        p.toggleSort(SortKey::name);
        break;
    case Cmd::sortExt:
        p.toggleSort(SortKey::ext);
        break;
    case Cmd::sortSize:
        p.toggleSort(SortKey::size);
        break;
    case Cmd::sortDate:
        p.toggleSort(SortKey::date);
        break;
    case Cmd::toggleHidden:
        // The setting is changed before the reloads, so that both panes read their folders with
        // the new value in place.
        settings.setShowHidden(!settings.showHidden());
        m_left->reload();
        m_right->reload();
        break;
    case Cmd::viewFull:
        p.setViewMode(ViewMode::full);
        break;
    case Cmd::viewBrief:
        p.setViewMode(ViewMode::brief);
        break;
    case Cmd::viewThumbs:
        p.setViewMode(ViewMode::thumbnails);
        break;
    case Cmd::toggleExtColumn:
        // No folder is read again, as the setting concerns a column and not the list of files.
        // Raising the version number of both panes, say from 7 to 8, is the only change made to
        // them here.
        settings.setSeparateExtColumn(!settings.separateExtColumn());
        m_left->setVersion(m_left->version() + 1);
        m_right->setVersion(m_right->version() + 1);
        break;
    case Cmd::branchView:
        p.toggleBranchView();
        break;
    case Cmd::quickView:
        // The member is read after the setter, so the test sees the new state. When the view has
        // just been switched on and the right side is active, activity moves to the left. Focus is
        // set last so that it follows the final choice of side.
        setShowQuickView(!m_showQuickView);
        if (m_showQuickView && m_activeSide == PaneSide::right)
            setActive(PaneSide::left);
        focusActiveTable();
        break;
    case Cmd::mark:
    case Cmd::markMoveDown:
    case Cmd::markMoveUp:
        // All three commands toggle the mark first and then move, since moving first would mark
        // the neighbour. Only markMoveUp goes up; the other two do the same thing here. The move
        // is made even when there is no cursor item.
        if (const auto cursor = p.cursorItem())
            p.toggleMark(*cursor);
        p.moveCursor(cmd == Cmd::markMoveUp ? -1 : 1);
        break;
    case Cmd::selectAll:
        // Text in the command line takes precedence: as long as it is not empty, the command
        // selects that text and leaves the marks in the pane alone.
        if (!m_commandLine.isEmpty())
            setCmdSelected(true);
        else
            p.selectAll();
        break;
    case Cmd::deselectAll:
        p.clearMarks();
        break;
    case Cmd::selectGroup:
        // The flag tells the shared dialog whether matching items are to be marked (true) or
        // unmarked (false).
        setDialog(Dialog(dialogs::SelectGroup { true }));
        break;
    case Cmd::unselectGroup:
        setDialog(Dialog(dialogs::SelectGroup { false }));
        break;
    case Cmd::invertSelection:
        p.invertMarks();
        break;
    case Cmd::selectSameExt:
        p.selectSameExtension(true);
        break;
    case Cmd::unselectSameExt:
        p.selectSameExtension(false);
        break;
    case Cmd::saveSelection:
        // Saving with no marks is allowed too, and the message then reports 0.
        p.setSavedSelection(p.marked());
        showToast(QStringLiteral("Selection saved (%1)").arg(p.marked().size()));
        break;
    case Cmd::restoreSelection:
        if (!p.restoreSelection())
            beep();
        break;
    case Cmd::quickSearch:
        p.beginQuickSearch(QString());
        break;
    default:
        break;
    }
}

// Receives what perform did not assign to another group, so a command without a case here ends
// without effect or message.
void Kestrom::performOther(Cmd cmd)
{
    PaneModel &p = active();
    const std::optional<FileItem> cursor = p.cursorItem();
    const bool onItem = cursor && !cursor->isParentUp();
    switch (cmd) {
    case Cmd::copyPath:
        // The flag chooses names alone (true) over paths (false).
        copyPathsToClipboard(false);
        break;
    case Cmd::copyNames:
        copyPathsToClipboard(true);
        break;
    case Cmd::pastePath:
        // commandLineTakes is asked first and a refusal ends the command. Its second argument is
        // true where a whole location is inserted and false for a bare file name.
        if (commandLineTakes(p.currentURL(), true))
            insertWordInCommandLine(p.displayPath(), false, true);
        break;
    case Cmd::nameToCmdline:
        if (onItem && commandLineTakes(cursor->url(), false))
            insertWordInCommandLine(cursor->fileName(), false, true);
        break;
    case Cmd::pathNameToCmdline:
        if (onItem && commandLineTakes(cursor->url(), true)) {
            // A local item is inserted as a plain path. A remote one is inserted as its address in
            // fully encoded form, where a space in the name appears as %20.
            const QString location = isLocal(cursor->url()) ? platform::displayPath(platform::nativePath(cursor->url()))
                                                          : cursor->url().toString(QUrl::FullyEncoded);
            insertWordInCommandLine(location, false, true);
        }
        break;
    case Cmd::cmdHistoryPrev:
        stepCmdHistory(-1);
        break;
    case Cmd::cmdHistoryNext:
        stepCmdHistory(1);
        break;
    case Cmd::search:
        // The hooks in windows() may be unset, so each is tested before the call; without one the
        // command does nothing.
        if (windows().openSearch)
            windows().openSearch(p.currentURL());
        break;
    case Cmd::syncDirs:
        // The order is left, then right, whichever pane is active.
        if (windows().openSync)
            windows().openSync(m_left->currentURL(), m_right->currentURL());
        break;
    case Cmd::compareDirs:
        compareDirectories();
        break;
    case Cmd::compareFiles:
        compareFiles();
        break;
    case Cmd::connect:
        setDialog(Dialog(dialogs::Connections {}));
        break;
    case Cmd::quickConnect:
        setDialog(Dialog(dialogs::QuickConnect {}));
        break;
    case Cmd::disconnect:
        disconnect(p);
        break;
    case Cmd::terminal:
        toggleTerminal();
        break;
    case Cmd::quickLook:
        toggleQuickLook();
        break;
    case Cmd::transferQueue:
        if (windows().openQueue)
            windows().openQueue();
        break;
    case Cmd::settings:
        if (windows().openSettings)
            windows().openSettings();
        break;
    case Cmd::exit:
        // Leaving goes through a dialog, so the command itself ends nothing.
        setDialog(Dialog(dialogs::Quit {}));
        break;
    default:
        break;
    }
}

} // namespace vostrel
