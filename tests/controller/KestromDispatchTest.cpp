// perform: every command of the catalogue reaches its effect, and the refusals say so.

#include "KestromSupport.h"

#include "controller/Commands.h"
#include "engine/files/AppSettings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

#include <functional>
#include <set>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Null covers two cases at once: no dialog is open, or the open one is of another kind. A
// predicate can therefore test the result and read its fields in one expression. The pointer leads
// into the dialog state of k, so fetch it again after anything that sets a dialog.
template <typename T> const T *dialogAs(const Kestrom &k)
{
    return k.dialog() ? std::get_if<T>(&*k.dialog()) : nullptr;
}

// Keeps the order and any duplicates, so comparing the result with a list also checks how many
// items a dialog took and in which order.
QStringList names(const QList<FileItem> &items)
{
    QStringList out;
    for (const FileItem &item : items)
        out.append(item.fileName());
    return out;
}

FileItem remoteItem(const QString &url, bool folder = false)
{
    const QUrl u(url);
    return FileItem(u, u.fileName(), 10, QDateTime::currentDateTime(), folder, false, false,
        folder ? QStringLiteral("drwxr-xr-x") : QStringLiteral("-rwxr-xr-x"), 1);
}

} // namespace

class Dispatch : public KestromTest
{
};

// Driven by a table: each row names a command, prepares what it needs and holds a predicate for
// the result. The loop below brings the panes back to a common state, runs setup, performs the
// command and waits for the predicate. The helpers up to the table are factories for such
// predicates.
TEST_F(Dispatch, EveryCommandReachesItsEffect)
{
    standardFixture();
    // The expected home folder comes from the same parser that reads typed locations, with "~" as
    // its text.
    const QUrl home = Kestrom::parseLocation(QStringLiteral("~"), {}).value();
    QSignalSpy beeps(&k, &Kestrom::beeped);
    const int startVersion = L().version();
    // The text is captured by value because the factory has long returned when the predicate runs;
    // the objects of the test are captured by reference and read anew on each call.
    auto toastIs = [&](const QString &text) { return [&, text] { return k.toast() == text; }; };
    auto dialogIs
        = [&](const char *id) { return [&, id] { return k.dialog() && dialogId(*k.dialog()) == QLatin1String(id); }; };
    // Compares whole sets, so an extra mark fails just as a missing one does, and marked({}) means
    // that nothing is marked. The ids are worked out when the predicate runs.
    auto marked = [&](QList<const char *> rels) {
        return [&, rels] {
            QSet<QString> ids;
            for (const char *rel : rels)
                ids.insert(id(rel));
            return L().marked() == ids;
        };
    };
    // The windows were asked for exactly this tool window or menu (see KestromTest::windowCalls).
    auto windowIs = [&](const char *call) { return [&, call] { return windowCalls == QStringList { call }; }; };
    auto menuShown = windowIs;
    // Copy and move share one dialog type, so the kind must be checked too. With no marks set, the
    // request must hold just the cursor item, a.txt.
    auto copyMoveIs = [&](TransferKind kind) {
        return [&, kind] {
            auto d = dialogAs<dialogs::CopyMove>(k);
            return d && d->request.kind == kind && names(d->request.items) == QStringList { "a.txt" };
        };
    };
    // Both delete commands open the same dialog; only the permanent flag tells them apart.
    auto deleteIs = [&](bool permanent) {
        return [&, permanent] {
            auto d = dialogAs<dialogs::Delete>(k);
            return d && d->permanent == permanent && names(d->items) == QStringList { "a.txt" };
        };
    };
    // The URL alone is not enough: the load must be over as well, so that the wait ends on a
    // finished listing.
    auto leftAt = [&](const QUrl &url) { return [&, url] { return L().currentURL() == url && !L().loading(); }; };
    auto nothing = [] {};
    // The size computed for a folder row of the left pane, once it is there.
    auto sizeOf = [&](const char *rel) -> std::optional<qint64> {
        // Yields no value while the row is not listed as well as while its size is still unknown,
        // so a waiting predicate can simply call it again.
        const auto row = L().index(id(rel));
        return row ? L().items().at(*row).calculatedSize() : std::nullopt;
    };
    // Lives outside the table because the setup of refresh writes it and the effect of refresh
    // reads it, and these are two separate functions.
    std::pair<quint64, quint64> tokens;

    struct Case
    {
        // setup runs after the common reset and directly before the command, so it may override
        // the reset. effect is called repeatedly until it holds, so it must only look at state and
        // not change it.
        Cmd cmd;
        std::function<void()> setup;
        std::function<bool()> effect;
    };
    // The loop does not reset AppSettings, so rows that depend on a setting put it into a known
    // state first: toggleHidden starts from true and must end at false. The editor command "false"
    // is a program that just exits with a failure, which brings up the error toast without opening
    // an editor.
    const QList<Case> cases = {
        { Cmd::view, nothing, windowIs("viewer") },
        { Cmd::edit, [] { AppSettings::shared().setEditorCommand(QStringLiteral("false")); },
            [&] { return k.toast().startsWith(QStringLiteral("F4 editor “false” failed")); } },
        { Cmd::copy, nothing, copyMoveIs(TransferKind::copy) },
        { Cmd::move, nothing, copyMoveIs(TransferKind::move) },
        { Cmd::mkdir, nothing, dialogIs("mkdir") },
        { Cmd::delete_, nothing, deleteIs(false) },
        { Cmd::deletePermanent, nothing, deleteIs(true) },
        { Cmd::rename, nothing,
            [&] {
                auto d = dialogAs<dialogs::Rename>(k);
                return d && d->item.fileName() == "a.txt";
            } },
        { Cmd::newFile, nothing, dialogIs("newFile") },
        { Cmd::pack, nothing,
            [&] {
                auto d = dialogAs<dialogs::Pack>(k);
                return d && names(d->items) == QStringList { "a.txt" };
            } },
        { Cmd::unpack, [&] { cursorOn(L(), "x.ZIP"); },
            [&] {
                // setup moved the cursor from a.txt to x.ZIP, since unpack on a text file only
                // beeps. The ending in capitals must be accepted too.
                auto d = dialogAs<dialogs::Unpack>(k);
                return d && names(d->archives) == QStringList { "x.ZIP" };
            } },
        { Cmd::properties, nothing,
            [&] {
                auto d = dialogAs<dialogs::Properties>(k);
                return d && d->item.fileName() == "a.txt";
            } },
        { Cmd::showInFinder, nothing, [&] { return desktop.opened == QList<QUrl> { dir.url() }; } },
        { Cmd::refresh,
            [&] {
                // Takes the tokens of both panes before the command. The effect wants both to have
                // grown, so a refresh that reloads only the active pane fails.
                tokens = { L().loadToken(), R().loadToken() };
            },
            [&] { return L().loadToken() > tokens.first && R().loadToken() > tokens.second; } },
        { Cmd::root, nothing, leftAt(platform::localURL(QByteArray("/"))) },
        { Cmd::home, nothing, leftAt(home) },
        { Cmd::parent, nothing, leftAt(platform::parentURL(dir.url())) },
        { Cmd::enter, [&] { cursorOn(L(), "sub"); }, leftAt(dir.url("sub")) },
        { Cmd::enterArchive, nothing, toastIs("a.txt is not a recognized archive") },
        { Cmd::switchPane, nothing, [&] { return k.activeSide() == PaneSide::right; } },
        { Cmd::swapPanels, nothing,
            [&] { return L().currentURL() == dir.url("sub") && R().currentURL() == dir.url(); } },
        { Cmd::targetEqSource, nothing, [&] { return R().currentURL() == dir.url() && !R().loading(); } },
        { Cmd::sourceEqTarget, nothing, leftAt(dir.url("sub")) },
        { Cmd::historyBack, [&] { show(L(), dir.url("sub")); }, leftAt(dir.url()) },
        { Cmd::historyForward,
            [&] {
                // Forward needs a step back to undo. The history goes from the fixture folder to
                // sub and back again, and the wait lets that last load finish before the command
                // runs.
                show(L(), dir.url("sub"));
                L().goBack();
                waitUntil(leftAt(dir.url()));
            },
            leftAt(dir.url("sub")) },
        { Cmd::dirHistory, nothing, menuShown("historyMenu") },
        { Cmd::driveLeft, nothing, menuShown("driveMenu") },
        { Cmd::driveRight, nothing,
            [&, shown = menuShown("driveMenu")] { return k.activeSide() == PaneSide::right && shown(); } },
        { Cmd::gotoPath, nothing, [&] { return L().editingPath(); } },
        { Cmd::newTab, nothing, [&] { return L().tabs().size() == 2 && L().activeTab() == 1; } },
        { Cmd::closeTab, [&] { L().addTab(); }, [&] { return L().tabs().size() == 1; } },
        { Cmd::nextTab,
            [&] {
                // A new tab becomes the active one, so the first must be selected again. nextTab
                // then has to move from tab 0 to tab 1.
                L().addTab();
                L().selectTab(0);
            },
            [&] { return L().activeTab() == 1; } },
        { Cmd::prevTab, [&] { L().addTab(); }, [&] { return L().activeTab() == 0; } },
        { Cmd::sortName, nothing, [&] { return L().sortKey() == SortKey::name && !L().sortAscending(); } },
        { Cmd::sortExt, nothing, [&] { return L().sortKey() == SortKey::ext && L().sortAscending(); } },
        { Cmd::sortSize, nothing, [&] { return L().sortKey() == SortKey::size; } },
        { Cmd::sortDate, nothing, [&] { return L().sortKey() == SortKey::date; } },
        { Cmd::toggleHidden, [&] { AppSettings::shared().setShowHidden(true); },
            [&] { return !AppSettings::shared().showHidden(); } },
        { Cmd::viewFull, [&] { L().setViewMode(ViewMode::brief); }, [&] { return L().viewMode() == ViewMode::full; } },
        { Cmd::viewBrief, nothing, [&] { return L().viewMode() == ViewMode::brief; } },
        { Cmd::viewThumbs, nothing, [&] { return L().viewMode() == ViewMode::thumbnails; } },
        { Cmd::toggleExtColumn, [&] { AppSettings::shared().setSeparateExtColumn(false); },
            [&] { return AppSettings::shared().separateExtColumn() && L().version() > startVersion; } },
        { Cmd::mark, nothing, [&] { return marked({ "a.txt" })() && cursorName(L()) == "b.txt"; } },
        { Cmd::markMoveUp, nothing, [&] { return marked({ "a.txt" })() && cursorName(L()) == "sub2"; } },
        { Cmd::markMoveDown, nothing, [&] { return marked({ "a.txt" })() && cursorName(L()) == "b.txt"; } },
        { Cmd::selectAll, nothing, marked({ "sub", "sub2", "a.txt", "b.txt", "x.ZIP" }) },
        { Cmd::deselectAll, [&] { L().setMarked({ id("a.txt") }); }, marked({}) },
        { Cmd::selectGroup, nothing,
            [&] {
                // Selecting and unselecting a group share this dialog; the select flag is true
                // here and false for unselectGroup.
                auto d = dialogAs<dialogs::SelectGroup>(k);
                return d && d->select;
            } },
        { Cmd::unselectGroup, nothing,
            [&] {
                auto d = dialogAs<dialogs::SelectGroup>(k);
                return d && !d->select;
            } },
        { Cmd::invertSelection, [&] { L().setMarked({ id("a.txt") }); }, marked({ "sub", "sub2", "b.txt", "x.ZIP" }) },
        { Cmd::search, nothing, windowIs("search") },
        { Cmd::multiRename, nothing, windowIs("multiRename") },
        { Cmd::syncDirs, nothing, windowIs("sync") },
        { Cmd::compareDirs, nothing, [&] { return k.toast().startsWith("Compare: "); } },
        { Cmd::compareFiles, nothing,
            toastIs("Select two files (mark them, or put the cursor on a file in each panel)") },
        { Cmd::hotlist, nothing, dialogIs("hotlist") },
        { Cmd::connect, nothing, dialogIs("connections") },
        { Cmd::quickConnect, nothing, dialogIs("quickConnect") },
        { Cmd::disconnect, nothing, toastIs("This panel is not connected to a server") },
        { Cmd::terminal, nothing, [&] { return k.terminalVisible() && prepares == QList<QUrl> { dir.url() }; } },
        { Cmd::quickView, nothing, [&] { return k.showQuickView(); } },
        { Cmd::quickSearch, nothing, [&] { return L().quickSearch() == QString(); } },
        { Cmd::quickLook, nothing, [&] { return panelShows == QList<QObject *> { leftTable }; } },
        { Cmd::calcSize, [&] { cursorOn(L(), "sub"); },
            [&] { return cursorName(L()) == "sub2" && sizeOf("sub") && !sizeOf("sub2"); } },
        { Cmd::calcAllSizes, nothing, [&] { return sizeOf("sub") && sizeOf("sub2"); } },
        { Cmd::copyPath, nothing,
            [&] {
                return QGuiApplication::clipboard()->text() == dir.qpath() + "/a.txt"
                    && k.toast() == "Copied 1 path(s)";
            } },
        { Cmd::copyNames, nothing, [&] { return QGuiApplication::clipboard()->text() == "a.txt"; } },
        { Cmd::pastePath, nothing, [&] { return k.commandLine() == dir.qpath() + " "; } },
        { Cmd::nameToCmdline, nothing, [&] { return k.commandLine() == "a.txt "; } },
        { Cmd::pathNameToCmdline, nothing, [&] { return k.commandLine() == dir.qpath() + "/a.txt "; } },
        { Cmd::cmdHistoryPrev, [&] { k.appendCmdHistory("echo prev"); },
            [&] { return k.commandLine() == "echo prev"; } },
        { Cmd::cmdHistoryNext,
            [&] {
                // Stepping by -1 recalls the newest entry, "echo next". The command then steps
                // past it, which must leave an empty line and no history index.
                k.appendCmdHistory("echo next");
                k.stepCmdHistory(-1);
            },
            [&] { return k.commandLine().isEmpty() && !k.cmdHistoryIndex(); } },
        { Cmd::checksum, nothing,
            [&] {
                auto d = dialogAs<dialogs::Checksum>(k);
                return d && names(d->items) == QStringList { "a.txt" };
            } },
        { Cmd::branchView, nothing, [&] { return L().branchMode(); } },
        { Cmd::splitFile, nothing,
            [&] {
                auto d = dialogAs<dialogs::Split>(k);
                return d && d->item.fileName() == "a.txt";
            } },
        { Cmd::combineFiles, nothing,
            [&] {
                // A local a.txt is enough to open this dialog, although its name is not that of a
                // .001 part.
                auto d = dialogAs<dialogs::Combine>(k);
                return d && names(d->items) == QStringList { "a.txt" };
            } },
        { Cmd::makeLink, [&] { cursorOn(L(), "sub"); },
            [&] {
                // Links accept a folder, which is why the cursor is put on sub; splitFile refuses
                // the same row.
                auto d = dialogAs<dialogs::MakeLink>(k);
                return d && d->item.fileName() == "sub";
            } },
        { Cmd::attributes, nothing,
            [&] {
                auto d = dialogAs<dialogs::Attributes>(k);
                return d && names(d->items) == QStringList { "a.txt" };
            } },
        { Cmd::selectSameExt, nothing, marked({ "a.txt", "b.txt" }) },
        { Cmd::unselectSameExt,
            [&] {
                // The cursor stays on a.txt, so "txt" is the extension to unmark. Of the three
                // marks, the folder sub has another extension and must be the one that remains.
                L().setMarked({ id("a.txt"), id("b.txt"), id("sub") });
            },
            marked({ "sub" }) },
        { Cmd::saveSelection, [&] { L().setMarked({ id("b.txt") }); },
            [&] {
                // The mark is on b.txt and the cursor on a.txt, so this shows that the marks are
                // saved and not the cursor item.
                return L().savedSelection() == QSet<QString> { id("b.txt") } && k.toast() == "Selection saved (1)";
            } },
        { Cmd::restoreSelection, [&] { L().setSavedSelection({ id("b.txt") }); }, marked({ "b.txt" }) },
        { Cmd::lockTab, nothing, [&] { return L().tabs().at(L().activeTab()).locked; } },
        { Cmd::favoriteTabs, nothing, dialogIs("favoriteTabs") },
        { Cmd::transferQueue, nothing, windowIs("queue") },
        { Cmd::settings, nothing, windowIs("settings") },
        { Cmd::exit, nothing, dialogIs("quit") },
    };

    // A set drops repeated commands, so its size is the number of different commands in the table.
    std::set<Cmd> covered;
    for (const Case &c : cases)
        covered.insert(c.cmd);
    // Together with the next check this demands one row per command. If one command had two rows
    // and another none, the list would still have the right length, but the set would be one
    // short. A command added to the catalogue needs a row here before any case runs.
    ASSERT_EQ(int(covered.size()), kCmdCount);
    ASSERT_EQ(int(cases.size()), kCmdCount);

    for (const Case &c : cases) {
        // All rows share one expectation at the end of the loop, so the trace is what names the
        // command that failed.
        SCOPED_TRACE(qPrintable(toString(c.cmd)));
        // Each command starts from the same state: the fixture on the left, sub on the right.
        while (L().tabs().size() > 1)
            L().closeTab(L().tabs().size() - 1);
        // The lockTab row leaves its tab locked, and a locked tab opens each new location in a tab
        // of its own, so the lock must go before show is called below. The call is a toggle, hence
        // the test first.
        if (L().tabs().first().locked)
            L().toggleLock(0);
        L().selectTab(0);
        L().setBranchMode(false);
        show(L(), dir.url());
        show(R(), dir.url("sub"));
        // Rows such as switchPane and driveRight leave the right pane active, while the effects
        // expect commands to start from the left one.
        k.setActive(PaneSide::left);
        k.setDialog(std::nullopt);
        k.setTerminalVisible(false);
        k.setShowQuickView(false);
        // Text left in the line would change what selectAll does: it would select the line instead
        // of the files.
        k.clearCommandLine();
        // An old toast could satisfy a predicate at once, before the command has done anything.
        k.showToast(QString());
        // Marks take part in choosing what a command works on; several of them even turn rename
        // into multi-rename. Rows that need marks set them in setup.
        L().setMarked({});
        L().setQuickSearch(std::nullopt);
        L().setEditingPath(false);
        // Placed after the panes were shown, since the row must be listed first. This is the a.txt
        // that most effects look for.
        cursorOn(L(), "a.txt");
        // The effects compare these recorded lists as a whole, so a call left over from an earlier
        // row would make them fail.
        desktop.opened.clear();
        prepares.clear();
        panelShows.clear();
        panelVisible = false;
        QGuiApplication::clipboard()->clear();
        windowCalls.clear();
        // Runs last, so that its cursor, marks or tabs are not undone by the reset above.
        c.setup();
        k.perform(c.cmd);
        // Folder loads and size counts finish after perform has returned, so the effect is polled
        // up to a limit. A failure does not stop the loop, and the remaining commands are still
        // tried.
        EXPECT_TRUE(waitUntil(c.effect, 3000));
    }
    // Counts over the whole run, including the commands that answer with a refusing toast, such as
    // disconnect: those speak by text and not by sound.
    EXPECT_EQ(beeps.count(), 0);
}

TEST_F(Dispatch, RefusalsInArchivesAndOfItemsThatAreNotLocal)
{
    standardFixture();
    QSignalSpy beeps(&k, &Kestrom::beeped);

    // Inside an archive, mkdir, newFile and rename are refused, even on "..".
    FileItem up(QUrl(QStringLiteral("arc://a99/")), QStringLiteral(".."), 0, {}, true, true, false, {}, 1);
    // The faked listing holds nothing but "..", so the refusal must come from the pane being an
    // archive and not from the cursor item. In a local folder, rename on ".." stays silent
    // instead.
    fakeLocation(L(), QUrl(QStringLiteral("arc://a99/inner")), { up });
    for (Cmd cmd : { Cmd::mkdir, Cmd::newFile, Cmd::rename }) {
        // Without this the message of the previous command would still be open and pass for the
        // answer to this one.
        k.setDialog(std::nullopt);
        k.perform(cmd);
        const auto *d = dialogAs<dialogs::Message>(k);
        // Stops the test here, because the lines below read through the pointer.
        ASSERT_NE(d, nullptr) << qPrintable(toString(cmd));
        EXPECT_EQ(d->title, "Read-only archive");
        EXPECT_EQ(d->text, "Archives cannot be modified. Use Pack (Alt+F5) to create archives.");
    }
    // Deleting has the same title as the three commands above but a text of its own, so it is
    // checked apart.
    k.setDialog(std::nullopt);
    k.perform(Cmd::delete_);
    const auto *refusal = dialogAs<dialogs::Message>(k);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->title, "Read-only archive");
    EXPECT_EQ(refusal->text, "Files cannot be deleted from an archive.");
    k.setDialog(std::nullopt);

    // A remote folder: the local-only tools refuse with their texts.
    const QList<FileItem> remote = { remoteItem("sftp://h/r/a.txt"), remoteItem("sftp://h/r/b.txt"),
        remoteItem("sftp://h/r/c.bin"), remoteItem("sftp://h/r/d", true) };
    // Sets the location and rows of the pane directly, without a connection. The cursor is then on
    // a.txt, as the enterArchive text below shows.
    fakeLocation(L(), QUrl(QStringLiteral("sftp://h/r")), remote);
    const struct
    {
        Cmd cmd;
        const char *toast;
    } toasts[] = {
        { Cmd::splitFile, "Put the cursor on a local file to split it" },
        { Cmd::combineFiles, "Select the .001 part (or all parts) to combine" },
        { Cmd::makeLink, "Links can only be created for local files" },
        { Cmd::attributes, "Attributes can be changed on local files only" },
        { Cmd::multiRename, "Multi-Rename works on local files only" },
        { Cmd::enterArchive, "a.txt is not a recognized archive" },
    };
    // Each tool must answer with its toast alone. The toast is emptied first because two rows in a
    // row could otherwise be confused, and no dialog may be opened for items that cannot be
    // handled.
    for (const auto &t : toasts) {
        k.showToast(QString());
        k.perform(t.cmd);
        EXPECT_EQ(k.toast(), QString::fromUtf8(t.toast)) << qPrintable(toString(t.cmd));
        EXPECT_FALSE(k.dialog());
    }
    // Three marked remote items: rename turns into multi-rename, which refuses.
    L().setMarked({ remote[0].id(), remote[1].id(), remote[2].id() });
    k.showToast(QString());
    k.perform(Cmd::rename);
    EXPECT_EQ(k.toast(), "Multi-Rename works on local files only");
    EXPECT_FALSE(k.dialog());

    L().setMarked({});
    // Everything refused so far was answered by a dialog or a toast, so the count must still be
    // zero before the one command that beeps.
    EXPECT_EQ(beeps.count(), 0);
    k.perform(Cmd::unpack); // a remote x.zip is no local archive: beep
    EXPECT_EQ(beeps.count(), 1);
}

TEST_F(Dispatch, LocalRefusalsAndBeeps)
{
    // The beep count is never reset in this test, so the expected numbers add up: unpack makes it
    // 1, checksum 2 and restoreSelection 3.
    standardFixture();
    QSignalSpy beeps(&k, &Kestrom::beeped);

    // unpack on a text file beeps; checksum with nothing to act on beeps.
    k.perform(Cmd::unpack);
    EXPECT_EQ(beeps.count(), 1);
    // The cursor stays on this row through makeLink, restoreSelection and the loop of silent
    // commands, until it is moved to sub.
    L().setCursorID(L().items().first().id()); // ".."
    k.perform(Cmd::checksum);
    EXPECT_EQ(beeps.count(), 2);
    // A link to ".." of a local folder: the refusal says what to choose instead.
    k.showToast(QString());
    // A different text from the one for remote items: the folder is fine here, only the chosen row
    // is not.
    k.perform(Cmd::makeLink);
    EXPECT_EQ(k.toast(), QString::fromUtf8("Choose a file or folder, not “..”"));
    EXPECT_FALSE(k.dialog());
    // restoreSelection with nothing saved that is listed beeps.
    L().setSavedSelection({ QStringLiteral("/nowhere") });
    // The saved id is not among the rows of this folder, so there is nothing to mark.
    k.perform(Cmd::restoreSelection);
    EXPECT_EQ(beeps.count(), 3);

    // Silent on "..": rename, properties, nameToCmdline, pack.
    for (Cmd cmd :
        { Cmd::rename, Cmd::properties, Cmd::nameToCmdline, Cmd::pathNameToCmdline, Cmd::pack, Cmd::enterArchive }) {
        // No dialog and no text in the command line may result. That these commands do not beep
        // either is settled by the count at the end of the test, which must still be 3.
        k.perform(cmd);
        EXPECT_FALSE(k.dialog()) << qPrintable(toString(cmd));
        EXPECT_TRUE(k.commandLine().isEmpty()) << qPrintable(toString(cmd));
    }
    // splitFile on a folder refuses.
    cursorOn(L(), "sub");
    // A local folder gets the same text as a remote file, since neither is a local file.
    k.perform(Cmd::splitFile);
    EXPECT_EQ(k.toast(), "Put the cursor on a local file to split it");

    // rename with exactly one marked item renames the cursor item.
    cursorOn(L(), "b.txt");
    // Mark and cursor are on different files on purpose, so the dialog shows which one counts:
    // with a single mark it is the cursor item, b.txt. Three marks lead to multi-rename instead.
    L().setMarked({ id("a.txt") });
    k.perform(Cmd::rename);
    ASSERT_NE(dialogAs<dialogs::Rename>(k), nullptr);
    EXPECT_EQ(dialogAs<dialogs::Rename>(k)->item.fileName(), "b.txt");
    EXPECT_EQ(beeps.count(), 3);
}

TEST_F(Dispatch, SelectAllWithTextSelectsTheLineAndQuickViewKeepsTheLeftPaneActive)
{
    standardFixture();
    // With text in the command line, selectAll belongs to that line and the files stay unmarked.
    // With an empty line, as in the table above, it marks the files.
    k.insertInCommandLine(QStringLiteral("ls"));
    k.perform(Cmd::selectAll);
    EXPECT_TRUE(k.cmdSelected());
    EXPECT_TRUE(L().marked().isEmpty());

    // Starting from the right pane shows that switching quick view on moves the activity to the
    // left.
    k.setActive(PaneSide::right);
    k.perform(Cmd::quickView);
    EXPECT_TRUE(k.showQuickView());
    EXPECT_EQ(k.activeSide(), PaneSide::left);
    // The right pane is made active again to show the other half: switching quick view off leaves
    // the active side as it is.
    k.setActive(PaneSide::right);
    k.perform(Cmd::quickView);
    EXPECT_FALSE(k.showQuickView());
    EXPECT_EQ(k.activeSide(), PaneSide::right);
}

TEST_F(Dispatch, NamesArePutIntoTheCommandLineAsOneShellWord)
{
    standardFixture();
    // The blank in the name is the point: pasted bare, the path would reach the shell as two
    // words.
    const QByteArray spaced = dir.mkdir("My Dir");
    show(L(), platform::localURL(spaced));
    k.perform(Cmd::pastePath);
    // The path is wrapped in double quotes and followed by a blank, ready for the next word. A
    // path that needs no quoting goes in without them, as the pastePath row of the table expects.
    EXPECT_EQ(k.commandLine(), '"' + QString::fromUtf8(spaced) + "\" ");
}
