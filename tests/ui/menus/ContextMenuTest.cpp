// The pane's context menu, Open With, and Copy and Paste through the clipboard.

#include "ui/menus/ContextMenu.h"
#include "controller/KeyMap.h"
#include "controller/Pasteboard.h"

#include "tests/ui/common/KestromWindowSupport.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

#include <memory>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// The entries as shown ("&&" is how a menu writes a name's own "&"); "-" for a divider.
QStringList entries(QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("-") : action->text().replace("&&", "&"));
    return out;
}

// The chord is read from the key map, so the expected texts follow the bindings in force. A
// command without a chord shows its bare title, with no trailing spaces.
QString label(const QString &title, Cmd cmd)
{
    const QString chord = KeyMap::shared().display(cmd);
    return chord.isEmpty() ? title : title + "    " + chord;
}

// Matches the raw text, in which an "&" of a name is still doubled, and returns the first hit or
// null. A prefix is enough, so callers can leave out the chord.
QAction *find(QMenu *menu, const QString &prefix)
{
    for (QAction *action : menu->actions())
        if (action->text().startsWith(prefix))
            return action;
    return nullptr;
}

// Only describes a remote file; nothing is contacted. The permission string follows the folder
// flag so that the two agree.
FileItem remoteItem(const QString &name, bool folder = false)
{
    return FileItem(QUrl("sftp://host/srv/" + name), name, 10, QDateTime::currentDateTime(), folder, false, false,
        folder ? "drwxr-xr-x" : "-rw-r--r--", 1);
}

// Writes an application for text/plain into the data folder of the test's environment. The id also
// serves as the name, so a menu entry can be recognised by its file name. Truncate replaces an
// entry of the same id.
void writeEntry(const QString &id, const QByteArray &exec)
{
    const QString dir = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
    QDir().mkpath(dir);
    QFile f(dir + "/" + id);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("[Desktop Entry]\nType=Application\nName=" + id.toUtf8() + "\nExec=" + exec + "\nMimeType=text/plain;\n");
}

} // namespace

class ContextMenu : public KestromWindowTest
{
protected:
    // The caller owns the menu. In entries(menu().get()) the temporary lives until the end of the
    // full expression, long enough for the texts to be copied out.
    std::unique_ptr<QMenu> menu(PaneSide side = PaneSide::left) { return std::unique_ptr<QMenu>(contextMenu(k, side)); }
};

TEST_F(ContextMenu, AFileOffersItsCommandsWithTheirChords)
{
    standardFixture();
    // The chord of Copy is spelled out here, which pins the format that label() builds: the title,
    // four spaces, the chord. The other chords come from the key map.
    const QStringList expected
        = { "Open", "Open With", label("View", Cmd::view), label("Edit", Cmd::edit), "Quick Look (Space)", "-",
              "Copy…    F5", label("Move…", Cmd::move), label("Rename…", Cmd::rename), label("Delete", Cmd::delete_),
              "-", label("Pack Files…", Cmd::pack), "-", label("Copy Full Path to Clipboard", Cmd::copyPath),
              label("Show in File Manager", Cmd::showInFinder), label("Properties…", Cmd::properties), "-",
              label("New Folder…", Cmd::mkdir), label("New File…", Cmd::newFile), label("Refresh", Cmd::refresh) };
    auto m = menu();
    EXPECT_EQ(entries(m.get()), expected);
    // No entry takes a key: the chords reach the key map through the pane table.
    for (QAction *action : m->actions())
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
}

TEST_F(ContextMenu, EntriesDependOnTheItem)
{
    standardFixture();
    const QStringList bottom = { label("New Folder…", Cmd::mkdir), label("New File…", Cmd::newFile) };

    // The parent row, and a pane without any cursor item.
    L().setCursorID(L().items().first().id());
    // Guards the check below: if the list did not start with the parent row, the cursor would be
    // on an ordinary item.
    ASSERT_TRUE(L().items().first().isParentUp());
    EXPECT_EQ(entries(menu().get()), bottom + QStringList { label("Refresh", Cmd::refresh) });
    fakeLocation(L(), dir.url(), {});
    // With an empty list even Refresh is missing, unlike on the parent row.
    EXPECT_EQ(entries(menu().get()), bottom);

    // A folder: its size instead of View; nothing that only files have.
    show(L(), dir.url());
    cursorOn(L(), "sub");
    QStringList folder = entries(menu().get());
    // The folder entry has another title but the same command as View, hence the same chord.
    EXPECT_TRUE(folder.contains(label("Calculate Size", Cmd::view)));
    // The titles are joined so that a word is found anywhere in any of them, whatever chord
    // follows it.
    for (const char *absent : { "View", "Edit", "Quick Look", "Open With", "Unpack" })
        EXPECT_FALSE(folder.join('|').contains(absent)) << absent;

    // A local archive can be unpacked; the extension counts in any case.
    cursorOn(L(), "x.ZIP");
    EXPECT_TRUE(entries(menu().get()).contains(label("Unpack Files…", Cmd::unpack)));

    // A remote file, even with an archive's name: no Open With, no Unpack, but Pack.
    fakeLocation(L(), QUrl("sftp://host/srv"), { remoteItem("a.zip") });
    const QStringList remote = entries(menu().get());
    // Open With carries no chord, so the whole entry can be compared; Unpack may carry one and is
    // searched for in the joined text.
    EXPECT_FALSE(remote.contains("Open With"));
    EXPECT_FALSE(remote.join('|').contains("Unpack"));
    EXPECT_TRUE(remote.contains(label("Pack Files…", Cmd::pack)));
}

TEST_F(ContextMenu, CompareEntryFollowsTheMarksAndTheOtherCursor)
{
    standardFixture();
    dir.write("c.txt", "c");
    dir.write("line\nbreak.txt", "d");
    // Shown again after the two files are written, so that the pane lists them and the cursor and
    // marks can refer to them.
    show(L(), dir.url());
    show(R(), dir.url());
    cursorOn(L(), "a.txt");
    const QString two = label("Compare the 2 Selected Files", Cmd::compareFiles);

    // Two marked files and a marked folder: folders do not count.
    L().setMarked({ id("a.txt"), id("b.txt"), id("sub") });
    EXPECT_TRUE(entries(menu().get()).contains(two));

    // Three marked files: the other pane's file under its cursor instead (on one line).
    L().setMarked({ id("a.txt"), id("b.txt"), id("c.txt") });
    cursorOn(R(), "line\nbreak.txt");
    QStringList got = entries(menu().get());
    EXPECT_FALSE(got.contains(two));
    // The line break in the name is drawn as "↵", which keeps the entry on one line.
    EXPECT_TRUE(got.contains(label("Compare with line↵break.txt (other panel)", Cmd::compareFiles)));

    // The other cursor on a folder: no compare entry.
    cursorOn(R(), "sub");
    // The left pane still has three marked files, so neither form of the comparison applies.
    EXPECT_FALSE(entries(menu().get()).join('|').contains("Compare"));
}

TEST_F(ContextMenu, AnEntryActsOnThePaneItWasOpenedOn)
{
    standardFixture();
    // Makes sure that the change to the right side below really comes from the triggered entry.
    ASSERT_EQ(k.activeSide(), PaneSide::left);
    auto m = menu(PaneSide::right);
    find(m.get(), "New Folder")->trigger();
    EXPECT_EQ(k.activeSide(), PaneSide::right);
    ASSERT_TRUE(k.dialog());
    EXPECT_EQ(dialogId(*k.dialog()), "mkdir");
}

TEST_F(ContextMenu, OpenWithListsAtMost25ApplicationsAndStartsTheChosenOne)
{
    standardFixture();
    const QByteArray out = dir.file("opened.txt");
    // Writes its arguments one per line to a ".part" file and renames that when it is complete.
    // The wait below looks only for the final name, so it cannot find a half-written file.
    const QByteArray script = dir.write(
        "rec.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".part' && mv '" + out + ".part' '" + out + "'\n");
    ASSERT_EQ(sh(QStringLiteral("chmod +x '%1'").arg(QString::fromUtf8(script))), 0);
    // The numbers are padded to two digits, app00 to app29. With the recorder below that makes 31
    // applications for text/plain, more than the menu may list.
    for (int i = 0; i < 30; ++i)
        writeEntry(QStringLiteral("vsr-app%1.desktop").arg(i, 2, 10, QLatin1Char('0')), "true %f");
    // The "%f" stands for a single file path, which the script receives as its argument.
    writeEntry("vsr-rec.desktop", script + " %f");
    QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME"));
    QFile list(qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list");
    list.open(QIODevice::WriteOnly | QIODevice::Truncate);
    list.write("[Default Applications]\ntext/plain=vsr-rec.desktop;\n");
    // Closed here so that the default is on disk before the menu reads it.
    list.close();

    auto m = menu();
    QMenu *apps = find(m.get(), "Open With")->menu();
    ASSERT_TRUE(apps);
    EXPECT_EQ(apps->actions().size(), kOpenWithLimit);
    QAction *first = apps->actions().first();
    // The default application leads the list, although its name sorts after every "vsr-app" entry
    // and the limit could have cut it off.
    EXPECT_EQ(first->text(), "vsr-rec.desktop");
    first->trigger();
    ASSERT_TRUE(waitUntil([&] { return exists(out); }));
    // One line means that the script got exactly one argument, the full path of the file under the
    // cursor.
    EXPECT_EQ(readFile(out), dir.file("a.txt") + "\n");
}

// --- Clipboard -------------------------------------------------------------------------------

TEST_F(ContextMenu, CopyPutsLocalFilesOnTheClipboardAsFileURLs)
{
    standardFixture();
    QClipboard *clipboard = QGuiApplication::clipboard();
    L().setMarked({ id("a.txt"), id("b.txt"), id("sub") });
    copyToPasteboard(k);
    EXPECT_EQ(k.toast(), "Copied 3 item(s) to clipboard");
    const QMimeData *data = clipboard->mimeData();
    // The null check comes first, as the clipboard may hold no data at all.
    ASSERT_TRUE(data && data->hasFormat("text/uri-list"));
    const QList<QUrl> urls = data->urls();
    // Compared as sets because marks are a set and promise no order.
    EXPECT_EQ(QSet<QUrl>(urls.begin(), urls.end()), QSet<QUrl>({ dir.url("a.txt"), dir.url("b.txt"), dir.url("sub") }));

    // Only remote items: the clipboard and the toast stay as they were.
    clipboard->setText("keep");
    // A known toast, so that a copy that wrongly reported something would show.
    k.showToast("before");
    fakeLocation(L(), QUrl("sftp://host/srv"), { remoteItem("r.txt") });
    copyToPasteboard(k);
    EXPECT_EQ(clipboard->text(), "keep");
    EXPECT_EQ(k.toast(), "before");

    // A command line selected as a whole goes as text.
    k.setCommandLine("ls -la");
    k.setCmdSelected(true);
    copyToPasteboard(k);
    // The pane is still on the remote folder, whose items cannot be copied, so the text can only
    // come from the command line.
    EXPECT_EQ(clipboard->text(), "ls -la");
    EXPECT_EQ(k.toast(), "Copied command line");
}

TEST_F(ContextMenu, PastedTextBecomesOneCommandLine)
{
    // Line breaks at the end are dropped; each one inside becomes a space, as does a tab. "\r\n"
    // counts as one break, so "one\r\ntwo" gets one space, while the two breaks of "a\r\rb" give
    // two.
    const std::pair<QString, QString> cases[] = {
        { "a\r\n", "a" },
        { "x\ny\tz", "x y z" },
        { "one\r\ntwo\r\n\n\r", "one two" },
        { "a\r\rb", "a  b" },
        { "\r\n\n", "" },
    };
    for (const auto &[pasted, line] : cases)
        EXPECT_EQ(pastedCommandText(pasted), line) << pasted.toStdString();

    QGuiApplication::clipboard()->setText("cd /tmp\r\n");
    k.setCommandLine("echo ");
    pasteFromPasteboard(k);
    EXPECT_EQ(k.commandLine(), "echo cd /tmp");
    // The line break at the end of the pasted text must not start the command; the user still has
    // to press Return.
    EXPECT_TRUE(runs.isEmpty());
    // A selected line is replaced.
    k.setCmdSelected(true);
    // The clipboard is unchanged, so the same text now takes the place of "echo cd /tmp" instead
    // of being added to it.
    pasteFromPasteboard(k);
    EXPECT_EQ(k.commandLine(), "cd /tmp");
}

TEST_F(ContextMenu, PastedFilesGoToTheDropOperationNotTheCommandLine)
{
    standardFixture();
    // The clipboard takes ownership in setMimeData, so the test does not delete it.
    auto *data = new QMimeData;
    // The data offers a local file, a web address and a text at once. The local file decides what
    // the paste does.
    data->setUrls({ dir.url("a.txt"), QUrl("https://example.org/x") });
    data->setText("not this");
    QGuiApplication::clipboard()->setMimeData(data);
    pasteFromPasteboard(k);
    EXPECT_EQ(k.commandLine(), "");
    // Pasted into its own folder, the file is copied beside itself.
    EXPECT_TRUE(waitUntil([&] { return exists(dir.file("a copy 2.txt")); }));
    // The copy can exist before its content has been written, so the content gets a wait of its
    // own.
    EXPECT_TRUE(waitUntil([&] { return readFile(dir.file("a copy 2.txt")) == "alpha\n"; }));
}
