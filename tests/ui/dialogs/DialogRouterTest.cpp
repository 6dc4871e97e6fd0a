/*
 * Checks what the router makes of a dialog value: the texts and starting values of the name
 * prompts, and what accepting or dismissing a prompt does to the controller. Most cases build a
 * single view with the static makeView and call go() on it or read its labels. The quit case uses
 * a router object and sends keys through the controller. The controller is shared by the cases, so
 * each sets the dialog it depends on.
 */
#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/DialogRouter.h"
#include "platform/Paths.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace vostrel;

namespace {

// The parent owns the new view. The result is null when the router chose another class, which
// makes the cast a check of the view's type as well.
template <typename T> T *viewAs(const Dialog &dialog, QWidget *parent)
{
    return qobject_cast<T *>(DialogRouter::makeView(dialog, Kestrom::shared(), parent));
}

// Collects labels at any depth, so the checks do not depend on the layout.
QStringList labelTexts(QWidget *w)
{
    QStringList out;
    for (auto *label : w->findChildren<QLabel *>())
        out.append(label->text());
    return out;
}

// Uses the name as the id too, enough for a prompt that is only built and read.
FileItem item(const QUrl &url, const QString &name)
{
    FileItem i;
    i.setUrl(url);
    i.setId(name);
    i.setFileName(name);
    return i;
}

} // namespace

// The file name holds a real line break. Prompt and field show it as a mark, while initial() keeps
// the raw name that the result is later compared with.
TEST(DialogRouter, NamePromptsHaveTheirTextsAndInitialValues)
{
    QWidget parent;
    test::TempDir dir;
    const QByteArray path = dir.write("a\nb.txt");
    auto *rename = viewAs<NameDialog>(Dialog(dialogs::Rename{item(platform::localURL(path), "a\nb.txt")}), &parent);
    ASSERT_NE(rename, nullptr);
    EXPECT_TRUE(labelTexts(rename).contains(QStringLiteral("New name for \u201Ca\u21B5b.txt\u201D:")));
    EXPECT_EQ(rename->initial(), QStringLiteral("a\nb.txt"));
    EXPECT_EQ(rename->field()->text(), QStringLiteral("a\u21B5b.txt"));
    EXPECT_EQ(rename->buttons()->okButton()->text(), QStringLiteral("Rename"));

    // A remote item (a search result may carry a path) starts from its listed name.
    auto *remote = viewAs<NameDialog>(
        Dialog(dialogs::Rename{item(QUrl(QStringLiteral("sftp://u@h/x/sub/y.txt")), "sub/y.txt")}), &parent);
    EXPECT_EQ(remote->initial(), QStringLiteral("sub/y.txt"));

    auto *mkdir = viewAs<NameDialog>(Dialog(dialogs::Mkdir{}), &parent);
    EXPECT_TRUE(labelTexts(mkdir).contains(QStringLiteral("Create new folder")));
    EXPECT_TRUE(labelTexts(mkdir).contains(QStringLiteral("Folder name (use / for nested folders):")));
    EXPECT_TRUE(mkdir->field()->text().isEmpty());
    EXPECT_EQ(mkdir->buttons()->okButton()->text(), QStringLiteral("OK"));

    auto *newFile = viewAs<NameDialog>(Dialog(dialogs::NewFile{}), &parent);
    EXPECT_TRUE(labelTexts(newFile).contains(QStringLiteral("Create new file")));
    EXPECT_EQ(newFile->field()->text(), QStringLiteral("untitled.txt"));
    EXPECT_EQ(newFile->buttons()->okButton()->text(), QStringLiteral("Create"));

    auto *go = viewAs<NameDialog>(Dialog(dialogs::GotoPath{}), &parent);
    EXPECT_TRUE(labelTexts(go).contains(QStringLiteral("Path or sftp:// URL:")));
    // The path prompt starts from the active pane's location, whatever an earlier case left there.
    EXPECT_EQ(go->field()->text(), Kestrom::shared().active().displayPath());
    EXPECT_EQ(go->buttons()->okButton()->text(), QStringLiteral("Go"));
}

TEST(DialogRouter, GoToPathNavigatesTheActivePane)
{
    test::TempDir dir;
    dir.mkdir("target");
    Kestrom &cmd = Kestrom::shared();
    cmd.setDialog(Dialog(dialogs::GotoPath{}));
    QWidget parent;
    auto *go = viewAs<NameDialog>(*cmd.dialog(), &parent);
    go->field()->setText(QString::fromUtf8(dir.file("target")));
    // Accepts the prompt without a key press. The dialog closes at once, but the pane arrives
    // later, hence the wait.
    go->go();
    EXPECT_FALSE(cmd.dialog().has_value());
    EXPECT_TRUE(test::waitUntil([&] { return cmd.active().currentURL() == dir.url("target"); }));
}

TEST(DialogRouter, QuitConfirmation)
{
    Kestrom &cmd = Kestrom::shared();
    int ended = 0;
    // terminate() gives access to a function shared by the whole program, so this takes a copy to
    // put back at the end. The replacement refers to a local counter and must not outlive this
    // test. The checks in between are EXPECTs, so a failed one does not skip the restoring line.
    const auto keep = DialogRouter::terminate();
    DialogRouter::terminate() = [&] { ++ended; };
    const auto press = [&](int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        cmd.handleKey(&event, cmd.activeSide());
    };

    DialogRouter router(cmd);
    cmd.setDialog(Dialog(dialogs::Quit{}));
    router.setDialog(*cmd.dialog());
    EXPECT_TRUE(labelTexts(router.view()).contains(QStringLiteral("Quit Vostrel?")));
    EXPECT_EQ(router.view()->width(), 340);
    press(Qt::Key_Return);
    EXPECT_EQ(ended, 1);

    router.forget();
    // Confirming ran only the counter and left the dialog set, so this round can use it again. Tab
    // moves to Cancel, and Return then closes without a second count.
    router.setDialog(*cmd.dialog());
    press(Qt::Key_Tab);
    press(Qt::Key_Return);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(cmd.dialog().has_value());

    // The cancelled round emptied the controller's dialog, so it has to be set before it is
    // dereferenced below.
    cmd.setDialog(Dialog(dialogs::Quit{}));
    router.forget();
    router.setDialog(*cmd.dialog());
    press(Qt::Key_Escape);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(cmd.dialog().has_value());
    DialogRouter::terminate() = keep;
}

TEST(DialogRouter, EmptyNewFolderNameClosesAndCreatesNothing)
{
    Kestrom &cmd = Kestrom::shared();
    cmd.setDialog(Dialog(dialogs::Mkdir{}));
    QWidget parent;
    auto *prompt = viewAs<NameDialog>(*cmd.dialog(), &parent);
    prompt->go();
    EXPECT_FALSE(cmd.dialog().has_value());
    // An empty toast shows that the blank name was dropped quietly, with no message to the user.
    EXPECT_TRUE(cmd.toast().isEmpty());
}
