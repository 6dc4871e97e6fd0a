/*
 * Feeds masks, counters and names to RenameEngine::expand and applyCase and compares the text that
 * comes back with written-out expectations. The items are built in memory by item() from raw byte
 * paths, and ex() hands them on with default counter settings, so a check states just what it
 * varies. Later tests turn from exact answers to limits: huge widths must stay within 255 bytes,
 * and seeded random masks must end with output bounded by the mask and the name.
 */
#include "engine/tools/RenameEngine.h"

#include "platform/Paths.h"
#include "platform/Spawn.h"

#include <QRandomGenerator>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace vostrel;

namespace {

// The URL is built from the exact bytes of the path, while the file name is its last component
// decoded as UTF-8, where an invalid byte turns into a replacement character. NamesAreBytes
// depends on this difference.
FileItem item(const QByteArray &path, bool dir = false, QDateTime mod = {})
{
    FileItem it;
    it.setUrl(platform::localURL(path));
    it.setFileName(QString::fromUtf8(platform::lastComponent(it.url())));
    it.setId(FileItem::makeID(it.url()));
    it.setIsDirectory(dir);
    it.setModDate(mod);
    return it;
}

QString ex(const QString &mask, const FileItem &it, qint64 index = 0, qint64 start = 1, qint64 step = 1,
    qint64 digits = 2)
{
    return RenameEngine::expand(mask, it, index, start, step, digits);
}

} // namespace

TEST(RenameEngine, TokensRangesAndCounters)
{
    const FileItem photo = item("/tmp/pics/Holiday photo.JPG");
    const FileItem holiday = item("/tmp/Holiday");
    const FileItem three = item("/tmp/abc");
    struct Case
    {
        // Rows such as item("/top") bind a temporary to this reference. Brace initialisation of
        // the aggregate keeps it alive as long as cases; giving Case a constructor would leave it
        // dangling.
        const FileItem &it;
        QString mask;
        // A counter is start plus index times step: "[C10+5:2]" at index 2 gives 10 + 2*5 = 20,
        // and "[C+10]" keeps the caller's start of 1 and gives 21. The sign takes up width, so -1
        // at width 3 is "-01", and a negative width pads with blanks on the right.
        qint64 index, digits;
        // Positions count from 1 and include both ends, so "[N2-5]" of Holiday is "olid". A range
        // is held to the name, which is why "[N10-]" of abc still gives "c", while a single
        // position outside it, as in "[N10]" or "[N0]", gives nothing.
        QString want;
    } cases[] = {
        { photo, "[N]", 0, 2, "Holiday photo" },
        { photo, "[E]", 0, 2, "JPG" },
        { photo, "[N1-3]_[C]", 4, 3, "Hol_005" },
        { photo, "[C10+5:2]", 2, 2, "20" },
        { photo, "[C10+5:3]", 2, 2, "020" },
        { photo, "[C:4]", 0, 2, "0001" },
        { photo, "[C+10]", 2, 2, "21" },
        { photo, "[C-1]", 0, 2, "-1" },
        { photo, "[C-1]", 0, 3, "-01" },
        { photo, "[C1:0]", 5, 2, "6" },
        { photo, "[C1:-3]", 0, 2, "1  " },
        { photo, "[C1+2+3]", 1, 2, "02" }, // three "+" pieces: the step stays
        { photo, "[C1:2:3]", 0, 5, "00001" }, // three ":" pieces: the width stays
        { photo, "[[N]]", 0, 2, "[[N]]" },
        { photo, "[n]", 0, 2, "[n]" },
        { photo, "[ N]", 0, 2, "[ N]" },
        { photo, "[]x", 0, 2, "x" },
        { photo, "a[N", 0, 2, "a[N" },
        { photo, "ends[", 0, 2, "ends[" },
        { photo, "]x]", 0, 2, "]x]" },
        { photo, "[P]", 0, 2, "pics" },
        { item("/top"), "[P]", 0, 2, "/" },
        { holiday, "[N2-5]", 0, 2, "olid" },
        { holiday, "[N-3]", 0, 2, "Hol" },
        { holiday, "[N4-]", 0, 2, "iday" },
        { holiday, "[N-]", 0, 2, "Holiday" },
        { holiday, "[N0-0]", 0, 2, "H" },
        { holiday, "[N5-2]", 0, 2, "" },
        { holiday, "[N0]", 0, 2, "" },
        { holiday, "[N99]", 0, 2, "" },
        { holiday, "[Nx]", 0, 2, "" },
        { holiday, "[N+2]", 0, 2, "o" },
        { three, "[N10-]", 0, 2, "c" },
        { three, "[N10]", 0, 2, "" },
        { item("/tmp/.profile"), "[N1]", 0, 2, "." },
        { item("/tmp/.profile"), "[E]", 0, 2, "" },
        { item("/tmp/name."), "[N]|[E]", 0, 2, "name.|" },
        { item("/tmp/photos.2023", true), "[N]|[E]", 0, 2, "photos.2023|" },
        { photo, "", 0, 2, "" },
        { photo, "no tokens", 0, 2, "no tokens" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(ex(c.mask, c.it, c.index, 1, 1, c.digits), c.want) << qPrintable(c.mask);
}

TEST(RenameEngine, DatePartsUseLocalTime)
{
    // Built in the system's zone, so the expected digits hold wherever the test runs.
    const QDateTime when(QDate(2024, 3, 7), QTime(9, 5, 4), QTimeZone::systemTimeZone());
    const FileItem it = item("/tmp/a.txt", false, when);
    EXPECT_EQ(ex("[Y]-[M]-[D] [h]:[m]:[s]", it), "2024-03-07 09:05:04");
    EXPECT_EQ(ex("[y]", it), "24");
    // A suffix counts differently by letter: "[Y2]" and "[YYYY]" vanish, yet "[M4]" below is still
    // the month.
    EXPECT_EQ(ex("[Y2][YYYY]", it), "");
    EXPECT_EQ(ex("[M4]", it), "03");
    // Without a date each part is zeros at its usual width, four for the year and two for the
    // month.
    EXPECT_EQ(ex("[Y][M]", item("/tmp/nodate")), "000000");
}

// A range counts user-perceived characters: an emoji with modifiers or a letter with its
// combining marks is one.
TEST(RenameEngine, GraphemesAreNeverSplit)
{
    // Three four-byte characters joined by two three-byte ones: eight UTF-16 units, but one
    // grapheme. Cutting by units would tear it apart.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const QString eAcute = QStringLiteral("e\u0301\u0323");
    const FileItem emoji = item((family + QStringLiteral("xy.txt")).toUtf8());
    const FileItem marks = item((eAcute + QStringLiteral("z")).toUtf8());
    EXPECT_EQ(ex("[N1]", emoji), family);
    EXPECT_EQ(ex("[N2-]", emoji), "xy");
    EXPECT_EQ(ex("[N1]", marks), eAcute);
    EXPECT_EQ(ex("[N2]", marks), "z");
    // The first grapheme goes to upper case with both its marks, and everything after it to lower
    // case, so BC becomes bc.
    EXPECT_EQ(RenameEngine::applyCase(eAcute + QStringLiteral("BC"), CaseMode::first), eAcute.toUpper() + "bc");
}

TEST(RenameEngine, HugeNumbersStayBounded)
{
    const FileItem it = item("/tmp/a.txt");
    // Padding goes in front of the number, so even after the width is cut down the digit must
    // survive at the end.
    const QString wide = ex("[C1:99999999]", it);
    EXPECT_LE(wide.toUtf8().size(), 255);
    EXPECT_TRUE(wide.endsWith('1'));
    EXPECT_LE(ex("[C1:-99999999]", it).toUtf8().size(), 255);
    // A start that does not fit 64 bits is no number: the caller's start stays.
    EXPECT_EQ(ex("[C123456789012345678901234567890]", it, 3), "04");
    // Overflowing arithmetic is held at the bound.
    EXPECT_EQ(ex("[C9223372036854775807+9223372036854775807]", it, 5), "9223372036854775807");
    // The step may carry its own sign after the "+". The sum falls far below the 64-bit range and
    // is held at its minimum, one less than the negated maximum typed here.
    EXPECT_EQ(ex("[C-9223372036854775807+-9223372036854775807]", it, 5), "-9223372036854775808");
}

TEST(RenameEngine, CaseModes)
{
    EXPECT_EQ(RenameEngine::applyCase("hello world", CaseMode::words), "Hello World");
    EXPECT_EQ(RenameEngine::applyCase("hELLO wORLD.TXT", CaseMode::first), "Hello world.txt");
    // One letter becomes two here, so a change of case can lengthen a name.
    EXPECT_EQ(RenameEngine::applyCase("straße.txt", CaseMode::upper), QString::fromUtf8("STRASSE.TXT"));
    EXPECT_EQ(RenameEngine::applyCase("ÄBC.TXT", CaseMode::lower), QString::fromUtf8("äbc.txt"));
    EXPECT_EQ(RenameEngine::applyCase("MiXeD", CaseMode::keep), "MiXeD");
    EXPECT_EQ(RenameEngine::applyCase("", CaseMode::first), "");
    for (const CaseMode mode : kAllCaseModes)
        EXPECT_EQ(caseModeFromString(toString(mode)), mode);
    // The text form is matched exactly: toString gives something else for the upper mode, or the
    // loop above would contradict this line.
    EXPECT_FALSE(caseModeFromString("upper"));
}

// A name that is not UTF-8 is worked on in its lossless form: "[N]" gives it back exactly.
TEST(RenameEngine, NamesAreBytes)
{
    FileItem it = item("/tmp/bad\xff.txt");
    // The displayed name has already lost the byte, so "[N]" has to draw on the item's other data
    // to give it back below.
    EXPECT_TRUE(it.fileName().contains(QChar(0xFFFD)));
    EXPECT_EQ(platform::argumentBytes(ex("[N]", it) + "." + ex("[E]", it)), QByteArray("bad\xff.txt"));
    EXPECT_EQ(platform::argumentBytes(ex("[N]_1", it)), QByteArray("bad\xff_1"));
    EXPECT_EQ(platform::argumentBytes(RenameEngine::applyCase(ex("[N]", it), CaseMode::upper)), QByteArray("BAD\xff"));
}

// Random masks over names rich in graphemes: every expansion ends, none crashes, and the
// output is bounded by the mask and the name.
TEST(RenameEngine, RandomMasksEnd)
{
    // The fixed seed makes a failing mask come up again on the next run.
    QRandomGenerator rng(26);
    const QStringList atoms = { "[", "]", "N", "E", "C", "Y", "y", "M", "P", "-", "+", ":", "1", "9", "0", "x",
        "99999999999999999999", "\u0301", "\xF0\x9F\x91\xA8", "\u200D", " " };
    const QList<FileItem> items = { item("/tmp/Holiday photo.JPG"), item("/tmp/e\xCC\x81\xF0\x9F\x91\xA8.x"),
        item("/tmp/bad\xff\xfe"), item("/"), item("/tmp/dir.d", true) };
    for (int round = 0; round < 4000; ++round) {
        QString mask;
        const int parts = rng.bounded(1, 14);
        for (int i = 0; i < parts; ++i)
            mask += atoms[rng.bounded(atoms.size())];
        const FileItem &it = items[rng.bounded(items.size())];
        // Start and step range over all 64-bit values, negative ones included, and the width runs
        // from -300 to 299, so the arithmetic limits are hit often.
        const QString out = ex(mask, it, rng.bounded(1000), qint64(rng.generate64()), qint64(rng.generate64()),
            qint64(rng.bounded(-300, 300)));
        // For "[N]" on the 17-unit name Holiday photo.JPG the bound is 3 * (260 + 17) + 16 = 847.
        EXPECT_LE(out.size(), mask.size() * (260 + it.fileName().size()) + 16) << qPrintable(mask);
        // Nothing is compared: returning is the test. The index runs from 0 to 4, so kAllCaseModes
        // needs at least five entries.
        RenameEngine::applyCase(out, kAllCaseModes[rng.bounded(5)]);
    }
}
