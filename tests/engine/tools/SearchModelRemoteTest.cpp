// The remote search: find's arguments, the NUL-separated output, and a real sshd on 127.0.0.1.

#include "engine/tools/SearchModel.h"

#include "SshServer.h"
#include "TestSupport.h"
#include "platform/Paths.h"
#include "engine/remote/SFTPVFS.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>


namespace vostrel::search_model_remote_test {

using namespace vostrel::test;

// The base request that other tests copy and vary. Its text holds a single quote to test the
// quoting, and junk folders are off so that logs is the one pruned folder.
SearchModel::Params example()
{
    SearchModel::Params p;
    p.dir = QUrl(QStringLiteral("sftp://host/srv/app"));
    p.mask = QStringLiteral("*.txt | logs/");
    p.text = QStringLiteral("it's");
    p.wholeWords = true;
    p.skipJunk = false;
    return p;
}

QList<QByteArray> words(const char *text)
{
    // Splits at each single blank and keeps empty pieces, so an expected argument that itself
    // contains a blank cannot be written this way.
    QList<QByteArray> out;
    for (const QByteArray &w : QByteArray(text).split(' '))
        out.append(w);
    return out;
}

TEST(SearchModelRemote, GivesFindItsArgumentsAsData)
{
    // The shell line find '/srv/app' \( -type d \( -iname 'logs' \) -prune \) -o \( -type f
    // \( -iname '*.txt' \) \) -exec grep -IH -i -F -w -n --null -e 'it'\''s' {} +, word by word.
    EXPECT_EQ(SearchModel::remoteCommand(example()),
        words("/srv/app ( -type d ( -iname logs ) -prune ) -o ( -type f ( -iname *.txt ) ) -print0"));
    // The -i, -F and -w follow from the request: case ignored, plain text, whole words. With
    // --null grep ends the file name with a NUL, which keeps colons in names apart from the line
    // number.
    EXPECT_EQ(SearchModel::remoteGrep(example()), words("grep -IH -i -F -w -n --null"));

    auto p = example();
    p.skipJunk = true;
    QByteArray prune = "-iname logs";
    for (const QString &j : SearchMask::junkDirs)
        prune += " -o -iname " + j.toUtf8();
    // Counts words: 5 up to the inner parenthesis, 11 patterns of 2 words each (logs and ten junk
    // folders), 10 times -o between them, and 4 to close, 41 in all.
    EXPECT_EQ(SearchModel::remoteCommand(p).mid(0, 5 + 2 * 11 + 10 + 4), words("/srv/app ( -type d ( " + prune + " ) -prune ) -o"));

    p = example();
    p.notContaining = true;
    // Listing files without a match leaves no line to number, so -L takes the place of -n.
    EXPECT_EQ(SearchModel::remoteGrep(p), words("grep -IH -i -F -w -L --null"));

    p = example();
    p.text.clear();
    p.mask = QStringLiteral("*");
    // Without a text folders may be found as well, so -type f is gone, and with nothing to prune
    // that group disappears too.
    EXPECT_EQ(SearchModel::remoteCommand(p), words("/srv/app ( ( -iname * ) ) -print0"));
    p.subfolders = false;
    p.minSize = 100;
    p.maxSize = 100;
    p.maxAgeDays = 7;
    // find reads + and - as strictly more and strictly less, so limits that include 100 are
    // written as +99c and -101c. Setting a size or age limit also brings back -type f.
    EXPECT_EQ(SearchModel::remoteCommand(p),
        words("/srv/app -maxdepth 1 ( -type f ( -iname * ) -size +99c -size -101c -mtime -7 ) -print0"));
    p.minSize = 0;
    // One more than this maximum would overflow, so no upper limit is written at all.
    p.maxSize = std::numeric_limits<qint64>::max();
    // A negative age is treated as zero days.
    p.maxAgeDays = -5;
    EXPECT_EQ(SearchModel::remoteCommand(p), words("/srv/app -maxdepth 1 ( -type f ( -iname * ) -size +0c -mtime -0 ) -print0"));

    p = example();
    // The path /~ stands for the login's home folder, which find is given as a dot.
    p.dir = QUrl(QStringLiteral("sftp://host/~"));
    EXPECT_EQ(SearchModel::remoteCommand(p).first(), ".");
    // The leading ./ keeps find from reading a folder named -rf as an option.
    p.dir = QUrl(QStringLiteral("sftp://host/~/-rf"));
    EXPECT_EQ(SearchModel::remoteCommand(p).first(), "./-rf");

    // The shell line is the same for every input but for the base64 word.
    const QString line = SearchModel::remoteShellLine(example());
    EXPECT_TRUE(line.startsWith(QStringLiteral("printf %s '")));
    // The decoded words reach sh as its arguments: the text becomes $1 and is shifted away, and
    // the rest goes to find. Since "$t" and "$@" are quoted, the remote shell expands neither
    // again. One record more than the limit of 5000 is let through, which is how the parser can
    // tell that the list was cut.
    EXPECT_TRUE(line.endsWith(QStringLiteral("' | base64 -d | xargs -0 sh -c 't=$1; shift; find \"$@\" | xargs -0 -r "
                                             "grep -IH -i -F -w -n --null -e \"$t\" --' sh | head -z -n 5001")))
        << qPrintable(line);
    // Two quotes enclose the base64 word and two the script, so the quote in "it's" does not show
    // up in the line.
    EXPECT_EQ(line.count(u'\''), 4);
    p = example();
    p.text.clear();
    // With no text there is no grep stage, and xargs runs find directly.
    EXPECT_TRUE(
        SearchModel::remoteShellLine(p).endsWith(QStringLiteral("' | base64 -d | xargs -0 find | head -z -n 5001")));
}

TEST(SearchModelRemote, ReadsNulSeparatedOutput)
{
    SSHTarget target;
    target.host = QStringLiteral("h");
    // The literal is split after each \0 that a digit follows; "\03" would be read as one octal
    // escape instead of a NUL and a 3. Its own last \0 ends the name /x/new, line feed, line.
    static const char raw[] = "/x/a:b.txt\0" "3:  hello  \n/x/a:b.txt\0" "9:hello again\n/x/new\nline\0";
    // The size less one drops the terminator the compiler adds, and the 5 keeps the NUL that ends
    // /x/c.
    const QByteArray out = QByteArray(raw, sizeof raw - 1)
        + QByteArray("/x/c\0", 5);
    const auto results = SearchModel::parseRemote(out, target, QStringLiteral("hello"));
    // Four records make three results, as the two lines of /x/a:b.txt are gathered under one file.
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(SFTPVFS::remoteBytes(results[0].url), "/x/a:b.txt");
    EXPECT_EQ(results[0].hitCount, 2);
    // The blanks around the line's text are trimmed.
    EXPECT_EQ(results[0].hits[0], (SearchHit{3, QStringLiteral("hello"), QStringLiteral("hello")}));
    EXPECT_EQ(SFTPVFS::remoteBytes(results[1].url), "/x/new\nline");
    EXPECT_EQ(results[1].hitCount, 0);
    EXPECT_EQ(results[2].url.scheme(), QStringLiteral("sftp"));
    // The output carries no times, so the date stays invalid.
    EXPECT_EQ(results[0].date, QDateTime());

    QByteArray many;
    for (int i = 0; i < 250; ++i)
        many += QByteArray("/f\0", 3) + QByteArray::number(i + 1) + ":x\n";
    const auto one = SearchModel::parseRemote(many, target, QString());
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].hitCount, 250);
    // All 250 matches are counted, but only the first 200 are kept as hits.
    EXPECT_EQ(one[0].hits.size(), 200);
    EXPECT_EQ(one[0].hits[0].matched, QString());

    auto records = [](int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b += "/d/" + QByteArray::number(i) + '\0';
        return b;
    };
    // Starts as true, so the check after the first call proves that the parser also writes false.
    bool capped = true;
    EXPECT_EQ(SearchModel::parseRemote(records(5000), target, QString(), &capped).size(), 5000);
    EXPECT_FALSE(capped);
    // The extra record is never shown; it just sets the flag.
    EXPECT_EQ(SearchModel::parseRemote(records(5001), target, QString(), &capped).size(), 5000);
    EXPECT_TRUE(capped);
    // A path relative to the login folder comes back in its /~/ form, with the invalid byte kept.
    EXPECT_EQ(SFTPVFS::remoteBytes(SearchModel::parseRemote(QByteArray("./a\xff\0", 5), target, {})[0].url), "/~/a\xff");
}

TEST(SearchModelRemote, ReadsANameEndedByALineFeedAfterTheLastNul)
{
    SSHTarget target;
    target.user = QStringLiteral("u");
    target.host = QStringLiteral("h");
    // grep prints a file without matching lines as its name alone on a line.
    static const char raw[] = "/x/a:b.txt\0"
                              "12:  hello there\n/x/a:b.txt\0"
                              "14:hello\n/x/c.txt\n";
    const auto results = SearchModel::parseRemote(QByteArray(raw, sizeof raw - 1), target, QStringLiteral("hello"));
    // The last name has no NUL, and the line feed after it is taken as its end, so it counts as a
    // file without hits.
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(SFTPVFS::remoteBytes(results[0].url), "/x/a:b.txt");
    EXPECT_EQ(results[0].hitCount, 2);
    EXPECT_EQ(results[0].hits[0], (SearchHit { 12, QStringLiteral("hello there"), QStringLiteral("hello") }));
    EXPECT_EQ(SFTPVFS::remoteBytes(results[1].url), "/x/c.txt");
    EXPECT_EQ(results[1].hitCount, 0);

    // Names ended by line feeds only, and one cut off without its end.
    const auto lines = SearchModel::parseRemote(QByteArray("/x/d\n/x/e\n/x/cut"), target, QString());
    // The third name has no end mark and might be only part of a path, so it is not reported.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(SFTPVFS::remoteBytes(lines[0].url), "/x/d");
    EXPECT_EQ(SFTPVFS::remoteBytes(lines[1].url), "/x/e");
}

TEST(SearchModelRemote, ParserEndsOnMutatedOutput)
{
    SSHTarget target;
    target.host = QStringLiteral("h");
    const QByteArray seeds[] = {QByteArray("/x/a\0" "3:hello\n/x/b\0" "12:x\n", 19), QByteArray("/a\0/b\0./c\0", 10)};
    QRandomGenerator rng(7);
    for (const QByteArray &seed : seeds) {
        // Tries every prefix, from empty output to the whole seed, as a connection may break off
        // at any byte.
        for (qsizetype n = 0; n <= seed.size(); ++n)
            SearchModel::parseRemote(seed.left(n), target, QStringLiteral("x"));
        for (int i = 0; i < 3000; ++i) {
            QByteArray b = seed;
            // Up to three bytes are overwritten with any value, so NULs and line feeds turn up in
            // odd places and existing ones vanish. The parser's answer is ignored; that it returns
            // is the test.
            for (int k = 0; k < 3; ++k)
                b[rng.bounded(b.size())] = char(rng.bounded(256));
            SearchModel::parseRemote(b, target, QStringLiteral("x"));
        }
    }
}

// Adds nothing to SshTest; it gives these tests a suite name of their own.
class SearchRemoteSsh : public SshTest
{ };

TEST_F(SearchRemoteSsh, AFailedConnectionIsNoCleanResult)
{
    SearchModel model;
    SearchModel::Params p;
    p.dir = QUrl(QStringLiteral("sftp://127.0.0.1:1/tmp"));
    model.start(p);
    ASSERT_TRUE(waitUntil([&] { return !model.searching(); }, 30000));
    EXPECT_TRUE(model.status().startsWith(QStringLiteral("Done — 0 found ("))) << qPrintable(model.status());
    EXPECT_TRUE(model.status().contains(QStringLiteral(" — "), Qt::CaseSensitive));
    // "Done — " has a dash of its own at position 4. Starting at 8 skips it, so this finds the
    // second dash, the one before the error text.
    EXPECT_GT(model.status().indexOf(QStringLiteral(" — "), 8), 0) << qPrintable(model.status());

    p.dir = QUrl(QStringLiteral("arc:///x.zip/"));
    model.start(p);
    // The scheme is refused inside start(), so the status can be read without waiting.
    EXPECT_EQ(model.status(), QStringLiteral("Not a searchable location"));
}

TEST_F(SearchRemoteSsh, StopKillsTheRemoteCommand)
{
    TempDir dir;
    for (int i = 0; i < 200; ++i)
        dir.write("f" + QByteArray::number(i), "text\n");
    SearchModel model;
    SearchModel::Params p;
    p.dir = server().url(dir.path());
    // No file holds this text, so the search would have to read all 200 files to finish.
    p.text = QStringLiteral("zzzz-not-there");
    model.start(p);
    model.stop();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(waitUntil([&] { return !model.searching(); }, 5000));
    // The wait above allows 5 seconds so that a slow stop is reported as a time and not just as a
    // timeout.
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_TRUE(model.status().startsWith(QStringLiteral("Stopped — "))) << qPrintable(model.status());
}

// Runs one search to its end and gives the paths it found below root, exact bytes shown
// percent-encoded.
std::vector<std::string> foundPaths(const SearchModel::Params &params, bool remote, const QByteArray &root)
{
    SearchModel model;
    model.start(params);
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(waitUntil([&] { return !model.searching(); }, 30000));
    EXPECT_TRUE(model.status().startsWith(QStringLiteral("Done — "))) << qPrintable(model.status());
    std::vector<std::string> paths;
    for (const SearchResult &r : model.results()) {
        const QByteArray path = remote ? SFTPVFS::remoteBytes(r.url) : platform::nativePath(r.url);
        // A path outside root is kept whole, so a stray result shows up in the comparison.
        // Percent-encoding makes bytes such as \xff and line feeds readable in a failure message.
        paths.push_back((path.startsWith(root) ? path.mid(root.size()) : path).toPercentEncoding("/ $'\"()-*`").toStdString());
    }
    // The two searches may report files in different orders.
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_F(SearchRemoteSsh, HostileNamesMasksAndTextsAreDataAndFindWhatTheLocalSearchFinds)
{
    TempDir dir;
    const QList<QByteArray> names = { "it's", "a\"b", "$(touch pwned)", "-rf", "line\nbreak", "bad\xff" };
    for (const QByteArray &name : names) {
        // The six files directly under tree hold every text searched for below that expects 6;
        // those in sub dir hold just "plain".
        dir.write("tree/" + name, "needle it's $(touch${IFS}canary) `touch tick` -lead; find {} +\n");
        dir.write("tree/sub dir/" + name, "plain\n");
    }
    const QByteArray tree = dir.file("tree");
    const struct
    {
        const char *mask;
        const char *text;
        // The 13 are twelve files and the folder sub dir. A name pattern such as "-*" fits one
        // file in each of the two folders, hence 2, and a 0 leaves equality with the local search
        // as the only demand.
        qsizetype atLeast; // so that an empty answer on both sides cannot pass
    } cases[] = {
        { "*", "", 13 },
        { "*'*", "", 2 },
        { "$(touch*", "", 2 },
        { "-*", "", 2 },
        { "*\xff", "", 0 },
        { "*", "it's", 6 },
        { "*", "$(touch${IFS}canary)", 6 },
        { "*", "`touch tick`", 6 },
        { "*", "-lead", 6 },
        { "'", "'", 0 },
        { "*", ";", 6 },
        { "*", "{}", 6 },
        { "*", "; find {} +", 6 },
        { "*", "{} {}", 0 },
        { "*", "needle\nit's", 0 },
    };
    for (const auto &c : cases) {
        SearchModel::Params p;
        p.mask = QString::fromUtf8(c.mask);
        p.text = QString::fromUtf8(c.text);
        p.caseSensitive = true;
        p.dir = platform::localURL(tree);
        // The local search is the reference: the same parameters are used twice and only the
        // folder's URL changes.
        const std::vector<std::string> local = foundPaths(p, false, tree);
        p.dir = server().url(tree);
        const std::vector<std::string> remote = foundPaths(p, true, tree);
        EXPECT_EQ(remote, local) << c.mask << " / " << c.text;
        EXPECT_GE(qsizetype(local.size()), c.atLeast) << c.mask << " / " << c.text;
    }
    // Nothing ran: no file the names or texts would have made appears anywhere the remote
    // shell could have run them.
    for (const QByteArray &place : { dir.path(), tree, QDir::homePath().toUtf8(), QDir::currentPath().toUtf8() })
        for (const char *made : { "pwned", "canary", "tick" })
            EXPECT_FALSE(exists(place + "/" + made)) << place.constData() << "/" << made;
}

TEST_F(SearchRemoteSsh, ToolErrorsAreSaidAndForgedRelativePathsDropped)
{
    TempDir dir;
    dir.write("tree/a.txt", "needle\n");
    const QByteArray tree = dir.file("tree");

    SearchModel model;
    SearchModel::Params p;
    // The connection works but the folder is missing, so find's own message has to reach the
    // status after an otherwise ordinary summary.
    p.dir = server().url(tree + "/missing");
    p.text = QStringLiteral("needle");
    model.start(p);
    ASSERT_TRUE(waitUntil([&] { return !model.searching(); }, 30000));
    EXPECT_TRUE(model.status().startsWith(QStringLiteral("Done — 0 found ("))) << qPrintable(model.status());
    EXPECT_TRUE(model.status().contains(QStringLiteral("No such file or directory"))) << qPrintable(model.status());

    // A server that adds its own records to every answer: only absolute paths count, and what
    // it writes on standard error is said.
    server().setForcedCommand("/bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n"
                              "printf 'evil\\0../up\\0"
        + tree
        + "/forged\\0~/x\\0'\n"
          "echo 'grep: told you so' >&2");
    // The forced command belongs to the shared server. A destructor takes it back even when an
    // ASSERT leaves the test early; otherwise later tests would get the extra records too.
    struct Restore
    {
        ~Restore() { SshServer::shared().setForcedCommand({}); }
    } restore;
    // One round goes through grep and one through find alone, as the two pipelines differ.
    for (const char *text : { "needle", "" }) {
        p.dir = server().url(tree, server().forcedTarget());
        p.text = QString::fromUtf8(text);
        model.start(p);
        ASSERT_TRUE(waitUntil([&] { return !model.searching(); }, 30000));
        std::vector<QByteArray> paths;
        for (const SearchResult &r : model.results())
            paths.push_back(SFTPVFS::remoteBytes(r.url));
        std::sort(paths.begin(), paths.end());
        // The relative evil and ../up and the home path ~/x are dropped. The made-up absolute path
        // is taken like any other, and the searched folder itself is no result.
        EXPECT_EQ(paths, (std::vector<QByteArray> { tree + "/a.txt", tree + "/forged" })) << text;
        EXPECT_TRUE(model.status().endsWith(QStringLiteral(" — grep: told you so"))) << qPrintable(model.status());
    }
}

} // namespace vostrel::search_model_remote_test
