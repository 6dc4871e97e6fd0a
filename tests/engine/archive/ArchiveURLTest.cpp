/*
 * Checks how an archive on disk and a path inside it become an arc: URL and come back, which files
 * count as archives, and what a missing archive reports. ArchiveURL::make gives each archive a
 * short id as the URL's host, and parse looks that id up again to return the archive and the inner
 * path. The issued ids outlive a single call and a single test, so the first test needs to run
 * before anything else in the process asks for an id. Tests that need a known id later take it
 * from a URL they have just made.
 */
#include "engine/archive/ArchiveURL.h"
#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "engine/archive/ArchiveIndexCache.h"
#include "engine/archive/ArchiveSupport.h"

#include "Fuzz.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>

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
    // "/tmp/x/./a.zip" and "/tmp//x/a.zip" name the archive that already holds a1. The path has to
    // be normalised before the lookup, or one archive would get several ids.
    EXPECT_EQ(ArchiveURL::make(local("/tmp/x/./a.zip"), "f").host(), "a1");
    EXPECT_EQ(ArchiveURL::make(local("/tmp//x/a.zip"), QString()).host(), "a1");

    const auto parts = ArchiveURL::parse(first);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->archive, local("/tmp/x/a.zip"));
    EXPECT_EQ(parts->inner, "");
}

TEST(ArchiveURL, InnerPathsSurviveTheRoundTrip)
{
    // The byte 0xff is not valid UTF-8, so the archive's path is compared as native bytes below; a
    // lossy conversion to text would show there.
    const QUrl archive = local("/srv/bad\xff dir/a.zip");
    for (const QString inner : { "p/q r/f[1].txt", "top#1?.txt", "50% off/ü", "a b/c%20d" }) {
        const QUrl url = ArchiveURL::make(archive, inner);
        // Going through the encoded text and a new QUrl tests what a stored or copied URL gives
        // back. The inner "a b/c%20d" holds a real percent sign, which must not come back as a
        // space.
        const auto parts = ArchiveURL::parse(QUrl(url.toString(QUrl::FullyEncoded)));
        ASSERT_TRUE(parts) << inner.toStdString();
        EXPECT_EQ(parts->inner, inner);
        EXPECT_EQ(platform::nativePath(parts->archive), QByteArray("/srv/bad\xff dir/a.zip"));
    }
    const QUrl dir = ArchiveURL::make(archive, QString());
    // Doubled and trailing slashes vanish: "/dir//sub/" gives "dir/sub". A URL with a host and no
    // path means the archive's root, an empty inner path.
    EXPECT_EQ(ArchiveURL::parse(QUrl("arc://" + dir.host() + "/dir//sub/"))->inner, "dir/sub");
    EXPECT_EQ(ArchiveURL::parse(QUrl("arc://" + dir.host()))->inner, "");
}

TEST(ArchiveURL, InnerPathsOfAnyUnitsSurviveTheTextForm)
{
    const QUrl archive = local("/srv/units.tar");
    // These are noncharacters and surrogates without a partner, which plain UTF-8 cannot carry.
    // The last entry is the opposite case: a valid pair, then the literal text "%ED%A0%80", which
    // must stay text and not turn into the lone surrogate 0xD800 that those bytes would spell.
    const QString fixed[] = { QString(QChar(0xFFFF)), QString(QChar(0xD800)), QString(QChar(0xDC80)) + "x",
        QStringLiteral("a") + QChar(0xDFFF) + QChar(0xD83D) + "/b", QString(QChar(0xFDD0)) + QChar(0xFFFE),
        QStringLiteral("emoji \U0001F600/%ED%A0%80") };
    QStringList inners(std::begin(fixed), std::end(fixed));
    std::mt19937 random(15);
    // Both ends of the high and low surrogate ranges are here, so random neighbours form valid
    // pairs as well as broken ones, next to slashes and percent signs.
    const char16_t units[] = { u'a', u'/', u'%', u' ', 0xFFFF, 0xFFFE, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE9, 0x21B5 };
    for (int i = 0; i < 3000; ++i) {
        QString inner;
        for (int n = int(random() % 8); n > 0; --n)
            inner += QChar(units[random() % std::size(units)]);
        inners << inner;
    }
    for (const QString &inner : inners) {
        // Empty segments do not survive parsing, so they are removed from the expected text first:
        // "/a//" becomes "a", and a text of slashes alone becomes the root.
        const QString want = inner.split(u'/', Qt::SkipEmptyParts).join(u'/');
        const QUrl url = ArchiveURL::make(archive, want);
        // Strict mode keeps QUrl from repairing a badly encoded text, which would hide a mistake
        // in the encoding.
        const auto parts = ArchiveURL::parse(QUrl(url.toString(QUrl::FullyEncoded), QUrl::StrictMode));
        ASSERT_TRUE(parts) << url.toString().toStdString();
        ASSERT_EQ(parts->inner, want) << url.toString(QUrl::FullyEncoded).toStdString();
    }
}

TEST(ArchiveURL, UrlTextsOfAnyBytesParseOrNot)
{
    const QUrl root = ArchiveURL::make(local("/srv/fuzz.zip"), QString());
    const QByteArray host = root.host().toLatin1();
    const QList<QByteArray> texts = { "arc://" + host + "/p/q%20r/f%5B1%5D.txt", "arc://" + host + "/%EF%BF%BF/%ED%A0%80",
        "arc://" + host + "/%F0%9F%98%80%C3", "arc://" + host };
    int parsed = 0;
    fuzzInputs(texts, 4000, 15, [&](const QByteArray &text) {
        // Latin-1 maps each byte to one character, so no fuzzed byte is lost before QUrl sees it.
        if (const auto parts = ArchiveURL::parse(QUrl(QString::fromLatin1(text)))) {
            ++parsed;
            EXPECT_FALSE(parts->inner.startsWith(u'/'));
            EXPECT_FALSE(parts->inner.endsWith(u'/'));
        }
    });
    // Without one successful parse the slash checks above would never have run.
    EXPECT_GT(parsed, 0);
}

TEST(ArchiveURL, OnlyIssuedIdsOfTheArcSchemeParse)
{
    // When this file's tests run in order in one process, this is the sixth archive and takes a6,
    // which leaves a7 as the first id not issued.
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
    // An ISO 9660 image carries "CD001" one byte into its sector 16: 16 * 2048 + 1 = 32769. The
    // buffer ends right after those five bytes, the shortest file that can hold the mark.
    QByteArray iso(32774, '\0');
    iso.replace(32769, 5, "CD001");
    dir.write("disc", iso);
    for (const char *name : { "t.tar", "t.tgz", "t.bz2", "t.xz", "t.zip", "t.cpio", "disc" })
        EXPECT_TRUE(ArchiveSupport::looksLikeArchive(dir.url(name))) << name;

    // Opening a FIFO for reading blocks while nobody writes to it, so a check that simply opened
    // it would hang the test.
    ASSERT_EQ(sh(QStringLiteral("mkfifo '%1/fifo'").arg(d)), 0);
    // The suffix must not decide: this name says zip, the content does not.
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
        // An empty text stands for "nothing was thrown" and fails the comparison below.
        co_return QString();
    };
    EXPECT_EQ(await(failure(dir.url("gone.zip"))), "gone.zip: file not found");
}
