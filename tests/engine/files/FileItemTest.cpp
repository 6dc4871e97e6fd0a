/*
 * Checks the text rules used for files: names and identities, number formats, wildcard masks,
 * names shown on one line and enum values, plus the await test helper. Most tests compare a table
 * of inputs with expected results. Wildcard matching is also compared with referenceMatch on
 * random input, and line break restoring is checked by a round trip through singleLine. The random
 * generators here have fixed seeds, so a failing case comes up again on the next run.
 */
#include "engine/files/FileItem.h"
#include "engine/files/Fmt.h"
#include "platform/Paths.h"

#include "Fuzz.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <random>

using namespace vostrel;

TEST(FileItem, SplitsNamesAtTheLastInnerDot)
{
    // A dot splits only with text on both sides of it, so ".gitignore" and "notes." have no
    // extension.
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
    // A directory keeps its whole name as the base, although split alone would turn "lib.d" into
    // "lib" and "d".
    const FileItem dir(platform::localURL(QByteArray("/x/lib.d")), "lib.d", 0, {}, true, false, false, {}, 1);
    EXPECT_EQ(dir.baseName(), "lib.d");
    EXPECT_EQ(dir.ext(), "");
}

TEST(FileItem, IdentityIsTheCleanPathOrTheUrlTextWithoutTrailingSlash)
{
    EXPECT_EQ(FileItem::makeID(platform::localURL(QByteArray("/a/./b/"))), "/a/b");
    // The local root keeps its slash because that is its whole path, while a remote root loses it.
    EXPECT_EQ(FileItem::makeID(platform::localURL(QByteArray("/"))), "/");
    EXPECT_EQ(FileItem::makeID(QUrl("sftp://u@h/dir/")), "sftp://u@h/dir");
    EXPECT_EQ(FileItem::makeID(QUrl("sftp://h/")), "sftp://h");
    // Names that are not valid UTF-8 keep distinct identities.
    EXPECT_NE(FileItem::makeID(platform::localURL(QByteArray("/t/bad\xff"))),
              FileItem::makeID(platform::localURL(QByteArray("/t/bad\xfe"))));

    FileItem a(platform::localURL(QByteArray("/t/f")), "f", 1, {}, false, false, false, {}, 1);
    FileItem b = a;
    // The calculated size counts for equality but not for identity, so an item can still be found
    // by its id after its size arrives.
    b.setCalculatedSize(5);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
}

TEST(Paths, LocalUrlsKeepEveryByte)
{
    // An invalid UTF-8 byte, the URL delimiters "#", "?" and "%", and a line break must all
    // survive the way into a URL and back.
    for (const QByteArray &p : {QByteArray("/tmp/bad\xff.txt"), QByteArray("/tmp/a b#c?d%e"),
                               QByteArray("/tmp/line\nbreak"), QByteArray("/tmp/caf\xc3\xa9")}) {
        EXPECT_EQ(platform::nativePath(platform::localURL(p)), p);
    }
    EXPECT_EQ(platform::cleanPath("/a//b/../c/./"), "/a/c");
    EXPECT_EQ(platform::cleanPath("/.."), "/");
}

TEST(Fmt, FormatsSizesNumbersAndDurations)
{
    EXPECT_EQ(Fmt::bytes(0), "0 B");
    EXPECT_EQ(Fmt::bytes(1023), "1023 B");
    EXPECT_EQ(Fmt::bytes(1024), "1,0 KB");
    EXPECT_EQ(Fmt::bytes(1536), "1,5 KB");
    // The unit is chosen before rounding: 1048575 / 1024 is 1023.999, which stays in KB and rounds
    // to 1024,0.
    EXPECT_EQ(Fmt::bytes(1048575), "1024,0 KB");
    EXPECT_EQ(Fmt::bytes(1048576), "1,0 MB");
    EXPECT_EQ(Fmt::bytes(-5), "-5 B");
    // 2^63 / 2^40 is 2^23, or 8388608. Sizes carry no thousands dots, unlike the results of
    // decimal and grouped.
    EXPECT_EQ(Fmt::bytes(std::numeric_limits<qint64>::max()), "8388608,0 TB");

    EXPECT_EQ(Fmt::decimal(2138.14), "2.138,1");
    EXPECT_EQ(Fmt::decimal(0.04), "0,0");
    EXPECT_EQ(Fmt::decimal(3725.66), "3.725,7");
    EXPECT_EQ(Fmt::decimal(1234567.2), "1.234.567,2");
    EXPECT_EQ(Fmt::decimal(12), "12,0");
    EXPECT_EQ(Fmt::grouped(1234567), "1.234.567");
    // The smallest qint64 has no positive counterpart, so simply negating it before grouping would
    // overflow.
    EXPECT_EQ(Fmt::grouped(std::numeric_limits<qint64>::min()), "-9.223.372.036.854.775.808");

    EXPECT_EQ(Fmt::duration(0), "0:00");
    EXPECT_EQ(Fmt::duration(-3), "0:00");
    EXPECT_EQ(Fmt::duration(61.9), "1:01");
    // Fractions of a second are cut off, not rounded, so this does not turn into 1:00:00.
    EXPECT_EQ(Fmt::duration(3599.99), "59:59");
    EXPECT_EQ(Fmt::duration(3600), "1:00:00");
    // Hours run on past 24 instead of turning into days.
    EXPECT_EQ(Fmt::duration(25 * 3600 + 61), "25:01:01");
    EXPECT_EQ(Fmt::duration(std::nan("")), "0:00");
}

TEST(Wildcard, MatchesMasksCaseInsensitively)
{
    // Masks are separated by ";" or ",", and one match is enough. A list of only separators and
    // blanks matches everything, but a tab does not separate masks. An unclosed "[" stands for
    // itself, and "*" also crosses a slash.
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
    EXPECT_EQ(singleLine("a\r\nb"), QString::fromUtf8("a↵b"));
    EXPECT_EQ(singleLine("a\tb"), "a b");
    EXPECT_EQ(singleLine("plain"), "plain");

    EXPECT_EQ(restoringLineBreaks(QString::fromUtf8("note↵Lib.md"), "note\nLibrary.md"), "note\nLib.md");
    // The original has one break, so only the first symbol turns back into one and the added
    // symbol stays as typed.
    EXPECT_EQ(restoringLineBreaks(QString::fromUtf8("a↵b↵c"), "a\nb"), QString::fromUtf8("a\nb↵c"));
    EXPECT_EQ(restoringLineBreaks(QString::fromUtf8("x↵y"), "xy"), QString::fromUtf8("x↵y"));
    for (const QString &s : {QStringLiteral("a\r\nb\nc"), QStringLiteral("\u2028x\u0085")})
        EXPECT_EQ(restoringLineBreaks(singleLine(s), s), s);
}

namespace {

QByteArray fixture(const char *name)
{
    // An unreadable fixture gives empty bytes, so callers assert on the content before they rely
    // on it.
    QFile file(QStringLiteral(VOSTREL_FIXTURES "/hostile/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The matcher as it first stood, trying every length for every star: exponential on some
// masks, but the plainest statement of the rules. Only ever given short inputs here.
bool referenceMatch(const std::u32string &pat, size_t p, const std::u32string &str, size_t s)
{
    // On each pass, everything before p in the pattern has matched everything before s in the
    // text. Both hold whole code points, so "?" takes one full character.
    while (p < pat.size()) {
        const char32_t c = pat[p];
        if (c == U'*') {
            while (p < pat.size() && pat[p] == U'*')
                ++p;
            // Starting at k = s lets the star match nothing, and going up to str.size() lets it
            // take the whole rest.
            for (size_t k = s; k <= str.size(); ++k)
                if (referenceMatch(pat, p, str, k))
                    return true;
            return false;
        }
        // Everything but a star needs one character. This check must follow the star branch, since
        // a trailing star may match an empty rest, and it also guards the str[s] reads below.
        if (s >= str.size())
            return false;
        if (c == U'?') {
            ++p, ++s;
            continue;
        }
        if (c == U'[') {
            size_t q = p + 1;
            bool negate = false;
            if (q < pat.size() && (pat[q] == U'!' || pat[q] == U'^'))
                negate = true, ++q;
            bool matched = false, closed = false, first = true;
            while (q < pat.size()) {
                char32_t lo = pat[q];
                // A "]" in first place is a member of the set, so "[]a]" holds "]" and "a".
                if (lo == U']' && !first) {
                    closed = true;
                    break;
                }
                first = false;
                if (lo == U'\\' && q + 1 < pat.size())
                    lo = pat[++q];
                char32_t hi = lo;
                // A "-" makes a range only with an end after it: "[a-]" holds "a" and "-". A
                // reversed range such as "[b-a]" matches nothing.
                if (q + 2 < pat.size() && pat[q + 1] == U'-' && pat[q + 2] != U']') {
                    hi = pat[q + 2];
                    // An escaped end is one unit longer, so q moves one step further and still
                    // lands on the end of the range.
                    if (hi == U'\\' && q + 3 < pat.size())
                        hi = pat[q + 3], ++q;
                    q += 2;
                }
                if (str[s] >= lo && str[s] <= hi)
                    matched = true;
                ++q;
            }
            // Without a closing bracket, the "[" is literal and matching resumes right after it,
            // so whatever the scan found is dropped.
            if (!closed) {
                if (str[s] != U'[')
                    return false;
                ++p, ++s;
                continue;
            }
            // Fails for a character outside a plain set as well as for one inside a negated set.
            if (matched == negate)
                return false;
            p = q + 1, ++s;
            continue;
        }
        char32_t lit = c;
        // A backslash at the very end has nothing to escape and stands for itself.
        if (c == U'\\' && p + 1 < pat.size())
            lit = pat[++p];
        if (str[s] != lit)
            return false;
        ++p, ++s;
    }
    return s == str.size();
}

} // namespace

TEST(Wildcard, BacktrackingIsBoundedAndTheRulesStay)
{
    // A long name against many stars used to take minutes; now it ends at once.
    const QList<QByteArray> lines = fixture("wildcard-backtrack.txt").split('\n');
    // Splitting empty bytes gives one piece, so a fixture that could not be read stops the test
    // here.
    ASSERT_GE(lines.size(), 2);
    const QString mask = QString::fromLatin1(lines[0]), name = QString::fromLatin1(lines[1]);
    ASSERT_EQ(name.size(), 255);
    EXPECT_FALSE(wildcardMatch(name, mask));
    // One more letter turns the mismatch into a match, so the search above was not merely given up
    // early.
    EXPECT_TRUE(wildcardMatch(name + u'b', mask));
    EXPECT_FALSE(wildcardMatch(name, QStringLiteral("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*?b")));

    // Random short masks and names over the characters that matter agree with the plain
    // statement of the rules.
    std::mt19937 random(15);
    // There are no capitals here because the reference compares exactly while wildcardMatch
    // ignores case.
    const std::u32string alphabet = U"ab.*?[]!^-\\";
    const auto draw = [&](size_t most, const std::u32string &from) {
        // Lengths run from 0 to most, both included.
        std::u32string out(random() % (most + 1), U'a');
        for (char32_t &c : out)
            c = from[random() % from.size()];
        return out;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::u32string pat = draw(7, alphabet), str = draw(6, U"ab.*?[]-\\");
        // An empty mask matches every name in wildcardMatch but only an empty text in the
        // reference, so the two would disagree.
        if (pat.empty())
            continue;
        const QString mask = QString::fromStdU32String(pat), text = QString::fromStdU32String(str);
        // The list separators are not in the alphabet, so the mask is one mask (never an
        // empty list, which matches everything).
        ASSERT_EQ(wildcardMatch(text, mask), referenceMatch(pat, 0, str, 0))
            << text.toStdString() << " ~ " << mask.toStdString();
    }
}

TEST(Wildcard, HostileMasksEnd)
{
    const QList<QByteArray> masks = { "*a*a*a*a*b", "[!a-c]*.t?t;*.md", "\\*[\\]-]*", "[[*", "*?*?*?*?*?*?*?*?z" };
    const QString name = QString(200, u'a') + QStringLiteral(".txt");
    int matches = 0;
    test::fuzzInputs(masks, 3000, 7, [&](const QByteArray &mask) {
        matches += wildcardMatch(name, QString::fromUtf8(mask)) ? 1 : 0;
        // Matching a mask against itself gives the fuzzed text a good chance to match, as a mask
        // without special characters does.
        matches += wildcardMatch(QString::fromUtf8(mask), QString::fromUtf8(mask)) ? 1 : 0;
    });
    EXPECT_GT(matches, 0);
}

TEST(SingleLine, UntouchedNamesComeBackExactly)
{
    // Names that already hold "↵" next to line breaks, the case that went wrong.
    const QJsonArray fixed = QJsonDocument::fromJson(fixture("return-symbol-names.json")).array();
    ASSERT_FALSE(fixed.isEmpty());
    QStringList names;
    for (const QJsonValue &v : fixed)
        names << v.toString();
    // And generated ones over the units that singleLine changes.
    std::mt19937 random(21);
    // "\r" and "\n" are also drawn separately, so they can meet by chance and form a pair.
    const QString units[] = { "\n", "\r", "\r\n", QString(QChar(0x21B5)), "a", "\t", QString(QChar(0x2028)) };
    for (int i = 0; i < 5000; ++i) {
        QString name;
        for (int n = int(random() % 8); n > 0; --n)
            name += units[random() % std::size(units)];
        names << name;
    }
    for (const QString &name : names)
        ASSERT_EQ(restoringLineBreaks(singleLine(name), name), name) << name.toStdString();

    // An edit keeps a "↵" the name already had as it is, and hands the breaks out in order.
    const QString original = QString::fromUtf8("a↵b\nc");
    // The original is shown as "a↵b↵c". Its first symbol belongs to the name and stays, and the
    // second stands for the break and becomes one again.
    EXPECT_EQ(restoringLineBreaks(QString::fromUtf8("a↵b↵c2"), original), QString::fromUtf8("a↵b\nc2"));
    EXPECT_EQ(restoringLineBreaks(QString::fromUtf8("a↵b↵c↵"), original), QString::fromUtf8("a↵b\nc↵"));
}

TEST(Enums, ReadOnlyTheirExactTextValues)
{
    EXPECT_EQ(sortKeyFromString("size"), SortKey::size);
    // Text that is not an exact value gives an empty optional instead of some default key.
    EXPECT_FALSE(sortKeyFromString("Name").has_value());
    EXPECT_EQ(viewModeFromString("thumbnails"), ViewMode::thumbnails);
    EXPECT_EQ(toString(SortKey::ext), "ext");
}

#include "TestSupport.h"
#include "engine/files/VFS.h"

static QCoro::Task<int> failing()
{
    throw VFSError("boom");
    // This is never reached, but it makes the function a coroutine. Without it the exception would
    // leave the call itself instead of being kept in the task until it is awaited.
    co_return 1;
}

TEST(TestSupport, AwaitRethrowsWhatTheTaskThrows)
{
    EXPECT_THROW(test::await(failing()), VFSError);
}
