/*
 * Builds small Outlook messages in memory as compound files and compares what the parser makes of
 * them with the exact expected text. The helpers turn strings, times and attachments into CfbNode
 * entries, CfbWriter lays those out as bytes, and the tests pass the bytes to MsgParser::render or
 * to the lower MsgParser::CFB reader. Damaged input starts either as a good file with single
 * header or directory fields overwritten at fixed offsets, or as a zeroed buffer filled in by
 * hand. Tests on hostile input also bound the time taken, so a slow machine can affect them.
 */
#include "CfbWriter.h"

#include "engine/render/MsgParser.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// UTF-16 text with a two-byte terminator. Plain utf16() leaves it out, and the tests use both
// forms because the parser has to give the same text for either.
QByteArray u16z(const QString &text)
{
    return utf16(text) + QByteArray(2, '\0');
}

// Builds the fixed-size property stream: 32 zero bytes of header, then one 16-byte record per
// time. A record holds the type 0x0040 at 0, the property id at 2 and the 64-bit value at 8, lower
// half first. Two times therefore give 32 + 2 * 16 = 64 bytes. Bytes 4 to 7 of a record stay zero.
QByteArray properties(const std::vector<std::pair<quint16, quint64>> &times)
{
    QByteArray b(32, '\0');
    for (const auto &[id, value] : times) {
        QByteArray r(16, '\0');
        CfbWriter::put16(r, 0, 0x0040);
        CfbWriter::put16(r, 2, id);
        CfbWriter::put32(r, 8, quint32(value));
        CfbWriter::put32(r, 12, quint32(value >> 32));
        b += r;
    }
    return b;
}

// A null name or a negative size leaves that stream out altogether, while size 0 still writes an
// empty data stream. The folder name carries n as eight hex digits, so 1 becomes 00000001.
CfbNode attachment(int n, const char *longName, const char *shortName, int size)
{
    std::vector<CfbNode> parts;
    if (longName)
        parts.push_back(CfbNode::stream(prop("3707001F"), u16z(QString::fromUtf8(longName))));
    if (shortName)
        parts.push_back(CfbNode::stream(prop("3704001F"), u16z(QString::fromUtf8(shortName))));
    if (size >= 0)
        parts.push_back(CfbNode::stream(prop("37010102"), QByteArray(size, 'x')));
    return CfbNode::folder(QStringLiteral("__attach_version1.0_#%1").arg(n, 8, 16, QLatin1Char('0')), parts);
}

// The shift is the power of two of the sector size: 9 gives 512 bytes, 12 gives 4096. The two
// attachments lie on either side of the 4096-byte limit, so 1536 bytes go through the mini stream
// and 5000 through ordinary sectors. Names are present in both forms for the first attachment and
// only in the short form for the second, and the Cc value is 8-bit text among UTF-16 ones.
QByteArray sampleMessage(int shift = 9)
{
    return CfbWriter::write({
                                CfbNode::stream(prop("0037001F"), u16z("Quarterly report")),
                                CfbNode::stream(prop("0C1A001F"), utf16("Ann Smith")),
                                CfbNode::stream(prop("5D01001F"), utf16("ann@example.com")),
                                CfbNode::stream(prop("0E04001F"), utf16("Bob; Carol")),
                                CfbNode::stream(prop("0E03001E"), "Dave"),
                                attachment(0, "report.pdf", "REPORT.PDF", 1536),
                                attachment(1, nullptr, "notes.txt", 5000),
                                CfbNode::stream(prop("1000001F"), utf16("Hello,\nthe figures are in.\n")),
                                // 2024-01-02 03:04:05 UTC as a FILETIME.
                                CfbNode::stream(QStringLiteral("__properties_version1.0"),
                                                properties({ { 0x0039, 133486310450000000ULL } })),
                            },
                            shift);
}

// Must match the parser's separator character for character, since the body tests find the body by
// searching for it.
const QString rule = QString(72, QChar(0x2500));

} // namespace

TEST(MsgParserTest, RendersHeadersAttachmentsAndBody)
{
    for (int shift : { 9, 12 }) {
        const auto text = MsgParser::render(sampleMessage(shift));
        ASSERT_TRUE(text) << shift;
        const QStringList lines = text->split(u'\n');
        // Stops the test before the indexed reads below, which would run past the end of a shorter
        // list.
        ASSERT_GE(lines.size(), 12);
        EXPECT_EQ(lines[0], "Subject: Quarterly report");
        EXPECT_EQ(lines[1], "From: Ann Smith <ann@example.com>");
        EXPECT_EQ(lines[2], "To: Bob; Carol");
        EXPECT_EQ(lines[3], "Cc: Dave");
        EXPECT_TRUE(lines[4].startsWith("Date: ")) << lines[4].toStdString();
        // Only the year is compared. The time lies more than a day into 2024, so no time zone
        // offset moves it into another year.
        EXPECT_TRUE(lines[4].contains("2024")) << lines[4].toStdString();
        EXPECT_EQ(lines[5], "Attachments (2):");
        // The long name wins over REPORT.PDF, and 1536 / 1024 gives 1,5 with a decimal comma. The
        // next line falls back to the short name, and 5000 / 1024 = 4.88 is rounded to 4,9.
        EXPECT_EQ(lines[6], QStringLiteral("  \u2022 report.pdf  (1,5 KB)"));
        EXPECT_EQ(lines[7], QStringLiteral("  \u2022 notes.txt  (4,9 KB)"));
        EXPECT_EQ(lines[8], rule);
        EXPECT_EQ(lines[9], "");
        EXPECT_EQ(lines.mid(10).join(u'\n'), "Hello,\nthe figures are in.\n");
    }
}

TEST(MsgParserTest, BodyFallbacks)
{
    struct Case
    {
        const char *what;
        std::vector<CfbNode> nodes;
        QString tail; // what follows the rule and the empty line
    };
    // The cases go down the choice of body: plain text with something in it, then HTML, then blank
    // plain text as it stands, then the placeholder. A file without message properties still
    // renders, and transport headers follow the body.
    const std::vector<Case> cases = {
        { "not a message", { CfbNode::stream("WordDocument", QByteArray(100, 'w')) }, "(no text body)\n" },
        { "blank plain, HTML present",
          { CfbNode::stream(prop("1000001F"), utf16(" \n ")),
            CfbNode::stream(prop("1013001F"), utf16("<p>a&nbsp;b</p><p>c</p>")) },
          "a b\nc" },
        { "HTML as binary", { CfbNode::stream(prop("10130102"), "<table><tr><td>x</td><td>y</td></tr></table>") },
          "x\ty" },
        { "blank plain, no HTML", { CfbNode::stream(prop("1000001F"), utf16(" \n ")) }, " \n " },
        { "headers only", { CfbNode::stream(prop("007D001E"), "Received: by x\r\n") },
          "(no text body)\n\n\nReceived: by x\r\n" },
        { "attachment without data or names",
          { CfbNode::folder("__attach_version1.0_#00000000", {}) },
          "(no text body)\n" },
    };
    for (const Case &c : cases) {
        const auto text = MsgParser::render(CfbWriter::write(c.nodes));
        ASSERT_TRUE(text) << c.what;
        const qsizetype at = text->indexOf(rule);
        ASSERT_GE(at, 0) << c.what;
        // Skips the 72 characters of the rule and two line breaks, one ending the rule and one for
        // the empty line.
        EXPECT_EQ(text->mid(at + rule.size() + 2), c.tail) << c.what;
    }
    // With no name the entry reads "attachment", and with no data it has no size in brackets. The
    // folder number here is a single digit, so the parser must not insist on eight.
    const auto bare = MsgParser::render(CfbWriter::write({ CfbNode::folder("__attach_version1.0_#0", {}) }));
    EXPECT_TRUE(bare->startsWith(QStringLiteral("Attachments (1):\n  \u2022 attachment\n")));
}

TEST(MsgParserTest, HeaderFields)
{
    struct Case
    {
        std::vector<CfbNode> nodes;
        QString first;
    };
    // Each message holds just the streams under test, so the wanted header is the first line of
    // the output.
    const std::vector<Case> cases = {
        { { CfbNode::stream(prop("0042001F"), utf16("Only Name")) }, "From: Only Name" },
        { { CfbNode::stream(prop("0065001E"), "only@addr") }, "From: <only@addr>" },
        // A subject with line breaks cannot make a From line of its own.
        { { CfbNode::stream(prop("0037001F"), utf16("Hi\nFrom: boss@bank")) },
          QStringLiteral("Subject: Hi\u21b5From: boss@bank") },
        // The first of the two forms in the storage's order wins; trailing NULs go.
        { { CfbNode::stream(prop("0037001E"), QByteArray("eight\0\0", 7)), CfbNode::stream(prop("0037001F"), u16z("wide")) },
          "Subject: eight" },
        { { CfbNode::stream(prop("0037001F"), u16z("wide")), CfbNode::stream(prop("0037001E"), "eight") },
          "Subject: wide" },
        // Windows-1252 when the 8-bit text is not UTF-8.
        { { CfbNode::stream(prop("0037001E"), "\x93quoted\x94 \x80") }, QStringLiteral("Subject: \u201cquoted\u201d \u20ac") },
        // An odd UTF-16 length loses its last byte only.
        { { CfbNode::stream(prop("0037001F"), utf16("odd") + "x") }, "Subject: odd" },
    };
    for (const Case &c : cases) {
        const auto text = MsgParser::render(CfbWriter::write(c.nodes));
        ASSERT_TRUE(text);
        EXPECT_EQ(text->section(u'\n', 0, 0), c.first) << text->toStdString();
        // Counts From lines in the whole text, not just the first line. For the subject with a
        // line break the count must be 0, which shows that the second half did not end up on a
        // line of its own.
        EXPECT_EQ(text->split(u'\n').filter(QRegularExpression("^From: ")).size(), c.first.startsWith(u"From") ? 1 : 0);
    }
}

TEST(MsgParserTest, DatePrefersSubmitThenDeliveryThenCreation)
{
    // With only times in the message, the date is the first line if there is one. Otherwise
    // something else comes first, which the last check relies on.
    auto dateLine = [](std::vector<std::pair<quint16, quint64>> times) {
        const auto text = MsgParser::render(
            CfbWriter::write({ CfbNode::stream(QStringLiteral("__properties_version1.0"), properties(times)) }));
        return text->section(u'\n', 0, 0);
    };
    const quint64 y2001 = 126227808000000000ULL; // 2001-01-01
    const quint64 y2010 = 129067776000000000ULL; // 2010-01-01
    const quint64 y2020 = 132223104000000000ULL; // 2020-01-01
    // The times are listed in the reverse of the preferred order, so taking the first one found
    // would give 2001. In the next check a submit time of 0 counts as absent and delivery is used
    // instead.
    EXPECT_TRUE(dateLine({ { 0x3007, y2001 }, { 0x0E06, y2010 }, { 0x0039, y2020 } }).contains("2020"));
    EXPECT_TRUE(dateLine({ { 0x3007, y2001 }, { 0x0E06, y2010 }, { 0x0039, 0 } }).contains("2010"));
    EXPECT_TRUE(dateLine({ { 0x3007, y2001 } }).contains("2001"));
    EXPECT_FALSE(dateLine({ { 0x0039, 0 } }).startsWith("Date"));
}

TEST(MsgParserTest, StripHTML)
{
    // Entities are decoded once, so &amp;lt; ends as &lt; and not as <. A tag needs at least one
    // character between its brackets: "<>" alone stays, but in "1 < 2 and <> stays" the first <
    // opens a tag that runs to the next >, leaving the two spaces around it. An unclosed script
    // loses its tag and keeps its text.
    const std::vector<std::pair<QString, QString>> cases = {
        { "<p>a&nbsp;b</p><p>c</p>", "a b\nc" },
        { "<tr><td>x</td><td>y</td></tr>", "x\ty" },
        { "<head><title>t</title></head><STYLE type=x>p{}</style>body<script>alert(1)</SCRIPT>", "body" },
        { "a<br>b<BR/>c<br />d", "a\nb\nc\nd" },
        { "&amp;lt; &lt;b&gt; &quot;q&quot; &#39;", "&lt; <b> \"q\" '" },
        { "a  \t\n\n\n\n\nb", "a\n\nb" },
        { "1 < 2 and <> stays", "1  stays" },
        { "a <> b", "a <> b" },
        { "<script>never closed", "never closed" },
    };
    for (const auto &[html, text] : cases)
        EXPECT_EQ(MsgParser::stripHTML(html), text) << html.toStdString();

    // Unclosed openers must not make the work grow with their square.
    QString hostile;
    // Gives 30,000 openers in 220,000 characters without a single >. A search to the end from each
    // opener would read billions of characters.
    for (int i = 0; i < 10000; ++i)
        hostile += QStringLiteral("<script x<style <head ");
    QElapsedTimer timer;
    timer.start();
    MsgParser::stripHTML(hostile);
    const QByteArray message = CfbWriter::write({ CfbNode::stream(prop("1013001F"), utf16(hostile)) });
    ASSERT_TRUE(MsgParser::render(message));
    // The limit covers both runs, the direct call and the one through render, and also the writing
    // of the message.
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST(MsgParserTest, CompoundFileLimits)
{
    const QByteArray good = sampleMessage();
    EXPECT_TRUE(MsgParser::CFB::open(good));
    EXPECT_FALSE(MsgParser::CFB::open(good.left(512)));
    EXPECT_FALSE(MsgParser::render(QByteArray(4096, 'x')));
    // Offset 30 of the header holds the sector shift. These values are refused; 9 and 12 are read
    // elsewhere in this test.
    for (int shift : { 6, 17 }) {
        QByteArray bad = good;
        CfbWriter::put16(bad, 30, quint16(shift));
        EXPECT_FALSE(MsgParser::CFB::open(bad)) << shift;
    }
    QByteArray miniTooBig = good;
    // Offset 32 is the mini sector shift. 10 means mini sectors of 1024 bytes, larger than the
    // 512-byte sectors that would have to hold them.
    CfbWriter::put16(miniTooBig, 32, 10);
    EXPECT_FALSE(MsgParser::CFB::open(miniTooBig));

    // Stream sizes: 4095 bytes from the mini stream, 4096 from sectors; 64-bit sizes only with
    // 4096-byte sectors.
    for (int shift : { 9, 12 }) {
        const auto cfb = MsgParser::CFB::open(CfbWriter::write(
            { CfbNode::stream("a", QByteArray(4095, 'a')), CfbNode::stream("b", QByteArray(4096, 'b')) }, shift));
        ASSERT_TRUE(cfb);
        // Entry 0 is the root. The result holds indexes into entries(), not the entries
        // themselves.
        const auto kids = cfb->children(0);
        ASSERT_EQ(kids.size(), 2u);
        EXPECT_EQ(cfb->read(cfb->entries()[kids[0]]), QByteArray(4095, 'a'));
        EXPECT_EQ(cfb->read(cfb->entries()[kids[1]]), QByteArray(4096, 'b'));
    }
    QByteArray high = CfbWriter::write({ CfbNode::stream("a", QByteArray(100, 'a')) }, 9);
    // The directory's second entry: its size's upper half is ignored with 512-byte sectors.
    const qsizetype dirAt = high.indexOf(utf16("a") + QByteArray(2, '\0'));
    ASSERT_GT(dirAt, 0);
    // A directory entry begins with its name, so the offset of the name is that of the entry. The
    // size is at 120, with its upper half at 124. If the 7 counted, the size would be 7 * 2^32 +
    // 100.
    CfbWriter::put32(high, dirAt + 124, 7);
    auto cfb = MsgParser::CFB::open(high);
    ASSERT_TRUE(cfb);
    EXPECT_EQ(cfb->entries()[1].size, 100u);
    EXPECT_EQ(cfb->read(cfb->entries()[1]), QByteArray(100, 'a'));
    // A declared size beyond the file is cut to the file.
    CfbWriter::put32(high, dirAt + 120, 0x7FFFFFFF);
    cfb = MsgParser::CFB::open(high);
    EXPECT_LE(cfb->read(cfb->entries()[1]).size(), high.size());
}

TEST(MsgParserTest, HostileCompoundFilesStayBounded)
{
    // 8 KB with 4096-byte sectors: every DIFAT entry names one sector, whose FAT loops onto
    // itself, the DIFAT chain loops too, and the directory and mini stream chains run round it.
    for (int shift : { 12, 16 }) {
        const qsizetype sectorSize = qsizetype(1) << shift;
        QByteArray file(shift == 12 ? 8192 : 8192, '\0');
        QByteArray header(512, '\0');
        const unsigned char signature[8] = { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 };
        std::memcpy(header.data(), signature, 8);
        CfbWriter::put16(header, 30, quint16(shift));
        CfbWriter::put16(header, 32, 6);
        file.replace(0, 512, header);
        // The header takes up one whole sector, so sector 0 begins at 4096 for shift 12.
        const qsizetype s0 = shift == 12 ? sectorSize : 512; // the 64 KiB case has no whole sector
        // Root entry at the start of sector 0, its stream starting at sector 0 with a huge size.
        CfbWriter::put16(file, s0 + 64, 2);
        file[s0 + 66] = 5;
        // Left sibling, right sibling and child all name entry 0, so the root is its own neighbour
        // and its own child.
        CfbWriter::put32(file, s0 + 68, 0);
        CfbWriter::put32(file, s0 + 72, 0);
        CfbWriter::put32(file, s0 + 76, 0);
        // Claims almost 4 GiB in a file of 8 KB, so neither the reading nor any buffer may go by
        // this number.
        CfbWriter::put32(file, s0 + 120, 0xFFFFFFFF);
        QElapsedTimer timer;
        timer.start();
        const auto text = MsgParser::render(file);
        EXPECT_LT(timer.elapsed(), 1000) << shift;
        // For shift 16 only the time is checked, and either result is accepted.
        if (shift == 12) {
            ASSERT_TRUE(text);
            EXPECT_TRUE(text->contains("(no text body)"));
        }
    }

    // A sibling tree that is one long branch, and one with a cycle.
    std::vector<CfbNode> many;
    for (int i = 0; i < 20000; ++i)
        many.push_back(CfbNode::stream(QStringLiteral("s%1").arg(i), {}));
    QByteArray deep = CfbWriter::write(many);
    auto cfb = MsgParser::CFB::open(deep);
    ASSERT_TRUE(cfb);
    // All siblings must be found although the tree is as deep as it is long, so the walk cannot
    // rely on a shallow tree.
    EXPECT_EQ(cfb->children(0).size(), 20000u);
    // Point the last entry's right sibling back at the first.
    const qsizetype lastAt = deep.indexOf(utf16("s19999") + QByteArray(2, '\0'));
    ASSERT_GT(lastAt, 0);
    // Offset 72 is the right sibling, and entry 1 is the first stream. The count must stay at
    // 20000: each entry is listed once and the walk ends on meeting one it has seen.
    CfbWriter::put32(deep, lastAt + 72, 1);
    cfb = MsgParser::CFB::open(deep);
    ASSERT_TRUE(cfb);
    EXPECT_EQ(cfb->children(0).size(), 20000u);
}
