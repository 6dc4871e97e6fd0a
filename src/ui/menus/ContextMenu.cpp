/*
 * Builds the context menu for one pane from what its cursor stands on, what is marked and where
 * the other pane's cursor is. Nothing is carried out while building: entries keep the side and the
 * command, and on being chosen make that side active before the controller performs the command.
 * Open With entries start an application directly instead, and cloud entries come ready-made from
 * cloudMenuItems. showContextMenu owns the finished menu and blocks until it closes.
 */
#include "ui/menus/ContextMenu.h"

#include "ui/menus/ClosureMenu.h"
#include "ui/menus/Menus.h"
#include "controller/Kestrom.h"
#include "controller/KestromPrivate.h"
#include "controller/KeyMap.h"
#include "engine/files/Fmt.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/OpenWith.h"
#include "engine/archive/ArchiveSupport.h"

#include <QMenu>
#include <QPointer>

#include <memory>

namespace vostrel {

namespace {

// Menu texts treat "&" as the mark of a mnemonic; a name's own "&" must stay a character.
QString menuText(const QString &text)
{
    QString out = text;
    // "R&D" becomes "R&&D", which the menu shows as "R&D" again.
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// "Open With": the applications for the file's type in the desktop's order, cut to the limit.
void addOpenWith(QMenu *menu, const FileItem &item, Kestrom &k)
{
    QMenu *apps = menu->addMenu(QStringLiteral("Open With"));
    QList<platform::OpenWithApp> found = platform::applicationsForMimeType(platform::fileMimeType(item.url()));
    // The list is only ever shortened; resizing a shorter one would add empty applications.
    if (found.size() > kOpenWithLimit)
        found.resize(kOpenWithLimit);
    QPointer<Kestrom> weak(&k);
    for (const platform::OpenWithApp &app : found) {
        QAction *action = apps->addAction(platform::applicationIcon(app.app), menuText(app.app.name));
        const QUrl url = item.url();
        // Application and address are copied, since found and item are gone by the time the entry
        // is chosen. The launch does not depend on the controller, which is needed only to report
        // a failure.
        QObject::connect(action, &QAction::triggered, action, [weak, app, url] {
            QString error;
            if (!platform::launchApplication(app, { url }, &error) && weak)
                weak->showToast(app.app.name + QStringLiteral(": ") + error);
        });
    }
}

} // namespace

// The chord is plain text after four spaces and registers no shortcut. A command without a chord
// keeps its bare title.
QString contextMenuLabel(const QString &title, Cmd cmd)
{
    const QString chord = KeyMap::shared().display(cmd);
    return chord.isEmpty() ? title : title + QStringLiteral("    ") + chord;
}

// The menu belongs to parent when there is one, otherwise to the caller. Its entries are children
// of the menu and go with it.
QMenu *contextMenu(Kestrom &k, PaneSide side, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    PaneModel &p = k.pane(side);
    PaneModel &other = k.pane(side == PaneSide::left ? PaneSide::right : PaneSide::left);
    QPointer<Kestrom> weak(&k);

    // Every command entry: no key of its own (the chord already reaches the key map), and it
    // acts on the pane it was opened on.
    const auto add = [&](Cmd cmd, const QString &title) {
        menu->addAction(new ClosureMenuItem(
            menuText(contextMenuLabel(title, cmd)),
            [weak, side, cmd] {
                if (!weak)
                    return;
                // Commands act on the active pane, so without this one chosen in the other pane's
                // menu would hit the wrong files.
                weak->setActive(side);
                weak->perform(cmd);
            },
            menu));
    };

    const std::optional<FileItem> cursor = p.cursorItem();
    // Without a cursor item there is nothing to act on, and only the two entries that create
    // something are offered.
    if (!cursor) {
        add(Cmd::mkdir, QStringLiteral("New Folder…"));
        add(Cmd::newFile, QStringLiteral("New File…"));
        return menu;
    }
    const FileItem &item = *cursor;
    // On the parent entry this whole block is skipped, leaving New Folder, New File and Refresh.
    if (!item.isParentUp()) {
        const bool localFile = detail::isLocal(item.url()) && !item.isDirectory();
        add(Cmd::enter, QStringLiteral("Open"));
        if (localFile)
            addOpenWith(menu, item, k);
        // One command with two titles: for a folder, viewing means working out its size.
        add(Cmd::view, item.isDirectory() ? QStringLiteral("Calculate Size") : QStringLiteral("View"));
        if (!item.isDirectory()) {
            add(Cmd::edit, QStringLiteral("Edit"));
            add(Cmd::quickLook, QStringLiteral("Quick Look (Space)"));
        }
        menu->addSeparator();
        add(Cmd::copy, QStringLiteral("Copy…"));
        add(Cmd::move, QStringLiteral("Move…"));
        add(Cmd::rename, QStringLiteral("Rename…"));
        add(Cmd::delete_, QStringLiteral("Delete"));
        menu->addSeparator();

        // Folders do not count: two files and one folder marked make 2, so the two files are
        // offered for comparison.
        int markedFiles = 0;
        for (const FileItem &marked : p.markedItems())
            markedFiles += marked.isDirectory() ? 0 : 1;
        const std::optional<FileItem> otherCursor = other.cursorItem();
        QString compare;
        // Two marked files take precedence over the cursors. Failing that, both cursors must stand
        // on files, and the other one's name is put on one line to fit the entry. When neither
        // case applies, compare stays empty and no entry is added.
        if (markedFiles == 2)
            compare = QStringLiteral("Compare the 2 Selected Files");
        else if (!item.isDirectory() && otherCursor && !otherCursor->isDirectory() && !otherCursor->isParentUp())
            compare = QStringLiteral("Compare with ") + singleLine(otherCursor->fileName())
                + QStringLiteral(" (other panel)");
        if (!compare.isEmpty()) {
            add(Cmd::compareFiles, compare);
            menu->addSeparator();
        }

        add(Cmd::pack, QStringLiteral("Pack Files…"));
        // The extension is lowered first, so "ZIP" is looked up as "zip". Archives on remote panes
        // get no unpack entry.
        if (localFile && ArchiveSupport::exts().contains(item.ext().toLower()))
            add(Cmd::unpack, QStringLiteral("Unpack Files…"));
        menu->addSeparator();
        const QList<ClosureMenuItem *> cloud = cloudMenuItems(k, p, menu);
        for (ClosureMenuItem *item : cloud)
            menu->addAction(item);
        // The separator follows the cloud entries only when there are some, which avoids two in a
        // row.
        if (!cloud.isEmpty())
            menu->addSeparator();
        add(Cmd::copyPath, QStringLiteral("Copy Full Path to Clipboard"));
        add(Cmd::showInFinder, QStringLiteral("Show in File Manager"));
        add(Cmd::properties, QStringLiteral("Properties…"));
        menu->addSeparator();
    }
    add(Cmd::mkdir, QStringLiteral("New Folder…"));
    add(Cmd::newFile, QStringLiteral("New File…"));
    add(Cmd::refresh, QStringLiteral("Refresh"));
    return menu;
}

void showContextMenu(Kestrom &k, PaneSide side, const QPoint &globalPos)
{
    // Without a parent: a command may replace the table while the menu is still open.
    std::unique_ptr<QMenu> menu(contextMenu(k, side));
    // exec runs its own event loop and returns after the menu has closed, so the pointer can then
    // delete menu and entries.
    menu->exec(globalPos);
}

} // namespace vostrel
