// The "search" group: the find-files engine without a window. The mask language, the size
// parser, the content matcher and the text decoder on values in memory, then local scans over
// a small tree, the remote find words and the reader of their output.

#include "platform/Paths.h"
#include "engine/remote/SSHTarget.h"
#include "selftest/Fixture.h"
#include "selftest/ReportText.h"
#include "selftest/SelfTest.h"
#include "engine/tools/SearchMask.h"
#include "engine/tools/SearchModel.h"
#include "engine/tools/TextMatcher.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace vostrel {

namespace {

using selftest::listText;

// The mask is asked about the lower-cased UTF-8 form of a name, so the checks can pass names in
// any case: "A.SWIFT" reaches takes() as "a.swift".
bool accepts(const SearchMask &mask, const QString &name)
{
    return mask.takes(SearchMask::lowerName(name.toUtf8()));
}

// Takes the bare folder name without a slash, although a mask writes it with one: "Build" is
// tested against the mask word "build/".
bool prunes(const SearchMask &mask, const QString &folder)
{
    return mask.prunes(SearchMask::lowerName(folder.toUtf8()));
}

// Gives the line numbers in the form [1, 3], so that a failed check shows which lines were hit.
QString numbers(const QList<SearchHit> &hits)
{
    QStringList parts;
    for (const SearchHit &hit : hits)
        parts.append(QString::number(hit.line));
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

// The same numbers as a list to compare; order and repeats are kept, so a line reported twice
// would fail a check.
QList<int> lines(const QList<SearchHit> &hits)
{
    QList<int> out;
    for (const SearchHit &hit : hits)
        out.append(hit.line);
    return out;
}

// The search text as the find window turns it into a matcher.
std::optional<TextMatcher> matcherFor(const SearchModel::Params &p)
{
    // An empty text means a search by name alone, which scanLocal() is told by the missing
    // matcher. A text that make() turns down ends in the same empty result.
    if (p.text.isEmpty())
        return std::nullopt;
    return TextMatcher::make(p.text, p.regex, p.caseSensitive, p.wholeWords);
}

// Runs one scan to its end and joins the portions it hands over. The callback writes to a local
// list by reference, so this relies on scanLocal() making its last call before it returns. Nothing
// here changes the flag during the scan.
QList<SearchResult> scan(const SearchModel::Params &p, const std::optional<TextMatcher> &matcher)
{
    QList<SearchResult> found;
    const Flag flag;
    SearchModel::scanLocal(p, matcher, flag, [&found](QList<SearchResult> portion, qint64) { found += portion; });
    return found;
}

// The paths below the searched folder of everything one scan finds, sorted.
QStringList names(const SearchModel::Params &p)
{
    const QList<SearchResult> found = scan(p, matcherFor(p));
    // Both sides are made canonical because the temporary folder may be reached through a symbolic
    // link; otherwise the prefix might not match and full paths would remain. The slash at the end
    // makes "<base>/sub/c.txt" come out as "sub/c.txt".
    const QString base = QFileInfo(p.dir.toLocalFile()).canonicalFilePath() + u'/';
    QStringList out;
    for (const SearchResult &r : found) {
        const QString path = QFileInfo(r.url.toLocalFile()).canonicalFilePath();
        out.append(QString(path).remove(base));
    }
    // The checks compare whole lists, so the order in which folders are read must not matter.
    // Sorting goes by character code: "b.txt" comes before "big.txt" because '.' is below 'i'.
    std::sort(out.begin(), out.end());
    return out;
}

// Whether `run` appears in `words` as consecutive words.
bool holds(const QList<QByteArray> &words, const QList<QByteArray> &run)
{
    // The words must be neighbours, since an option and its value belong together: { "-iname",
    // "logs" } is not found when another word stands between the two.
    return std::search(words.cbegin(), words.cend(), run.cbegin(), run.cend()) != words.cend();
}

QStringList wordTexts(const QList<QByteArray> &words)
{
    QStringList out;
    for (const QByteArray &w : words)
        out.append(QString::fromUtf8(w));
    return out;
}

// Sets what every scan needs and leaves the other fields at their defaults; a check that needs
// another filter changes its own copy afterwards.
SearchModel::Params params(const QUrl &dir, const QString &mask, const QString &text)
{
    SearchModel::Params p;
    p.dir = dir;
    p.mask = mask;
    p.text = text;
    return p;
}

} // namespace

// Runs straight through without suspending. The scans p1 to p5 share one small tree, so a file
// added to it can change the expected lists of several checks.
void SelfTest::searchTests(const QString &root)
{
    {
        // Names before the bar are included, those after it excluded, and a closing slash marks a
        // folder. With false as the second argument ".git" is not pruned, as the mask does not
        // name it.
        const SearchMask a(QStringLiteral("*.swift;*.md | *.bak build/"), false);
        check(accepts(a, QStringLiteral("A.SWIFT")) && !accepts(a, QStringLiteral("x.txt"))
                  && prunes(a, QStringLiteral("Build")) && !prunes(a, QStringLiteral(".git")),
              QStringLiteral("mask: include list, excluded folder, case-insensitive"));
        // With true as the second argument ".git" and "node_modules" are pruned although the mask
        // mentions neither.
        const SearchMask b(QStringLiteral("* | *.log"), true);
        check(accepts(b, QStringLiteral("a.txt")) && !accepts(b, QStringLiteral("a.LOG"))
                  && prunes(b, QStringLiteral(".git")) && prunes(b, QStringLiteral("node_modules")),
              QStringLiteral("mask: exclusion after | and junk folders"));
        const SearchMask c(QString(), false);
        check(accepts(c, QStringLiteral("anything")), QStringLiteral("empty mask matches all"));
    }

    // A number without a unit counts in KB: 500 * 1024 = 512000. A fraction is allowed, 1.5 *
    // 1048576 = 1572864, and 2 GB is one more than a signed 32-bit integer holds, so the result
    // must be wider.
    check(SearchModel::parseSize(QStringLiteral("500")) == 512000 && SearchModel::parseSize(QStringLiteral("10k")) == 10240
              && SearchModel::parseSize(QStringLiteral("1.5M")) == 1572864
              && SearchModel::parseSize(QStringLiteral("2 GB")) == 2147483648LL
              && !SearchModel::parseSize(QString()) && !SearchModel::parseSize(QStringLiteral("x")),
          QStringLiteral("size parsing (KB default, K/M/G)"));

    {
        const auto words = TextMatcher::make(QStringLiteral("foo"), false, false, true);
        const TextMatcher::Scan s = words ? words->scan(QStringLiteral("foo-bar\nfoobar\n a.FOO\n"), SearchModel::kMaxHits)
                                          : TextMatcher::Scan{};
        check(words && s.count == 2 && lines(s.hits) == QList<int>{1, 3},
              QStringLiteral("whole words: punctuation counts as a border (") + numbers(s.hits) + u')');
    }
    {
        const auto x = TextMatcher::make(QStringLiteral("x"), false, true, false);
        const TextMatcher::Scan s = x ? x->scan(QStringLiteral("a\nb x\nc\nx x X\n"), SearchModel::kMaxHits) : TextMatcher::Scan{};
        check(x && s.count == 3 && lines(s.hits) == QList<int>{2, 4} && s.hits[1].text == QStringLiteral("x x X"),
              QStringLiteral("all matches counted, one hit per line with line numbers"));
    }
    {
        // As a regular expression "a.b" would match "axb" as well and give 2.
        const auto dot = TextMatcher::make(QStringLiteral("a.b"), false, false, false);
        check(dot && dot->scan(QStringLiteral("axb a.b"), SearchModel::kMaxHits).count == 1,
              QStringLiteral("plain text is not a regex"));
    }
    {
        const QRegularExpression broken(QStringLiteral("("),
                                        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
        check(!broken.isValid(), QStringLiteral("invalid regex is reported"));
    }
    {
        // The encoder writes no byte order mark by default, so the mark is put in front by hand.
        QByteArray utf16("\xFF\xFE", 2);
        auto encode = QStringEncoder(QStringEncoder::Utf16LE);
        utf16 += QByteArray(encode(QStringLiteral("h\u00E9llo")));
        const auto text = TextMatcher::decode(utf16);
        // The explicit length keeps the NUL and the byte after it; without it the array would end
        // at "A" and look like plain text.
        const auto binary = TextMatcher::decode(QByteArray("A\0B", 3));
        check(text && text->contains(QStringLiteral("h\u00E9llo")) && !binary,
              QStringLiteral("decode: UTF-16 BOM read, binary skipped"));
        // A lone 0xBA is not valid UTF-8, which forces the fallback. Windows-1250 reads it as
        // U+015F, while Latin-1 would give U+00BA, so the check tells the two apart.
        const auto cp1250 = TextMatcher::decode(QByteArray("\x73\xBA", 2));
        check(cp1250 && cp1250->endsWith(QChar(0x015F)), QStringLiteral("decode: Windows-1250 fallback"));
    }

    const QString dir = root + QStringLiteral("/search");
    selftest::makePath(dir + QStringLiteral("/sub"));
    selftest::makePath(dir + QStringLiteral("/.git"));
    selftest::writeText(dir + QStringLiteral("/a.txt"), QStringLiteral("hello world\nbye hello"));
    selftest::writeText(dir + QStringLiteral("/b.txt"), QStringLiteral("nothing here"));
    selftest::writeText(dir + QStringLiteral("/sub/c.txt"), QStringLiteral("Hello"));
    selftest::writeText(dir + QStringLiteral("/.git/d.txt"), QStringLiteral("hello"));
    selftest::writeText(dir + QStringLiteral("/e.md"), QStringLiteral("hello"));
    selftest::writeBytes(dir + QStringLiteral("/big.txt"), QByteArray(300000, 'a'));
    const QUrl url = platform::localURL(dir);

    // Each file that is left out has its own reason: .git/d.txt fits mask and text but lies in a
    // junk folder, e.md fails the mask, b.txt and big.txt lack the text. "Hello" in sub/c.txt
    // counts because case is ignored.
    const SearchModel::Params p1 = params(url, QStringLiteral("*.txt"), QStringLiteral("hello"));
    check(names(p1) == QStringList{"a.txt", "sub/c.txt"},
          QStringLiteral("content search skips .git and other masks: ") + listText(names(p1)));
    {
        const QList<SearchResult> found = scan(p1, TextMatcher::make(QStringLiteral("hello"), false, false, false));
        const auto a = std::find_if(found.cbegin(), found.cend(),
                                    [](const SearchResult &r) { return r.url.fileName() == QStringLiteral("a.txt"); });
        check(a != found.cend() && a->hitCount == 2 && lines(a->hits) == QList<int>{1, 2},
              QStringLiteral("hits carry counts and line numbers"));
    }
    // The mask and the junk rule still apply when the text test is turned round, so e.md and
    // .git/d.txt stay out.
    SearchModel::Params p2 = p1;
    p2.notContaining = true;
    check(names(p2) == QStringList{"b.txt", "big.txt"}, QStringLiteral("NOT containing: ") + listText(names(p2)));

    // The limit is in bytes: big.txt has 300000, the other files a few dozen at most. Junk folders
    // are searched here, so .git/d.txt is turned down by its size; folders are left out of the
    // results.
    SearchModel::Params p3 = params(url, QStringLiteral("*"), QString());
    p3.includeDirs = false;
    p3.skipJunk = false;
    p3.minSize = 100000;
    check(names(p3) == QStringList{"big.txt"}, QStringLiteral("min size filter: ") + listText(names(p3)));

    const SearchModel::Params p4 = params(url, QStringLiteral("* | *.txt sub/"), QString());
    check(names(p4) == QStringList{"e.md"}, QStringLiteral("exclusions and junk folders without text: ") + listText(names(p4)));

    {
        // Qt sets a file time only on an open file. 432000 seconds are five days, well past the
        // limit of one day, while a.txt was written moments ago.
        QFile old(dir + QStringLiteral("/e.md"));
        if (old.open(QIODevice::ReadWrite))
            old.setFileTime(QDateTime::currentDateTime().addSecs(-432000), QFileDevice::FileModificationTime);
        SearchModel::Params p5 = params(url, QStringLiteral("*"), QString());
        p5.includeDirs = false;
        p5.maxAgeDays = 1;
        check(!names(p5).contains(QStringLiteral("e.md")) && names(p5).contains(QStringLiteral("a.txt")),
              QStringLiteral("age filter"));
    }

    {
        const SSHTarget target{QStringLiteral("u"), QStringLiteral("h"), std::nullopt};
        SearchModel::Params r1 = params(target.url(QStringLiteral("/srv/app")), QStringLiteral("*.txt | logs/"),
                                        QStringLiteral("it's"));
        r1.wholeWords = true;
        // The words are inspected, not run. The mask's "logs/" must arrive as a name without its
        // slash.
        const QList<QByteArray> words = SearchModel::remoteCommand(r1);
        // -i, -F and -w follow from the case, regex and whole-word settings, and --null ends each
        // file name with a NUL. The raw "it's" must not appear in the shell line, because its
        // apostrophe would open or close a quoted string there.
        check(words.contains("-prune") && holds(words, { "-iname", "logs" }) && holds(words, { "-iname", "*.txt" })
                && holds(SearchModel::remoteGrep(r1), { "grep", "-IH", "-i", "-F", "-w", "-n", "--null" })
                && !SearchModel::remoteShellLine(r1).contains(QStringLiteral("it's")),
            QStringLiteral("remote find/grep command: ") + listText(wordTexts(words)));
        // grep -L names the files without a match, so there are no lines to number and -n must be
        // gone.
        SearchModel::Params r2 = r1;
        r2.notContaining = true;
        const QList<QByteArray> without = SearchModel::remoteGrep(r2);
        check(holds(without, { "-L", "--null" }) && !without.contains("-n"),
            QStringLiteral("remote NOT containing uses grep -L"));

        // The literals are split after "\0" because "\012" would be read as one octal escape. The
        // length has to be given, as the data contains NULs: 11 + 17 + 11 + 9 + 9 = 57. Change it
        // together with the text.
        const QByteArray output("/x/a:b.txt\0" "12:  hello there\n"
                                "/x/a:b.txt\0" "14:hello\n"
                                "/x/c.txt\0",
                                57);
        // The two records of one file become one result with two hits, and leading blanks are cut
        // from the line text. The name ends at the NUL, so its ':' is not taken for the one after
        // the line number. A name without a line gives a result without hits.
        const QList<SearchResult> r = SearchModel::parseRemote(output, target, QStringLiteral("hello"));
        check(r.size() == 2 && r[0].url.path() == QStringLiteral("/x/a:b.txt") && r[0].hitCount == 2
                  && !r[0].hits.isEmpty() && r[0].hits[0].line == 12 && r[0].hits[0].text == QStringLiteral("hello there")
                  && r[1].hits.isEmpty(),
              QStringLiteral("remote grep output parsed (names with ':')"));
    }
}

} // namespace vostrel
