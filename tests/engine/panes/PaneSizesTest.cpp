/*
 * Tests folder sizes, the status line, free space, sort toggling and the branch view of a pane. A
 * size request puts the folder's id in the calculating set; when the walk ends the id leaves it,
 * and either the size goes to DirSizeCache and the row, or the id goes to sizeFailed. The cache is
 * static and keyed by id, so later listings can take sizes from it. Walks and listings finish in
 * the background, so tests note the version before a command and wait afterwards.
 */
#include "PaneTestSupport.h"

#include "engine/files/DirSizeCache.h"
#include "engine/files/Fmt.h"

#include <QProcess>
#include <QSignalSpy>

using namespace vostrel;
using namespace vostrel::test;

namespace {

QByteArray bytes(qsizetype n)
{
    return QByteArray(n, 'x');
}

// One number column of df for the folder, in bytes.
qint64 df(const QString &column, const QByteArray &path)
{
    // -B1 makes df count in single bytes, and asking for one column leaves a header line and a
    // value line. Anything else, such as no output because df did not start, gives -1.
    QProcess process;
    process.start("df", {"-B1", "--output=" + column, QString::fromUtf8(path)});
    process.waitForFinished();
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    return lines.size() == 2 ? lines[1].trimmed().toLongLong() : -1;
}

} // namespace

TEST(PaneSizes, ToggleSortFlipsTheSameKeyAndStartsANewKeyAscending)
{
    TempDir dir;
    auto pane = paneOn(dir.url());
    pane->toggleSort(SortKey::name);
    EXPECT_EQ(pane->sortKey(), SortKey::name);
    EXPECT_FALSE(pane->sortAscending());
    pane->toggleSort(SortKey::size);
    EXPECT_EQ(pane->sortKey(), SortKey::size);
    EXPECT_TRUE(pane->sortAscending());
}

TEST(PaneSizes, StatusSummary)
{
    TempDir dir;
    dir.write("big", bytes(1000));
    dir.write("small", bytes(500));
    dir.mkdir("plain");
    dir.mkdir("sized");
    DirSizeCache::store(idOf(dir.url("sized")), 2048);
    auto pane = paneOn(dir.url());
    // Marked bytes are 1000 + 2048 = 3048, shown as 3,0 KB, but the total adds up files only: 1000
    // + 500 = 1500, shown as 1,5 KB. The mark on ".." counts neither as a file nor as a folder.
    pane->setMarked({idOf(dir.url("big")), idOf(dir.url("sized")), ".."});
    EXPECT_EQ(pane->statusSummary(), "3,0 KB / 1,5 KB in 1 / 2 file(s), 1 / 2 dir(s)");

    TempDir empty;
    EXPECT_EQ(paneOn(empty.url())->statusSummary(), "0 B / 0 B in 0 / 0 file(s), 0 / 0 dir(s)");
}

TEST(PaneSizes, AllSizesAreComputedThroughThePoolAndResortedBySize)
{
    TempDir dir;
    dir.write("a/f", bytes(3000));
    dir.write("b/f", bytes(100));
    dir.write("b/sub/g", bytes(50));
    dir.write("c/f", bytes(1000));
    dir.write("file", bytes(7));
    auto pane = paneOn(dir.url());
    pane->setSortKey(SortKey::size);
    ASSERT_EQ(rowNames(*pane), (QStringList{"..", "a", "b", "c", "file"}));

    const int version = pane->version();
    // None of the next three requests may start a walk: row 0 is "..", row 4 is a plain file, and
    // row 1 is already in the calculating set. The unchanged version and the set of one show it.
    pane->calcSize(pane->items().at(0));
    pane->calcSize(pane->items().at(4));
    pane->setCalculating({pane->items().at(1).id()}); // as if its walk were under way
    pane->calcSize(pane->items().at(1));
    EXPECT_EQ(pane->version(), version);
    EXPECT_EQ(pane->calculating().size(), 1);
    pane->setCalculating({});

    // A walk of a tiny folder may end before calcAllSizes returns, so the busy set is taken
    // as it changes.
    QList<QSet<QString>> busy;
    QObject::connect(pane.get(), &PaneModel::calculatingChanged, [&] { busy << pane->busyIDs(); });
    pane->calcAllSizes();
    const QSet<QString> folders{idOf(dir.url("a")), idOf(dir.url("b")), idOf(dir.url("c"))};
    ASSERT_FALSE(busy.isEmpty());
    EXPECT_EQ(busy.first(), folders);

    ASSERT_TRUE(waitUntil([&] { return pane->calculating().isEmpty(); }, 20000));
    // The calculating set can be empty before the new row order is in, hence a second wait.
    // Subfolders count: b is 100 + 50 = 150, so it comes before c with 1000 and a with 3000.
    ASSERT_TRUE(waitUntil([&] { return rowNames(*pane) == QStringList{"..", "b", "c", "a", "file"}; }))
        << rowNames(*pane).join(' ').toStdString();
    EXPECT_EQ(pane->items().at(1).calculatedSize(), 150);
    EXPECT_EQ(pane->items().at(2).calculatedSize(), 1000);
    EXPECT_EQ(pane->items().at(3).calculatedSize(), 3000);
    EXPECT_TRUE(pane->sizeFailed().isEmpty());
    EXPECT_EQ(DirSizeCache::runningCount(), 0);
}

TEST(PaneSizes, ALateSizeReachesTheCacheButNotTheNewListing)
{
    TempDir dir;
    dir.write("one/f", bytes(123));
    dir.mkdir("other");
    auto pane = paneOn(dir.url());
    const QString id = idOf(dir.url("one"));
    pane->calcSize(pane->items().at(*pane->index(id)));
    const int version = pane->version();
    pane->navigate(dir.url("other"));
    // The walk and the new listing may finish in either order, so both are awaited.
    ASSERT_TRUE(waitUntil([&] { return pane->calculating().isEmpty() && pane->version() > version; }, 20000));
    ASSERT_TRUE(installedAfter(*pane, version));
    EXPECT_EQ(DirSizeCache::size(id), 123);

    const int before = pane->version();
    pane->goUp();
    ASSERT_TRUE(installedAfter(*pane, before));
    // This listing was made after the walk ended, so its row takes the size from the cache.
    EXPECT_EQ(pane->items().at(*pane->index(id)).calculatedSize(), 123);
}

TEST(PaneSizes, ASizeThatCannotBeComputedIsMarkedAsFailed)
{
    TempDir dir;
    auto pane = paneOn(dir.url());
    // The host ends in .invalid, a domain reserved never to resolve, so the request fails whatever
    // the network.
    FileItem remote(QUrl("sftp://nobody@host.invalid/srv/data"), "data", 0, {}, true, false, false, QString(), 1);
    pane->setItems({remote});
    QList<QSet<QString>> busy;
    QObject::connect(pane.get(), &PaneModel::calculatingChanged, [&] { busy << pane->busyIDs(); });
    pane->calcSize(remote);
    ASSERT_FALSE(busy.isEmpty());
    EXPECT_EQ(busy.first(), QSet<QString>{remote.id()});
    ASSERT_TRUE(waitUntil([&] { return pane->calculating().isEmpty(); }, 20000));
    EXPECT_EQ(pane->sizeFailed(), QSet<QString>{remote.id()});
    // A failure leaves no size at all instead of 0, so it cannot pass for an empty folder.
    EXPECT_EQ(pane->items().at(0).calculatedSize(), std::nullopt);
    EXPECT_EQ(DirSizeCache::size(remote.id()), std::nullopt);
}

TEST(PaneSizes, FreeSpaceAgreesWithDf)
{
    TempDir dir;
    auto pane = paneOn(dir.url());
    ASSERT_TRUE(waitUntil([&] { return !pane->freeSpace().isEmpty(); }));
    const QString line = pane->freeSpace();
    constexpr double gib = 1024.0 * 1024.0 * 1024.0;
    const qint64 total = df("size", dir.path());
    ASSERT_GT(total, 0);
    EXPECT_TRUE(line.startsWith('[')) << line.toStdString();
    EXPECT_TRUE(line.endsWith(" G of " + Fmt::decimal(total / gib) + " G free")) << line.toStdString();
    // Free space moves while other processes write; it must agree to within its last digit.
    QString freeText = line.section("]  ", 1).section(" G of ", 0, 0);
    freeText.remove('.').replace(',', '.');
    EXPECT_NEAR(freeText.toDouble(), df("avail", dir.path()) / gib, 0.11) << line.toStdString();

    QList<QUrl> found;
    for (int i = 0; i < 12; ++i)
        found << platform::localURL(dir.write(QByteArray::number(i)));
    const int version = pane->version();
    pane->navigate(dir.url(), std::nullopt, true, found);
    ASSERT_TRUE(installedAfter(*pane, version));
    // With an explicit list of files the free space text gets their count in front. It may change
    // later than the rows do, so it has a wait of its own.
    EXPECT_TRUE(waitUntil([&] { return pane->freeSpace().startsWith("SEARCH RESULTS (12) · ["); }))
        << pane->freeSpace().toStdString();
}

TEST(PaneSizes, BranchViewSwitchToastsBothWays)
{
    TempDir dir;
    dir.write("sub/deep.txt");
    auto pane = paneOn(dir.url());
    QSignalSpy toasts(pane.get(), &PaneModel::toast);
    int version = pane->version();
    // The mode flag flips at once, but the rows from below the folder come only with the next
    // listing.
    pane->toggleBranchView();
    EXPECT_TRUE(pane->branchMode());
    ASSERT_TRUE(installedAfter(*pane, version));
    EXPECT_TRUE(pane->index(idOf(dir.url("sub/deep.txt"))));
    version = pane->version();
    pane->toggleBranchView();
    EXPECT_FALSE(pane->branchMode());
    ASSERT_TRUE(installedAfter(*pane, version));
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_EQ(toasts[0][0].toString(), "Branch view: all files below this folder (Ctrl+B again to leave)");
    EXPECT_EQ(toasts[1][0].toString(), "Branch view off");
}
