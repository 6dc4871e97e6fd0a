#include "remote/ArchiveURL.h"
#include "model/VFS.h"
#include "platform/Paths.h"
#include "remote/ArchiveIndexCache.h"
#include "remote/ArchiveSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

QUrl local(const QByteArray &path)
{
    return platform::localURL(path);
}

} // namespace

TEST(ArchiveURL, IdsAreIssuedPerArchiveInTheOrderMet)
{
    const QUrl first = ArchiveURL::make(local("/tmp/x/a.zip"), QString());
    EXPECT_EQ(first.toString(), "arc://a1/");
    EXPECT_EQ(ArchiveURL::make(local("/tmp/y/b.tar"), "d").host(), "a2");
    // Other spellings of a path already met, with "/./" or "//", get its id and not a new one.
    EXPECT_EQ(ArchiveURL::make(local("/tmp/x/./a.zip"), "f").host(), "a1");
    EXPECT_EQ(ArchiveURL::make(local("/tmp//x/a.zip"), QString()).host(), "a1");

    const auto parts = ArchiveURL::parse(first);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->archive, local("/tmp/x/a.zip"));
    EXPECT_EQ(parts->inner, "");
}

TEST(ArchiveURL, InnerPathsSurviveTheRoundTrip)
{
    const QUrl archive = local("/srv/bad\xff dir/a.zip");
    // Characters with a meaning of their own in a URL must come back as plain text: the "%20" in
    // the last name stays three characters and does not turn into a space.
    for (const QString inner : { "p/q r/f[1].txt", "top#1?.txt", "50% off/ü", "a b/c%20d" }) {
        const QUrl url = ArchiveURL::make(archive, inner);
        const auto parts = ArchiveURL::parse(QUrl(url.toString(QUrl::FullyEncoded)));
        ASSERT_TRUE(parts) << inner.toStdString();
        EXPECT_EQ(parts->inner, inner);
        EXPECT_EQ(platform::nativePath(parts->archive), QByteArray("/srv/bad\xff dir/a.zip"));
    }
    const QUrl dir = ArchiveURL::make(archive, QString());
    EXPECT_EQ(ArchiveURL::parse(QUrl("arc://" + dir.host() + "/dir//sub/"))->inner, "dir/sub");
    EXPECT_EQ(ArchiveURL::parse(QUrl("arc://" + dir.host()))->inner, "");
}

TEST(ArchiveURL, OnlyIssuedIdsOfTheArcSchemeParse)
{
    // Makes sure an id is issued, so that the sftp and arcx URLs fail by their scheme. The a7 case
    // needs fewer than seven archives met so far in the process.
    ArchiveURL::make(local("/a.zip"), QString());
    // (QUrl keeps schemes in lower case, so "ARC:" cannot be told apart from "arc:".)
    for (const char *text : { "arc://a7/x", "arc:///x", "file:///a.zip", "sftp://a1/x", "arcx://a1/x" })
        EXPECT_FALSE(ArchiveURL::parse(QUrl(text))) << text;
}

TEST(ArchiveSupport, RecognisesArchivesByTheirFirstBytes)
{
    TempDir dir;
    dir.write("src/a.txt", "hello");
    const QString d = dir.qpath();
    ASSERT_EQ(sh(QStringLiteral("cd '%1/src' && bsdtar -cf ../t.tar a.txt && bsdtar -czf ../t.tgz a.txt"
                                " && bsdtar -cjf ../t.bz2 a.txt && bsdtar -cJf ../t.xz a.txt"
                                " && zip -q ../t.zip a.txt && bsdtar --format=cpio -cf ../t.cpio a.txt")
                      .arg(d)),
        0);
    // An ISO image has its mark one byte into sector 16: 16 * 2048 + 1 = 32769. Five bytes more
    // make 32774, so the file ends right after the mark.
    QByteArray iso(32774, '\0');
    iso.replace(32769, 5, "CD001");
    dir.write("disc", iso);
    for (const char *name : { "t.tar", "t.tgz", "t.bz2", "t.xz", "t.zip", "t.cpio", "disc" })
        EXPECT_TRUE(ArchiveSupport::looksLikeArchive(dir.url(name))) << name;

    // Opening a FIFO that has no writer blocks a plain read, so this one must be turned down
    // without waiting for data.
    ASSERT_EQ(sh(QStringLiteral("mkfifo '%1/fifo'").arg(d)), 0);
    dir.write("plain.zip", "just text");
    dir.write("empty");
    for (const char *name : { "src/a.txt", "plain.zip", "empty", "fifo", "missing", "src" })
        EXPECT_FALSE(ArchiveSupport::looksLikeArchive(dir.url(name))) << name;

    EXPECT_EQ(ArchiveSupport::exts().size(), 19);
    EXPECT_TRUE(ArchiveSupport::exts().contains("tbz2"));
    EXPECT_FALSE(ArchiveSupport::exts().contains("ZIP"));
}

TEST(ArchiveIndexCache, AMissingArchiveIsNotFound)
{
    TempDir dir;
    // The failure is caught inside a coroutine: waiting on a task that throws never returns.
    auto failure = [](QUrl url) -> QCoro::Task<QString> {
        try {
            [[maybe_unused]] const auto index = co_await ArchiveIndexCache::shared().index(url);
        } catch (const VFSError &error) {
            co_return error.message;
        }
        // Reached when nothing was thrown; the empty text then fails the comparison below.
        co_return QString();
    };
    EXPECT_EQ(await(failure(dir.url("gone.zip"))), "gone.zip: file not found");
}
