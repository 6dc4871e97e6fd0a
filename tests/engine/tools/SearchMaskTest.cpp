/*
 * Checks how a typed mask is split into include, exclude and pruned-folder patterns, and how names
 * are then matched against them. Names pass through SearchMask::lowerName before takes() or
 * prunes() sees them, since the patterns are stored in lower case. For the matcher the C library's
 * fnmatch serves as the reference, over a table, over seeded random strings and over names that
 * are not valid UTF-8. LocaleGuard has to be alive during those comparisons because fnmatch reads
 * the process locale.
 */
#include "engine/tools/SearchMask.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <clocale>
#include <fnmatch.h>

namespace vostrel::search_mask_test {

TEST(SearchMask, ParsesIncludeExcludeAndPrunedFolders)
{
    // Semicolons and blanks both separate patterns. After the bar a trailing slash turns a pattern
    // into a folder to prune, stored without its slash.
    const SearchMask m(QStringLiteral("*.c;*.md | *.bak build/"), false);
    EXPECT_EQ(m.include, QStringList({"*.c", "*.md"}));
    EXPECT_EQ(m.exclude, QStringList({"*.bak"}));
    EXPECT_EQ(m.pruneDirs, QStringList({"build"}));
    EXPECT_TRUE(m.prunes(SearchMask::lowerName("Build")));
    EXPECT_FALSE(m.takes(SearchMask::lowerName("a.txt")));
    EXPECT_TRUE(m.takes(SearchMask::lowerName("Main.C")));
    EXPECT_FALSE(m.takes(SearchMask::lowerName("notes.bak")));

    const SearchMask junk(QStringLiteral("*.c;*.md | *.bak build/"), true);
    // The built-in folders come after the typed ones, so the order of the list matters here.
    EXPECT_EQ(junk.pruneDirs, QStringList({"build"}) + SearchMask::junkDirs);
    EXPECT_EQ(SearchMask::junkDirs.join(u' '),
        QStringLiteral(".git .svn .hg node_modules .build deriveddata __pycache__ .venv pods .trash"));
    for (const char *name : {".git", "node_modules", "DerivedData", "Pods", ".Trash"}) {
        EXPECT_TRUE(junk.prunes(SearchMask::lowerName(name))) << name;
        EXPECT_FALSE(SearchMask(QStringLiteral("*"), false).prunes(SearchMask::lowerName(name))) << name;
    }
}

TEST(SearchMask, SplitsAtTheFirstBarOnlyAndDropsFolderTokensBeforeIt)
{
    struct Case
    {
        const char *mask;
        QStringList include, exclude, prune;
    } cases[] = {
        {"", {}, {}, {}},
        {"*", {"*"}, {}, {}},
        {"|", {}, {}, {}},
        {"a|b|c", {"a"}, {"b|c"}, {}},
        {"src/ *.h", {"*.h"}, {}, {}},
        {"x\\ | b*/ ,;*.o", {}, {"*.o"}, {"b*"}},
        {" ;a\tb,, C ", {"a\tb", "c"}, {}, {}},
    };
    for (const Case &c : cases) {
        const SearchMask m(QString::fromUtf8(c.mask), false);
        EXPECT_EQ(m.include, c.include) << c.mask;
        EXPECT_EQ(m.exclude, c.exclude) << c.mask;
        EXPECT_EQ(m.pruneDirs, c.prune) << c.mask;
    }
    // An empty include list takes every name, dot files too, so these three masks behave alike.
    for (const char *mask : {"", "*", "|"})
        EXPECT_TRUE(SearchMask(QString::fromUtf8(mask), false).takes(SearchMask::lowerName(".hidden"))) << mask;
    const SearchMask log(QStringLiteral("* | *.LOG"), false);
    EXPECT_FALSE(log.takes(SearchMask::lowerName("a.log")));
    EXPECT_FALSE(log.takes(SearchMask::lowerName("A.Log")));
    // A folder pattern must cover the whole name: b* fits bin but not abin.
    const SearchMask b(QStringLiteral("* | b*/"), false);
    EXPECT_TRUE(b.prunes(SearchMask::lowerName("bin")));
    EXPECT_FALSE(b.prunes(SearchMask::lowerName("abin")));
}

// The matcher must agree with the C library's fnmatch without flags in a UTF-8 locale.
class LocaleGuard
{
public:
    // Passing null only asks for the current locale. The answer is copied because the next
    // setlocale call may overwrite the string it points to.
    LocaleGuard()
        : saved(setlocale(LC_ALL, nullptr))
    {
        setlocale(LC_ALL, "C.UTF-8");
    }
    // The locale belongs to the whole process, so leaving it changed would affect the tests that
    // run afterwards.
    ~LocaleGuard() { setlocale(LC_ALL, saved.c_str()); }

private:
    std::string saved;
};

bool libc(const QByteArray &pattern, const QByteArray &name)
{
    // Zero means a match; any other result, errors included, counts as none.
    return fnmatch(pattern.constData(), name.constData(), 0) == 0;
}

TEST(SearchMask, AgreesWithFnmatch)
{
    LocaleGuard locale;
    // The rows carry no expected answer, as the C library decides. With no flags a star also
    // crosses a slash and takes a leading dot, so "a*b" fits a/x/b.
    const char *table[][2] = {
        {"*.c", "main.c"}, {"*.c", ".c"}, {"*", ".hidden"}, {"a*b", "a/x/b"}, {"?", "/"}, {"?", "é"}, {"[abc]", "b"}, {"[!abc]", "b"}, {"[^abc]", "d"}, {"[a-c]x", "bx"}, {"[]]", "]"},
        {"[!]]", "a"}, {"[a-]", "-"}, {"[", "["}, {"[ab", "[ab"}, {"\\*", "*"}, {"\\*", "a"}, {"a\\", "a\\"},
        {"a\\", "a"}, {"[\\]]", "]"}, {"[[:digit:]]x", "7x"}, {"[[:alpha:]]", "é"}, {"*é*", "café.txt"},
        {"caf?.txt", "café.txt"}, {"[é-ê]", "ê"}, {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"[a-c", "[a-c"}, {"x[", "x["}, {"*[", "ab["}, {"[*]", "*"}, {"[?]", "a"}, {"\\[x]", "[x]"},
        {"*.tar.*", "a.tar.gz"}, {"[z-a]", "m"},
    };
    EXPECT_FALSE(SearchMask::match(QStringLiteral("??"), QStringLiteral("é")));
    for (const auto &row : table) {
        const QString p = QString::fromUtf8(row[0]);
        const QString n = QString::fromUtf8(row[1]);
        EXPECT_EQ(SearchMask::match(p, n), libc(row[0], row[1])) << row[0] << " vs " << row[1];
    }

    // Seeded random patterns and names over the characters that matter.
    const QString alphabet = QStringLiteral("ab*?[]!^-\\:é.");
    QRandomGenerator rng(27);
    for (int i = 0; i < 20000; ++i) {
        auto make = [&](int len) {
            QString s;
            for (int k = 0; k < len; ++k)
                s += alphabet[rng.bounded(alphabet.size())];
            return s;
        };
        // Lengths run from 0 to 6, so empty patterns and empty names come up too.
        const QString p = make(rng.bounded(7));
        const QString n = make(rng.bounded(7));
        // The C library matches an all-ASCII pattern byte by byte, so that "??" matches "é";
        // a name is matched here by its characters.
        if (!p.contains(u'é') && n.contains(u'é'))
            continue;
        // An assertion, so the first disagreement ends the test instead of filling the log with up
        // to 20000 of them.
        ASSERT_EQ(SearchMask::match(p, n), libc(p.toUtf8(), n.toUtf8()))
            << qPrintable(p) << " vs " << qPrintable(n);
    }
}

TEST(SearchMask, MatchesANameThatIsNoUtf8ByItsBytes)
{
    LocaleGuard locale;
    const QByteArray names[] = {"bad\xff.txt", "\xe9t\xe9.TXT", "\xc3(x", "a\xc3\xa9\xff"};
    const char *patterns[] = {"*.txt", "bad?.txt", "???.txt", "*\xc3\xa9*", "a?", "a??", "*"};
    for (const QByteArray &name : names) {
        // anyBytes gets the name as it is and ignores the case of A to Z itself, while fnmatch
        // needs a lowered copy. Bytes above ASCII stay untouched, as lowering them would change
        // what is compared.
        QByteArray lower = name;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = char(c + 32);
        for (const char *p : patterns) {
            EXPECT_EQ(SearchMask::anyBytes({QString::fromUtf8(p)}, name), libc(p, lower))
                << p << " vs " << name.toHex().constData();
        }
    }
    EXPECT_TRUE(SearchMask::anyBytes({QStringLiteral("*.txt")}, "bad\xff.TXT"));
}

} // namespace vostrel::search_mask_test
