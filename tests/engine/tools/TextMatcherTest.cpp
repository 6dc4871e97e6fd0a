#include "engine/tools/TextMatcher.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace vostrel::text_matcher_test {

TextMatcher plain(const char *text, bool caseSensitive = false, bool words = false)
{
    return *TextMatcher::make(QString::fromUtf8(text), false, caseSensitive, words);
}

TEST(TextMatcher, DecodesByMarkThenBinaryTestThenUtf8Windows1250Latin1)
{
    EXPECT_EQ(TextMatcher::decode(QByteArray("\xFF\xFEh\0i\0", 6)), QStringLiteral("hi"));
    EXPECT_EQ(TextMatcher::decode(QByteArray("\xFE\xFF\0h\0i", 6)), QStringLiteral("hi"));
    EXPECT_FALSE(TextMatcher::decode(QByteArray("\xFF\xFE\x00\xD8", 4))); // lone surrogate
    QByteArray bin(9000, 'a');
    bin[8191] = 0;
    EXPECT_FALSE(TextMatcher::decode(bin));
    bin[8191] = 'a';
    bin[8192] = 0;
    EXPECT_TRUE(TextMatcher::decode(bin));
    EXPECT_EQ(TextMatcher::decode("h\xE9llo"), QStringLiteral("héllo"));
    EXPECT_EQ(TextMatcher::decode("\x8A" "koda"), QStringLiteral("Škoda")); // Windows-1250, not Latin-1
    EXPECT_EQ(TextMatcher::decode("a\x81"), QStringLiteral("a\u0081")); // no Windows-1250 character: Latin-1
    EXPECT_EQ(TextMatcher::decode("caf\xC3\xA9"), QStringLiteral("café"));
    EXPECT_EQ(TextMatcher::decode(""), QString());
}

TEST(TextMatcher, ScansLinesWithOneHitPerLine)
{
    const auto scan = plain("x").scan(QStringLiteral("a\nb x\nc\nx x X\n"), 200);
    EXPECT_EQ(scan.count, 4);
    ASSERT_EQ(scan.hits.size(), 2);
    EXPECT_EQ(scan.hits[0], (SearchHit{2, QStringLiteral("b x"), QStringLiteral("x")}));
    EXPECT_EQ(scan.hits[1], (SearchHit{4, QStringLiteral("x x X"), QStringLiteral("x")}));

    // Only line feeds count lines; a carriage return still ends the shown line.
    const auto cr = plain("y").scan(QStringLiteral("a\rb y\r\nc y"), 200);
    ASSERT_EQ(cr.hits.size(), 2);
    EXPECT_EQ(cr.hits[0], (SearchHit{1, QStringLiteral("b y"), QStringLiteral("y")}));
    EXPECT_EQ(cr.hits[1].line, 2);
}

TEST(TextMatcher, CutsLongLinesToAWindowAroundTheMatch)
{
    QString line(2000, u'.');
    line[1000] = u'Q';
    const auto far = plain("q").scan(line, 200);
    ASSERT_EQ(far.hits.size(), 1);
    EXPECT_EQ(far.hits[0].text, line.mid(900, 300));
    QString early(2000, u'.');
    early[40] = u'Q';
    EXPECT_EQ(plain("q").scan(early, 200).hits[0].text, early.left(300));
    const QString longMatch = QString(500, u'z');
    EXPECT_EQ(TextMatcher::make(QStringLiteral("z+"), true, true, false)->scan(longMatch, 200).hits[0].matched.size(), 200);
}

TEST(TextMatcher, KeepsAtMost200HitsAndCountsToAMillion)
{
    QString many;
    for (int i = 0; i < 250; ++i)
        many += QStringLiteral("hit\n");
    const auto scan = plain("hit").scan(many, 200);
    EXPECT_EQ(scan.hits.size(), 200);
    EXPECT_EQ(scan.count, 250);
    EXPECT_EQ(scan.hits.back().line, 200);
    const QString huge(1100000, u'a');
    EXPECT_EQ(plain("a").scan(huge, 200).count, 1000000);
}

TEST(TextMatcher, BuildsWholeWordLiteralAndRegexPatterns)
{
    const auto words = plain("foo", false, true);
    EXPECT_EQ(words.scan(QStringLiteral("foo-bar"), 5).count, 1);
    EXPECT_EQ(words.scan(QStringLiteral("a.FOO"), 5).count, 1);
    EXPECT_EQ(words.scan(QStringLiteral("foobar _foo föo"), 5).count, 0);
    EXPECT_EQ(plain("a.b").scan(QStringLiteral("axb"), 5).count, 0);
    EXPECT_EQ(plain("a.b").scan(QStringLiteral("a.b"), 5).count, 1);
    EXPECT_FALSE(TextMatcher::make(QStringLiteral("a("), true, false, false));
    EXPECT_EQ(plain("a(").scan(QStringLiteral("xa(y"), 5).count, 1);
    // The guard goes only around a pattern that stands on its own.
    EXPECT_FALSE(TextMatcher::make(QStringLiteral("a)|(b"), true, false, true));
    // Letters of every script count as word characters.
    EXPECT_EQ(TextMatcher::make(QStringLiteral("\\w+"), true, true, false)->scan(QStringLiteral("žluť"), 5).hits[0].matched,
        QStringLiteral("žluť"));
    EXPECT_EQ(plain("K").scan(QStringLiteral("\u212A"), 5).count, 1); // Kelvin sign folds to k
    // ^ and $ work at every line.
    EXPECT_EQ(TextMatcher::make(QStringLiteral("^b$"), true, true, false)->scan(QStringLiteral("a\nb\nc"), 5).count, 1);
}

// A plain ASCII search takes a path of its own; it must find what the regular expression finds,
// case folding, overlaps, line ends and long lines included.
TEST(TextMatcher, PlainSearchFindsWhatTheRegexFinds)
{
    const QString longLine = QString(500, u'x') + QStringLiteral("NeEdLe") + QString(500, u'y') + u'\n';
    const std::pair<const char *, QString> cases[] = {
        {"needle", QStringLiteral("a Needle\r\nNEEDLE needle\rneedl\u2028needle")},
        {"aa", QStringLiteral("aaaaa\nAaA")},
        {"kiss", QStringLiteral("\u212Ai\u017Fs KISS ki\u017F\u017F \u212AISs kis")},
        {"@[", QStringLiteral("@[ `{ @{ `[")},
        {"x.y", QStringLiteral("X.Y xzy x.y\n\u00E9x.y")},
        {"needle", longLine + longLine},
        {"a\r\nb", QStringLiteral("a\r\nb A\r\nB a\nb")},
        {"zz", QStringLiteral("no match here")},
        {"i", QStringLiteral("I i \u0130 \u0131")},
    };
    for (const auto &[needle, text] : cases) {
        for (const bool sensitive : {true, false}) {
            SCOPED_TRACE(std::string(needle) + (sensitive ? " (case)" : " (any case)"));
            const TextMatcher literal = plain(needle, sensitive);
            const auto re = TextMatcher::make(QRegularExpression::escape(QString::fromUtf8(needle)), true, sensitive, false);
            ASSERT_TRUE(re);
            EXPECT_FALSE(literal.literal.isEmpty());
            EXPECT_TRUE(re->literal.isEmpty());
            const auto a = literal.scan(text, 200);
            const auto b = re->scan(text, 200);
            if (!sensitive) {
                EXPECT_GT(b.count + (std::string_view(needle) == "zz"), 0);
            }
            EXPECT_EQ(a.count, b.count);
            EXPECT_EQ(a.hits, b.hits);
        }
    }
    // Whole words and non-ASCII text stay with the regular expression.
    EXPECT_TRUE(plain("foo", false, true).literal.isEmpty());
    EXPECT_TRUE(plain("f\xC3\xB6o").literal.isEmpty());
}

// Plain ASCII bytes are searched without decoding them: the same counts and hits as the scan of
// the decoded text, both cases of a caseless letter, candidates at the very ends, long lines and
// the hit limit included; other bytes and regular expressions are left to the decoded scan.
TEST(TextMatcher, AsciiBytesScanAsTheirDecodedText)
{
    QByteArray many;
    for (int i = 0; i < 250; ++i)
        many += "a hit\r\n";
    const QByteArray longLine = QByteArray(500, 'x') + "NeEdLe" + QByteArray(500, 'y') + '\n';
    const std::pair<const char *, QByteArray> cases[] = {
        {"needle", "a Needle\r\nNEEDLE needle\rneedl\x0bneedle"},
        {"aa", "aaaaa\nAaA"},
        {"@[", "@[ `{ @{ `["},
        {"x.y", "X.Y xzy x.y\nx.y"},
        {"needle", longLine + longLine},
        {"a\r\nb", "a\r\nb A\r\nB a\nb"},
        {"zz", "no match here"},
        {"z", "z"},
        {"end", "the end"},
        {"hit", many},
        {"nul", QByteArray("a\0nul\0NUL", 9)},
        {"Q", "q Q qq"},
    };
    for (const auto &[needle, bytes] : cases) {
        for (const bool sensitive : {true, false}) {
            SCOPED_TRACE(std::string(needle) + (sensitive ? " (case)" : " (any case)"));
            const TextMatcher m = plain(needle, sensitive);
            const auto raw = m.scanAscii(bytes, 200);
            ASSERT_TRUE(raw);
            // ASCII decodes to the same units, NUL included.
            const auto decoded = m.scan(QString::fromLatin1(bytes), 200);
            EXPECT_EQ(raw->count, decoded.count);
            EXPECT_EQ(raw->hits, decoded.hits);
        }
    }
    EXPECT_FALSE(plain("k").scanAscii("\xE2\x84\xAA", 5)); // the Kelvin sign in UTF-8
    EXPECT_FALSE(plain("a").scanAscii("caf\xC3\xA9 a", 5));
    EXPECT_FALSE(plain("a").scanAscii("a\x80", 5));
    EXPECT_FALSE(plain("foo", false, true).scanAscii("foo", 5));
    EXPECT_FALSE(TextMatcher::make(QStringLiteral("a+"), true, true, false)->scanAscii("aaa", 5));
}

TEST(TextMatcher, ARunawayPatternEndsItsTextNotTheProgram)
{
    const auto m = TextMatcher::make(QStringLiteral("(a+)+$"), true, true, false);
    ASSERT_TRUE(m);
    const QString text = QString(40, u'a') + u'b' + QStringLiteral("\nxaaa");
    const auto scan = m->scan(text, 5); // must return; what it finds past the limit is left open
    EXPECT_LE(scan.count, 1);
}

TEST(TextMatcher, DecodeEndsOnMutatedInput)
{
    const QByteArray seeds[] = {QByteArray("\xFF\xFEh\0i\0\n\0", 8), "caf\xC3\xA9\nx", "\x8A" "koda\r\n"};
    QRandomGenerator rng(101);
    const auto matcher = plain("a");
    for (const QByteArray &seed : seeds) {
        for (qsizetype n = 0; n <= seed.size(); ++n)
            if (auto t = TextMatcher::decode(seed.left(n)))
                matcher.scan(*t, 3);
        for (int i = 0; i < 3000; ++i) {
            QByteArray b = seed;
            for (int k = 0; k < 3; ++k)
                b[rng.bounded(b.size())] = char(rng.bounded(256));
            if (auto t = TextMatcher::decode(b))
                matcher.scan(*t, 3);
        }
    }
}

} // namespace vostrel::text_matcher_test
