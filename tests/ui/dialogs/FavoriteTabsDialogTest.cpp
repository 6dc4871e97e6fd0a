// The favourite-tabs dialog over the real store and the controller's panes.

#include "ui/dialogs/FavoriteTabsDialog.h"
#include "engine/panes/TabSet.h"
#include "platform/SettingsStore.h"

#include "tests/ui/common/KestromWindowSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace vostrel;
using namespace vostrel::test;

// Fixture with the dialog built over the controller and a store. The helpers work on the dialog's
// own widgets, so a test goes the same way as the user, from the name field to the list and the
// buttons.
class FavoriteTabs : public KestromWindowTest
{
protected:
    TabSetStore store;
    // Declared after the store, so it is destroyed before the store it was built with.
    std::unique_ptr<FavoriteTabsDialog> dialog;

    void SetUp() override
    {
        KestromTest::SetUp();
        standardFixture();
        // The dialog is also set on the controller, because the tests recognise closing by this
        // value becoming empty.
        k.setDialog(Dialog(dialogs::FavoriteTabs {}));
        dialog = std::make_unique<FavoriteTabsDialog>(k, store);
    }

    void saveAs(const QString &name)
    {
        dialog->nameField()->setText(name);
        dialog->saveButton()->click();
    }
    // Joins the name and counts labels of each row, giving text such as "work 1 | 2 tabs", where
    // the numbers are the left and right panes' tabs.
    QStringList rows()
    {
        QStringList out;
        for (int i = 0; i < dialog->list()->count(); ++i) {
            QWidget *row = dialog->list()->itemWidget(dialog->list()->item(i));
            out << row->findChild<QLabel *>("name")->text() + " " + row->findChild<QLabel *>("counts")->text();
        }
        return out;
    }
    QList<int> selectedRows()
    {
        QList<int> out;
        for (int i = 0; i < dialog->list()->count(); ++i)
            if (dialog->list()->item(i)->isSelected())
                out << i;
        return out;
    }
    // Selects through the list's interface without a mouse event, setting both the current item,
    // which keys act on, and the selection.
    void clickRow(int row)
    {
        QListWidgetItem *item = dialog->list()->item(row);
        dialog->list()->setCurrentItem(item);
        item->setSelected(true);
    }
    // Key tests need an active window. A failed ASSERT here only returns from this helper; the
    // calling test goes on.
    void showActive()
    {
        dialog->show();
        dialog->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog.get(); }));
    }
};

TEST_F(FavoriteTabs, SavingTrimsTheNameAndNeedsOne)
{
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    dialog->nameField()->setText(" \t  ");
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    // The second tab on the right makes the two counts differ, so swapped sides would show in the
    // row.
    R().addTab(dir.url("sub2"));
    saveAs("  work\t");
    EXPECT_EQ(dialog->nameField()->text(), "");
    EXPECT_EQ(rows(), QStringList({ "work 1 | 2 tabs" }));
    EXPECT_TRUE(k.dialog()) << "the dialog stays open";
    EXPECT_FALSE(dialog->loadButton()->isEnabled());
    EXPECT_FALSE(dialog->deleteButton()->isEnabled());
}

// Saving under an existing name replaces that set with one of another id. The dialog keeps the old
// id, so no row is highlighted while Load and Delete stay enabled.
TEST_F(FavoriteTabs, ReplacingTheSelectedSetLeavesAStaleSelection)
{
    saveAs("work");
    saveAs("home");
    clickRow(0);
    ASSERT_EQ(dialog->selection(), store.sets().first().id);
    saveAs("work");
    EXPECT_EQ(rows().size(), 2);
    EXPECT_TRUE(selectedRows().isEmpty());
    EXPECT_TRUE(dialog->loadButton()->isEnabled());

    // Load finds nothing and does nothing; Delete removes nothing and clears the selection.
    dialog->loadButton()->click();
    EXPECT_TRUE(k.dialog());
    dialog->deleteButton()->click();
    EXPECT_EQ(store.sets().size(), 2);
    EXPECT_FALSE(dialog->selection());
    EXPECT_FALSE(dialog->deleteButton()->isEnabled());
}

TEST_F(FavoriteTabs, DeletingTheSelectedSetRemovesItAtOnce)
{
    saveAs("work");
    saveAs("home");
    clickRow(1);
    dialog->deleteButton()->click();
    EXPECT_EQ(rows(), QStringList({ "work 1 | 1 tabs" }));
    EXPECT_TRUE(selectedRows().isEmpty());
    // Reads the stored text itself, so the deletion must have reached the settings and not just
    // the list.
    EXPECT_FALSE(platform::SettingsStore::shared().stringValue(TabSetStore::kKey)->contains("home"));
}

TEST_F(FavoriteTabs, LoadClosesTheDialogThenLoadsTheSet)
{
    saveAs("start");
    // Moves the pane away from the saved folder, since loading the set would otherwise change
    // nothing that can be seen.
    show(L(), dir.url("sub"));
    clickRow(0);
    dialog->loadButton()->click();
    EXPECT_FALSE(k.dialog());
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == dir.url() && !L().loading(); }));

    // A double click does the same; Escape only closes.
    show(L(), dir.url("sub2"));
    k.setDialog(Dialog(dialogs::FavoriteTabs {}));
    // Emits the list's signal directly, which needs no visible row to click on.
    Q_EMIT dialog->list()->itemDoubleClicked(dialog->list()->item(0));
    EXPECT_FALSE(k.dialog());
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == dir.url() && !L().loading(); }));

    // The double click closed the dialog, so it is set again to give Escape something to close.
    k.setDialog(Dialog(dialogs::FavoriteTabs {}));
    showActive();
    QTest::keyClick(dialog->list(), Qt::Key_Escape);
    EXPECT_FALSE(k.dialog());
}

TEST_F(FavoriteTabs, ReturnLoadsTheSelectedSet)
{
    saveAs("start");
    show(L(), dir.url("sub"));
    // The window is activated before the row is chosen, so taking the focus cannot change the
    // selection that Return loads.
    showActive();
    clickRow(0);
    QTest::keyClick(dialog->list(), Qt::Key_Return);
    EXPECT_FALSE(k.dialog());
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == dir.url() && !L().loading(); }));
}
