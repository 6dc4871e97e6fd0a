/*
 * Checks how a pane lists folders and moves between them, with real files for ordinary folders,
 * feeds, archives and branch views. Results arrive after the call that asks for them, so a case
 * notes version(), calls navigate() or reload(), and waits with installedAfter() before it reads
 * the rows; requests that fail are waited for through loading(). Where a late result must have no
 * effect, settle() gives it time to show up before the checks. The hidden-name setting, the
 * folder-size cache, the work pool and the branch limit are shared by the panes of the process.
 */
#include "engine/files/AppSettings.h"
#include "engine/files/DirSizeCache.h"
#include "engine/files/LocalVFS.h"
#include "platform/WorkPool.h"
#include "engine/archive/ArchiveURL.h"

#include "PaneTestSupport.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

TEST(PaneModel, ListsFoldersFirstInNaturalOrderAndHidesDotNamesOnRequest)
{
    TempDir dir;
    dir.mkdir("dir");
    dir.write("file10");
    dir.write("File2");
    dir.write(".hidden");
    auto pane = paneOn(dir.url());
    // Runs of digits compare as numbers and case is ignored, so "File2" comes before "file10"; the
    // folder leads whatever its name.
    EXPECT_EQ(rowNames(*pane), (QStringList { "..", "dir", ".hidden", "File2", "file10" }));
    EXPECT_EQ(pane->cursorID(), "..");
    EXPECT_EQ(pane->items().first().url(), platform::parentURL(dir.url()));
    EXPECT_EQ(pane->errorMessage(), std::nullopt);

    AppSettings::shared().setShowHidden(false);
    // The version is read before the reload; read afterwards, it might already count the new
    // listing and the wait would not end.
    const int before = pane->version();
    pane->reload();
    ASSERT_TRUE(installedAfter(*pane, before));
    EXPECT_EQ(rowNames(*pane), (QStringList { "..", "dir", "File2", "file10" }));
}

TEST(PaneModel, GoingUpLandsOnTheFolderLeftAndTheRootHasNoParentRow)
{
    TempDir dir;
    dir.mkdir("a/sub");
    auto pane = paneOn(dir.url("a/sub"));
    int v = pane->version();
    pane->goUp();
    ASSERT_TRUE(installedAfter(*pane, v));
    EXPECT_EQ(pane->currentURL(), dir.url("a"));
    // The cursor goes to the folder just left rather than to "..", and that folder also joins the
    // back history.
    EXPECT_EQ(pane->cursorID(), idOf(dir.url("a/sub")));
    EXPECT_EQ(pane->tabs()[0].back, QList<QUrl> { dir.url("a/sub") });

    v = pane->version();
    pane->navigate(platform::localURL(QByteArray("/")));
    ASSERT_TRUE(installedAfter(*pane, v));
    EXPECT_FALSE(pane->items().isEmpty());
    EXPECT_FALSE(pane->items().first().isParentUp());
    const quint64 token = pane->loadToken();
    pane->goUp();
    // At the root there is nowhere to go, and the unchanged token shows that no load was even
    // started, so nothing needs waiting for.
    EXPECT_EQ(pane->loadToken(), token);
}

TEST(PaneModel, OnlyTheLatestRequestIsInstalled)
{
    TempDir dir;
    // Many files give the first listing enough work that it is likely still running when the later
    // requests come in.
    for (int i = 0; i < 3000; ++i)
        dir.write("big/f" + QByteArray::number(i));
    dir.write("small/one");
    dir.mkdir("start");
    auto pane = paneOn(dir.url("start"));
    QSignalSpy beeps(pane.get(), &PaneModel::beeped);

    // Superseded navigations (one of them failing) leave no rows, message or history entry.
    pane->navigate(dir.url("big"));
    pane->navigate(dir.url("missing"));
    pane->navigate(dir.url("small"));
    // Three requests are under way, so the wait names the folder it expects instead of taking any
    // new version.
    ASSERT_TRUE(waitUntil([&] { return pane->currentURL() == dir.url("small") && !pane->loading(); }));
    settle();
    EXPECT_EQ(rowNames(*pane), (QStringList { "..", "one" }));
    EXPECT_EQ(pane->errorMessage(), std::nullopt);
    // History grows when a listing is installed, not when it is asked for: neither "big" nor
    // "missing" appears.
    EXPECT_EQ(pane->tabs()[0].back, QList<QUrl> { dir.url("start") });
    EXPECT_EQ(beeps.count(), 0);

    // A reload supersedes a navigation too.
    const int v = pane->version();
    pane->navigate(dir.url("big"));
    // "big" never became the current folder, so the reload lists "small" again and adds no history
    // entry.
    pane->reload();
    ASSERT_TRUE(installedAfter(*pane, v));
    settle();
    EXPECT_EQ(pane->currentURL(), dir.url("small"));
    EXPECT_EQ(pane->items().size(), 2);
    EXPECT_EQ(pane->tabs()[0].back, QList<QUrl> { dir.url("start") });
}

TEST(PaneModel, AFailedNavigationShowsThePathAndKeepsTheRows)
{
    TempDir dir;
    dir.write("here/x");
    auto pane = paneOn(dir.url("here"));
    QSignalSpy beeps(pane.get(), &PaneModel::beeped);
    const QList<FileItem> rows = pane->items();
    pane->navigate(dir.url("gone"));
    // Even a failure that is known at once arrives later, never inside the call.
    EXPECT_TRUE(pane->loading());
    EXPECT_EQ(pane->errorMessage(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !pane->loading(); }));
    // The text is the native path followed by the system's wording for the error. The message and
    // one beep are the whole effect; rows, location and history stay as they were.
    EXPECT_EQ(pane->errorMessage(), dir.qpath() + "/gone: No such file or directory");
    EXPECT_EQ(beeps.count(), 1);
    EXPECT_EQ(pane->items(), rows);
    EXPECT_EQ(pane->currentURL(), dir.url("here"));
    EXPECT_TRUE(pane->tabs()[0].back.isEmpty());
}

TEST(PaneModel, ReloadKeepsMarksAndTheCursorRow)
{
    TempDir dir;
    for (const char *name : { "a", "b", "c", "d" })
        dir.write(name);
    auto pane = paneOn(dir.url());
    pane->setCursorID(idOf(dir.url("c")));
    pane->setMarked({ idOf(dir.url("b")), idOf(dir.url("d")) });
    ASSERT_EQ(sh(QStringLiteral("rm '%1/c' '%1/d'").arg(dir.qpath())), 0);
    const int v = pane->version();
    pane->reload();
    ASSERT_TRUE(installedAfter(*pane, v));
    EXPECT_EQ(rowNames(*pane), (QStringList { "..", "a", "b" }));
    // The mark on "d" goes with its file, so no mark is left pointing at something unlisted.
    EXPECT_EQ(pane->marked(), QSet<QString> { idOf(dir.url("b")) });
    // The cursor's entry vanished: same row number, or the last row when the list got shorter.
    EXPECT_EQ(pane->cursorID(), idOf(dir.url("b")));
}

TEST(PaneModel, ReturningToAFolderPutsTheCursorWhereItWas)
{
    TempDir dir;
    dir.mkdir("a/b");
    dir.write("a/x");
    auto pane = paneOn(dir.url("a"));
    pane->setCursorID(idOf(dir.url("a/x")));
    int v = pane->version();
    pane->navigate(dir.url("a/b"));
    ASSERT_TRUE(installedAfter(*pane, v));
    v = pane->version();
    // This names the folder directly instead of going up, so the remembered entry decides the
    // cursor, not the folder just left.
    pane->navigate(dir.url("a"));
    ASSERT_TRUE(installedAfter(*pane, v));
    EXPECT_EQ(pane->cursorID(), idOf(dir.url("a/x")));

    ASSERT_EQ(sh(QStringLiteral("rm '%1/a/x'").arg(dir.qpath())), 0);
    v = pane->version();
    pane->navigate(dir.url("a/b"));
    ASSERT_TRUE(installedAfter(*pane, v));
    v = pane->version();
    pane->navigate(dir.url("a"));
    ASSERT_TRUE(installedAfter(*pane, v));
    // The remembered entry is gone. Unlike a reload, which keeps the row number, a return then
    // starts at the parent row.
    EXPECT_EQ(pane->cursorID(), "..");
}

TEST(PaneModel, AFeedListsEachExistingFileOnceRelativeToItsRoot)
{
    TempDir root;
    TempDir other;
    root.write("a.txt");
    root.write("sub/b.txt");
    root.write("sub/.x");
    root.write(".dir/y");
    other.write("c.txt");
    auto pane = paneOn(root.url());
    // Seven URLs make five rows besides "..": "./a.txt" is "a.txt" again, and "missing" does not
    // exist.
    const QList<QUrl> feed { root.url("a.txt"), root.url("sub/b.txt"), root.url("./a.txt"), other.url("c.txt"),
        root.url("missing"), root.url("sub/.x"), root.url(".dir/y") };
    int v = pane->version();
    pane->navigate(root.url(), std::nullopt, true, feed);
    ASSERT_TRUE(installedAfter(*pane, v));
    // The feed itself keeps all seven URLs, duplicate and missing ones included; only the rows are
    // filtered.
    EXPECT_EQ(pane->feed(), feed);
    QStringList names = rowNames(*pane);
    names.sort();
    // Files below the root show their relative path, while the one outside it shows its full path.
    // Both lists are sorted because the row order is not what is compared.
    QStringList expected { "..", "a.txt", "sub/b.txt", "sub/.x", ".dir/y", other.qpath() + "/c.txt" };
    expected.sort();
    EXPECT_EQ(names, expected);

    // The hidden-name test looks at the first character of the relative path only.
    AppSettings::shared().setShowHidden(false);
    v = pane->version();
    pane->reload();
    ASSERT_TRUE(installedAfter(*pane, v));
    EXPECT_TRUE(rowNames(*pane).contains("sub/.x"));
    EXPECT_FALSE(rowNames(*pane).contains(".dir/y"));

    // A rename keeps the feed valid; going elsewhere without a feed drops it.
    pane->feedRenamed(root.url("a.txt"), root.url("a2.txt"));
    // Nothing was renamed on disk: the call swaps the URL inside the feed, so the result is there
    // without a reload.
    EXPECT_EQ(pane->feed()->first(), root.url("a2.txt"));
    v = pane->version();
    pane->navigate(root.url("sub"));
    ASSERT_TRUE(installedAfter(*pane, v));
    EXPECT_EQ(pane->feed(), std::nullopt);
}

TEST(PaneModel, FolderRowsShowSizesFromTheCacheWhileTheyAreFresh)
{
    TempDir dir;
    dir.mkdir("fresh");
    dir.mkdir("stale");
    DirSizeCache::store(idOf(dir.url("fresh")), 4096);
    // This entry is put in directly, so that its time can lie one second beyond the greatest age
    // allowed.
    DirSizeCache::entries().insert(
        idOf(dir.url("stale")), { 77, QDateTime::currentDateTimeUtc().addSecs(-DirSizeCache::kMaxAgeSeconds - 1) });
    auto pane = paneOn(dir.url());
    ASSERT_EQ(pane->items().size(), 3);
    EXPECT_EQ(pane->items()[1].calculatedSize(), 4096);
    EXPECT_EQ(pane->items()[2].calculatedSize(), std::nullopt);
    // Listing the folder also removes the expired entry from the cache, besides not showing its
    // 77.
    EXPECT_FALSE(DirSizeCache::entries().contains(idOf(dir.url("stale"))));
}

TEST(PaneModel, TheHundredAndFirstHistoryEntryDropsTheOldest)
{
    TempDir dir;
    dir.mkdir("here");
    dir.mkdir("there");
    auto pane = paneOn(dir.url("here"));
    QList<FolderTab> tabs = pane->tabs();
    // The back list is filled exactly to its limit with "h0", "h1" and so on; these folders need
    // not exist, as they are never opened.
    for (int i = 0; i < PaneModel::kHistoryLimit; ++i)
        tabs[0].back.append(dir.url("h" + QByteArray::number(i)));
    tabs[0].forward.append(dir.url("f"));
    pane->assignTabs(tabs);
    const int v = pane->version();
    pane->navigate(dir.url("there"));
    ASSERT_TRUE(installedAfter(*pane, v));
    const FolderTab &tab = pane->tabs()[0];
    EXPECT_EQ(tab.back.size(), PaneModel::kHistoryLimit);
    // Leaving "here" appends it as one entry too many, so "h0" falls off the front. A fresh
    // navigation also clears the forward list.
    EXPECT_EQ(tab.back.first(), dir.url("h1"));
    EXPECT_EQ(tab.back.last(), dir.url("here"));
    EXPECT_TRUE(tab.forward.isEmpty());
}

TEST(PaneModel, ASlowArchiveOpenDoesNotPullThePaneBackAfterTheUserMovedOn)
{
    TempDir dir;
    dir.write("x.zip", "not really");
    dir.mkdir("elsewhere");
    auto pane = paneOn(dir.url());
    QSignalSpy beeps(pane.get(), &PaneModel::beeped);
    const FileItem archive = *LocalVFS::item(dir.url("x.zip"));

    // Every pool thread is held until the user has moved on, so the archive's examination
    // cannot end first however the threads are scheduled.
    QThreadPool *pool = &platform::workPool();
    // Each task signals "held" once it runs and then blocks on "gate". Both are captured by
    // reference, so they must outlive the tasks.
    QSemaphore held, gate;
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([&held, &gate] {
            held.release();
            gate.acquire();
        });
    // This returns when every thread of the pool is occupied; from then on new work on the pool
    // can only queue.
    held.acquire(pool->maxThreadCount());
    // The coroutine starts running at the call and suspends at its first wait, so the loading text
    // can be checked before it is awaited.
    QCoro::Task<void> open = pane->enterArchive(archive);
    EXPECT_TRUE(pane->loading());
    EXPECT_EQ(pane->loadingText(), "Reading x.zip…");
    const int v = pane->version();
    pane->navigate(dir.url("elsewhere"));
    // One permit for each blocked task frees the whole pool. It must come after the navigation, or
    // the archive could be examined before the pane has moved on.
    gate.release(pool->maxThreadCount());
    await(std::move(open));
    ASSERT_TRUE(installedAfter(*pane, v));
    settle();
    EXPECT_EQ(pane->currentURL(), dir.url("elsewhere"));
    EXPECT_EQ(pane->errorMessage(), std::nullopt);
    EXPECT_EQ(beeps.count(), 0);

    // Without a move, the outcome shows.
    const FileItem again = *LocalVFS::item(dir.url("x.zip"));
    pane->navigate(dir.url());
    ASSERT_TRUE(waitUntil([&] { return pane->currentURL() == dir.url() && !pane->loading(); }));
    await(pane->enterArchive(again));
    EXPECT_FALSE(pane->loading());
    // The file's content is no archive, so opening it fails, and this time the failure is reported
    // under the file's name.
    EXPECT_TRUE(pane->errorMessage().value_or(QString()).startsWith("x.zip: ")) << pane->errorMessage()->toStdString();
    EXPECT_EQ(beeps.count(), 1);
}

TEST(PaneModel, AReloadInsideADeletedArchiveMovesToTheFolderThatHeldIt)
{
    TempDir dir;
    dir.write("a.zip", "PK");
    auto pane = paneOn(dir.url());
    pane->toggleLock(0);
    // From a locked tab the archive opens in a new tab, which stays on it even though it
    // cannot be listed here.
    pane->navigate(ArchiveURL::make(dir.url("a.zip"), QString()));
    ASSERT_TRUE(waitUntil([&] { return !pane->loading(); }));
    ASSERT_EQ(pane->tabs().size(), 2);
    ASSERT_EQ(pane->currentURL().scheme(), "arc");
    // Two bytes are too few for an archive, so the listing fails, yet the new tab keeps the
    // archive's location.
    EXPECT_TRUE(pane->items().isEmpty());
    EXPECT_TRUE(pane->errorMessage().has_value());

    ASSERT_EQ(sh(QStringLiteral("rm '%1/a.zip'").arg(dir.qpath())), 0);
    pane->reload();
    ASSERT_TRUE(waitUntil([&] { return pane->currentURL() == dir.url() && !pane->loading(); }));
    EXPECT_EQ(pane->errorMessage(), std::nullopt);
    // The automatic move is not recorded, so going back cannot lead into the archive that no
    // longer exists.
    EXPECT_TRUE(pane->tabs()[1].back.isEmpty());
}

TEST(PaneModel, ABranchViewCutOffAtItsLimitSaysSo)
{
    TempDir dir;
    for (const char *name : { "a", "b/c", "b/d/e", "f", "g/h", "g/i", "j" })
        dir.write(name);
    PaneModel::setBranchLimit(5);
    auto pane = paneOn(dir.url());
    pane->setBranchMode(true);
    int v = pane->version();
    pane->reload();
    ASSERT_TRUE(installedAfter(*pane, v));
    // The branch view lists the files of all levels but not their folders: five of the seven
    // files, plus the parent row.
    EXPECT_EQ(pane->items().size(), 1 + 5);
    EXPECT_TRUE(pane->branchTruncated());
    // The status line comes from a volume query on a thread of its own, after the listing: it
    // is waited for (a loaded machine may take seconds), and an older query ending late must
    // not put back the line of the listing before.
    EXPECT_TRUE(waitUntil([&] { return pane->freeSpace().startsWith("BRANCH VIEW (first 5 files only) · ["); }, 30000))
        << pane->freeSpace().toStdString();

    PaneModel::setBranchLimit(7);
    v = pane->version();
    pane->reload();
    ASSERT_TRUE(installedAfter(*pane, v));
    EXPECT_EQ(pane->items().size(), 1 + 7);
    // Seven files at a limit of seven are complete; reaching the limit exactly does not count as
    // cut off.
    EXPECT_FALSE(pane->branchTruncated());
    EXPECT_TRUE(waitUntil([&] { return pane->freeSpace().startsWith("BRANCH VIEW · ["); }, 30000))
        << pane->freeSpace().toStdString();

    // Many listings in a row, each with its own query: whatever order the queries end in,
    // after the last listing no older line is shown.
    QStringList shownAfterLast;
    bool last = false;
    QObject::connect(pane.get(), &PaneModel::freeSpaceChanged, pane.get(), [&] {
        if (last)
            shownAfterLast.append(pane->freeSpace());
    });
    for (int i = 0; i < 24; ++i) {
        // The limits alternate so that old lines can be told apart. The last round, i = 23, is odd
        // and uses 7, so the final line must be the one without a cut-off.
        PaneModel::setBranchLimit(i % 2 == 0 ? 5 : 7);
        v = pane->version();
        pane->reload();
        ASSERT_TRUE(installedAfter(*pane, v));
    }
    // From here on only the last listing's query may still change the line.
    last = true;
    EXPECT_TRUE(waitUntil([&] { return pane->freeSpace().startsWith("BRANCH VIEW · ["); }, 30000))
        << pane->freeSpace().toStdString();
    // The wait above may already be met by the line of an earlier complete listing, so queries
    // still running get time to end before the collected lines are checked.
    settle();
    for (const QString &line : shownAfterLast)
        EXPECT_TRUE(line.startsWith("BRANCH VIEW · [")) << line.toStdString();
    // The limit belongs to the class, not to this pane, so it is put back for later tests in the
    // same process.
    PaneModel::setBranchLimit(PaneModel::kBranchLimit);
}

TEST(PaneModel, LocationsShowTheirPathsAndParents)
{
    TempDir dir;
    dir.write("a.zip", "PK");
    const QUrl zip = dir.url("a.zip");
    const QUrl root = ArchiveURL::make(zip, QString());
    const QUrl img = ArchiveURL::make(zip, "docs/img");
    EXPECT_EQ(PaneModel::parentURL(img), ArchiveURL::make(zip, "docs"));
    EXPECT_EQ(PaneModel::parentURL(ArchiveURL::make(zip, "docs")), root);
    // Inside an archive the parent is found within its inner path; from the archive's root it is
    // the folder that holds the file.
    EXPECT_EQ(PaneModel::parentURL(root), dir.url());
    EXPECT_EQ(PaneModel::parentURL(platform::localURL(QByteArray("/"))), std::nullopt);
    // The "." and the trailing slash are resolved first: "/usr/./lib/" is "/usr/lib", whose parent
    // is "/usr".
    EXPECT_EQ(
        PaneModel::parentURL(platform::localURL(QByteArray("/usr/./lib/"))), platform::localURL(QByteArray("/usr")));
    EXPECT_EQ(PaneModel::parentURL(QUrl("sftp://h/")), std::nullopt);
    EXPECT_EQ(PaneModel::parentURL(QUrl("sftp://h/x/y")), QUrl("sftp://h/x"));

    // A trailing slash is dropped except at a root, be it an archive's or a server's, and percent
    // escapes are shown decoded.
    struct Case
    {
        QUrl url;
        QString shown;
    } cases[] = {
        { root, dir.qpath() + "/a.zip/" },
        { img, dir.qpath() + "/a.zip/docs/img" },
        { QUrl("sftp://ann@srv/home/ann/"), "sftp://ann@srv/home/ann" },
        { QUrl("sftp://srv/"), "sftp://srv/" },
        { QUrl("sftp://srv/a%20b"), "sftp://srv/a b" },
    };
    for (const Case &c : cases) {
        PaneModel pane(PaneSide::right, { c.url });
        // The path is derived from the tab's URL and checked before any listing arrives, so the
        // servers need not exist.
        EXPECT_EQ(pane.displayPath(), c.shown) << c.url.toString().toStdString();
    }
    settle();
}

// Both panes load and sort big folders at start-up. Listing and sorting share their work out
// between threads; with only two threads in every pool, a task that waited for work queued on
// its own pool would never finish.
TEST(PaneModel, TwoPanesLoadAndSortBigFoldersAtOnceOnTwoThreads)
{
    // The case proves something only with two threads; with more, tasks that wait for each other
    // might still find a free one.
    ASSERT_EQ(platform::poolLimit(), 2);
    TempDir dir;
    constexpr int kFiles = 30000; // past the sizes from which listing and sorting go parallel
    for (const char *side : { "l", "r" }) {
        dir.mkdir(side);
        const QByteArray base = platform::nativePath(dir.url(side)) + "/f";
        for (int i = 0; i < kFiles; ++i) {
            const int fd = ::open((base + QByteArray::number(i)).constData(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    PaneModel left(PaneSide::left, { dir.url("l") });
    PaneModel right(PaneSide::right, { dir.url("r") });
    // A deadlock would show here as a timeout, since one of the panes would never finish its first
    // listing.
    ASSERT_TRUE(waitUntil(
        [&] { return left.version() > 0 && right.version() > 0 && !left.loading() && !right.loading(); }, 120000));
    EXPECT_EQ(left.items().size(), kFiles + 1);
    EXPECT_EQ(right.items().size(), kFiles + 1);

    // Both panes reload together for each key, so their listing and sorting compete for the same
    // threads. Name comes last because the checks below expect name order.
    for (SortKey key : { SortKey::ext, SortKey::date, SortKey::name }) {
        const int l = left.version();
        const int r = right.version();
        left.setSortKey(key);
        right.setSortKey(key);
        left.reload();
        right.reload();
        ASSERT_TRUE(waitUntil(
            [&] { return left.version() > l && right.version() > r && !left.loading() && !right.loading(); }, 120000));
    }
    EXPECT_EQ(left.items().at(1).fileName(), "f0");
    EXPECT_EQ(left.items().at(2).fileName(), "f1");
    // In natural order the last file is "f29999"; plain text order would end with "f9999".
    EXPECT_EQ(right.items().last().fileName(), QString("f%1").arg(kFiles - 1));
}
