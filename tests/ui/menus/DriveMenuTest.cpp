// The drive menu: fixed places, volume rows, SSH locations with their actions, saved
// connections, placement, and a connection check that hangs.

#include "PlacesSupport.h"

#include "ui/menus/ClosureMenu.h"
#include "controller/DriveMenu.h"
#include "engine/files/VolumeList.h"
#include "platform/Places.h"
#include "engine/remote/ConnectionStore.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWidgetAction>

using namespace vostrel;
using namespace vostrel::test;

namespace {

QUrl sftp(const QString &text)
{
    return QUrl(text);
}

// The active index refers to the new list, so it is set after the tabs have been assigned.
void setTabs(PaneModel &pane, const QList<QUrl> &urls, int active = 0)
{
    QList<FolderTab> tabs;
    for (const QUrl &url : urls)
        tabs.append(FolderTab::make(url));
    pane.assignTabs(tabs);
    pane.setActiveTab(active);
}

// Needs the exact title, including a suffix such as "  (no panel)". Null means that the menu has
// no such row, which one test relies on.
EjectRowView *row(QMenu *menu, const QString &title)
{
    for (EjectRowView *r : menu->findChildren<EjectRowView *>()) {
        if (r->title() == title)
            return r;
    }
    return nullptr;
}

const SSHTarget kLive { QStringLiteral("alice"), QStringLiteral("live"), std::nullopt };
// The port is part of the target: a URL for bob@srv without 2200 belongs to a different one.
const SSHTarget kBob { QStringLiteral("bob"), QStringLiteral("srv"), 2200 };

} // namespace

class DriveMenu : public KestromWindowTest
{
protected:
    // A member, so each test gets a new one before SetUp runs. The tests steer it through its
    // static fields.
    FakeSSH ssh;
    // Where panes go when their volume or host goes away. It is worked out the way a typed "~" is.
    QUrl home = Kestrom::parseLocation(QStringLiteral("~"), {}).value();

    void SetUp() override
    {
        KestromTest::SetUp();
        // Saved connections and volumes are shared by the whole process. The profiles are emptied
        // and the volumes read to the end, so that no test starts from what another left behind.
        ConnectionStore::shared().setProfiles({});
        test::await(VolumeList::shared().refresh());
        // One tab per pane: tabs that earlier tests left on remote hosts would add entries.
        for (PaneModel *pane : { &L(), &R() }) {
            pane->assignTabs({ FolderTab::make(dir.url()) });
            show(*pane, dir.url());
        }
    }
};

TEST_F(DriveMenu, FixedPlacesThenConnectToServer)
{
    k.showDriveMenu(PaneSide::right);
    QMenu *menu = openMenu("driveMenu");
    ASSERT_TRUE(menu);
    // Opening the menu for a pane also makes that pane the active one.
    EXPECT_EQ(k.activeSide(), PaneSide::right);
    // The label is optional: with one the first row reads "label  /", without one just "/".
    const auto label = platform::rootVolumeLabel();
    // The test's home has none of the standard subfolders: none is offered.
    QStringList expected { label ? *label + "  /" : QStringLiteral("/"), "Home" };
    // Depends on the machine, so the expectation asks the file system just as it stands.
    if (QFileInfo(QString::fromUtf8(platform::applicationsFolder())).isDir())
        expected << "Applications";
    QStringList texts = menuTexts(menu);
    // The volumes of this machine sit between the places and the last separator.
    EXPECT_EQ(texts.mid(0, expected.size()), expected);
    // Only the two ends of the menu are compared, since the volume rows between them differ from
    // machine to machine.
    EXPECT_EQ(texts.mid(texts.size() - 2), (QStringList { "-", "Connect to Server…" }));
    EXPECT_FALSE(texts.contains("Open connections [off]"));
    menu->close();

    // A subfolder that exists is offered, in its place, and acts on the menu's pane.
    const QByteArray home = qgetenv("HOME");
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(home + "/Downloads")));
    k.showDriveMenu(PaneSide::right);
    menu = openMenu("driveMenu");
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuTexts(menu).mid(0, 3), (QStringList { expected[0], "Home", "Downloads" }));
    // Triggering the entry may already delete the menu. The guarded pointer turns null in that
    // case, so the close below is skipped.
    QPointer<QMenu> shown = menu;
    menuAction(menu, "Downloads")->trigger();
    EXPECT_TRUE(waitUntil([&] { return R().currentURL() == platform::localURL(home + "/Downloads") && !R().loading(); }));
    EXPECT_FALSE(R().errorMessage().has_value());
    if (shown)
        shown->close();
    // Other tests expect a home without standard subfolders, so the folder is removed again.
    QDir(QString::fromUtf8(home + "/Downloads")).removeRecursively();

    k.showDriveMenu(PaneSide::left);
    menu = openMenu("driveMenu");
    ASSERT_TRUE(menu);
    menuAction(menu, "Connect to Server…")->trigger();
    ASSERT_TRUE(k.dialog());
    EXPECT_EQ(dialogId(*k.dialog()), "connections");
}

TEST_F(DriveMenu, NoTableNoMenu)
{
    // Without a table there is no widget to place the menu over. The call then does nothing, not
    // even change the active side.
    k.registerTable(PaneSide::right, nullptr);
    k.showDriveMenu(PaneSide::right);
    // An absent popup proves something only after the event loop has had time to show one.
    QTest::qWait(50);
    EXPECT_FALSE(QApplication::activePopupWidget());
    EXPECT_EQ(k.activeSide(), PaneSide::left);
}

TEST_F(DriveMenu, VolumeRows)
{
    // Each row gives the mount point, the file system type and the device. The rows cover the
    // root, an automounter, a network share and a stick.
    const QList<platform::MountEntry> table = {
        { "/", "ext4", "/dev/sda1" },
        { "/mnt/auto", "autofs", "systemd-1" },
        { "/mnt/share", "nfs4", "srv:/export" },
        { "/media/ann/STICK", "vfat", "/dev/nosuch" },
    };
    const QList<QUrl> listed = { platform::localURL(QByteArray("/")), platform::localURL(QByteArray("/mnt/auto")),
        platform::localURL(QByteArray("/mnt/share")), platform::localURL(QByteArray("/media/ann/STICK")),
        platform::localURL(QByteArray("/media/ann/GONE")) };
    // Of the five listed places the root and the autofs mount are dropped, which leaves indexes 2,
    // 3 and 4 in their listed order.
    const QList<VolumeRow> rows = volumeRows(listed, table);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], (VolumeRow { listed[2], "share", false, true }));
    EXPECT_EQ(rows[1], (VolumeRow { listed[3], "STICK", true, true }));
    // This place has no row in the mount table, so its last flag is false. It is kept, named after
    // the last part of its path, so that the menu can offer to remove it.
    EXPECT_EQ(rows[2], (VolumeRow { listed[4], "GONE", true, false }));
}

TEST_F(DriveMenu, AVolumeThatIsGoneOnlyLeavesTheList)
{
    // "/proc" stands for a mounted volume; the second one is no longer mounted.
    const QUrl proc = platform::localURL(QByteArray("/proc"));
    const QUrl gone = platform::localURL(QByteArray("/media/nobody/GONE"));
    // Puts places into the shared list directly, so nothing has to be mounted for the rows to
    // appear.
    VolumeList::shared().setURLs({ platform::localURL(QByteArray("/")), proc, gone });
    k.showDriveMenu(PaneSide::left);
    QMenu *menu = openMenu("driveMenu");
    ASSERT_TRUE(menu);
    EjectRowView *mounted = row(menu, "proc");
    EjectRowView *stale = row(menu, "GONE");
    ASSERT_TRUE(mounted && stale);
    // The root already has its fixed place at the top of the menu, so it gets no volume row.
    EXPECT_FALSE(row(menu, "/"));
    EXPECT_EQ(mounted->ejectTip(), "Eject");
    EXPECT_EQ(mounted->ejectSymbol(), "eject.fill");
    EXPECT_EQ(stale->ejectTip(), "Not mounted: remove from the list");
    EXPECT_EQ(stale->ejectSymbol(), "xmark.circle.fill");

    // The remove button only refreshes the list.
    QTest::mouseClick(stale, Qt::LeftButton, {}, QPoint(EjectRowView::kEjectZoneX, 10));
    EXPECT_FALSE(QApplication::activePopupWidget());
    // The refresh runs in the background. It reads the real mounts, among which the invented path
    // is missing.
    ASSERT_TRUE(waitUntil(
        [] { return !VolumeList::shared().urls().contains(platform::localURL(QByteArray("/media/nobody/GONE"))); }));

    // Left of the eject zone a row opens its volume.
    VolumeList::shared().setURLs({ proc });
    k.showDriveMenu(PaneSide::left);
    menu = openMenu("driveMenu");
    ASSERT_TRUE(menu);
    // One pixel left of the previous click. The two clicks fix the border: the zone begins at
    // kEjectZoneX itself, and the pixel before it still opens the volume.
    QTest::mouseClick(row(menu, "proc"), Qt::LeftButton, {}, QPoint(EjectRowView::kEjectZoneX - 1, 10));
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == proc && !L().loading(); }));
}

TEST_F(DriveMenu, HoverHighlightsARow)
{
    // The row stands alone, without a menu, and both actions are empty as nothing is clicked.
    EjectRowView r("Title", "network", "Disconnect", false, {}, {});
    EXPECT_FALSE(r.hover());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent delivers at once, so the state can be checked without waiting and without moving
    // the real pointer.
    QApplication::sendEvent(&r, &enter);
    EXPECT_TRUE(r.hover());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&r, &leave);
    EXPECT_FALSE(r.hover());
}

TEST_F(DriveMenu, SSHLocationsFromLiveTargetsAndTabs)
{
    const QUrl bobA = sftp("sftp://bob@srv:2200/a");
    const QUrl bobB = sftp("sftp://bob@srv:2200/b");
    const QUrl dave = sftp("sftp://dave@x/y");
    const QUrl liveTab = sftp("sftp://alice@live/p");
    setTabs(L(), { dir.url(), bobA, sftp("ssh://carol@other/x") });
    setTabs(R(), { bobB, dave });
    EXPECT_EQ(sshLocations({ kLive }, { &L(), &R() }),
        (QList<SSHLocation> { { kLive, std::nullopt }, { kBob, bobA }, { *SSHTarget::fromURL(dave), dave } }));
    // A tab of the right pane on a live target gives it its location.
    setTabs(R(), { bobB, liveTab });
    // The live target takes its URL from the tab instead of appearing a second time. Dave is gone
    // because his tab was replaced.
    EXPECT_EQ(sshLocations({ kLive }, { &L(), &R() }), (QList<SSHLocation> { { kLive, liveTab }, { kBob, bobA } }));
}

TEST_F(DriveMenu, SSHSectionAndSavedConnections)
{
    SSHClient::shared(kLive);
    // Names the targets that the fake reports as connected. Bob is not among them and is known
    // only from the tab opened next.
    FakeSSH::live = { kLive };
    setTabs(R(), { dir.url(), sftp("sftp://bob@srv:2200/a") });
    ConnectionProfile work;
    work.name = "Work";
    work.host = "w.example";
    work.user = "ann";
    ConnectionProfile box;
    box.name = "Box";
    box.host = "box";
    // Stored in an order that is not alphabetical, and the menu is expected to keep it.
    ConnectionStore::shared().setProfiles({ work, box });

    k.showDriveMenu(PaneSide::left);
    QMenu *menu = openMenu("driveMenu");
    ASSERT_TRUE(menu);
    const QStringList texts = menuTexts(menu);
    const qsizetype at = texts.indexOf("Open connections [off]");
    // At least 1, because the comparison below also takes the separator in front of the heading. A
    // missing heading would give -1.
    ASSERT_GE(at, 1);
    // Alice is live but has no tab, hence "(no panel)"; bob has a tab but no connection. A saved
    // connection shows user@host in brackets, or the host alone when it has no user.
    EXPECT_EQ(texts.mid(at - 1),
        (QStringList { "-", "Open connections [off]", "alice@live  (no panel)", "bob@srv:2200", "-",
            "Work  (ann@w.example)", "Box  (box)", "-", "Connect to Server…" }));
    EXPECT_EQ(row(menu, "alice@live  (no panel)")->ejectTip(), "Disconnect");
    // There is nothing to disconnect here, so the same button forgets the location instead.
    EXPECT_EQ(row(menu, "bob@srv:2200")->ejectTip(), "Not connected: forget this location");
    EXPECT_EQ(row(menu, "bob@srv:2200")->ejectSymbol(), "xmark.circle.fill");

    // A saved connection connects the menu's pane (the remote tests follow a connection to its end).
    QStringList busy;
    // Declared after the list it fills, so it is destroyed first. That ends the connection before
    // the list goes away.
    QObject watch;
    // The busy text may change or be cleared soon after, so each one is collected as it is
    // announced.
    QObject::connect(&k, &Kestrom::busyTextChanged, &watch, [&] {
        if (k.busyText())
            busy << *k.busyText();
    });
    menuAction(menu, "Box  (box)")->trigger();
    // value(0) gives an empty string if nothing was announced, so the check fails instead of
    // reading past the end.
    EXPECT_EQ(busy.value(0), "Connecting to box…");
}

TEST_F(DriveMenu, ALiveTargetWithoutATabOpensItsHomeFolder)
{
    SSHClient::shared(kLive);
    FakeSSH::live = { kLive };
    // The answer to the command that asks for the home folder. Its line break must be cut off, as
    // the error message below begins with "/home/alice: ".
    FakeSSH::output = "/home/alice\n";
    k.showDriveMenu(PaneSide::left);
    QMenu *menu = openMenu("driveMenu");
    ASSERT_TRUE(menu);
    // The click lands left of the eject zone, so it opens the target instead of disconnecting it.
    QTest::mouseClick(row(menu, "alice@live  (no panel)"), Qt::LeftButton, {}, QPoint(40, 10));
    // The remote folder is asked for (the remote file system itself is not there yet).
    ASSERT_TRUE(waitUntil([&] { return L().errorMessage().has_value(); }));
    // The whole list is compared, so opening the row may ask the host only once.
    EXPECT_EQ(FakeSSH::commands, QStringList { "cd \"$HOME\" && pwd" });
    EXPECT_TRUE(L().errorMessage()->startsWith("/home/alice: "));

    FakeSSH::failure = "Connection refused";
    // Called directly and awaited, so the toast is final when it is read. It names the host
    // without the user.
    test::await(reconnectTarget(kLive, &L()));
    EXPECT_EQ(k.toast(), "Could not reach live");
}

TEST_F(DriveMenu, DisconnectMovesOnlyThePanesShowingTheHostAndSaysWhetherItClosed)
{
    const QUrl onHost = sftp("sftp://alice@live/q");
    setTabs(L(), { onHost });
    // The right pane shows a local folder and has the host only in an inactive tab, so a
    // disconnect must not move it.
    setTabs(R(), { dir.url(), onHost }, 0);

    FakeSSH::disconnectFailure = "Control socket busy";
    test::await(disconnectTargets({ kLive }));
    EXPECT_EQ(k.toast(), "Could not disconnect from live: Control socket busy");
    // The connection is still up after the failure, so the pane stays where it is.
    EXPECT_EQ(L().currentURL(), onHost);

    FakeSSH::disconnectFailure.reset();
    test::await(disconnectTargets({ kLive }));
    // The fake records attempts, not successes, which is why the failed first one is in the list
    // as well.
    EXPECT_EQ(FakeSSH::disconnected, (QList<SSHTarget> { kLive, kLive }));
    EXPECT_EQ(k.toast(), "Disconnected from live");
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == home; }));
    EXPECT_EQ(R().tabs().at(1).url, onHost); // an inactive tab keeps its location

    // Of two hosts, one that does not let go is said; the other is still closed.
    const QUrl onBob = sftp("sftp://bob@srv:2200/a");
    setTabs(L(), { onHost });
    setTabs(R(), { onBob });
    // Here the failure belongs to one host name, so the same call can fail for live and succeed
    // for bob.
    FakeSSH::disconnectFailures.insert("live", "Control socket busy");
    test::await(disconnectTargets({ kLive, kBob }));
    // The success with bob is not mentioned, as the failure is the news that matters.
    EXPECT_EQ(k.toast(), "Could not disconnect from live: Control socket busy");
    EXPECT_EQ(L().currentURL(), onHost);
    EXPECT_TRUE(waitUntil([&] { return R().currentURL() == home; }));
}

TEST_F(DriveMenu, ForgettingMovesEveryTabOnTheHostHome)
{
    const QUrl bobA = sftp("sftp://bob@srv:2200/a");
    const QUrl otherPort = sftp("sftp://bob@srv/a");
    // Tab 0 is active on the host, tab 1 is local, tab 2 is on the host but inactive, and tab 3
    // has the same host without the port.
    setTabs(L(), { bobA, dir.url(), bobA, otherPort }, 0);
    // Copied before the call, as forgetting changes the tabs in place.
    const QList<QUrl> back = L().tabs().at(2).back;
    forgetTarget(kBob);
    EXPECT_EQ(L().tabs().at(2).url, home);
    // An inactive tab only gets a new URL. The forgotten location must not enter its history, or
    // going back would lead to the host again.
    EXPECT_EQ(L().tabs().at(2).back, back);
    EXPECT_EQ(L().tabs().at(3).url, otherPort);
    // The active tab navigates like any pane, so its change is waited for, unlike that of the
    // inactive ones.
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == home; }));
}

TEST_F(DriveMenu, AHungConnectionCheckDoesNotHoldTheWindow)
{
    const SSHTarget hung { std::nullopt, QStringLiteral("hung"), std::nullopt };
    SSHClient::shared(hung);
    SSHClient::shared(kLive);
    // Shared with the check function, so the gate stays alive as long as a check may still be
    // waiting on it.
    auto gate = std::make_shared<Gate>();
    SSHClient::Backend backend;
    // Answers at once for every target but the hung one, which waits for the gate and only then
    // counts as connected.
    backend.check = [gate, hung](const SSHTarget &target, int) {
        if (target != hung)
            return target == kLive;
        gate->wait();
        return true;
    };
    SSHClient::setBackend(backend);
    k.showDriveMenu(PaneSide::left);
    // The menu opens while the check still hangs, without the hung host.
    QMenu *menu = openMenu("driveMenu");
    // Opened before the assertion: a failed ASSERT leaves the test at once, and the check would go
    // on waiting at a closed gate.
    gate->open();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menuTexts(menu).contains("alice@live  (no panel)")) << qPrintable(menuTexts(menu).join('|'));
    // Its check would have succeeded in the end, but the menu did not wait for it.
    EXPECT_FALSE(menuTexts(menu).contains("hung  (no panel)"));
}

TEST_F(DriveMenu, OpensAtThePointerAfterAClickAndOverThePaneFromTheKeyboard)
{
    // Makes the keyboard the last input before the menu opens, which is what decides the
    // placement.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_F1, Qt::AltModifier);
    QApplication::sendEvent(leftTable, &key);
    k.showDriveMenu(PaneSide::left);
    QMenu *menu = openMenu("driveMenu");
    ASSERT_TRUE(menu);
    // Ten pixels in from the left edge of the table, level with its top.
    EXPECT_EQ(menu->pos(), leftTable->mapToGlobal(QPoint(10, 0)));
    menu->close();

    auto *button = new QPushButton("drives", window.get());
    button->setGeometry(200, 150, 80, 30);
    button->show();
    // The menu is opened from inside the click, so the mouse is the last input at that moment.
    QObject::connect(button, &QPushButton::clicked, &k, [this] { k.showDriveMenu(PaneSide::left); });
    // The click below is only an event sent to the button, so the pointer itself is first moved to
    // the same spot.
    QCursor::setPos(button->mapToGlobal(QPoint(20, 10)));
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 10));
    menu = openMenu("driveMenu");
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->pos(), QCursor::pos());
}

TEST_F(DriveMenu, VolumeActions)
{
    const QUrl proc = platform::localURL(QByteArray("/proc"));
    // Only asks for the actions; none runs until it is called. The eject action is compared by
    // title alone, since "/proc" must not be unmounted.
    const QList<VolumeAction> actions = k.volumeMenuItems(proc, PaneSide::left);
    QStringList titles, symbols;
    for (const VolumeAction &a : actions) {
        titles.append(a.title);
        symbols.append(a.symbol);
    }
    EXPECT_EQ(titles, (QStringList { "Open", "Open in Other Panel", "Show in File Manager", "Eject “proc”" }));
    EXPECT_EQ(symbols, (QStringList { "folder", "rectangle.split.2x1", "magnifyingglass", "eject" }));
    // "Open in Other Panel": the actions were made for the left pane, so the right one has to
    // move.
    actions[1].run();
    EXPECT_TRUE(waitUntil([&] { return R().currentURL() == proc && !R().loading(); }));
}

TEST_F(DriveMenu, EjectMovesOnlyThePanesOnTheVolumeAndReportsAFailure)
{
    // A folder of the test stands for a volume (it is no mount, so unmounting it fails).
    dir.mkdir("Data/inner");
    // Its path begins with the same characters as "Data" but is not inside it. A plain prefix
    // comparison would move this pane too.
    dir.mkdir("Data2");
    show(L(), dir.url("Data/inner"));
    show(R(), dir.url("Data2"));
    const QUrl volume = dir.url("Data");
    k.eject(volume);
    // The pane was in a subfolder of the volume, not at its top, and still has to leave.
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == home; }));
    EXPECT_EQ(R().currentURL(), dir.url("Data2"));
    // The attempt to unmount runs in the background and may take its time, so the limit is 20000
    // ms.
    ASSERT_TRUE(waitUntil([&] { return k.dialog().has_value(); }, 20000));
    // Gives null for any other kind of dialog, which the next line turns into a failure.
    const auto *message = std::get_if<dialogs::Message>(&*k.dialog());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->title, "Cannot eject “Data”");
    EXPECT_FALSE(message->text.isEmpty());
}

TEST_F(DriveMenu, EjectingAMountedVolume)
{
    // Comes before the first mount, so that the mounts below stay out of the machine's own mount
    // table.
    VSR_RUN_IN_MOUNT_NAMESPACE();
    // A stick under a fresh /media that only this copy of the test sees.
    ASSERT_EQ(sh("mount -t tmpfs vsr-media /media && mkdir -p /media/u/STICK"
                 " && mount -t tmpfs vsr-stick /media/u/STICK && mkdir /media/u/STICK/inner"),
        0);
    const QUrl stick = platform::localURL(QByteArray("/media/u/STICK"));
    // Nothing here asks for a refresh: the list has to notice the new mount by itself.
    ASSERT_TRUE(waitUntil([&] { return VolumeList::shared().urls().contains(stick); }));
    // A subfolder of the stick, so the pane has to be recognised as being on the volume by its
    // path.
    show(R(), platform::localURL(QByteArray("/media/u/STICK/inner")));

    k.showDriveMenu(PaneSide::left);
    QMenu *menu = openMenu("driveMenu");
    ASSERT_TRUE(menu);
    EjectRowView *stickRow = row(menu, "STICK");
    ASSERT_TRUE(stickRow);
    EXPECT_EQ(stickRow->ejectTip(), "Eject");
    EXPECT_EQ(stickRow->ejectSymbol(), "eject.fill");

    // A program working inside keeps the stick busy: the pane has left it, the failure is said.
    QProcess busy;
    // The working directory alone keeps the file system in use, so the program needs no open file
    // there.
    busy.setWorkingDirectory("/media/u/STICK");
    busy.start("/bin/sleep", { "30" });
    // Until the process runs nothing holds the stick, and the eject could succeed.
    ASSERT_TRUE(busy.waitForStarted());
    QTest::mouseClick(stickRow, Qt::LeftButton, {}, QPoint(EjectRowView::kEjectZoneX, 10));
    // The pane has to leave first, whatever comes of the unmount, since its own use of the folder
    // could keep the stick busy.
    EXPECT_TRUE(waitUntil([&] { return R().currentURL() == home; }));
    ASSERT_TRUE(waitUntil([&] { return k.dialog().has_value(); }, 20000));
    const auto *message = std::get_if<dialogs::Message>(&*k.dialog());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->title, "Cannot eject “STICK”");
    // The stick is still mounted after the failed attempt, so its row has to stay.
    EXPECT_TRUE(VolumeList::shared().urls().contains(stick));

    // Once nothing holds it, it goes, and the list follows.
    busy.kill();
    // kill() only asks for the end; the stick is free once the process is really gone.
    busy.waitForFinished();
    // Clears the earlier failure, so that the last check sees only a dialog from the second
    // attempt.
    k.setDialog(std::nullopt);
    k.eject(stick);
    EXPECT_TRUE(waitUntil([&] { return !VolumeList::shared().urls().contains(stick); }, 20000));
    // Checked after the volume has left the list, when a failure would have had its chance to be
    // reported.
    EXPECT_FALSE(k.dialog());
}
