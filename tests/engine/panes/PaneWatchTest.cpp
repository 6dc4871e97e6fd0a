/*
 * Changes temporary folders on disk under a live PaneModel and counts, through version(), how many
 * listings the pane installs in answer. The tests wait for isWatching() before they touch the disk
 * for the first time, since a change made earlier might go unnoticed. To show that nothing more
 * happens, they let three debounce periods pass on a condition that is never met and then compare
 * the version again.
 */
#include "PaneTestSupport.h"

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

TEST(PaneWatch, ABurstOfChangesGivesOneReloadThatKeepsCursorAndMarks)
{
    TempDir dir;
    for (const char *name : { "a", "b", "c" })
        dir.write(name);
    auto pane = paneOn(dir.url());
    ASSERT_TRUE(waitUntil([&] { return pane->isWatching(); }));
    pane->setCursorID(idOf(dir.url("b")));
    pane->setMarked({ idOf(dir.url("a")), idOf(dir.url("c")) });
    const int before = pane->version();

    ASSERT_EQ(sh(QStringLiteral("cd '%1' && for i in $(seq 200); do : > new$i; done").arg(dir.qpath())), 0);
    // The pane also has a ".." row, so 204 rows are expected: that one, the three files from the
    // start and new1 to new200.
    ASSERT_TRUE(waitUntil([&] { return pane->items().size() == 1 + 3 + 200; }, 20000));
    // Long enough for a second reload to show up if the burst had caused one.
    waitUntil([] { return false; }, 3 * PaneModel::kReloadDebounceMs);
    EXPECT_EQ(pane->version(), before + 1);
    EXPECT_EQ(pane->cursorID(), idOf(dir.url("b")));
    EXPECT_EQ(pane->marked(), (QSet<QString> { idOf(dir.url("a")), idOf(dir.url("c")) }));
}

TEST(PaneWatch, DeletingTheShownFolderMovesThePaneToItsParent)
{
    TempDir dir;
    dir.write("outer/inner/f");
    auto pane = paneOn(dir.url("outer"));
    const int v = pane->version();
    pane->navigate(dir.url("outer/inner"));
    ASSERT_TRUE(installedAfter(*pane, v));
    ASSERT_TRUE(waitUntil([&] { return pane->isWatching(); }));
    // Taken before the folder goes, so that the check below can show that the forced move to the
    // parent leaves the tab's history as it was.
    const QList<QUrl> back = pane->tabs()[0].back;

    ASSERT_EQ(sh(QStringLiteral("rm -r '%1/outer/inner'").arg(dir.qpath())), 0);
    ASSERT_TRUE(waitUntil([&] { return pane->currentURL() == dir.url("outer") && !pane->loading(); }, 20000));
    EXPECT_EQ(pane->tabs()[0].back, back);
    EXPECT_EQ(pane->errorMessage(), std::nullopt);
    EXPECT_EQ(pane->cursorID(), "..");
}

TEST(PaneWatch, LeavingAFolderBeforeItsWatchIsArmedLeavesNoWatchBehind)
{
    TempDir dir;
    dir.mkdir("one");
    dir.mkdir("two");
    // paneOn() returns once the first listing is in and does not wait for the watch, so the
    // navigation below can overtake its arming.
    auto pane = paneOn(dir.url("one"));
    const int v = pane->version();
    pane->navigate(dir.url("two"));
    ASSERT_TRUE(installedAfter(*pane, v));
    ASSERT_TRUE(waitUntil([&] { return pane->isWatching(); }));
    settle();
    // Changes in the folder left cause nothing; changes in the shown one reload it.
    const int shown = pane->version();
    dir.write("one/x");
    waitUntil([] { return false; }, 3 * PaneModel::kReloadDebounceMs);
    EXPECT_EQ(pane->version(), shown);
    dir.write("two/y");
    EXPECT_TRUE(installedAfter(*pane, shown));
}

TEST(PaneWatch, ChangesInTheFolderBeingLeftDoNotOverrideTheNavigation)
{
    TempDir dir;
    dir.mkdir("busy");
    dir.write("next/x");
    auto pane = paneOn(dir.url("busy"));
    ASSERT_TRUE(waitUntil([&] { return pane->isWatching(); }));
    const int before = pane->version();
    pane->navigate(dir.url("next"));
    // The old watch has to be gone as soon as navigate() returns, even while the new listing
    // loads; otherwise the write to busy could cause a reload that competes with the navigation.
    EXPECT_FALSE(pane->isWatching());
    dir.write("busy/new");
    ASSERT_TRUE(installedAfter(*pane, before));
    waitUntil([] { return false; }, 3 * PaneModel::kReloadDebounceMs);
    EXPECT_EQ(pane->currentURL(), dir.url("next"));
    EXPECT_EQ(pane->version(), before + 1);

    // A failed navigation keeps watching the folder still shown.
    ASSERT_TRUE(waitUntil([&] { return pane->isWatching(); }));
    pane->navigate(dir.url("missing"));
    ASSERT_TRUE(waitUntil([&] { return !pane->loading(); }));
    ASSERT_TRUE(waitUntil([&] { return pane->isWatching(); }));
    const int shown = pane->version();
    dir.write("next/y");
    EXPECT_TRUE(installedAfter(*pane, shown));
}
