/*
 * Runs hand-written verbose tar and cpio listings through ArchiveListingParser and checks the
 * ArchiveIndex that comes out. Bytes go in through feed(), in one piece or many, and finish() must
 * come last because it hands over the index. The index is read in two ways: entries finds a member
 * by its cleaned path, while children and childEntries() give a folder's members in order. Each
 * entry also keeps raw, the stored name as bytes, which can differ from the path it is found by.
 */
#include "engine/archive/ArchiveIndex.h"

#include "Fuzz.h"

#include <gtest/gtest.h>

using namespace vostrel;

namespace archive_index_test {

// Listing lines may carry a time but no year, so the parser needs a clock to choose one. A fixed
// clock keeps the expected years the same on whatever day the tests run.
const QDateTime kNow(QDate(2025, 1, 1), QTime(9, 0));

ArchiveIndex parsed(const QByteArray &listing)
{
    ArchiveListingParser parser(kNow);
    parser.feed(listing.constData(), listing.size());
    return parser.finish();
}

// Keeps the order of the entries, so comparisons made through it check the order as well as the
// names.
QStringList paths(const QList<ArchiveEntry> &entries)
{
    QStringList out;
    for (const ArchiveEntry &e : entries)
        out << e.path;
    return out;
}

} // namespace archive_index_test

using namespace archive_index_test;

TEST(ArchiveIndex, ReadsFilesFoldersAndImpliedParents)
{
    // The "./" line makes no entry of its own, and docs has no line, yet it gets an entry because
    // a member lies below it. That makes three: docs, docs/a b.txt and "  lead". One blank ends
    // the time field; the two after it belong to the name.
    const ArchiveIndex index = parsed("drwxr-xr-x  0 root   root        0 Dec 16 21:02 ./\n"
                                      "-rw-r--r--  0 root   root      120 Dec 16 21:02 ./docs/a b.txt\n"
                                      "-rw-r--r--  0 root   root        3 Dec 16 21:02   lead\n");
    ASSERT_EQ(index.entries.size(), 3);
    const ArchiveEntry file = index.entries.value("docs/a b.txt");
    EXPECT_EQ(file.raw, "./docs/a b.txt");
    EXPECT_EQ(file.size, 120);
    EXPECT_EQ(file.attr, "-rw-r--r--");
    const ArchiveEntry docs = index.entries.value("docs");
    EXPECT_TRUE(docs.isDir);
    // An implied folder takes its raw name from the member's stored name, "./" included, and gets
    // the default folder mode, since no line states one.
    EXPECT_EQ(docs.raw, "./docs");
    EXPECT_EQ(docs.attr, "drwxr-xr-x");
    EXPECT_EQ(paths(*index.childEntries(QString())), QStringList({"docs", "  lead"}));
    EXPECT_EQ(index.entries.value("  lead").raw, "  lead");
    // A file or an unknown path gives no value rather than an empty list, so callers must test the
    // result before they dereference it.
    EXPECT_FALSE(index.childEntries("docs/a b.txt").has_value());
    EXPECT_FALSE(index.childEntries("nope").has_value());
    EXPECT_EQ(index.descendants(QString()).size(), 3);
    EXPECT_TRUE(index.descendants("docs/a b.txt").isEmpty());
}

TEST(ArchiveIndex, DecodesEscapedNamesToTheirBytes)
{
    // Doubled backslashes in these literals are single ones in the listing, so the parser sees \n
    // as two characters and must decode it. An arrow splits off a target only on lines of type l,
    // and at the last arrow: "p -> q -> r" is the link "p -> q" leading to r.
    const ArchiveIndex index = parsed("-rw-r--r--  0 u g 0 Dec 16 21:02 nl\\nx\n"
                                      "-rw-r--r--  0 u g 0 Dec 16 21:02 ba\\\\ck\n"
                                      "-rw-r--r--  0 u g 0 Dec 16 21:02 \\377\\376\n"
                                      "-rw-r--r--  0 u g 0 Dec 16 21:02 t\\tab\n"
                                      "-rw-r--r--  0 u g 0 Dec 16 21:02 a -> b\n"
                                      "lrwxrwxrwx  0 u g 0 Dec 16 21:02 x -> y\n"
                                      "lrwxrwxrwx  0 u g 0 Dec 16 21:02 p -> q -> r\n"
                                      "hrw-r--r--  0 u g 0 Dec 16 21:02 b link to a\n");
    QList<QByteArray> raws;
    const QList<ArchiveEntry> top = *index.childEntries(QString());
    for (const ArchiveEntry &e : top)
        raws << e.raw;
    EXPECT_EQ(raws, QList<QByteArray>({"nl\nx", "ba\\ck", "\xff\xfe", "t\tab", "a -> b", "x", "p -> q", "b"}));
    EXPECT_TRUE(index.entries.value("x").isSymlink);
    EXPECT_FALSE(index.entries.value("b").isSymlink);
    // Bytes that are not UTF-8 appear in the path as lone surrogates, 0xDC00 plus the byte: 0xff
    // becomes 0xdcff. This keeps such names distinct and lets them be turned back into bytes.
    EXPECT_TRUE(index.entries.contains(QString::fromUtf16(u"\xdcff\xdcfe")));
}

TEST(ArchiveIndex, SkipsLinesItCannotUse)
{
    // The first six lines are dropped: a number pair on a plain file, two paths that climb above
    // the root, a lower-case month, a missing name and a line that stops after the day. Only
    // /abs/x stays, without its leading slash, and brings the folder abs, hence two entries.
    const ArchiveIndex index = parsed("-rw-r--r--  0 u g 1,3 Dec 16 21:02 dev/null\n"
                                      "-rw-r--r--  0 u g 1 Dec 16 21:02 ../up.txt\n"
                                      "-rw-r--r--  0 u g 1 Dec 16 21:02 a/../../x\n"
                                      "-rw-r--r--  0 u g 1 jan 16 21:02 lower\n"
                                      "-rw-r--r--  0 u g 1 Dec 16 21:02\n"
                                      "-rw-r--r-- 0 u g 1 Dec 16\n"
                                      "-rw-r--r--  0 u g 1 Dec 16 21:02 /abs/x\n");
    EXPECT_EQ(index.entries.size(), 2);
    EXPECT_TRUE(index.entries.contains("abs/x"));
    EXPECT_EQ(paths(*index.childEntries(QString())), QStringList({"abs"}));
}

TEST(ArchiveIndex, PlacesDatesAroundTheYearsEnd)
{
    // With the clock at 1 January 2025, 09:00, Dec 31 23:59 would lie ahead in 2025 and so falls
    // in 2024, while Jan 1 08:00 has just passed and stays in 2025. A line with a year has no time
    // and gets midnight.
    const ArchiveIndex index = parsed("-rw-r--r--  0 u g 1 Dec 31 23:59 late\n"
                                      "-rw-r--r--  0 u g 1 Jan  1 08:00 early\n"
                                      "-rw-r--r--  0 u g 1 Mar  3  2019 old\n");
    EXPECT_EQ(index.entries.value("late").date, QDateTime(QDate(2024, 12, 31), QTime(23, 59)));
    EXPECT_EQ(index.entries.value("early").date, QDateTime(QDate(2025, 1, 1), QTime(8, 0)));
    EXPECT_EQ(index.entries.value("old").date, QDateTime(QDate(2019, 3, 3), QTime(0, 0)));
}

TEST(ArchiveIndex, LaterLinesReplaceEarlierOnesInPlace)
{
    // The first line implies a and a/b; the later line for a/ replaces the made-up mode but leaves
    // a in first place. The second f overwrites the size without adding a second child.
    const ArchiveIndex index = parsed("-rw-r--r--  0 u g 1 Dec 16 21:02 a/b/c\n"
                                      "drwx------  0 u g 0 Mar  3  2019 a/\n"
                                      "-rw-r--r--  0 u g 1 Dec 16 21:02 f\n"
                                      "-rw-r--r--  0 u g 9 Dec 16 21:02 f\n");
    EXPECT_EQ(paths(*index.childEntries(QString())), QStringList({"a", "f"}));
    EXPECT_EQ(paths(*index.childEntries("a")), QStringList({"a/b"}));
    EXPECT_EQ(index.entries.value("a").attr, "drwx------");
    EXPECT_EQ(index.entries.value("f").size, 9);
}

TEST(ArchiveIndex, ChunksOfAnySizeGiveTheSameIndex)
{
    // The last line has no newline, so finish() has to take in what is still buffered or "three"
    // would be lost.
    const QByteArray listing = "-rw-r--r--  0 u g 1 Dec 16 21:02 d/one\n"
                               "-rw-r--r--  0 u g 2 Dec 16 21:02 d/two\n"
                               "-rw-r--r--  0 u g 3 Dec 16 21:02 three";
    const ArchiveIndex whole = parsed(listing);
    for (int chunk = 1; chunk < 12; ++chunk) {
        ArchiveListingParser parser(kNow);
        // The final piece is clipped to what is left: the listing has 116 bytes, so pieces of 11
        // end with one of 6.
        for (qsizetype at = 0; at < listing.size(); at += chunk)
            parser.feed(listing.constData() + at, qMin<qsizetype>(chunk, listing.size() - at));
        const ArchiveIndex index = parser.finish();
        EXPECT_EQ(index.entries, whole.entries) << chunk;
        EXPECT_EQ(index.children, whole.children) << chunk;
    }
}

TEST(ArchiveIndex, FuzzedListingsNeverCrash)
{
    // The fixtures already hold odd input: an impossible time and day, a size too large for a
    // signed 64-bit integer, a trailing backslash and doubled slashes.
    const QList<QByteArray> fixtures {
        "drwxr-xr-x  0 root   root        0 Dec 16 21:02 ./\n"
        "-rw-r--r--  0 root   root      120 Dec 16 21:02 ./docs/a b.txt\n"
        "lrwxrwxrwx  0 u g 0 Jan  1  1970 x\\001 -> ../y\n",
        "hrw-r--r--  0 u g 0 Feb 29 24:61 b\\377\\ link to a\\\n"
        "-rw-r--r--  0 u g 99999999999999999999 Dec 99 99:99 a//./b/\n",
    };
    test::fuzzInputs(fixtures, 4000, 18, [](const QByteArray &input) {
        const ArchiveIndex index = parsed(input);
        // Two rules must hold for whatever the input was: each child named in a folder has an
        // entry, and no path holds a ".." piece. A failed ASSERT leaves only this lambda, not the
        // whole test.
        for (auto it = index.children.constBegin(); it != index.children.constEnd(); ++it) {
            for (const QString &child : *it)
                ASSERT_TRUE(index.entries.contains(child));
        }
        for (const ArchiveEntry &e : index.entries)
            ASSERT_FALSE(e.path.split(u'/').contains(QStringLiteral("..")));
    });
}

// Names stored with "." pieces give their implied folders the folder's own pieces, and devices
// (numbers where a size stands) are listed with their type so they can be left out.
TEST(ArchiveIndex, DotPiecesAndDevices)
{
    const ArchiveIndex index = parsed("drwxr-xr-x  0 u g 0 Dec 16 21:02 a/b/.\n"
                                      "-rw-r--r--  0 u g 4 Dec 16 21:02 a/b/./f\n"
                                      "-rw-r--r--  0 u g 1 Dec 16 21:02 ./x/.//y/./z\n"
                                      "-rw-r--r--  0 u g 1 Dec 16 21:02 /abs/./q\n"
                                      "brw-r--r--  0 u g 7,0 Dec 16 21:02 dev/blk\n"
                                      "crw-r--r--  0 u g 1,3 Dec 16 21:02 dev/chr\n"
                                      "-rw-r--r--  0 u g 1,3 Dec 16 21:02 not-a-device\n");
    EXPECT_EQ(index.entries.value("a").raw, "a");
    // A folder with its own line keeps the name stored there, "a/b/.", even though the next member
    // also implies it.
    EXPECT_EQ(index.entries.value("a/b").raw, "a/b/.");
    EXPECT_EQ(index.entries.value("x").raw, "./x");
    // Inner "." pieces and doubled slashes are dropped from an implied name, but the leading "./"
    // stays: "./x/.//y/./z" gives "./x/y".
    EXPECT_EQ(index.entries.value("x/y").raw, "./x/y");
    EXPECT_EQ(index.entries.value("abs").raw, "/abs");
    EXPECT_EQ(paths(*index.childEntries("a/b")), QStringList({"a/b/f"}));
    EXPECT_EQ(index.entries.value("dev/blk").attr, "brw-r--r--");
    EXPECT_EQ(index.entries.value("dev/blk").size, 0);
    EXPECT_EQ(index.entries.value("dev/chr").attr, "crw-r--r--");
    EXPECT_FALSE(index.entries.contains("not-a-device"));
}

// A hard link keeps the stored name of the member it leads to: a tar's link is a member of its
// own kind; in a cpio every member of a group of links keeps its kind, with a count of links
// above one. A name that only holds the marker, with one link, is a name.
TEST(ArchiveIndex, HardLinksKeepWhereTheyLead)
{
    const ArchiveIndex index = parsed("hrw-r--r--  0 u g 0 Dec 16 21:02 t/hl link to t/data\n"
                                      "hrw-r--r--  0 u g 0 Dec 16 21:02 t/a link to b link to t/c\\001v\n"
                                      "crw-r--r--  2 0 0 1,3 Dec 16 21:02 t/c link to t/hc\n"
                                      "-rw-r--r--  2 0 0 0 Dec 16 21:02 t/d link to t/hd\n"
                                      "-rw-r--r--  1 0 0 0 Dec 16 21:02 t/e link to f\n"
                                      "-rw-r--r--  0 u g 0 Dec 16 21:02 t/g link to h\n");
    // An empty target means that the entry is not a hard link and that the marker text stays part
    // of its name.
    struct Case
    {
        QString path;
        QByteArray raw;
        QByteArray target;
    } cases[] = {
        { "t/hl", "t/hl", "t/data" },
        { "t/a link to b", "t/a link to b", "t/c\001v" },
        { "t/c", "t/c", "t/hc" },
        { "t/d", "t/d", "t/hd" },
        { "t/e link to f", "t/e link to f", "" },
        { "t/g link to h", "t/g link to h", "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Must come before the value() calls, which give a default entry for a missing key and
        // would hide the real cause.
        ASSERT_TRUE(index.entries.contains(c.path));
        EXPECT_EQ(index.entries.value(c.path).raw, c.raw);
        EXPECT_EQ(index.entries.value(c.path).linkTarget, c.target);
    }
}
