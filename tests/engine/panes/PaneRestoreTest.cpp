/*
 * Checks how a pane's tabs, locks, active tab, sort order and view mode pass through the settings
 * store and back. Some tests write raw keys that name the side, such as tabs.left, and others let
 * saveSession write them. The outcome is read from a PaneModel built afterwards or from the static
 * sessionURLs, which needs no pane. The store is one shared object, so keys must be in place
 * before the model under test is built.
 */
#include "platform/SettingsStore.h"

#include "PaneTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

platform::SettingsStore &store()
{
    return platform::SettingsStore::shared();
}

QList<bool> locks(const PaneModel &pane)
{
    QList<bool> out;
    for (const FolderTab &tab : pane.tabs())
        out << tab.locked;
    return out;
}

} // namespace

TEST(PaneRestore, FirstStartOpensTheGivenFolderWithDefaults)
{
    TempDir home;
    std::unique_ptr<PaneModel> pane(PaneModel::restore(PaneSide::left, home.url()));
    ASSERT_TRUE(installedAfter(*pane, 0));
    ASSERT_EQ(pane->tabs().size(), 1);
    EXPECT_EQ(pane->currentURL(), home.url());
    EXPECT_FALSE(pane->tabs()[0].locked);
    EXPECT_EQ(pane->sortKey(), SortKey::name);
    EXPECT_TRUE(pane->sortAscending());
    EXPECT_EQ(pane->viewMode(), ViewMode::full);
}

TEST(PaneRestore, SortAndViewKeysApplyOneByOne)
{
    TempDir dir;
    store().setString("sort.left.asc", "false");
    store().setString("sort.right.key", "bogus");
    store().setString("view.right", "thumbnails");
    store().setString("sort.right.asc", "banana");
    // Each key falls back by itself: bogus is no sort key and gives name, banana is no boolean and
    // gives ascending, while the valid thumbnails beside them still applies. The values are in
    // force once the constructor returns, so nothing is awaited first.
    PaneModel left(PaneSide::left, { dir.url() });
    PaneModel right(PaneSide::right, { dir.url() });
    EXPECT_EQ(left.sortKey(), SortKey::name);
    EXPECT_FALSE(left.sortAscending());
    EXPECT_EQ(left.viewMode(), ViewMode::full);
    EXPECT_EQ(right.sortKey(), SortKey::name);
    EXPECT_TRUE(right.sortAscending());
    EXPECT_EQ(right.viewMode(), ViewMode::thumbnails);
    settle();
}

TEST(PaneRestore, AMissingSavedFolderKeepsTheOtherTabsLocksAndTheActiveTab)
{
    TempDir dir;
    for (const char *name : { "A", "C", "D" })
        dir.mkdir(name);
    const QStringList saved { dir.qpath() + "/A", dir.qpath() + "/B", dir.qpath() + "/C", dir.qpath() + "/D" };
    store().setStringList("tabs.left", saved);
    // Locks pair with folders by position. B is never created, so its entry must go from both
    // lists: dropping only the folder would leave D with C's false.
    store().setStringList("tabsLocked.left", { "true", "false", "false", "true" });

    // Saved index 2 is C, which moves to 1 once B is gone; 1 is B itself, and C takes its place; 9
    // and -1 lie outside the list and give the first tab.
    struct Case
    {
        int savedActive;
        int active;
    } cases[] = { { 2, 1 }, { 1, 1 }, { 3, 2 }, { 0, 0 }, { 9, 0 }, { -1, 0 } };
    for (const Case &c : cases) {
        store().setInt("activeTab.left", c.savedActive);
        const PaneModel::SessionTabs tabs = PaneModel::sessionURLs(PaneSide::left);
        EXPECT_EQ(tabs.urls, (QList<QUrl> { dir.url("A"), dir.url("C"), dir.url("D") }));
        EXPECT_EQ(tabs.locked, (QList<bool> { true, false, true }));
        EXPECT_EQ(tabs.active, c.active) << c.savedActive;
    }

    store().setInt("activeTab.left", 2);
    std::unique_ptr<PaneModel> pane(PaneModel::restore(PaneSide::left, dir.url()));
    ASSERT_TRUE(installedAfter(*pane, 0));
    EXPECT_EQ(locks(*pane), (QList<bool> { true, false, true }));
    EXPECT_EQ(pane->activeTab(), 1);
    EXPECT_EQ(pane->currentURL(), dir.url("C"));

    // Saving now writes what the user had, minus the missing folder only.
    pane->saveSession();
    EXPECT_EQ(store().stringListValue("tabsLocked.left"), (QStringList { "true", "false", "true" }));
    EXPECT_EQ(store().intValue("activeTab.left"), 1);
}

TEST(PaneRestore, SavingKeepsLocalTabsWithExactNames)
{
    TempDir dir;
    // The byte 0xff occurs in no valid UTF-8 text, so this name survives saving only if its exact
    // bytes are kept.
    const QByteArray odd = dir.file("bad\xff name");
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    dir.mkdir("plain");
    dir.write("a.zip", "PK");
    // The sftp tab sits in the middle and is not saved, so the active index has to shift from 2 to
    // 1, and the lock has to move with its folder.
    PaneModel pane(PaneSide::right, { dir.url("plain"), QUrl("sftp://h/x"), platform::localURL(odd) });
    pane.toggleLock(2);
    pane.setActiveTab(2);
    pane.setSortKey(SortKey::date);
    pane.setViewMode(ViewMode::brief);
    pane.saveSession();
    settle();

    EXPECT_EQ(store().stringValue("sort.right.key"), "date");
    EXPECT_EQ(store().boolValue("sort.right.asc"), true);
    EXPECT_EQ(store().stringValue("view.right"), "brief");
    const PaneModel::SessionTabs tabs = PaneModel::sessionURLs(PaneSide::right);
    EXPECT_EQ(tabs.urls, (QList<QUrl> { dir.url("plain"), platform::localURL(odd) }));
    EXPECT_EQ(platform::nativePath(tabs.urls.value(1)), odd);
    EXPECT_EQ(tabs.locked, (QList<bool> { false, true }));
    EXPECT_EQ(tabs.active, 1);

    // With the active tab remote, the first saved tab is active at the next start.
    pane.setActiveTab(1);
    pane.saveSession();
    EXPECT_EQ(PaneModel::sessionURLs(PaneSide::right).active, 0);
    settle();
}
