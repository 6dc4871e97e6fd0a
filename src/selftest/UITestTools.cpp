// The dialogs of the file tools over a folder of links, the branch view and the favourite tab
// sets, one picture each. Nothing is confirmed, so nothing is changed on disk.

#include "selftest/UITest.h"

#include "controller/Commands.h"
#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace vostrel {

namespace {

// Builds a folder with symbolic links, a broken link, a hard link and a large file, then drives
// the main window through one command after another and takes a numbered picture after each. The
// helper moves the cursor by path, and leaves it alone when the path is not listed. Commands act
// on the state left by the step before, so the cursor is set ahead of the dialogs that need a
// certain file, and each of those dialogs is cleared before the next command. The pauses give the
// windows time to draw before a picture.
void putCursor(PaneModel &pane, const QString &path)
{
    const QString id = FileItem::makeID(platform::localURL(path));
    if (pane.index(id))
        pane.setCursorID(id);
}

} // namespace

QCoro::Task<void> UITest::run7(QString folder)
{
    outDir = folder;
    const QString root = QDir::tempPath() + QStringLiteral("/vsr-ui7");
    freshFixture(root, QStringLiteral("RESULT"));
    QDir().mkpath(root + QStringLiteral("/docs/inner"));
    writeFile(root + QStringLiteral("/a.txt"), "hello world");
    writeFile(root + QStringLiteral("/docs/inner/b.txt"), "more");
    QFile big(root + QStringLiteral("/big.bin"));
    if (big.open(QIODevice::WriteOnly))
        big.write(QByteArray(3000000, '\0'));
    big.close();
    // The target is stored as given, whether or not it exists, which is how the broken link comes
    // about. A relative one such as "docs" is resolved from the folder that holds the link.
    const auto link = [&root](const QByteArray &target, const QString &name) {
        if (::symlink(target.constData(), QFile::encodeName(root + u'/' + name).constData()) != 0) {
            // Best effort: the pictures show what exists.
        }
    };
    link(QFile::encodeName(root + QStringLiteral("/a.txt")), QStringLiteral("link-to-a"));
    link("/nope/missing", QStringLiteral("broken-link"));
    link("docs", QStringLiteral("docs-link"));
    // The leading colons are needed: without them the name would mean the lambda above. A hard
    // link is a second name for the same file, so a.txt then has a link count of 2.
    if (::link(QFile::encodeName(root + QStringLiteral("/a.txt")).constData(),
            QFile::encodeName(root + QStringLiteral("/a-hard.txt")).constData())
        != 0) {
        // As above.
    }

    Kestrom &cmd = Kestrom::shared();
    PaneModel &left = cmd.left();
    left.navigate(platform::localURL(root), std::nullopt, true, std::nullopt);
    cmd.right().navigate(platform::localURL(root + QStringLiteral("/docs")), std::nullopt, true, std::nullopt);
    co_await pause(1.2);
    co_await waitListed(left, root, 20);

    cmd.focusActiveTable();
    snap(QStringLiteral("70-links"));

    // The checksum, attributes and link dialogs all work on this file; the cursor moves to big.bin
    // only for the split.
    putCursor(left, root + QStringLiteral("/a.txt"));
    cmd.perform(Cmd::checksum);
    co_await pause(1.0);

    snap(QStringLiteral("71-checksum"));
    // An empty dialog value dismisses the current dialog without confirming it, so the next
    // picture shows only its own.
    cmd.setDialog(std::nullopt);
    cmd.perform(Cmd::attributes);
    co_await pause(0.6);

    snap(QStringLiteral("72-attributes"));
    cmd.setDialog(std::nullopt);
    cmd.perform(Cmd::makeLink);
    co_await pause(0.6);

    snap(QStringLiteral("73-makelink"));
    cmd.setDialog(std::nullopt);
    putCursor(left, root + QStringLiteral("/big.bin"));
    cmd.perform(Cmd::splitFile);
    co_await pause(0.6);

    snap(QStringLiteral("74-split"));
    cmd.setDialog(std::nullopt);
    cmd.perform(Cmd::branchView);
    co_await pause(1.2);

    snap(QStringLiteral("75-branch"));
    // The command is given again once its picture is taken, so that the tab steps don't start
    // straight from the branch listing.
    cmd.perform(Cmd::branchView);
    co_await pause(0.8);

    cmd.perform(Cmd::lockTab);
    cmd.perform(Cmd::favoriteTabs);
    co_await pause(0.6);

    snap(QStringLiteral("76-favtabs"));
    finish(0);
}

} // namespace vostrel
