// The hotlist store (loading, defaults, damaged values) and the hotlist dialog.

#include "tests/ui/menus/PlacesSupport.h"

#include "ui/dialogs/Hotlist.h"
#include "platform/Places.h"
#include "platform/SettingsStore.h"
#include "engine/archive/ArchiveURL.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace vostrel;
using namespace vostrel::test;

namespace {

platform::SettingsStore &settings()
{
    return platform::SettingsStore::shared();
}

QStringList names(const HotlistStore &store)
{
    QStringList out;
    for (const HotEntry &entry : store.entries())
        out.append(entry.name);
    return out;
}

QString entryJSON(const QString &id, const QString &name, const QString &path)
{
    return QStringLiteral(R"({"id":"%1","name":"%2","path":"%3"})").arg(id, name, path);
}

const QString kId1 = QStringLiteral("0F0C5E8A-1111-4A4A-9B9B-000000000001");
const QString kId2 = QStringLiteral("0F0C5E8A-1111-4A4A-9B9B-000000000002");

} // namespace

class Hotlist : public KestromWindowTest
{
protected:
    FakeSSH ssh;

    void SetUp() override
    {
        KestromTest::SetUp();
        settings().remove("hotlist");
        settings().remove("hotlistUnreadable");
    }
    // Entries "One" and "Two" for the folders one and two.
    void twoEntries()
    {
        dir.mkdir("one");
        dir.mkdir("two");
        settings().setString("hotlist",
            "[" + entryJSON(kId1, "One", dir.qpath() + "/one") + "," + entryJSON(kId2, "Two", dir.qpath() + "/two") + "]");
    }
};

TEST_F(Hotlist, FirstUseShowsTheDefaultsWithoutWritingThem)
{
    // Only the folders this home has are offered: here Documents and Downloads, no Desktop.
    const QString home = QString::fromUtf8(qgetenv("HOME"));
    const QByteArray homePath = qgetenv("HOME");
    removeTree(homePath + "/Desktop");
    ASSERT_TRUE(QDir().mkpath(home + "/Documents"));
    ASSERT_TRUE(QDir().mkpath(home + "/Downloads"));
    HotlistStore store;
    const bool applications = QFileInfo(QString::fromUtf8(platform::applicationsFolder())).isDir();
    QStringList expected { "Home", "Documents", "Downloads" };
    if (applications)
        expected << "Applications";
    EXPECT_EQ(names(store), expected);
    EXPECT_EQ(store.entries()[0].path, home);
    EXPECT_EQ(store.entries()[2].path, home + "/Downloads");
    if (applications) {
        EXPECT_EQ(store.entries()[3].path, QString::fromUtf8(platform::applicationsFolder()));
    }
    EXPECT_FALSE(settings().contains("hotlist"));

    store.save();
    HotlistStore again;
    EXPECT_EQ(again.entries(), store.entries());
}

TEST_F(Hotlist, StoredValues)
{
    struct Case
    {
        QString stored;
        QStringList names;
    };
    const QList<Case> cases = {
        { "[]", {} },
        // One damaged entry costs only that entry.
        { "[" + entryJSON(kId1, "One", "/one") + R"(,{"id":"x","name":"Bad","path":"/bad"},{"name":"NoId","path":"/"},)"
                + entryJSON(kId2, "Two", "~/two") + "]",
            { "One", "Two" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.stored));
        settings().setString("hotlist", c.stored);
        HotlistStore store;
        EXPECT_EQ(names(store), c.names);
        store.save();
        EXPECT_EQ(QJsonDocument::fromJson(settings().stringValue("hotlist")->toUtf8()).array().size(), c.names.size());
    }
    // The damaged entries are not lost with that save: they are kept aside, as they were.
    const QJsonArray aside = QJsonDocument::fromJson(settings().stringValue("hotlistUnreadable")->toUtf8()).array();
    ASSERT_EQ(aside.size(), 2);
    EXPECT_EQ(aside[0].toObject().value("name").toString(), "Bad");
    EXPECT_EQ(aside[1].toObject().value("name").toString(), "NoId");
}

TEST_F(Hotlist, AnUnreadableListIsNeverReplacedByTheDefaults)
{
    settings().setString("hotlist", "{not json");
    HotlistStore store;
    const qsizetype defaults = store.entries().size();
    EXPECT_GE(defaults, 1);
    // Closing the dialog saves: the defaults shown in its place do not go over it.
    HotlistDialog dialog(k, store);
    dialog.closeDialog();
    EXPECT_EQ(settings().stringValue("hotlist"), QStringLiteral("{not json"));
    EXPECT_FALSE(settings().contains("hotlistUnreadable"));

    // A list the user changed is saved, and the old value is kept aside first.
    show(L(), dir.url());
    dialog.addCurrentFolder();
    EXPECT_EQ(settings().stringValue("hotlistUnreadable"), QStringLiteral("{not json"));
    EXPECT_EQ(QJsonDocument::fromJson(settings().stringValue("hotlist")->toUtf8()).array().size(), defaults + 1);
}

TEST_F(Hotlist, AddCurrentFolder)
{
    HotlistStore store;
    store.setEntries({});
    HotlistDialog dialog(k, store);

    show(L(), platform::localURL(QByteArray("/")));
    dialog.addCurrentFolder();
    ASSERT_EQ(store.entries().size(), 1);
    EXPECT_EQ(store.entries()[0].name, "/");
    EXPECT_EQ(store.entries()[0].path, "/");

    // A local folder with blanks, "#", "?" and "%": Go opens it again.
    dir.mkdir("x #1 50% off?");
    show(L(), dir.url("x #1 50% off?"));
    dialog.addCurrentFolder();
    ASSERT_EQ(store.entries().size(), 2);
    EXPECT_EQ(store.entries()[1].name, "x #1 50% off?");

    // A remote folder: sftp://host/folder, which Go reopens over ssh.
    fakeLocation(L(), SSHTarget { QStringLiteral("me"), QStringLiteral("h"), std::nullopt }.url("/srv/a#b%c"), {});
    dialog.addCurrentFolder();
    ASSERT_EQ(store.entries().size(), 3);
    EXPECT_EQ(store.entries()[2].path, "sftp://me@h/srv/a#b%c");
    EXPECT_EQ(store.entries()[2].name, "a#b%c");

    // Inside an archive nothing is stored that Go would refuse.
    const QByteArray zip = dir.write("z.zip", "PK");
    fakeLocation(L(), ArchiveURL::make(platform::localURL(zip), "inner"), {});
    dialog.addCurrentFolder();
    EXPECT_EQ(store.entries().size(), 3);
    EXPECT_EQ(k.toast(), "Folders inside an archive cannot be added to the hotlist");

    // What was stored reopens each location.
    show(L(), dir.url());
    dialog.setSelection(store.entries()[1].id);
    k.setDialog(Dialog(dialogs::Hotlist {}));
    dialog.go();
    EXPECT_FALSE(k.dialog());
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == dir.url("x #1 50% off?") && !L().loading(); }));
    HotlistDialog second(k, store);
    second.setSelection(store.entries()[2].id);
    second.go();
    ASSERT_TRUE(waitUntil([&] { return !k.busyText(); }));
    EXPECT_EQ(FakeSSH::commands, QStringList { "cd '/srv/a#b%c' && pwd" });
}

TEST_F(Hotlist, TheDialogsButtonsAndKeys)
{
    twoEntries();
    HotlistStore store;
    show(L(), dir.url());
    k.setDialog(Dialog(dialogs::Hotlist {}));
    auto *dialog = new HotlistDialog(k, store, window.get());
    dialog->show();
    EXPECT_FALSE(dialog->goButton()->isEnabled());
    EXPECT_FALSE(dialog->removeButton()->isEnabled());

    // Return without a selection does nothing; the dialog stays.
    QTest::keyClick(dialog->list(), Qt::Key_Return);
    EXPECT_TRUE(k.dialog());

    // A new name typed into a row reaches the store at once, and the disk with the next save.
    QLineEdit *name = dialog->list()->itemWidget(dialog->list()->item(1))->findChild<QLineEdit *>("name");
    name->setFocus();
    EXPECT_EQ(dialog->selection(), QUuid::fromString(kId2));
    name->selectAll();
    QTest::keyClicks(name, "Second");
    EXPECT_EQ(store.entries()[1].name, "Second");
    EXPECT_FALSE(settings().stringValue("hotlist")->contains("Second"));

    // Dragging the second row to the top reorders and saves.
    dialog->list()->model()->moveRow(QModelIndex(), 1, QModelIndex(), 0);
    ASSERT_TRUE(waitUntil([&] { return names(store) == QStringList { "Second", "One" }; }));
    EXPECT_TRUE(settings().stringValue("hotlist")->contains("Second"));

    // Go with the renamed entry: saved first, the dialog closes, the pane goes there.
    dialog->setSelection(store.entries()[0].id);
    QTest::keyClick(dialog->list(), Qt::Key_Return);
    EXPECT_FALSE(k.dialog());
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == dir.url("two") && !L().loading(); }));

    // Remove, and Go with the removed selection does nothing and leaves the dialog open.
    k.setDialog(Dialog(dialogs::Hotlist {}));
    auto *again = new HotlistDialog(k, store, window.get());
    again->setSelection(store.entries()[0].id);
    again->removeButton()->click();
    EXPECT_EQ(names(store), QStringList { "One" });
    EXPECT_EQ(QJsonDocument::fromJson(settings().stringValue("hotlist")->toUtf8()).array().size(), 1);
    again->goButton()->click();
    EXPECT_TRUE(k.dialog());

    // Esc from the pane table closes through the dialog's key handler, saving edits.
    QLineEdit *field = again->list()->itemWidget(again->list()->item(0))->findChild<QLineEdit *>("path");
    field->setText(QString());
    QTest::keyClicks(field, "~");
    EXPECT_TRUE(press(Qt::Key_Escape));
    EXPECT_FALSE(k.dialog());
    EXPECT_EQ(HotlistStore().entries().at(0).path, "~");
}

// Without a mouse: Ctrl+D opens the list, the arrows choose an entry while the keyboard is
// still with the pane, and Return goes there.
TEST_F(Hotlist, TheArrowsChooseAndReturnGoesWithoutAMouse)
{
    twoEntries();
    HotlistStore store;
    show(L(), dir.url());
    EXPECT_TRUE(press(Qt::Key_D, Qt::ControlModifier));
    ASSERT_TRUE(k.dialog() && std::holds_alternative<dialogs::Hotlist>(*k.dialog()));
    auto *dialog = new HotlistDialog(k, store, window.get());
    dialog->show();

    // Return before any choice does nothing.
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_TRUE(k.dialog());
    const struct
    {
        int key;
        QString chosen;
    } steps[] = {
        { Qt::Key_Down, kId1 }, { Qt::Key_Down, kId2 }, { Qt::Key_Down, kId2 }, { Qt::Key_Up, kId1 },
        { Qt::Key_Up, kId1 },   { Qt::Key_End, kId2 },  { Qt::Key_Home, kId1 }, { Qt::Key_Down, kId2 },
    };
    for (const auto &step : steps) {
        EXPECT_TRUE(press(step.key));
        EXPECT_EQ(dialog->selection(), QUuid::fromString(step.chosen));
        EXPECT_EQ(dialog->list()->currentRow(), step.chosen == kId1 ? 0 : 1);
        EXPECT_TRUE(dialog->goButton()->isEnabled());
    }
    EXPECT_EQ(L().currentURL(), dir.url());
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_FALSE(k.dialog());
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == dir.url("two") && !L().loading(); }));
}
