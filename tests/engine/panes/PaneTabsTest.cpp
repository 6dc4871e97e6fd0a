/*
 * Tests the tab list of a pane: closing, cycling, locking, replacing and titling tabs, and the
 * history and cursor that each tab keeps for itself. The active tab decides the pane's current
 * location, so a change to the list has to keep list and index in step, even for listeners called
 * halfway through; a watcher object checks this from inside the pane's signals. Switching tabs or
 * folders loads in the background, so tests read the version first and wait for a newer listing.
 * The watcher is a Q_OBJECT class in a source file, which is why the moc output is included at the
 * end.
 */
#include "platform/SettingsStore.h"
#include "engine/archive/ArchiveURL.h"

#include "PaneTestSupport.h"

#include <QMetaMethod>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

QList<QUrl> urlsOf(const PaneModel &pane)
{
    QList<QUrl> out;
    for (const FolderTab &tab : pane.tabs())
        out << tab.url;
    return out;
}

// The version is read before navigating, so a listing that arrives quickly still counts as new. A
// failed assertion here ends only this helper, not the calling test.
void go(PaneModel &pane, const QUrl &url)
{
    const int v = pane.version();
    pane.navigate(url);
    ASSERT_TRUE(installedAfter(pane, v));
}

// Checks from inside every signal the pane sends that its tab list and active index agree:
// listeners read the current location while handling any of them.
class ConsistencyWatch : public QObject
{
    Q_OBJECT
public:
    // Walks the meta-object, so signals added to the pane later are watched without a change here.
    // One slot fits them all because a Qt slot may take fewer arguments than the signal sends. The
    // destroyed signal is left out: QObject's destructor sends it when the PaneModel part is
    // already gone, and check would read from it.
    explicit ConsistencyWatch(PaneModel &pane)
        : m_pane(pane)
    {
        const QMetaObject *meta = pane.metaObject();
        const QMetaMethod check = metaObject()->method(metaObject()->indexOfSlot("check()"));
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod signal = meta->method(i);
            if (signal.methodType() == QMetaMethod::Signal && signal.name() != "destroyed")
                connect(&pane, signal, this, check);
        }
    }
    // Guards against an empty success: with no signal heard, the list of faults would be empty
    // too.
    int heard = 0;
    QStringList faults;

public Q_SLOTS:
    // Pane and watcher live in the same thread, so this runs directly inside the emit and sees the
    // state at that moment, not the settled one. The range is tested first because the second
    // condition indexes the list.
    void check()
    {
        ++heard;
        const int active = m_pane.activeTab();
        if (active < 0 || active >= m_pane.tabs().size())
            faults << QStringLiteral("active %1 of %2 tabs").arg(active).arg(m_pane.tabs().size());
        else if (m_pane.currentURL() != m_pane.tabs()[active].url || m_pane.currentURL().isEmpty())
            faults << QStringLiteral("the current location is not the active tab's");
    }

private:
    // Not owned. Tests declare the watcher after the pane, so it is destroyed first.
    PaneModel &m_pane;
};

} // namespace

TEST(PaneTabs, ClosingATabActivatesItsNeighbourAndRefusesSilently)
{
    TempDir dir;
    for (const char *name : { "a", "b", "c", "d" })
        dir.mkdir(name);
    const QList<QUrl> four { dir.url("a"), dir.url("b"), dir.url("c"), dir.url("d") };
    struct Case
    {
        int active;
        int close;
        QList<QUrl> left;
        int activeAfter;
    } cases[] = {
        { 1, 1, { four[0], four[2], four[3] }, 1 }, // the active middle tab: the one after it
        { 3, 3, { four[0], four[1], four[2] }, 2 }, // the active last tab: the new last tab
        { 2, 0, { four[1], four[2], four[3] }, 1 }, // a tab before the active one: same tab stays
    };
    for (const Case &c : cases) {
        PaneModel pane(PaneSide::left, four);
        pane.setActiveTab(c.active);
        ConsistencyWatch watch(pane);
        pane.closeTab(c.close);
        EXPECT_GT(watch.heard, 0);
        EXPECT_EQ(watch.faults.join(u';').toStdString(), "") << c.close;
        EXPECT_EQ(urlsOf(pane), c.left) << c.close;
        EXPECT_EQ(pane.activeTab(), c.activeAfter) << c.close;
        ASSERT_TRUE(installedAfter(pane, 0));
        EXPECT_EQ(pane.currentURL(), c.left[c.activeAfter]);
    }

    // Replacing the list with a shorter one and opening a tab keep the index right for listeners too.
    PaneModel shrinking(PaneSide::left, four);
    shrinking.setActiveTab(3);
    ConsistencyWatch watch(shrinking);
    // The active index is 3 and the new list has one tab, so the index must already be 0 when the
    // first signal goes out.
    shrinking.assignTabs({ shrinking.tabs()[1] });
    EXPECT_EQ(shrinking.activeTab(), 0);
    shrinking.addTab(four[2]);
    EXPECT_EQ(shrinking.activeTab(), 1);
    EXPECT_EQ(watch.faults.join(u';').toStdString(), "");
    ASSERT_TRUE(installedAfter(shrinking, 0));

    // Three closes that must change nothing: an index past the end, a locked tab, and the only
    // tab, since a pane keeps at least one.
    PaneModel outOfRange(PaneSide::left, four);
    outOfRange.closeTab(9);
    EXPECT_EQ(urlsOf(outOfRange), four);
    PaneModel locked(PaneSide::left, { dir.url("a"), dir.url("b") });
    locked.toggleLock(0);
    locked.closeTab(0);
    EXPECT_EQ(locked.tabs().size(), 2);
    PaneModel single(PaneSide::right, { dir.url("a") });
    single.closeTab(0);
    EXPECT_EQ(single.tabs().size(), 1);
    // Neither building the pane nor the refused close may store a tab list.
    EXPECT_FALSE(platform::SettingsStore::shared().contains("tabs.right"));
    settle();
}

TEST(PaneTabs, CyclingWrapsAtBothEnds)
{
    TempDir dir;
    PaneModel pane(PaneSide::left, { dir.url(), dir.url(), dir.url() });
    pane.setActiveTab(2);
    // One step on from the last tab, 2, gives 0, and one step back from 0 gives 2. A bare
    // remainder would not do for the second, as -1 % 3 is -1 in C++.
    pane.nextTab(1);
    EXPECT_EQ(pane.activeTab(), 0);
    pane.nextTab(-1);
    EXPECT_EQ(pane.activeTab(), 2);
    PaneModel single(PaneSide::right, { dir.url() });
    // With a single tab a step leads back to the same tab, and the unchanged token shows that it
    // does not load again.
    const quint64 token = single.loadToken();
    single.nextTab(1);
    single.nextTab(-1);
    EXPECT_EQ(single.activeTab(), 0);
    EXPECT_EQ(single.loadToken(), token);
    settle();
}

TEST(PaneTabs, ALockedTabKeepsItsFolder)
{
    TempDir dir;
    dir.mkdir("home");
    dir.mkdir("other");
    auto pane = paneOn(dir.url("home"));
    pane->toggleLock(0);
    // Navigating to the folder the locked tab already shows needs no new tab.
    go(*pane, dir.url("home"));
    EXPECT_EQ(pane->tabs().size(), 1);

    // Leaving the folder opens an unlocked tab without history beside the locked one.
    go(*pane, dir.url("other"));
    ASSERT_EQ(urlsOf(*pane), (QList<QUrl> { dir.url("home"), dir.url("other") }));
    EXPECT_EQ(pane->activeTab(), 1);
    EXPECT_FALSE(pane->tabs()[1].locked);
    EXPECT_TRUE(pane->tabs()[1].back.isEmpty());
    EXPECT_TRUE(pane->tabs()[0].locked);

    // A failed navigation from a locked tab leaves the new tab open, empty, on the target.
    pane->selectTab(0);
    ASSERT_TRUE(waitUntil([&] { return pane->currentURL() == dir.url("home") && !pane->loading(); }));
    pane->navigate(dir.url("missing"));
    ASSERT_TRUE(waitUntil([&] { return !pane->loading(); }));
    // The new tab goes directly after the locked one, so other moves from index 1 to 2.
    EXPECT_EQ(urlsOf(*pane), (QList<QUrl> { dir.url("home"), dir.url("missing"), dir.url("other") }));
    EXPECT_EQ(pane->activeTab(), 1);
    EXPECT_TRUE(pane->items().isEmpty());
    EXPECT_TRUE(pane->errorMessage().has_value());
}

TEST(PaneTabs, BackAndForwardShiftOneEntryBetweenTheLists)
{
    TempDir dir;
    for (const char *name : { "A", "B", "C" })
        dir.mkdir(name);
    auto pane = paneOn(dir.url("A"));
    go(*pane, dir.url("B"));
    go(*pane, dir.url("C"));
    int v = pane->version();
    // After A, B, C the back list is A, B. Going back moves the shown C to the forward list and
    // takes B off the back list, leaving A; going forward reverses both steps.
    pane->goBack();
    ASSERT_TRUE(installedAfter(*pane, v));
    EXPECT_EQ(pane->currentURL(), dir.url("B"));
    EXPECT_EQ(pane->tabs()[0].back, QList<QUrl> { dir.url("A") });
    EXPECT_EQ(pane->tabs()[0].forward, QList<QUrl> { dir.url("C") });
    v = pane->version();
    pane->goForward();
    ASSERT_TRUE(installedAfter(*pane, v));
    EXPECT_EQ(pane->currentURL(), dir.url("C"));
    EXPECT_EQ(pane->tabs()[0].back, (QList<QUrl> { dir.url("A"), dir.url("B") }));
    EXPECT_TRUE(pane->tabs()[0].forward.isEmpty());

    QList<FolderTab> tabs = pane->tabs();
    tabs[0].back.clear();
    // Only the newest 30 of these 45 entries are listed, oldest first: 45 - 30 = 15 are dropped,
    // so h16 leads. The folders need not exist, as none is opened.
    for (int i = 1; i <= 45; ++i)
        tabs[0].back.append(dir.url("h" + QByteArray::number(i)));
    pane->assignTabs(tabs);
    const QList<QUrl> shown = pane->historyURLs();
    ASSERT_EQ(shown.size(), 30);
    EXPECT_EQ(shown.first(), dir.url("h16"));
    EXPECT_EQ(shown.last(), dir.url("h45"));
}

TEST(PaneTabs, ANewTabOpensOnTheSameFolderAndKeepsTheCursor)
{
    TempDir dir;
    dir.write("x");
    dir.mkdir("other");
    auto pane = paneOn(dir.url());
    // Gives the first tab some history, so the empty back list of the new tab shows that history
    // is not copied.
    go(*pane, dir.url("other"));
    go(*pane, dir.url());
    pane->setCursorID(idOf(dir.url("x")));
    const int v = pane->version();
    pane->addTab();
    ASSERT_TRUE(installedAfter(*pane, v));
    ASSERT_EQ(pane->tabs().size(), 2);
    EXPECT_EQ(pane->activeTab(), 1);
    EXPECT_EQ(pane->currentURL(), dir.url());
    EXPECT_TRUE(pane->tabs()[1].back.isEmpty());
    EXPECT_NE(pane->tabs()[1].id, pane->tabs()[0].id);
    EXPECT_EQ(pane->cursorID(), idOf(dir.url("x")));
}

TEST(PaneTabs, ReplacingAllTabsClampsTheActiveIndex)
{
    TempDir dir;
    for (const char *name : { "a", "b", "c" })
        dir.mkdir(name);
    const QList<QUrl> urls { dir.url("a"), dir.url("b/../b"), dir.url("c") };
    PaneModel pane(PaneSide::left, { dir.url() });
    // The lock list may be shorter than the list of folders; tabs without an entry are unlocked.
    // Index 7 is clamped to the last tab, 2, and -1 below to 0.
    pane.setTabs(urls, { true }, 7);
    EXPECT_EQ(urlsOf(pane), (QList<QUrl> { dir.url("a"), dir.url("b"), dir.url("c") }));
    EXPECT_EQ(pane.tabs()[0].locked, true);
    EXPECT_EQ(pane.tabs()[1].locked, false);
    EXPECT_EQ(pane.activeTab(), 2);
    pane.setTabs(urls, {}, -1);
    EXPECT_EQ(pane.activeTab(), 0);
    // An empty list is ignored, so the three tabs stay.
    pane.setTabs({}, {}, 0);
    EXPECT_EQ(pane.tabs().size(), 3);
    EXPECT_EQ(platform::SettingsStore::shared().intValue("activeTab.left"), 0);
    settle();
}

TEST(PaneTabs, TitlesNameTheFolderHostOrArchive)
{
    TempDir dir;
    dir.write("photos.zip", "PK");
    const QUrl zip = dir.url("photos.zip");
    // A title is the last part of the path. At a root there is none, so "/" stands for the local
    // root, the host for a remote one and the archive's file name for the top of an archive.
    struct Case
    {
        QUrl url;
        QString title;
    } cases[] = {
        { platform::localURL(QByteArray("/")), "/" },
        { platform::localURL(QByteArray("/home/ann")), "ann" },
        { QUrl("sftp://srv/"), "srv" },
        { QUrl("sftp://ann@srv/var/log"), "log" },
        { ArchiveURL::make(zip, QString()), "photos.zip" },
        { ArchiveURL::make(zip, "docs/img"), "img" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(FolderTab::make(c.url).title(), c.title) << c.url.toString().toStdString();
}

TEST(PaneTabs, SwitchingBackToATabPutsTheCursorWhereItWas)
{
    TempDir dir;
    for (const char *name : { "a/one", "a/two", "a/three", "b/x", "b/y" })
        dir.write(name);
    PaneModel pane(PaneSide::left, { dir.url("a"), dir.url("b") });
    ASSERT_TRUE(installedAfter(pane, 0));
    // Neither this entry nor b/y below is the first row of its folder, so a cursor merely reset to
    // the top would not pass.
    pane.setCursorID(idOf(dir.url("a/two")));

    int v = pane.version();
    pane.selectTab(1);
    ASSERT_TRUE(installedAfter(pane, v));
    EXPECT_EQ(pane.currentURL(), dir.url("b"));
    pane.setCursorID(idOf(dir.url("b/y")));

    v = pane.version();
    pane.selectTab(0);
    ASSERT_TRUE(installedAfter(pane, v));
    EXPECT_EQ(pane.cursorID(), idOf(dir.url("a/two")));

    // Closing the active tab shows the next one with its own cursor.
    v = pane.version();
    // Tab b moves to index 0 here, and its cursor was remembered when selectTab(0) left it, so the
    // memory has to follow the tab and not the index.
    pane.closeTab(0);
    ASSERT_TRUE(installedAfter(pane, v));
    EXPECT_EQ(pane.currentURL(), dir.url("b"));
    EXPECT_EQ(pane.cursorID(), idOf(dir.url("b/y")));
}

#include "PaneTabsTest.moc"
