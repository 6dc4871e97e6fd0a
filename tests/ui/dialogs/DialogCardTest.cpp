/*
 * Runs the dialog variant of the shared controller through a real main window and checks the
 * widget that lands on its card. A table pairs each dialog value with the class expected for it.
 * The loop sets the value on the controller, reads the view back from the window's router and
 * clears the dialog again. Two size checks around the loop keep the table complete, so a new
 * dialog kind has to get a row here.
 */
#include "TestSupport.h"
#include "ui/main/MainWindow.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/DialogRouter.h"

#include <gtest/gtest.h>

using namespace vostrel;

namespace {

// One expectation: the value given to the controller, and the namespace-qualified class name that
// Qt's meta-object reports for its view.
struct CardRow
{
    Dialog dialog;
    const char *view; // the class drawn on the card
};

} // namespace

// Every case of the controller's dialog, set the way a command sets it, and what the main
// window's card then draws.
TEST(DialogCard, EveryDialogCaseDrawsItsViewOnTheCard)
{
    test::TempDir dir;
    dir.write("a.txt", "a");
    dir.write("b.zip", "b");
    Kestrom &cmd = Kestrom::shared();
    cmd.left().navigate(dir.url());
    cmd.setActive(PaneSide::left);
    MainWindow window(cmd, AppSettings::shared());
    window.show();
    // Navigation is asynchronous. The rows below take their first and last items from this
    // listing, so both files must have arrived.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !cmd.left().loading() && cmd.left().currentURL() == dir.url() && cmd.left().realItems().size() == 2; }));
    const QList<FileItem> items = cmd.left().realItems();
    const FileItem &one = items.first();

    const CopyMoveRequest copy{TransferKind::copy, items, cmd.right().displayPath()};
    const QList<CardRow> rows = {
        {Dialog(dialogs::CopyMove{copy}), "vostrel::CopyMoveDialog"},
        {Dialog(dialogs::Rename{one}), "vostrel::NameDialog"},
        {Dialog(dialogs::Delete{items, false}), "vostrel::DeleteDialog"},
        {Dialog(dialogs::SelectGroup{true}), "vostrel::SelectGroupDialog"},
        {Dialog(dialogs::Pack{items}), "vostrel::PackDialog"},
        {Dialog(dialogs::Unpack{{items.last()}}), "vostrel::UnpackDialog"},
        {Dialog(dialogs::Properties{one}), "vostrel::PropertiesDialog"},
        {Dialog(dialogs::Message{QStringLiteral("Title"), QStringLiteral("Text")}), "vostrel::MessageDialog"},
        {Dialog(dialogs::Checksum{items}), "vostrel::ChecksumDialog"},
        {Dialog(dialogs::Split{one}), "vostrel::SplitDialog"},
        {Dialog(dialogs::Combine{items}), "vostrel::CombineDialog"},
        {Dialog(dialogs::Attributes{items}), "vostrel::AttributesDialog"},
        {Dialog(dialogs::MakeLink{one}), "vostrel::MakeLinkDialog"},
        {Dialog(dialogs::Mkdir{}), "vostrel::NameDialog"},
        {Dialog(dialogs::NewFile{}), "vostrel::NameDialog"},
        {Dialog(dialogs::Hotlist{}), "vostrel::HotlistDialog"},
        {Dialog(dialogs::Connections{}), "vostrel::ConnectionsDialog"},
        {Dialog(dialogs::QuickConnect{}), "vostrel::QuickConnectDialog"},
        {Dialog(dialogs::GotoPath{}), "vostrel::NameDialog"},
        {Dialog(dialogs::Keys{}), "vostrel::KeysDialog"},
        {Dialog(dialogs::FavoriteTabs{}), "vostrel::FavoriteTabsDialog"},
        {Dialog(dialogs::Quit{}), "vostrel::QuitDialog"},
    };
    // The variant's size is known at compile time. An alternative added to Dialog without a row
    // stops the test here.
    ASSERT_EQ(rows.size(), qsizetype(std::variant_size_v<Dialog>));

    QSet<qsizetype> seen;
    for (const CardRow &row : rows) {
        const QString id = dialogId(row.dialog);
        SCOPED_TRACE(id.toStdString());
        seen.insert(row.dialog.index());
        cmd.setDialog(row.dialog);
        // Read without waiting, so the router has to build the view during setDialog itself.
        QWidget *view = window.dialogRouter()->view();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(window.dialogRouter()->currentId(), id);
        EXPECT_TRUE(window.dialogCard()->isAncestorOf(view));
        EXPECT_TRUE(view->isVisibleTo(&window));

        // The meta-object names the actual class, so a subclass would not pass for its base.
        // NameDialog serves four rows, which the class name alone would not tell apart.
        EXPECT_STREQ(view->metaObject()->className(), row.view);
        cmd.setDialog(std::nullopt);
    }
    // A set of variant indices drops duplicates. With 22 rows for 22 alternatives, a kind listed
    // twice leaves 21 entries and shows that another is absent.
    EXPECT_EQ(seen.size(), rows.size()) << "every case once";
}
