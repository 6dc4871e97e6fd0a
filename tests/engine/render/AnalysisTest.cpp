/*
 * Runs skimmet::analyze() on files made in temporary directories and checks the SkimmetLoad record
 * that comes back: text, hex, table kind and flags. analyzePath() turns a path into the URL the
 * analysis takes; other checks call the helpers directly, for hex layout, UTF-8 decoding and the
 * early first look. File sizes are built around the window constants, so that limits are met from
 * both sides. The readers for property lists and messages sit in one table shared between tests,
 * so a test that swaps them must hold a SeamGuard.
 */
#include "TestSupport.h"

#include "platform/Paths.h"
#include "engine/render/RendererSeams.h"
#include "engine/render/SkimmetAnalysis.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// A file of exactly this size is still whole; one more byte makes it truncated.
constexpr qint64 kWindow = skimmet::kTextWindow;

// A file of `size` bytes that starts with `head` and is sparse (zero bytes) after it.
QByteArray sparseFile(const TempDir &dir, const QByteArray &name, const QByteArray &head, qint64 size)
{
    // The header is text throughout: zero bytes there would make the file binary.
    const QByteArray path = dir.write(name, head + QByteArray(qMax<qsizetype>(0, 8192 - head.size()), '\n'));
    // truncate() grows the file without writing data, so cases of many megabytes cost little. The
    // size has to exceed the padded 8192-byte start, or the call would cut into it.
    EXPECT_EQ(::truncate(path.constData(), size), 0);
    return path;
}

SkimmetLoad analyzePath(const QByteArray &path, bool wantHex = false)
{
    return skimmet::analyze(platform::localURL(path), wantHex);
}

// Replaces the renderer stand-ins for one test.
struct SeamGuard
{
    SeamGuard() { saved = rendererSeams(); }
    ~SeamGuard() { rendererSeams() = saved; }
    RendererSeamTable saved;
};

} // namespace

TEST(SkimmetAnalysis, HexDumpLayoutMatchesTheClassicListing)
{
    EXPECT_EQ(skimmet::hexDump({}), QString());
    // The bar stands at column 60 even on a short line: 10 characters of offset, 8 for the three
    // bytes, 41 blanks and one more space.
    EXPECT_EQ(skimmet::hexDump("abc"), QStringLiteral("00000000  61 62 63") + QString(41, u' ') + " |abc|\n");

    // The same layout as hexdump -C -v, upper-case, without its final offset line.
    TempDir dir;
    // 1007 bytes make 62 full lines of 16 and a last one of 15, so a short line is compared as
    // well.
    QByteArray bytes(1000 + 7, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator rng(7);
    for (char &c : bytes)
        c = char(rng.bounded(256));
    const QByteArray path = dir.write("random.bin", bytes);
    ASSERT_EQ(sh(QStringLiteral("hexdump -C -v %1 > %1.hex").arg(QString::fromUtf8(path))), 0);
    QByteArray oracle = readFile(path + ".hex");
    // Keeps everything up to the newline before the last line. The search starts at size - 2 to
    // step over the newline that ends the output.
    oracle.chop(oracle.size() - oracle.lastIndexOf('\n', oracle.size() - 2) - 1);
    QByteArray upper = oracle;
    for (qsizetype line = 0; line < upper.size();) {
        // Offsets and hex digits contain no bar, so the first one found opens the character
        // column, whose letters must keep their case.
        const qsizetype bar = upper.indexOf('|', line);
        for (qsizetype i = line; i < bar; ++i)
            upper[i] = char(QChar::toUpper(char16_t(upper[i])));
        line = upper.indexOf('\n', bar) + 1;
    }
    const QString dump = skimmet::hexDump(bytes);
    EXPECT_EQ(dump.toLatin1(), upper);
    // Just the 62 full lines have a fixed length: 60 columns, two bars and 16 characters make 78.
    for (const QString &line : dump.split(u'\n', Qt::SkipEmptyParts).first(62)) {
        EXPECT_EQ(line.size(), 78);
        EXPECT_EQ(line.indexOf(u'|'), 60);
    }
}

TEST(SkimmetAnalysis, BoundaryFiles)
{
    TempDir dir;
    // One byte short of the 8192 searched for zeros: a zero appended here is the last byte
    // searched, and one after a further 'x' is the first that is not.
    const QByteArray text8k(8191, 'x');
    struct Case
    {
        const char *name;
        QByteArray path;
        bool truncated;
        bool binary;
        std::optional<DumpKind> tabular;
    };
    // Binary wins over the extension, so the csv with a zero byte has no table kind. An sql file
    // needs CREATE TABLE in its text, in upper or lower case, but a truncated one counts as a dump
    // without it. Later checks pick cases 9 and 6 by position, so new cases belong at the end.
    const QList<Case> cases {
        { "exact window", sparseFile(dir, "a.txt", "abc", kWindow), false, false, {} },
        { "one byte more", sparseFile(dir, "b.txt", "abc", kWindow + 1), true, false, {} },
        { "zero at 8191", dir.write("c.txt", text8k + '\0' + "tail"), false, true, {} },
        { "zero at 8192", dir.write("d.txt", text8k + 'x' + '\0' + "tail"), false, false, {} },
        { "tsv", dir.write("e.tsv", "a\tb\n"), false, false, DumpKind::csv },
        { "csv with zero", dir.write("f.csv", QByteArray("a,b\0", 4)), false, true, {} },
        { "sql mixed case", dir.write("g.sql", "create TABLE t (a int);"), false, false, DumpKind::mysql },
        { "sql without", dir.write("h.sql", "INSERT INTO t VALUES (1);"), false, false, {} },
        { "large sql", sparseFile(dir, "i.SQL", "INSERT INTO t VALUES (1);", kWindow + 1), true, false,
            DumpKind::mysql },
        { "msg without signature", dir.write("j.msg", "Subject: hi"), false, false, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SkimmetLoad load = analyzePath(c.path);
        EXPECT_FALSE(load.cannotOpen);
        EXPECT_EQ(load.truncated, c.truncated);
        EXPECT_EQ(load.binary, c.binary);
        EXPECT_EQ(load.tabular, c.tabular);
        EXPECT_EQ(load.text.isEmpty(), c.binary);
        // One line per 16 bytes, rounded up, over the part the hex view covers: the 23 bytes of
        // the mixed-case sql give (23 + 15) / 16 = 2 lines.
        EXPECT_EQ(load.hex.count(u'\n'), (qMin<qint64>(load.size, skimmet::kHexWindow) + 15) / 16);
    }
    // Without the compound-file signature the .msg extension has no effect, and the bytes are
    // shown as plain text.
    EXPECT_EQ(analyzePath(cases[9].path).text, "Subject: hi");

    // An empty file opens normally and must stay distinct from one that cannot be opened.
    const SkimmetLoad empty = analyzePath(dir.write("empty.txt"));
    EXPECT_FALSE(empty.cannotOpen);
    EXPECT_FALSE(empty.binary);
    EXPECT_FALSE(empty.truncated);
    EXPECT_TRUE(empty.text.isEmpty());
    EXPECT_TRUE(empty.hex.isEmpty());
    EXPECT_EQ(empty.size, 0);

    // wantHex changes nothing.
    const SkimmetLoad a = analyzePath(cases[6].path, false), b = analyzePath(cases[6].path, true);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.hex, b.hex);
    EXPECT_EQ(a.tabular, b.tabular);
}

TEST(SkimmetAnalysis, KindsAndPreviewableTypes)
{
    TempDir dir;
    // The signature is 16 bytes with its closing zero, hence the explicit length. The first 15
    // alone, or a space in place of the zero, are not enough.
    const QByteArray sqlite = QByteArray("SQLite format 3\0", 16) + QByteArray(100, '\1');
    EXPECT_TRUE(analyzePath(dir.write("x.db", sqlite)).isDB);
    EXPECT_FALSE(analyzePath(dir.write("y.db", sqlite.left(15))).isDB);
    EXPECT_TRUE(skimmet::isSQLiteHeader(sqlite));
    EXPECT_FALSE(skimmet::isSQLiteHeader(QByteArray("SQLite format 3 ", 16)));
    // The content is a single 'x', so the name alone decides. Case is ignored, and the dot of .png
    // begins a hidden name, not an extension.
    for (const char *name : { "a.docx", "a.key", "a.png", "a.PDF", "a.mp4", "a.wav" })
        EXPECT_TRUE(analyzePath(dir.write(name, "x")).previewable) << name;
    for (const char *name : { "a.txt", "a.csv", "noext", ".png" })
        EXPECT_FALSE(analyzePath(dir.write(name, "x")).previewable) << name;
    EXPECT_EQ(skimmet::lowerExtension("A.TXT"), "txt");
    EXPECT_EQ(skimmet::lowerExtension(".bashrc"), "");
    EXPECT_EQ(skimmet::lowerExtension("name."), "");
    EXPECT_EQ(skimmet::lowerExtension("a.b.Gz"), "gz");
}

TEST(SkimmetAnalysis, SpecialAndMissingFilesCannotBeOpenedAndNothingBlocks)
{
    TempDir dir;
    // Opening a FIFO for reading normally waits until a writer appears, and /dev/zero never runs
    // out, so the analysis has to turn both down without waiting or reading to an end.
    const QByteArray fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Has to stay in scope for the loop, as its socket file is one of the paths.
    QLocalServer server;
    ASSERT_TRUE(server.listen(QString::fromUtf8(dir.file("socket"))));
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &path : { fifo, QByteArray("/dev/zero"), dir.file("socket"), dir.file("missing"),
             dir.path() }) {
        const SkimmetLoad load = analyzePath(path);
        EXPECT_TRUE(load.cannotOpen) << path.constData();
        EXPECT_TRUE(load.text.isEmpty());
        EXPECT_TRUE(load.hex.isEmpty());
    }
    EXPECT_TRUE(skimmet::analyze(QUrl("sftp://host/x.txt"), false).cannotOpen);
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST(SkimmetAnalysis, UnreadableFileCannotBeOpened)
{
    TempDir dir;
    const QByteArray path = dir.write("secret.txt", "hidden");
    ::chmod(path.constData(), 0000);
    ::chmod(dir.path().constData(), 0755);
    // Root may read a file of mode 0000, so the first pass checks nothing itself and runs the test
    // again without privileges; that child gets past this branch to the real check. The
    // directory's 0755 makes the refusal come from the file's own mode.
    if (!isUnprivilegedChild()) {
        EXPECT_EQ(rerunUnprivileged(), 0);
        return;
    }
    EXPECT_TRUE(analyzePath(path).cannotOpen);
}

TEST(SkimmetAnalysis, WindowCutInsideUtf8KeepsUtf8)
{
    TempDir dir;
    // "é" is two bytes; an odd prefix puts the window's end inside one.
    QByteArray content = "x";
    while (content.size() < kWindow + 100)
        content += "é";
    const SkimmetLoad load = analyzePath(dir.write("big.txt", content));
    EXPECT_TRUE(load.truncated);
    // One for the x and one for each whole é that fits. A window of 8 bytes would give 1 + 7 / 2 =
    // 4 characters and a lone lead byte, which is dropped.
    EXPECT_EQ(load.text.size(), 1 + (kWindow - 1) / 2);
    EXPECT_TRUE(load.text.endsWith(u"éé"));
    // The lead byte C3 read as Latin-1 shows as Ã, so this fails if the cut forces the Latin-1
    // fallback.
    EXPECT_FALSE(load.text.contains(u'Ã'));

    // A whole file that ends inside a character is not UTF-8: Latin-1.
    const SkimmetLoad broken = analyzePath(dir.write("broken.txt", QByteArray("ab\xC3", 3)));
    EXPECT_EQ(broken.text, QString::fromLatin1("ab\xC3"));
    // Only an unfinished sequence at the end is dropped: E2 82 lacks its third byte and F0 9F 98
    // its fourth, while E2 82 AC is complete.
    EXPECT_EQ(skimmet::wholeUtf8Prefix("a\xE2\x82"), "a");
    EXPECT_EQ(skimmet::wholeUtf8Prefix("a\xE2\x82\xAC"), "a\xE2\x82\xAC");
    EXPECT_EQ(skimmet::wholeUtf8Prefix("a\xF0\x9F\x98"), "a");
    EXPECT_EQ(skimmet::wholeUtf8Prefix("ab"), "ab");
}

TEST(SkimmetAnalysis, DecodingAgreesWithTheLibrarysDecoder)
{
    // Small and window-sized texts (the latter decoded into a buffer of large pages), each in
    // ASCII, two-, three- and four-byte characters: the same characters as the library's own
    // decoder; bytes that are not UTF-8 anywhere in them give nothing.
    const QByteArray pieces[] = { "plain ascii line\n", "\xC3\xA9t\xC3\xA9\n", "\xE2\x82\xAC 5\n",
        "\xF0\x9F\x98\x80!\n", "" };
    for (const QByteArray &piece : pieces) {
        // Sizes are reached in whole pieces, so no character is split: the 17-byte ascii line goes
        // to 4097 bytes for 4096. The empty piece needs the isEmpty() test below, or its loop
        // would never end.
        for (const qsizetype size : { qsizetype(0), qsizetype(1), qsizetype(4096), qsizetype(kWindow) }) {
            QByteArray bytes;
            while (!piece.isEmpty() && bytes.size() < size)
                bytes += piece;
            SCOPED_TRACE(piece.toStdString() + " x " + std::to_string(bytes.size()));
            const std::optional<QString> text = skimmet::decodeUtf8(bytes);
            // Empty input has to decode to an empty string, not to the missing value that means
            // invalid UTF-8.
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, QString::fromUtf8(bytes));
            EXPECT_EQ(skimmet::decodeTextWindow(bytes, false), QString::fromUtf8(bytes));
            // 0xFF occurs nowhere in UTF-8. At the start, in the middle or at the end, one such
            // byte must turn the whole text into Latin-1.
            for (const qsizetype bad : { qsizetype(0), bytes.size() / 2, bytes.size() }) {
                QByteArray broken = bytes;
                broken.insert(bad, '\xFF');
                EXPECT_FALSE(skimmet::decodeUtf8(broken));
                EXPECT_EQ(skimmet::decodeTextWindow(broken, false), QString::fromLatin1(broken));
            }
        }
    }
}

TEST(SkimmetAnalysis, PropertyListsAndMessagesThroughTheirReaders)
{
    SeamGuard guard;
    std::atomic<int> plistCalls = 0;
    // Plays three outcomes: a list with an XML form to show instead, a list whose own text is
    // shown, and no value for bytes that are not a list.
    rendererSeams().loadPlist = [&](const QByteArray &bytes) -> std::optional<PlistLoad> {
        ++plistCalls;
        if (bytes.startsWith("bplist"))
            return PlistLoad { nullptr, QStringLiteral("<plist/>") };
        if (bytes.startsWith("<?xml"))
            return PlistLoad {};
        return std::nullopt;
    };
    // Index 16 follows the 8-byte signature and 8 filler bytes, so one letter in the fixture
    // decides: 'R' is rendered, 'X' is refused.
    rendererSeams().renderMessage = [](const QByteArray &bytes) -> std::optional<QString> {
        if (bytes.size() > 16 && bytes.at(16) == 'R')
            return QStringLiteral("Subject: rendered");
        return std::nullopt;
    };
    TempDir dir;

    // A binary list: its XML form, whole, however large the file.
    const SkimmetLoad bin = analyzePath(sparseFile(dir, "a.dat", "bplist00", kWindow + 10));
    EXPECT_EQ(bin.text, "<plist/>");
    EXPECT_FALSE(bin.binary);
    EXPECT_FALSE(bin.truncated);

    // An XML list past the window: its first 4 MiB, cut back to a whole character.
    QByteArray xml = "<?xml ";
    while (xml.size() < kWindow + 50)
        xml += "ü";
    const SkimmetLoad big = analyzePath(dir.write("b.plist", xml));
    EXPECT_TRUE(big.truncated);
    EXPECT_FALSE(big.text.isEmpty());
    EXPECT_TRUE(big.text.endsWith(u'ü'));

    // Not a list: an ordinary file.
    const SkimmetLoad plain = analyzePath(dir.write("c.plist", "hello"));
    EXPECT_EQ(plain.text, "hello");

    // Above 64 MiB the reader is never given the file.
    plistCalls = 0;
    // One byte over the limit. The counter had to be reset because earlier files had already
    // raised it.
    const SkimmetLoad huge = analyzePath(sparseFile(dir, "d.plist", "<?xml ", skimmet::kPlistLimit + 1));
    EXPECT_EQ(plistCalls, 0);
    EXPECT_TRUE(huge.truncated);
    EXPECT_TRUE(huge.text.startsWith("<?xml"));

    const QByteArray cfb("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    const SkimmetLoad msg = analyzePath(sparseFile(dir, "e.msg", cfb + QByteArray(8, '\1') + 'R', kWindow + 1));
    EXPECT_EQ(msg.text, "Subject: rendered");
    EXPECT_FALSE(msg.binary);
    EXPECT_FALSE(msg.truncated);
    // A refused message falls back to the ordinary analysis, where its eight zero bytes make it
    // binary.
    const SkimmetLoad rejected = analyzePath(dir.write("f.msg", cfb + QByteArray(8, '\0') + 'X'));
    EXPECT_TRUE(rejected.binary);
    EXPECT_TRUE(rejected.text.isEmpty());
}

TEST(SkimmetAnalysis, DamagedInputAlwaysEndsInARecord)
{
    SeamGuard guard;
    TempDir dir;
    const QList<std::pair<QByteArray, QByteArray>> fixtures {
        { "a.txt", "Hello, wörld\n€ and 😀\n" },
        { "b.plist", "bplist00\xD1\x01\x02QaQb\x08\x0B\x0D" },
        { "c.msg", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(40, '\1') },
        { "d.db", QByteArray("SQLite format 3\0", 16) + "\x10\x00\x01\x01" },
        { "e.sql", "CREATE TABLE t (a);\nINSERT INTO t VALUES ('é');\n" },
    };
    QRandomGenerator rng(21);
    int runs = 0;
    for (const auto &[name, bytes] : fixtures) {
        // The bound is inclusive, so the prefixes run from no bytes at all to the whole fixture.
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            const SkimmetLoad load = analyzePath(dir.write(name, bytes.left(cut)));
            EXPECT_FALSE(load.cannotOpen);
            ++runs;
        }
        for (int i = 0; i < 600; ++i) {
            QByteArray mutated = bytes;
            // The upper bound is exclusive, so one to three bytes are written; two may hit the
            // same place or repeat the value already there.
            for (int n = rng.bounded(1, 4); n > 0; --n)
                mutated[rng.bounded(int(mutated.size()))] = char(rng.bounded(256));
            const SkimmetLoad load = analyzePath(dir.write(name, mutated));
            // Whatever the damage does to the detected kind, size and hex still describe the raw
            // bytes.
            EXPECT_EQ(load.size, mutated.size());
            EXPECT_EQ(load.hex, skimmet::hexDump(mutated));
            ++runs;
        }
    }
    // Five fixtures with 600 mutations each give 3000, and the prefixes lift the count above that,
    // so a loop that stops early is noticed.
    EXPECT_GT(runs, 3000);
}

TEST(SkimmetAnalysis, FilesThatReportNoSizeShowWhatTheyGive)
{
    // Files under /proc say they are empty and still give text when read.
    for (const char *path : { "/proc/self/status", "/proc/self/maps", "/proc/cpuinfo" }) {
        SCOPED_TRACE(path);
        const SkimmetLoad load = analyzePath(path);
        EXPECT_FALSE(load.cannotOpen);
        // The size stays as the file system reports it, so only reading can tell whether there is
        // content.
        EXPECT_EQ(load.size, 0);
        EXPECT_FALSE(load.binary);
        EXPECT_FALSE(load.truncated);
        EXPECT_GT(load.text.size(), 8);
        EXPECT_TRUE(load.hex.startsWith("00000000  "));
    }
    const SkimmetLoad status = analyzePath("/proc/self/status");
    EXPECT_TRUE(status.text.startsWith("Name:")) << status.text.left(40).toStdString();
    // A truly empty file stays empty.
    TempDir dir;
    EXPECT_TRUE(analyzePath(dir.write("empty.txt")).text.isEmpty());
}

TEST(SkimmetAnalysis, FirstLookIsTheStartOfALongPlainTextOnly)
{
    TempDir dir;
    QByteArray text;
    for (int i = 0; text.size() < 3 * skimmet::kFirstLook; ++i)
        text += "line " + QByteArray::number(i) + " caf\xc3\xa9\n";
    QByteArray latin1 = text;
    latin1[100] = char(0xE9);
    struct Case
    {
        const char *name;
        QByteArray path;
        bool looks;
    };
    // A first look needs more than kFirstLook bytes, a line end to stop at and no special view.
    // The short text has exactly kFirstLook bytes and so gets none. A database is known by its
    // header even under .txt.
    const QList<Case> cases {
        { "log", dir.write("a.log", text), true },
        { "no extension", dir.write("b", text), true },
        { "not UTF-8", dir.write("c.txt", latin1), true },
        { "short", dir.write("d.txt", text.first(skimmet::kFirstLook)), false },
        { "one long line", dir.write("e.txt", QByteArray(2 * skimmet::kFirstLook, 'x')), false },
        { "zero in the header", dir.write("f.txt", QByteArray("a\0b", 3) + text), false },
        { "pretty form", dir.write("g.JSON", text), false },
        { "xml", dir.write("h.svg", text), false },
        { "table", dir.write("i.csv", text), false },
        { "dump", dir.write("j.sql", text), false },
        { "property list", dir.write("k.plist", text), false },
        { "message", dir.write("l.msg", text), false },
        { "picture", dir.write("m.png", text), false },
        { "database", dir.write("n.txt", QByteArray("SQLite format 3\0", 16) + text), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> start = skimmet::firstLook(platform::localURL(c.path));
        ASSERT_EQ(start.has_value(), c.looks);
        if (!start)
            continue;
        // Whole lines of the text the analysis shows, in the same decoding.
        const SkimmetLoad load = analyzePath(c.path);
        EXPECT_FALSE(load.binary);
        EXPECT_FALSE(load.pretty);
        EXPECT_GT(start->size(), skimmet::kFirstLook / 2);
        // The first look leaves out its last line end. Adding it back must still match, which
        // fails if a line was cut in the middle.
        EXPECT_TRUE(load.text.startsWith(*start + u'\n'));
    }
    EXPECT_FALSE(skimmet::firstLook(platform::localURL(dir.file("gone.txt"))));
    EXPECT_FALSE(skimmet::firstLook(QUrl("sftp://host/x.txt")));
}
