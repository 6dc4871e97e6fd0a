/*
 * Pins the text rules of the model layer with literal inputs and results: splitting names, item
 * identity, path and URL conversion, number formats, wildcard masks, line breaks shown on one line
 * and enum names. The tests share no state and can run in any order. The final one checks the
 * await helper that coroutine tests depend on: an exception thrown inside a task has to reach the
 * test.
 */
#include "model/FileItem.h"
#include "model/Fmt.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

using namespace vostrel;

TEST(FileItem, SplitsNamesAtTheLastInnerDot)
{
    struct Case {
        const char *name, *base, *ext;
    } cases[] = {
        {"README", "README", ""},        {".gitignore", ".gitignore", ""}, {"notes.", "notes.", ""},
        {"archive.tar.gz", "archive.tar", "gz"}, {"Photo.JPG", "Photo", "JPG"},
    };
    for (const auto &c : cases) {
        const auto [base, ext] = FileItem::split(QString::fromUtf8(c.name));
        EXPECT_EQ(base, QString::fromUtf8(c.base)) << c.name;
        EXPECT_EQ(ext, QString::fromUtf8(c.ext)) << c.name;
    }
    // The whole name of a folder is its base: lib.d stays lib.d with no extension, where the same
    // name given to split would come apart as lib and d.
    const FileItem dir(platform::localURL(QByteArray("/x/lib.d")), "lib.d", 0, {}, true, false, false, {}, 1);
    EXPECT_EQ(dir.baseName, "lib.d");
    EXPECT_EQ(dir.ext, "");
}

TEST(FileItem, IdentityIsTheCleanPathOrTheUrlTextWithoutTrailingSlash)
{
    // The dot segment and the trailing slash are dropped, so /a/./b/ and /a/b are one identity.
    // The root keeps its slash, as nothing would be left of it otherwise.
    EXPECT_EQ(FileItem::makeID(platform::localURL(QByteArray("/a/./b/"))), "/a/b");
    EXPECT_EQ(FileItem::makeID(platform::localURL(QByteArray("/"))), "/");
    EXPECT_EQ(FileItem::makeID(QUrl("sftp://u@h/dir/")), "sftp://u@h/dir");
    EXPECT_EQ(FileItem::makeID(QUrl("sftp://h/")), "sftp://h");
    // Names that are not valid UTF-8 keep distinct identities.
    EXPECT_NE(FileItem::makeID(platform::localURL(QByteArray("/t/bad\xff"))),
              FileItem::makeID(platform::localURL(QByteArray("/t/bad\xfe"))));

    FileItem a(platform::localURL(QByteArray("/t/f")), "f", 1, {}, false, false, false, {}, 1);
    FileItem b = a;
    // Equality covers more than identity. The copy differs in calculatedSize alone, which makes
    // the items unequal while their ids still match, so finding an item again after a size update
    // has to go by id.
    b.calculatedSize = 5;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id, b.id);
}

TEST(Paths, LocalUrlsKeepEveryByte)
{
    for (const QByteArray &p : {QByteArray("/tmp/bad\xff.txt"), QByteArray("/tmp/a b#c?d%e"),
                               QByteArray("/tmp/line\nbreak"), QByteArray("/tmp/caf\xc3\xa9")}) {
        // The byte \xff is not valid UTF-8, and #, ? and % have a meaning of their own inside a
        // URL; a detour through plain text would lose or cut these names.
        EXPECT_EQ(platform::nativePath(platform::localURL(p)), p);
    }
    EXPECT_EQ(platform::cleanPath("/a//b/../c/./"), "/a/c");
    EXPECT_EQ(platform::cleanPath("/.."), "/");
}

TEST(Fmt, FormatsSizesNumbersAndDurations)
{
    EXPECT_EQ(Fmt::bytes(0), "0 B");
    EXPECT_EQ(Fmt::bytes(1023), "1023 B");
    EXPECT_EQ(Fmt::bytes(1024), "1.0 KB");
    EXPECT_EQ(Fmt::bytes(1536), "1.5 KB");
    // The unit is chosen before rounding: 1048575 / 1024 is 1023.999, shown as 1024.0 KB, and MB
    // begins at exactly 1048576.
    EXPECT_EQ(Fmt::bytes(1048575), "1024.0 KB");
    EXPECT_EQ(Fmt::bytes(1048576), "1.0 MB");
    EXPECT_EQ(Fmt::bytes(-5), "-5 B");
    // TB is kept even for the largest value: 2^63 / 2^40 is 8388608.
    EXPECT_EQ(Fmt::bytes(std::numeric_limits<qint64>::max()), "8388608.0 TB");

    EXPECT_EQ(Fmt::decimal(2138.14), "2.138,1");
    EXPECT_EQ(Fmt::decimal(0.04), "0,0");
    EXPECT_EQ(Fmt::decimal(3725.66), "3.725,7");
    EXPECT_EQ(Fmt::decimal(1234567.2), "1.234.567,2");
    EXPECT_EQ(Fmt::decimal(12), "12,0");
    EXPECT_EQ(Fmt::grouped(1234567), "1.234.567");
    // The smallest qint64 has no positive counterpart, so dropping the sign by negating it would
    // overflow.
    EXPECT_EQ(Fmt::grouped(std::numeric_limits<qint64>::min()), "-9.223.372.036.854.775.808");

    EXPECT_EQ(Fmt::duration(0), "0:00");
    EXPECT_EQ(Fmt::duration(-3), "0:00");
    // Fractions of a second are cut, not rounded, so 3599.99 stays 59:59 and does not turn into
    // 1:00:00.
    EXPECT_EQ(Fmt::duration(61.9), "1:01");
    EXPECT_EQ(Fmt::duration(3599.99), "59:59");
    EXPECT_EQ(Fmt::duration(3600), "1:00:00");
    EXPECT_EQ(Fmt::duration(25 * 3600 + 61), "25:01:01");
    EXPECT_EQ(Fmt::duration(std::nan("")), "0:00");
}

TEST(Wildcard, MatchesMasksCaseInsensitively)
{
    // One matching mask is enough. Semicolons and commas separate masks, a tab does not, and a
    // list without any mask matches. A backslash makes the star literal, [! negates a set, and a
    // bracket that is never closed stands for itself.
    struct Case {
        const char *name, *masks;
        bool match;
    } cases[] = {
        {"Report.TXT", "*.txt", true}, {"any", "", true},          {"any", " ;,", true},
        {"Makefile", "*.*", false},    {"x.c", "*.h,*.c", true},   {".profile", "*", true},
        {"sub/a.txt", "*.txt", true},  {"Äpfel", "ä*", true},      {"a.md", "*.txt; *.md", true},
        {"b", "[a-c]", true},          {"d", "[!a-c]", true},      {"b", "[!a-c]", false},
        {"a*b", "a\\*b", true},        {"axb", "a\\*b", false},    {"a.txt", "*.txt\t*.md", false},
        {"ab", "a?", true},            {"a", "a?", false},         {"[x", "[x", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wildcardMatch(QString::fromUtf8(c.name), QString::fromUtf8(c.masks)), c.match)
            << c.name << " ~ " << c.masks;
}

TEST(SingleLine, ShowsBreaksAsReturnSymbolsAndRestoresThem)
{
    EXPECT_EQ(singleLine("note\nLibrary.md"), QString::fromUtf8("note↵Library.md"));
    // The pair \r\n counts as one break and gives one symbol.
    EXPECT_EQ(singleLine("a\r\nb"), QString::fromUtf8("a↵b"));
    EXPECT_EQ(singleLine("a\tb"), "a b");
    EXPECT_EQ(singleLine("plain"), "plain");

    EXPECT_EQ(restoringLineBreaks(QString::fromUtf8("note↵Lib.md"), "note\nLibrary.md"), "note\nLib.md");
    // Breaks come from the second argument, in order. It has one here, so the first symbol turns
    // back into \n and the second stays as the character it is.
    EXPECT_EQ(restoringLineBreaks(QString::fromUtf8("a↵b↵c"), "a\nb"), QString::fromUtf8("a\nb↵c"));
    EXPECT_EQ(restoringLineBreaks(QString::fromUtf8("x↵y"), "xy"), QString::fromUtf8("x↵y"));
    for (const QString &s : {QStringLiteral("a\r\nb\nc"), QStringLiteral("\u2028x\u0085")})
        EXPECT_EQ(restoringLineBreaks(singleLine(s), s), s);
}

TEST(Enums, ReadOnlyTheirExactTextValues)
{
    EXPECT_EQ(sortKeyFromString("size"), SortKey::size);
    EXPECT_FALSE(sortKeyFromString("Name").has_value());
    EXPECT_EQ(viewModeFromString("thumbnails"), ViewMode::thumbnails);
    EXPECT_EQ(toString(SortKey::ext), "ext");
}

#include "TestSupport.h"
#include "model/VFS.h"

static QCoro::Task<int> failing()
{
    // The co_return below is never reached, but it makes this function a coroutine. Without it the
    // exception would leave at the call itself, before there is a task to await.
    throw VFSError("boom");
    co_return 1;
}

TEST(TestSupport, AwaitRethrowsWhatTheTaskThrows)
{
    EXPECT_THROW(test::await(failing()), VFSError);
}
