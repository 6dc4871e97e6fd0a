/*
 * Runs the local search over small trees made on disk. Most tests call scan(), which walks the
 * tree through SearchModel::scanLocal on the calling thread, and compare the paths as a set, since
 * the order is not fixed. The expected sets are written out, taken from grep, or worked out by
 * decoding each file and scanning the text. The last part drives a whole SearchModel through
 * start() and stop(); there results arrive through the event loop, so waitUntil has to run before
 * they are read.
 */
#include "engine/tools/SearchModel.h"

#include "TestSupport.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>

#include <cmath>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vostrel::search_model_test {

using namespace vostrel::test;

TEST(SearchModel, ParsesSizes)
{
    // A bare number counts in units of 1024 bytes, so 500 gives 512000, and a lone B changes
    // nothing: 10B is 10240. A comma works as the decimal point: 1,5 G is 1.5 * 1024^3 =
    // 1610612736. 9e16 is refused because times 1024 it no longer fits 64 bits. Blanks and tabs
    // around the value are dropped, a line feed is not.
    const std::pair<const char *, std::optional<qint64>> cases[] = {
        {"500", 512000}, {"10k", 10240}, {"1.5M", 1572864}, {"2 GB", 2147483648LL}, {"2 kb", 2048},
        {"1,5 G", 1610612736}, {"0.5", 512}, {"10B", 10240}, {" \t7K\t", 7168}, {"x", std::nullopt},
        {"", std::nullopt}, {"B", std::nullopt}, {"K", std::nullopt}, {"-1", std::nullopt}, {"5BB", std::nullopt},
        {"1e30", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"9e16", std::nullopt},
        {"1 5", std::nullopt}, {"5\n", std::nullopt},
    };
    for (const auto &[text, want] : cases)
        EXPECT_EQ(SearchModel::parseSize(QString::fromUtf8(text)), want) << text;
}

// The tree of the content-search examples.
void writeTree(const TempDir &dir)
{
    // These 22 bytes hold "hello" on two lines; with the one in sub/c.txt that makes the three
    // matches the summary test expects.
    dir.write("a.txt", "hello world\nbye hello\n");
    dir.write("b.txt", "nothing here\n");
    dir.write("sub/c.txt", "Hello");
    // Holds the text too, so it shows up wherever junk folders are not skipped.
    dir.write(".git/d.txt", "hello");
    dir.write("e.md", "hello");
    dir.mkdir("build");
}

QList<SearchResult> scan(const SearchModel::Params &p, SearchModel::Walked *walked = nullptr)
{
    // Stays empty when there is no text, which makes this a search by name alone.
    std::optional<TextMatcher> matcher;
    if (!p.text.isEmpty())
        matcher = TextMatcher::make(p.text, p.regex, p.caseSensitive, p.wholeWords);
    Flag flag;
    QList<SearchResult> out;
    // Portions are joined in the order they come. The flag is never set here, so the walk runs to
    // its end and out is complete when the call returns.
    const auto w = SearchModel::scanLocal(p, matcher, flag, [&](QList<SearchResult> portion, qint64) { out += portion; });
    if (walked)
        *walked = w;
    return out;
}

std::set<QByteArray> relPaths(const QList<SearchResult> &results, const TempDir &dir)
{
    // A set ignores the order but would also hide a path reported twice.
    std::set<QByteArray> out;
    for (const SearchResult &r : results)
        out.insert(platform::nativePath(r.url).mid(dir.path().size() + 1));
    // Each path loses the folder and the slash after it, in bytes, so names that are not UTF-8
    // compare exactly.
    return out;
}

SearchModel::Params params(const TempDir &dir, const char *mask, const char *text = "")
{
    // Everything not set here keeps its default, and the tests lean on that: subfolders are
    // searched, junk folders skipped, letter case ignored and folders listed.
    SearchModel::Params p;
    p.dir = dir.url();
    p.mask = QString::fromUtf8(mask);
    p.text = QString::fromUtf8(text);
    return p;
}

TEST(SearchModel, FindsTextInTheFixtureTreeAsGrepDoes)
{
    TempDir dir;
    writeTree(dir);
    auto p = params(dir, "*.txt", "hello");
    const auto results = scan(p);
    EXPECT_EQ(relPaths(results, dir), (std::set<QByteArray>{"a.txt", "sub/c.txt"}));
    for (const SearchResult &r : results) {
        // Picked out by name, because the order of the results is not fixed.
        if (r.url.path().endsWith(QLatin1String("a.txt"))) {
            EXPECT_EQ(r.hitCount, 2);
            ASSERT_EQ(r.hits.size(), 2);
            EXPECT_EQ(r.hits[0], (SearchHit{1, QStringLiteral("hello world"), QStringLiteral("hello")}));
            EXPECT_EQ(r.hits[1].line, 2);
            EXPECT_EQ(r.size, 22);
        }
    }
    // grep ignores case and skips .git, as the default search does. Its list is written next to
    // the tree and not into it, so it cannot become a result itself.
    ASSERT_EQ(sh(QStringLiteral("cd '%1' && grep -rilZ --include='*.txt' --exclude-dir=.git hello . | tr '\\0' '\\n' "
                                "| sed 's|^./||' | sort > ../grep.out")
                     .arg(dir.qpath())),
        0);
    QList<QByteArray> grep = readFile(dir.path() + "/../grep.out").split('\n');
    // The line feed at the end leaves an empty last piece, which is no path.
    grep.removeAll(QByteArray());
    EXPECT_EQ(relPaths(results, dir), std::set<QByteArray>(grep.begin(), grep.end()));

    p.notContaining = true;
    // The name mask still applies, so b.txt is the only .txt file without the text.
    EXPECT_EQ(relPaths(scan(p), dir), (std::set<QByteArray>{"b.txt"}));
}

TEST(SearchModel, AppliesMasksFoldersAndLimits)
{
    TempDir dir;
    writeTree(dir);
    auto p = params(dir, "* | *.txt sub/");
    // Without folders and with sub pruned, the excluded *.txt leaves e.md alone.
    p.includeDirs = false;
    EXPECT_EQ(relPaths(scan(p), dir), (std::set<QByteArray>{"e.md"}));

    p = params(dir, "*");
    EXPECT_EQ(relPaths(scan(p), dir), (std::set<QByteArray>{"a.txt", "b.txt", "sub", "sub/c.txt", "e.md", "build"}));
    for (const SearchResult &r : scan(p)) {
        if (r.isDirectory) {
            EXPECT_EQ(r.size, 0);
        }
    }
    p = params(dir, "*.txt");
    EXPECT_EQ(relPaths(scan(p), dir), (std::set<QByteArray>{"a.txt", "b.txt", "sub/c.txt"}));
    p = params(dir, "*", "o");
    // A text search reports files only: sub and build are gone although the mask fits them.
    EXPECT_EQ(relPaths(scan(p), dir), (std::set<QByteArray>{"a.txt", "b.txt", "sub/c.txt", "e.md"}));
    p = params(dir, "*");
    // Any size limit, even zero, restricts the result to files.
    p.minSize = 0;
    EXPECT_EQ(relPaths(scan(p), dir), (std::set<QByteArray>{"a.txt", "b.txt", "sub/c.txt", "e.md"}));
    p = params(dir, "*");
    // Folders at the top are still listed but not entered, and with junk folders allowed .git is
    // one of them.
    p.subfolders = false;
    p.skipJunk = false;
    EXPECT_EQ(relPaths(scan(p), dir), (std::set<QByteArray>{"a.txt", "b.txt", "sub", ".git", "e.md", "build"}));

    TempDir sizes;
    sizes.write("big", QByteArray(300000, 'x'));
    sizes.write("small", QByteArray(20, 'x'));
    sizes.write("exact", QByteArray(1000, 'x'));
    p = params(sizes, "*");
    p.minSize = 102400;
    EXPECT_EQ(relPaths(scan(p), sizes), (std::set<QByteArray>{"big"}));
    // Cleared first, so that each limit is tested by itself.
    p.minSize.reset();
    p.maxSize = 1000;
    // The limit includes its own value: the file of exactly 1000 bytes stays.
    EXPECT_EQ(relPaths(scan(p), sizes), (std::set<QByteArray>{"small", "exact"}));
    p.maxSize.reset();
    ASSERT_EQ(sh(QStringLiteral("touch -d '3 days ago' '%1/big'").arg(sizes.qpath())), 0);
    p.maxAgeDays = 2;
    EXPECT_EQ(relPaths(scan(p), sizes), (std::set<QByteArray>{"small", "exact"}));
    // With zero days even the files written a moment ago are too old.
    p.maxAgeDays = 0;
    EXPECT_TRUE(scan(p).isEmpty());
}

TEST(SearchModel, SearchesContentOnlyBelow64MiBInRegularFiles)
{
    TempDir dir;
    // With the 6 bytes of "needle", at has 67108863 bytes, one less than 64 MiB, and over has
    // exactly 64 MiB, which is already too large. Opening the fifo would block with no writer, and
    // reading /dev/zero would never end, so the walk must not try either.
    ASSERT_EQ(sh(QStringLiteral("cd '%1' && { head -c 67108857 /dev/zero | tr '\\0' x; printf needle; } > at && "
                                "{ head -c 67108858 /dev/zero | tr '\\0' x; printf needle; } > over && mkfifo fifo && ln -s /dev/zero zero && ln -s at link")
                     .arg(dir.qpath())),
        0);
    // A socket, too.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed, so the path copied below without its terminator still ends in a NUL. That needs a
    // path shorter than sun_path.
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray sock = dir.file("sock");
    memcpy(addr.sun_path, sock.constData(), size_t(sock.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    auto p = params(dir, "*", "needle");
    p.caseSensitive = true;
    EXPECT_EQ(relPaths(scan(p), dir), (std::set<QByteArray>{"at"}));
    p.notContaining = true;
    p.text = QStringLiteral("absent");
    // A file whose content is not searched is not reported as lacking the text either, so the
    // result is the same as above.
    EXPECT_EQ(relPaths(scan(p), dir), (std::set<QByteArray>{"at"}));
    ::close(fd);
}

TEST(SearchModel, MatchesTheDecodedTextWhateverTheEncoding)
{
    // The raw-byte shortcut must give what decoding and scanning every file gives.
    TempDir dir;
    // The literal is split because a hex escape takes in all hex digits that follow, and the e
    // would become part of it.
    dir.write("utf8", "Stra\xC3\x9F" "e KELVIN x\n");
    dir.write("cp1250", "\x8A" "koda kelvin\n");
    dir.write("latin1", "caf\xE9 Kelvin\n");
    // The length is given because the text holds NULs: 2 bytes for the byte order mark and 2 for
    // each of six letters make 14.
    dir.write("utf16", QByteArray("\xFF\xFEk\0e\0l\0v\0i\0n\0", 14));
    // The Kelvin sign is not an ASCII byte but matches k when case is ignored, and the long s
    // below does the same for s. A shortcut that looks only for the ASCII letters would miss both
    // files.
    dir.write("kelvinsign", "\xE2\x84\xAA" "elvin\n");
    dir.write("longs",
        "\xC5\xBF"
        "kelvin\n");
    dir.write("ascii", "kelvi n\n");
    for (const char *text : { "kelvin", "KELVIN", "elvin", "e k", "x", "sk", "S" }) {
        for (bool cs : {false, true}) {
            auto p = params(dir, "*", text);
            p.caseSensitive = cs;
            std::set<QByteArray> want;
            // The reference takes no shortcut: it decodes each file in full and scans the text. A
            // file that does not decode is not expected.
            const auto m = TextMatcher::make(p.text, false, cs, false);
            for (const char *f : { "utf8", "cp1250", "latin1", "utf16", "kelvinsign", "longs", "ascii" }) {
                const auto t = TextMatcher::decode(readFile(dir.file(f)));
                if (t && m->scan(*t, 1).count > 0)
                    want.insert(f);
            }
            EXPECT_EQ(relPaths(scan(p), dir), want) << text << cs;
        }
    }
}

// Random files and needles (either case, letters and not, at the ends of a file, longer than a
// file, files read in one go and in two): the files found are those whose decoded text matches.
TEST(SearchModel, FindsWhatDecodingFindsForRandomTexts)
{
    std::mt19937 rng(49);
    const QByteArray alphabet = "abkKsSzZ_ -.\n";
    const QList<QByteArray> extras { "\xE2\x84\xAA", "\xC5\xBF", "\xC3\xA9", "\xE9" };
    for (int round = 0; round < 6; ++round) {
        TempDir dir;
        QList<QByteArray> files;
        for (int f = 0; f < 40; ++f) {
            // Files 19 and 39 get 70000 to 89999 bytes, the others at most about 40, so some
            // needles are longer than the file.
            const int size = f % 20 == 19 ? 70000 + int(rng() % 20000) : int(rng() % 40);
            QByteArray bytes;
            // An extra of several bytes may carry the content slightly past size; nothing below
            // depends on the exact length.
            while (bytes.size() < size)
                bytes += rng() % 50 == 0 ? extras[rng() % extras.size()]
                                         : QByteArray(1, alphabet[rng() % alphabet.size()]);
            files.append(bytes);
            dir.write("f" + QByteArray::number(f), bytes);
        }
        for (int k = 0; k < 8; ++k) {
            QByteArray needle;
            for (int len = 1 + int(rng() % 4); needle.size() < len;) {
                // The last character of the alphabet, the line feed, is left out, as a needle is
                // looked for within one line.
                const char c = alphabet[rng() % (alphabet.size() - 1)];
                // A blank at the start is refused and drawn again; len counts only what was added.
                if (c != ' ' || !needle.isEmpty())
                    needle += c;
            }
            for (bool cs : { false, true }) {
                auto p = params(dir, "*", needle.constData());
                p.caseSensitive = cs;
                const auto m = TextMatcher::make(p.text, false, cs, false);
                std::set<QByteArray> want;
                for (qsizetype f = 0; f < files.size(); ++f) {
                    const auto t = TextMatcher::decode(files[f]);
                    if (t && m->scan(*t, 1).count > 0)
                        want.insert("f" + QByteArray::number(f));
                }
                EXPECT_EQ(relPaths(scan(p), dir), want) << needle.constData() << cs;
            }
        }
    }
}

// A generated tree (folders of many files, large and small, binary files among them): the files
// found by text are those grep lists, with and without case.
TEST(SearchModel, FindsTheFilesGrepListsInAGeneratedTree)
{
    TempDir dir;
    std::mt19937 rng(7);
    const QList<QByteArray> words { "alpha", "Beta", "GAMMA", "pthread_mutex_lock", "size_t", "Hello", "hello", "x" };
    for (int f = 0; f < 600; ++f) {
        QByteArray bytes;
        const int size = f % 25 == 0 ? 100000 : int(rng() % 3000);
        while (bytes.size() < size)
            bytes += words[rng() % words.size()] + (rng() % 8 == 0 ? "\n" : " ");
        // Twelve of the 600 files start with a NUL, which makes them binary. grep's -I passes over
        // them, and the search has to do the same.
        if (f % 50 == 7)
            bytes.prepend(QByteArray("\0bin", 4));
        dir.write(
            "d" + QByteArray::number(f % 7) + "/s" + QByteArray::number(f % 3) + "/f" + QByteArray::number(f), bytes);
    }
    for (const char *text : { "pthread_mutex_lock", "hello", "Beta", "GAMMA x" }) {
        for (bool cs : { true, false }) {
            auto p = params(dir, "*", text);
            p.caseSensitive = cs;
            // The C locale makes grep compare bytes, which is enough as all the words are ASCII.
            ASSERT_EQ(
                sh(QStringLiteral("cd '%1' && LC_ALL=C grep -rlIF%2 -e '%3' . | sed 's|^./||' | sort > ../grep.out")
                        .arg(dir.qpath(), cs ? QString() : QStringLiteral("i"), QString::fromUtf8(text))),
                0);
            QList<QByteArray> grep = readFile(dir.path() + "/../grep.out").split('\n');
            grep.removeAll(QByteArray());
            // The exit status of a pipeline is that of its last command, sort, so a grep that
            // failed would pass unnoticed. This also keeps two empty lists from agreeing.
            EXPECT_GT(grep.size(), 0) << text;
            EXPECT_EQ(relPaths(scan(p), dir), std::set<QByteArray>(grep.begin(), grep.end())) << text << cs;
        }
    }
}

TEST(SearchModel, LinksAreEntriesNeverEnteredAndNamesKeepTheirBytes)
{
    TempDir dir;
    dir.write("real/x.txt", "x");
    dir.write("bad\xff.txt", "hello");
    ASSERT_EQ(::symlink(dir.file("real").constData(), dir.file("loop").constData()), 0);
    // A link to its own folder: a walk that followed links would go down real/self/self without
    // end.
    ASSERT_EQ(::symlink(".", dir.file("real/self").constData()), 0);
    auto p = params(dir, "*");
    // Both links are listed, but nothing below them: loop/x.txt would appear if loop had been
    // entered.
    EXPECT_EQ(relPaths(scan(p), dir),
        (std::set<QByteArray>{"real", "real/x.txt", "bad\xff.txt", "loop", "real/self"}));
    p = params(dir, "*.TXT", "hello");
    EXPECT_EQ(relPaths(scan(p), dir), (std::set<QByteArray>{"bad\xff.txt"}));
}

TEST(SearchModel, CountsFoldersThatCannotBeRead)
{
    // Root may read folders whatever their mode, so the test runs again in a child without those
    // rights, and the parent only checks that the child passed.
    if (getuid() == 0 && !isUnprivilegedChild()) {
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    TempDir dir;
    dir.write("open/a.txt", "a");
    dir.write("locked/b.txt", "b");
    // Mode 0 shuts out the owner as well.
    ASSERT_EQ(::chmod(dir.file("locked").constData(), 0), 0);
    SearchModel::Walked walked;
    EXPECT_EQ(relPaths(scan(params(dir, "*.txt"), &walked), dir), (std::set<QByteArray>{"open/a.txt"}));
    EXPECT_EQ(walked.unreadableFolders, 1);

    SearchModel model;
    model.start(params(dir, "*.txt"));
    ASSERT_TRUE(waitUntil([&] { return !model.searching(); }));
    // Seconds are shown with a decimal comma. The file in the locked folder is in neither number,
    // only the folder is mentioned.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Done — 1 found in 1 file \\(\\d+,\\d s\\) — 1 folder could not be read$"))
                    .match(model.status())
                    .hasMatch())
        << qPrintable(model.status());
    ::chmod(dir.file("locked").constData(), 0700);
}

// A search by name alone reads no file's status while it walks; a row's size and date are
// read when it is shown, and then they are the file's own, in any time zone.
TEST(SearchModel, NameSearchReadsSizeAndDateForShownRowsOnly)
{
    TempDir dir;
    writeTree(dir);
    // The access time is left alone, and the modification time gets a fraction of a second, so
    // that a date cut to whole seconds would fail below.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { 1700000000, 123000000 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("a.txt").constData(), times, 0), 0);
    for (const SearchResult &r : scan(params(dir, "*.txt")))
        EXPECT_FALSE(r.factsRead);
    SearchModel model;
    model.start(params(dir, "a.txt"));
    ASSERT_TRUE(waitUntil([&] { return !model.searching(); }));
    ASSERT_EQ(model.results().size(), 1);
    // The facts are filled in on this call: the scan above shows that rows come without them. An
    // index past the last row gives null.
    const SearchResult *r = model.withFacts(0);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->factsRead);
    EXPECT_EQ(r->size, 22);
    EXPECT_EQ(r->date.toMSecsSinceEpoch(), 1700000000123LL);
    EXPECT_EQ(r->date.toLocalTime(), QDateTime::fromMSecsSinceEpoch(1700000000123LL));
    EXPECT_EQ(model.withFacts(1), nullptr);
    // With a size limit the walk reads them itself.
    auto limited = params(dir, "*.txt");
    // The limit cannot be tested without the size, so these rows arrive complete.
    limited.maxSize = 1000;
    for (const SearchResult &s : scan(limited))
        EXPECT_TRUE(s.factsRead);
}

TEST(SearchModel, PublishesPortionsAndASummary)
{
    TempDir dir;
    writeTree(dir);
    SearchModel model;
    QSignalSpy status(&model, &SearchModel::statusChanged);
    model.start(params(dir, "*.txt", "hello"));
    EXPECT_TRUE(model.searching());
    // Nothing is found before the event loop runs, so right after start() this is the whole
    // status.
    EXPECT_EQ(model.status(), QStringLiteral("Searching…"));
    ASSERT_TRUE(waitUntil([&] { return !model.searching(); }));
    EXPECT_EQ(model.results().size(), 2);
    // The three matches are two in a.txt and one in sub/c.txt. The four files are all those
    // walked, e.md included although the mask does not fit it, but not the one in .git.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Done — 2 found, 3 matches in 4 files \\(\\d+,\\d s\\)$"))
                    .match(model.status())
                    .hasMatch())
        << qPrintable(model.status());
    EXPECT_EQ(model.searchedDir(), dir.url());

    auto missing = params(dir, "*");
    missing.dir = dir.url("missing");
    model.start(missing);
    ASSERT_TRUE(waitUntil([&] { return !model.searching(); }));
    // A missing start folder is no error of its own; it ends as an empty search with one
    // unreadable folder.
    EXPECT_TRUE(model.status().startsWith(QStringLiteral("Done — 0 found in 0 files (")));
    EXPECT_TRUE(model.status().endsWith(QStringLiteral(" — 1 folder could not be read")));

    // One of each is said in the singular.
    TempDir single;
    single.write("one.txt", "hello");
    // The same model runs again, so its counts must begin at zero.
    model.start(params(single, "*.txt", "hello"));
    ASSERT_TRUE(waitUntil([&] { return !model.searching(); }));
    EXPECT_TRUE(model.status().startsWith(QStringLiteral("Done — 1 found, 1 match in 1 file (")))
        << qPrintable(model.status());
}

TEST(SearchModel, LatestStartWinsAndStopEndsTheSearch)
{
    TempDir dir;
    // 300 files of 20 kB in 30 folders give the first search enough work to be still running when
    // the next call comes.
    for (int i = 0; i < 300; ++i)
        dir.write("d" + QByteArray::number(i % 30) + "/f" + QByteArray::number(i) + ".txt", QByteArray(20000, 'a') + "needle");
    SearchModel model;
    int published = 0;
    QObject::connect(&model, &SearchModel::resultsAppended, [&] { ++published; });
    model.start(params(dir, "*", "needle"));
    auto bad = params(dir, "*", "a(");
    bad.regex = true;
    // The bad pattern is refused at once, but it also replaces the running search, whose results
    // must not appear any more.
    model.start(bad);
    EXPECT_FALSE(model.searching());
    EXPECT_EQ(model.status(), QStringLiteral("Invalid regular expression"));
    // Gives the replaced search time to finish, and the event loop then delivers whatever it had
    // queued. Only after that does a count of zero prove something.
    QThread::msleep(300);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(published, 0);
    EXPECT_EQ(model.status(), QStringLiteral("Invalid regular expression"));
    EXPECT_TRUE(model.results().isEmpty());

    model.start(params(dir, "*", "needle"));
    model.stop();
    EXPECT_FALSE(model.searching());
    EXPECT_TRUE(model.status().startsWith(QStringLiteral("Stopped — "))) << qPrintable(model.status());
    // Status and results are noted right after the stop and compared later: a stopped search may
    // keep what it found but must not add to it.
    const QString stopped = model.status();
    const auto count = model.results().size();
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.status(), stopped);
    EXPECT_EQ(model.results().size(), count);
}

TEST(SearchModel, SurvivesAFileTruncatedWhileRead)
{
    TempDir dir;
    // At 32 MiB the file stays below the size limit for content, so it is really read.
    const QByteArray big = dir.write("big.txt", QByteArray(32 << 20, 'a') + "needle");
    std::atomic<bool> done {false};
    std::thread truncater([&] {
        // The file shrinks to 4096 bytes and grows again while it is being read. A reader that had
        // mapped it would get SIGBUS on touching a page past the new end.
        while (!done) {
            ::truncate(big.constData(), 4096);
            ::truncate(big.constData(), 32 << 20);
        }
    });
    // The results are ignored, as the first cut removes the needle for good and the regrown part
    // is zeros. The test is that the process survives.
    for (int i = 0; i < 20; ++i)
        scan(params(dir, "*", "needle"));
    // Set before join(), or the loop would never end. The join is needed too, since destroying a
    // running std::thread ends the program.
    done = true;
    truncater.join();
}

} // namespace vostrel::search_model_test
