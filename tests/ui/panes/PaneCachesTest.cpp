#include "engine/files/DirSizeCache.h"
#include "ui/panes/IconCache.h"
#include "engine/files/LocalVFS.h"
#include "platform/Paths.h"

#include "TestSupport.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

using namespace vostrel;
using namespace vostrel::test;

namespace {

QUrl local(const char *path)
{
    return platform::localURL(QByteArray(path));
}

FileItem itemAt(const QByteArray &path)
{
    auto item = LocalVFS::item(platform::localURL(path));
    EXPECT_TRUE(item.has_value()) << path.constData();
    return item.value_or(FileItem());
}

} // namespace

TEST(DirSizeCache, EntriesExpireStrictlyAfterHalfAnHour)
{
    auto &entries = DirSizeCache::entries();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    entries.insert("/old", { 7, now.addSecs(-DirSizeCache::kMaxAgeSeconds - 1) });
    entries.insert("/edge", { 8, now.addSecs(-DirSizeCache::kMaxAgeSeconds + 1) });
    DirSizeCache::store("/new", 9);
    EXPECT_EQ(DirSizeCache::size("/old"), std::nullopt);
    EXPECT_FALSE(entries.contains("/old"));
    EXPECT_EQ(DirSizeCache::size("/edge"), 8);
    EXPECT_EQ(DirSizeCache::size("/new"), 9);
    EXPECT_EQ(DirSizeCache::size("/none"), std::nullopt);
}

TEST(DirSizeCache, InvalidationDropsTheFolderItsAncestorsAndOptionallyWhatLiesBelow)
{
    auto fill = [] {
        DirSizeCache::entries().clear();
        for (const char *id : { "/a", "/a/b", "/a/b/c", "/a/bc", "/z" })
            DirSizeCache::store(id, 1);
    };
    auto keys = [] {
        QStringList k = DirSizeCache::entries().keys();
        k.sort();
        return k;
    };
    fill();
    DirSizeCache::invalidate({ local("/a/b") }, false);
    EXPECT_EQ(keys(), (QStringList { "/a/b/c", "/a/bc", "/z" }));
    fill();
    DirSizeCache::invalidate({ local("/a/b/c") }, true);
    EXPECT_EQ(keys(), (QStringList { "/a/bc", "/z" }));
    fill();
    DirSizeCache::invalidate({ local("/a/b/") }, true);
    EXPECT_EQ(keys(), (QStringList { "/a/bc", "/z" }));
}

TEST(DirSizeCache, SizeComputationsWaitForOneOfAFewPlaces)
{
    TempDir dir;
    for (int i = 0; i < 10; ++i) {
        const QByteArray sub = "d" + QByteArray::number(i);
        dir.write(sub + "/f", QByteArray(100 + i, 'x'));
        // Enough entries that no walk is likely to end before the next request is queued.
        for (int k = 0; k < 200; ++k)
            dir.write(sub + "/deeper/g" + QByteArray::number(k), QByteArray(5, 'y'));
    }
    // All ten requests at once, after the folders are made: a walk started while the next
    // folder was still being written could end before the rest were asked for.
    std::vector<QCoro::Task<qint64>> tasks;
    for (int i = 0; i < 10; ++i)
        tasks.push_back(DirSizeCache::directorySize(dir.url("d" + QByteArray::number(i))));
    // A walk whose thread ends before its own request reaches its first wait finishes at
    // once and hands its place on; every other request holds one of the four places or waits
    // for one. Nothing changes meanwhile: a walk's end is taken in on this thread.
    const qint64 finished = std::count_if(tasks.begin(), tasks.end(), [](const auto &t) { return t.isReady(); });
    EXPECT_EQ(DirSizeCache::runningCount(), std::min<qint64>(4, 10 - finished));
    EXPECT_EQ(DirSizeCache::waitingCount(), std::max<qint64>(0, 6 - finished));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(await(std::move(tasks[size_t(i)])), 100 + i + 200 * 5);
    EXPECT_TRUE(waitUntil([] { return DirSizeCache::runningCount() == 0; }));
    EXPECT_EQ(DirSizeCache::waitingCount(), 0);
}

TEST(IconCache, EntriesOfOneKindShareOneIcon)
{
    auto &cache = IconCache::shared();
    auto at = [](const char *path, bool dir) {
        return FileItem(local(path), QString::fromUtf8(path).section(u'/', -1), 0, {}, dir, false, false, {}, 1);
    };
    EXPECT_EQ(cache.icon(at("/x/a.PDF", false)).cacheKey(), cache.icon(at("/y/b.pdf", false)).cacheKey());
    const qint64 folder = cache.icon(at("/x/photos", true)).cacheKey();
    EXPECT_EQ(cache.icon(at("/x/photos.bundle.old", true)).cacheKey(), folder);
    FileItem remoteApp(QUrl("sftp://h/x/notes.app"), "notes.app", 0, {}, true, false, false, {}, 1);
    EXPECT_EQ(cache.icon(remoteApp).cacheKey(), folder);
    EXPECT_EQ(cache.icon(at("/x/Foo.app", true)).cacheKey(), cache.icon(at("/x/Foo.app", true)).cacheKey());
    EXPECT_NE(cache.icon(at("/x/Foo.app", true)).cacheKey(), folder);
}

TEST(IconCache, OneThumbnailRequestPerFileVersion)
{
    TempDir dir;
    const QByteArray path = dir.file("pic.png");
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromUtf8(path), "PNG"));
    const FileItem first = itemAt(path);

    auto &cache = IconCache::shared();
    int readyA = 0, readyB = 0;
    EXPECT_FALSE(cache.thumbnail(first, 16, [&] { ++readyA; }));
    EXPECT_FALSE(cache.thumbnail(first, 16, [&] { ++readyB; }));
    ASSERT_TRUE(waitUntil([&] { return readyA == 1; }));
    EXPECT_EQ(readyB, 0);
    const auto image = cache.thumbnail(first, 16, {});
    ASSERT_TRUE(image);
    EXPECT_LE(image->width(), 32);
    EXPECT_EQ(image->pixelColor(0, 0), QColor(Qt::red));

    // A changed picture is a new version: it does not get the old thumbnail.
    QImage blue(30, 30, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(QString::fromUtf8(path), "PNG"));
    ASSERT_EQ(sh(QStringLiteral("touch -d '2001-02-03 04:05:06' '%1'").arg(QString::fromUtf8(path))), 0);
    const FileItem second = itemAt(path);
    int readyC = 0;
    EXPECT_FALSE(cache.thumbnail(second, 16, [&] { ++readyC; }));
    ASSERT_TRUE(waitUntil([&] { return readyC == 1; }));
    const auto changed = cache.thumbnail(second, 16, {});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->pixelColor(0, 0), QColor(Qt::blue));
}

TEST(IconCache, OnlyLocalFilesGetThumbnails)
{
    TempDir dir;
    dir.write("notes.txt", "plain text");
    auto &cache = IconCache::shared();
    int ready = 0;
    FileItem remote(QUrl("sftp://h/pic.png"), "pic.png", 10, {}, false, false, false, {}, 1);
    EXPECT_FALSE(cache.thumbnail(remote, 32, [&] { ++ready; }));
    EXPECT_FALSE(cache.thumbnail(itemAt(dir.path()), 32, [&] { ++ready; }));
    EXPECT_FALSE(cache.thumbnail(itemAt(dir.file("notes.txt")), 32, [&] { ++ready; }));
    // The text file's request ends without a picture; give it time to come back.
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(ready, 0);
}
