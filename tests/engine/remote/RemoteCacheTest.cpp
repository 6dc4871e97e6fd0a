// The remote file cache without a server: folder names, the three download slots with their
// first-come-first-served hand-over, joining a download under way, and urgent requests.

#include "platform/Paths.h"
#include "engine/remote/RemoteCache.h"

#include "TestSupport.h"

#include <QFile>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Drives the shared remote cache with a fake fetcher, so that the order of downloads can be
// observed without a server. Requests go through ensure, which calls the fetcher; the fake records
// each start and then waits until the test releases that file name. The cache is shared by the
// whole process, so the fetcher is set before the first request and taken away again at the end.
// The folder name test needs no fetcher.
FileItem remoteItem(const QString &path)
{
    const QUrl url(QStringLiteral("sftp://h") + path);
    FileItem item(url, path.section(u'/', -1), 1, QDateTime::currentDateTime(), false, false, false,
                  QStringLiteral("-rw-r--r--"), 1);
    return item;
}

// A fetcher whose downloads end only when the test says so.
struct HeldFetches
{
    QStringList started;
    // Keyed by file name; a name not entered reads as false, so each download is held until the
    // test releases it.
    QHash<QString, bool> release;

    RemoteCache::Fetcher fetcher()
    {
        // The coroutine reaches this object through the lambda, not through its own frame, so both
        // must outlive the last download. The item and destination are taken by value and live in
        // the frame.
        return [this](FileItem item, QUrl dest) -> QCoro::Task<bool> {
            started.append(item.fileName());
            while (!release.value(item.fileName()))
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            QFile f(QFile::decodeName(platform::nativePath(dest)));
            f.open(QIODevice::WriteOnly);
            f.write("x");
            co_return true;
        };
    }
};

} // namespace

TEST(RemoteCache, FolderNames)
{
    // The empty string gives the starting value, 5381, in hex. Each byte then does h * 33 + byte.
    EXPECT_EQ(RemoteCache::hash(QString()), "1505");
    EXPECT_EQ(RemoteCache::hash(QStringLiteral("abc")), "b885c8b");
    // Hashed as the UTF-8 bytes C3 A9, taken unsigned: (5381 * 33 + 195) * 33 + 169 = 5866513,
    // which is 598411 in hex.
    EXPECT_EQ(RemoteCache::hash(QStringLiteral("é")), "598411");
    EXPECT_EQ(RemoteCache::hash(QStringLiteral("sftp://host/etc/hosts")), "20b351ccc4f4ba3");

    // djb2 collides for these two ids; each still gets a folder of its own.
    const FileItem a = remoteItem(QStringLiteral("/Az/n"));
    const FileItem b = remoteItem(QStringLiteral("/BY/n"));
    // The ids differ only in "Az" and "BY", and 65 * 33 + 122 = 66 * 33 + 89 = 2267.
    ASSERT_EQ(RemoteCache::hash(a.id()), RemoteCache::hash(b.id()));
    const QUrl la = RemoteCache::shared().localURL(a);
    const QUrl lb = RemoteCache::shared().localURL(b);
    EXPECT_NE(la, lb);
    EXPECT_EQ(RemoteCache::shared().localURL(a), la);
    EXPECT_NE(RemoteCache::shared().localURL(remoteItem(QStringLiteral("/Ab"))),
              RemoteCache::shared().localURL(remoteItem(QStringLiteral("/ab"))));

    RemoteCache::clearAll();
    // Seven is the length of "/remote", so the path is cut to the folder that holds all the
    // entries.
    EXPECT_FALSE(exists(platform::nativePath(la).left(platform::nativePath(la).lastIndexOf("/remote/") + 7)));
}

TEST(RemoteCache, ThreeSlotsInArrivalOrderUrgentSkipsTheLineJoinersWait)
{
    HeldFetches held;
    RemoteCache::setFetcher(held.fetcher());
    // A shared_ptr runs its deleter even for a null pointer, so the fetcher is removed on early
    // returns too. Declared after held, it runs before held is destroyed.
    const std::shared_ptr<void> restore(nullptr, [](void *) { RemoteCache::setFetcher({}); });
    RemoteCache &cache = RemoteCache::shared();

    int finished = 0;
    auto request = [&](FileItem item, bool force, bool urgent) -> QCoro::Task<void> {
        co_await cache.ensure(item, force, urgent);
        // Counts callers served, not downloads: a joiner adds one as well.
        ++finished;
    };
    std::vector<QCoro::Task<void>> tasks;
    for (const char *name : {"/1", "/2", "/3", "/4", "/5"})
        tasks.push_back(request(remoteItem(QString::fromLatin1(name)), false, false));
    EXPECT_EQ(held.started, (QStringList {"1", "2", "3"}));
    EXPECT_EQ(cache.running(), 3);
    EXPECT_EQ(cache.queued(), 2);

    // Urgent: at once, without a slot. A second request for "1" joins the first.
    tasks.push_back(request(remoteItem(QStringLiteral("/u")), true, true));
    tasks.push_back(request(remoteItem(QStringLiteral("/1")), true, true));
    EXPECT_EQ(held.started, (QStringList {"1", "2", "3", "u"}));

    held.release[QStringLiteral("1")] = true;
    // Two callers finish on one release: the first request for "1" and the one that joined it.
    ASSERT_TRUE(waitUntil([&] { return finished == 2; }));
    EXPECT_EQ(held.started, (QStringList {"1", "2", "3", "u", "4"})); // the older waiter
    // "4" took the freed slot, and "u" is still under way but not counted.
    EXPECT_EQ(cache.running(), 3);
    EXPECT_EQ(cache.queued(), 1);

    for (const char *name : {"2", "3", "4", "5", "u"})
        held.release[QString::fromLatin1(name)] = true;
    // Five plain requests, the urgent one and the joiner.
    ASSERT_TRUE(waitUntil([&] { return finished == 7; }));
    EXPECT_EQ(held.started.count(QStringLiteral("1")), 1);
    EXPECT_EQ(cache.running(), 0);
    EXPECT_TRUE(cache.isReady(remoteItem(QStringLiteral("/5"))));
}
