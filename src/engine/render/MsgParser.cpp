/*
 * Turns the bytes of a compound-file message into one block of text. CFB::open reads the header,
 * the allocation table, the directory and then the mini stream with its table, in that order
 * because the later steps follow chains through the earlier ones; after that the container is only
 * read. Message finds properties by stream name among the children of a storage and passes their
 * bytes through decode. render joins the two into headers, attachments, a rule and the body, using
 * stripHTML when the plain body is blank. Once open has succeeded, a broken chain or link shortens
 * what is read instead of failing the message.
 */
#include "engine/render/MsgParser.h"

#include "engine/files/Fmt.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <climits>
#include <cstring>

namespace vostrel {

namespace {

// Both end markers are the two highest values, so the test s < endOfChain in chain stops on either
// of them.
constexpr quint32 endOfChain = 0xFFFFFFFE;
constexpr quint32 freeSector = 0xFFFFFFFF;
// Same bits as freeSector, but used for the left, right and child links of directory entries,
// which are entry numbers and not sectors.
constexpr quint32 noStream = 0xFFFFFFFF;

// The casts to quint8 matter where char is signed: a byte of 0x80 or more would otherwise spread
// its sign bit over the upper bits.
quint16 le16(const char *p)
{
    return quint16(quint8(p[0]) | quint8(p[1]) << 8);
}

quint32 le32(const char *p)
{
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16
        | quint32(quint8(p[3])) << 24;
}

quint64 le64(const char *p)
{
    return quint64(le32(p)) | quint64(le32(p + 4)) << 32;
}

QString utf16le(QByteArrayView bytes)
{
    const qsizetype units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < units; ++i)
        out[i] = char16_t(quint8(bytes[2 * i]) | quint8(bytes[2 * i + 1]) << 8);
    // A second pass checks the pairing. A high half followed by a low half is stepped over as a
    // pair, so any surrogate that still turns up here stands alone and rejects the whole text.
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t c = out[i];
        if (QChar::isHighSurrogate(c) && i + 1 < units && QChar::isLowSurrogate(out[i + 1]))
            ++i;
        else if (QChar::isSurrogate(c))
            return {};
    }
    return text;
}

// Windows-1252 beyond Latin-1: 0x80 to 0x9F. The five unassigned bytes keep their C1 code
// points, as Windows itself maps them.
QString windows1252(QByteArrayView bytes)
{
    static const char16_t high[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178 };
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 b = quint8(bytes[i]);
        // Byte 0x80 takes high[0], the euro sign; bytes below 0x80 and from 0xA0 up equal their
        // code points.
        out[i] = b >= 0x80 && b < 0xA0 ? high[b - 0x80] : char16_t(b);
    }
    return text;
}

// Removes every "<word ...>...</word>" block, case-insensitively, nearest closing tag first.
// Done by hand: a regular expression retries the rest of the text from every unclosed opener.
QString removeBlocks(const QString &s, const QString &word)
{
    const QString open = u'<' + word;
    const QString close = QStringLiteral("</") + word + u'>';
    QString out;
    qsizetype copied = 0;
    for (;;) {
        // copied is the end of the last removed block. Text before it has been dealt with, and
        // everything after it is still to be copied or searched.
        const qsizetype i = s.indexOf(open, copied, Qt::CaseInsensitive);
        if (i < 0)
            break;
        const qsizetype gt = s.indexOf(u'>', i + open.size());
        if (gt < 0)
            break;
        const qsizetype end = s.indexOf(close, gt + 1, Qt::CaseInsensitive);
        // An opener with no closing tag ends the search, since no later opener could find one
        // either. The text from copied on is then kept as it is.
        if (end < 0)
            break;
        out += QStringView(s).sliced(copied, i - copied);
        copied = end + close.size();
    }
    // A removed block ends beyond position 0, so zero here means nothing was removed and the input
    // can be returned without a copy.
    if (copied == 0)
        return s;
    out += QStringView(s).sliced(copied);
    return out;
}

QString removeTags(const QString &s)
{
    QString out;
    out.reserve(s.size());
    // copied marks the text not yet written out, from the place where the search resumes. They
    // differ after "<>": "a<>b<i>c" becomes "a<>bc", the first pair being passed over but still
    // copied.
    qsizetype copied = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype i = s.indexOf(u'<', from);
        if (i < 0)
            break;
        const qsizetype gt = s.indexOf(u'>', i + 1);
        // A "<" with no ">" after it is kept as text, along with all that follows.
        if (gt < 0)
            break;
        if (gt == i + 1) { // "<>" is no tag
            from = i + 1;
            continue;
        }
        out += QStringView(s).sliced(copied, i - copied);
        copied = from = gt + 1;
    }
    out += QStringView(s).sliced(copied);
    return out;
}

// Blanks before a line feed go; three or more line feeds become two.
QString tidyLines(const QString &s)
{
    QString out;
    out.reserve(s.size());
    qsizetype blanks = 0;
    qsizetype feeds = 0;
    // Blanks and line feeds are held back until the next visible character shows what becomes of
    // them. "a", two blanks, four feeds, one blank and "b" come out as "a", two feeds, one blank
    // and "b": the blank after the last feed is indentation and stays.
    auto flush = [&](qsizetype at) {
        if (feeds)
            out += QString(feeds >= 3 ? 2 : feeds, u'\n');
        // The held blanks are always the ones directly before at, because a line feed resets the
        // count.
        if (blanks)
            out += QStringView(s).sliced(at - blanks, blanks);
        feeds = blanks = 0;
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u' ' || c == u'\t') {
            ++blanks;
        } else if (c == u'\n') {
            blanks = 0;
            ++feeds;
        } else {
            flush(i);
            out += c;
        }
    }
    flush(s.size());
    return out;
}

QString mediumTime(const QLocale &locale, const QTime &time)
{
    // The locale's long time form without its zone name.
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Takes the zone letters together with the space before them, so "h:mm:ss AP tttt" becomes
    // "h:mm:ss AP".
    format.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    return locale.toString(time, format.trimmed());
}

// Looks up message properties by the stream names that carry their id and type. It keeps a
// reference to the container, which must outlive it.
class Message
{
public:
    explicit Message(const MsgParser::CFB &cfb)
        : cfb(cfb)
    {
    }

    // The name's last four digits choose the encoding: 001F is read as UTF-16, 001E as eight-bit
    // text. If a storage has both, the first in child order wins. No value means no such stream;
    // an empty text means the stream exists but gave nothing.
    std::optional<QString> text(quint32 storage, const char *id) const
    {
        const QString unicode = QStringLiteral("__SUBSTG1.0_") + QLatin1String(id) + QStringLiteral("001F");
        const QString eight = QStringLiteral("__SUBSTG1.0_") + QLatin1String(id) + QStringLiteral("001E");
        for (quint32 c : cfb.children(storage)) {
            const auto &e = cfb.entries()[c];
            if (e.type != 2)
                continue;
            const QString name = e.name.toUpper();
            if (name == unicode)
                return MsgParser::decode(cfb.read(e), true);
            if (name == eight)
                return MsgParser::decode(cfb.read(e), false);
        }
        return std::nullopt;
    }

    std::optional<QByteArray> binary(quint32 storage, const char *id) const
    {
        const QString wanted = QStringLiteral("__SUBSTG1.0_") + QLatin1String(id) + QStringLiteral("0102");
        for (quint32 c : cfb.children(storage)) {
            const auto &e = cfb.entries()[c];
            if (e.type == 2 && e.name.toUpper() == wanted)
                return cfb.read(e);
        }
        return std::nullopt;
    }

    // Ids are tried in order of preference on entry 0, the root storage. An empty property counts
    // as missing, so the next id gets its turn.
    QString field(std::initializer_list<const char *> ids) const
    {
        for (const char *id : ids) {
            const auto value = text(0, id);
            if (value && !value->isEmpty())
                return *value;
        }
        return {};
    }

    std::optional<QDateTime> date(quint32 storage) const
    {
        for (quint32 c : cfb.children(storage)) {
            const auto &e = cfb.entries()[c];
            if (e.name != u"__properties_version1.0")
                continue;
            const QByteArray data = cfb.read(e);
            QHash<quint16, double> times;
            // The records start after 32 bytes and take 16 each: type at 0, id at 2, value at 8. A
            // partial record at the end is ignored.
            for (qsizetype r = 32; r + 16 <= data.size(); r += 16) {
                const char *p = data.constData() + r;
                if (quint8(p[0]) != 0x40 || p[1] != 0)
                    continue;
                // A count of 100-nanosecond steps since 1601, moved to seconds since 1970:
                // 116,444,736,000,000,000 divides to 11,644,473,600 and so gives 0, the start of
                // 1970. Zero is treated as not set.
                const quint64 value = le64(p + 8);
                if (value != 0)
                    times.insert(le16(p + 2), double(value) / 10'000'000.0 - 11'644'473'600.0);
            }
            // The order here sets the preference, whatever the order of the records in the stream.
            for (quint16 id : { quint16(0x0039), quint16(0x0E06), quint16(0x3007) }) {
                if (times.contains(id))
                    return QDateTime::fromMSecsSinceEpoch(qint64(times.value(id) * 1000.0));
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    const MsgParser::CFB &cfb;
};

} // namespace

// ---- Compound files ------------------------------------------------------------------------

quint32 MsgParser::CFB::u32(qint64 offset) const
{
    // Outside the buffer the answer is the same as the free marker, so a chain started from it is
    // empty.
    if (offset < 0 || offset + 4 > d.size())
        return 0xFFFFFFFF;
    return le32(d.constData() + offset);
}

QByteArrayView MsgParser::CFB::sector(quint32 n) const
{
    // The header takes the place of one sector, hence the + 1: with 512-byte sectors, sector 0
    // starts at byte 512. The last sector may be cut short by the end of the file.
    const qint64 offset = (qint64(n) + 1) * m_sectorSize;
    if (offset >= d.size())
        return {};
    return QByteArrayView(d).sliced(offset, std::min<qint64>(m_sectorSize, d.size() - offset));
}

std::vector<quint32> MsgParser::CFB::words(QByteArrayView bytes)
{
    std::vector<quint32> w(size_t(bytes.size() / 4));
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = le32(bytes.data() + 4 * i);
    return w;
}

std::vector<quint32> MsgParser::CFB::chain(quint32 start, const std::vector<quint32> &table, size_t limit) const
{
    // A valid chain names each sector once, so it is never longer than what the buffer holds.
    std::vector<quint32> result;
    // Loops are not looked for: a chain that runs in a circle repeats its sectors until this limit
    // stops it.
    const size_t most = std::min(table.size() + 1, limit);
    for (quint32 s = start; s < endOfChain; s = table[s]) {
        // A link that points outside the table ends the chain, and the sectors found so far are
        // still used.
        if (s >= table.size() || result.size() >= most)
            break;
        result.push_back(s);
    }
    return result;
}

std::optional<MsgParser::CFB> MsgParser::CFB::open(QByteArray bytes)
{
    static const char signature[8] = { char(0xD0), char(0xCF), 0x11, char(0xE0), char(0xA1), char(0xB1), 0x1A,
                                       char(0xE1) };
    if (bytes.size() <= 512 || std::memcmp(bytes.constData(), signature, 8) != 0)
        return std::nullopt;
    CFB f;
    f.d = std::move(bytes);
    const int shift = le16(f.d.constData() + 30);
    const int miniShift = le16(f.d.constData() + 32);
    // Sectors may be 128 to 65536 bytes, and mini sectors from 16 bytes up to a full sector. This
    // keeps the shifts below within an int and the sizes above zero.
    if (shift < 7 || shift > 16 || miniShift < 4 || miniShift > shift)
        return std::nullopt;
    f.m_sectorSize = 1 << shift;
    f.m_miniSize = 1 << miniShift;
    const qint64 size = f.d.size();
    // Counts the sectors after the header, a partial last one included: 1537 bytes with 512-byte
    // sectors give 1536 / 512 = 3, the third holding a single byte.
    f.m_fileSectors = size > f.m_sectorSize ? size_t((size - 1) / f.m_sectorSize) : 0;

    // FAT sectors, each counted once however often the DIFAT names it.
    std::vector<quint32> difat;
    std::vector<bool> named(f.m_fileSectors, false);
    auto addFatSector = [&](quint32 s) {
        if (s == freeSector || s >= f.m_fileSectors || named[s])
            return;
        named[s] = true;
        difat.push_back(s);
    };
    // The header itself names up to 109 FAT sectors, (512 - 76) / 4; further ones come from the
    // DIFAT chain below.
    for (int offset = 76; offset < 512; offset += 4)
        addFatSector(f.u32(offset));
    std::vector<bool> seenDifat(f.m_fileSectors, false);
    int difatSectors = 0;
    // Each DIFAT sector links to the next through its last word. A sector met twice ends the walk,
    // and one outside the file yields no words, which ends it too.
    for (quint32 s = f.u32(68); s <= 0xFFFFFFFD && difatSectors < 10000; ++difatSectors) {
        if (s < f.m_fileSectors) {
            if (seenDifat[s])
                break;
            seenDifat[s] = true;
        }
        const std::vector<quint32> w = words(f.sector(s));
        const size_t k = size_t(f.m_sectorSize / 4);
        // The last word is the link, not a FAT sector: a 512-byte sector has 128 words, 127 names
        // and one link.
        for (size_t i = 0; i < std::min(w.size(), k - 1); ++i)
            addFatSector(w[i]);
        if (w.size() < k)
            break;
        s = w[k - 1];
    }
    // Joined in the order they were named, because the table is indexed by sector number: word s
    // tells which sector follows s.
    for (quint32 s : difat) {
        const std::vector<quint32> w = words(f.sector(s));
        f.m_fat.insert(f.m_fat.end(), w.begin(), w.end());
    }

    QByteArray directory;
    for (quint32 s : f.chain(f.u32(48), f.m_fat, f.m_fileSectors))
        directory += f.sector(s);
    // Unused records are stored as well, so that an index into m_entries stays the number that
    // left, right and child refer to.
    for (qsizetype r = 0; r + 128 <= directory.size(); r += 128) {
        const char *p = directory.constData() + r;
        Entry e;
        const int length = le16(p + 64);
        // The length is in bytes and includes the closing NUL. The name field has 64 bytes, so at
        // most 62 of them, 31 units, are taken.
        if (length >= 2)
            e.name = utf16le(QByteArrayView(p, std::min(length, 64) - 2));
        e.type = quint8(p[66]);
        e.left = le32(p + 68);
        e.right = le32(p + 72);
        e.child = le32(p + 76);
        e.start = le32(p + 116);
        e.size = le32(p + 120);
        // With smaller sectors the upper half of the size is ignored.
        if (f.m_sectorSize >= 4096)
            e.size |= quint64(le32(p + 124)) << 32;
        f.m_entries.push_back(std::move(e));
    }
    // The rest of the code takes entry 0 to be the root storage, so a directory that starts
    // otherwise is refused.
    if (f.m_entries.empty() || f.m_entries[0].type != 5)
        return std::nullopt;

    // The root entry's own chain holds the mini stream, the pool from which read takes small
    // streams. It can be followed only once the directory is known.
    for (quint32 s : f.chain(f.m_entries[0].start, f.m_fat, f.m_fileSectors))
        f.m_miniStream += f.sector(s);
    QByteArray miniFat;
    for (quint32 s : f.chain(f.u32(60), f.m_fat, f.m_fileSectors))
        miniFat += f.sector(s);
    f.m_miniFat = words(miniFat);
    return f;
}

std::vector<quint32> MsgParser::CFB::children(quint32 of) const
{
    std::vector<quint32> result;
    if (of >= m_entries.size())
        return result;
    // In-order walk of the sibling tree, with a stack of its own: a damaged file may chain
    // thousands of entries into one branch.
    std::vector<bool> visited(m_entries.size(), false);
    // The flag tells a first visit from a return. An entry is pushed again as ready between its
    // right and left links, so the left side comes off the stack first: entry 2 with left 1 and
    // right 3 gives 1, 2, 3.
    std::vector<std::pair<quint32, bool>> stack { { m_entries[of].child, false } };
    while (!stack.empty()) {
        const auto [n, ready] = stack.back();
        stack.pop_back();
        if (ready) {
            result.push_back(n);
            continue;
        }
        // A bad or repeated link drops that branch alone; the siblings already found are kept.
        if (n == noStream || n >= m_entries.size() || visited[n])
            continue;
        visited[n] = true;
        stack.push_back({ m_entries[n].right, false });
        stack.push_back({ n, true });
        stack.push_back({ m_entries[n].left, false });
    }
    return result;
}

QByteArray MsgParser::CFB::read(const Entry &entry) const
{
    // The stated size is capped by the buffer's length, so a huge figure in the directory cannot
    // cause a huge reservation.
    const qint64 n = qint64(std::min<quint64>(entry.size, quint64(d.size())));
    QByteArray out;
    // The size decides where the stream lives: 4095 bytes are read from the mini stream through
    // the mini FAT, 4096 from ordinary sectors through the FAT.
    if (n >= cutoff) {
        out.reserve(n);
        for (quint32 s : chain(entry.start, m_fat, m_fileSectors)) {
            out += sector(s);
            if (out.size() >= n)
                break;
        }
    } else {
        // Rounded up, so a partial last mini sector counts: 130 bytes in units of 64 make 3.
        const size_t miniSectors = size_t((m_miniStream.size() + m_miniSize - 1) / m_miniSize);
        for (quint32 s : chain(entry.start, m_miniFat, miniSectors)) {
            const qint64 offset = qint64(s) * m_miniSize;
            if (offset >= m_miniStream.size())
                break;
            out += QByteArrayView(m_miniStream).sliced(offset, std::min<qint64>(m_miniSize, m_miniStream.size() - offset));
            if (out.size() >= n)
                break;
        }
    }
    // Cuts the padding of the last sector. A chain that ended early leaves fewer bytes than the
    // entry states, and callers get those.
    out.truncate(n);
    return out;
}

// ---- Messages ------------------------------------------------------------------------------

QString MsgParser::decode(QByteArrayView bytes, bool unicode)
{
    QString text;
    if (unicode) {
        text = utf16le(bytes);
    } else {
        // UTF-8 is tried first because ordinary Windows-1252 text with accents is seldom valid
        // UTF-8: a lone byte 0xE9 fails here and becomes "é" in the fallback. The stateless mode
        // makes a sequence cut off at the end count as an error too.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8.decode(bytes);
        if (utf8.hasError())
            text = windows1252(bytes);
    }
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == QChar(0))
        --end;
    text.truncate(end);
    return text;
}

QString MsgParser::stripHTML(const QString &html)
{
    // The order matters. Whole blocks go while their tags can still be found, line and cell ends
    // are turned into characters before removeTags drops them, and entities come last so that
    // "&lt;b&gt;" ends as the visible text "<b>" and is not removed as a tag.
    QString s = html;
    for (const char *word : { "style", "script", "head" })
        s = removeBlocks(s, QLatin1String(word));
    static const QRegularExpression lineEnds(QStringLiteral("<br\\s*/?>|</p>|</div>|</tr>|</li>|</h[1-6]>"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cellEnds(QStringLiteral("</t[dh]>"), QRegularExpression::CaseInsensitiveOption);
    s.replace(lineEnds, QStringLiteral("\n"));
    s.replace(cellEnds, QStringLiteral("\t"));
    s = removeTags(s);
    s.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    s.replace(QLatin1String("&#39;"), QLatin1String("'"));
    // Last of the entities, so that "&amp;lt;" becomes "&lt;" and is not decoded a second time
    // into "<".
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return tidyLines(s).trimmed();
}

std::optional<QString> MsgParser::render(const QByteArray &bytes)
{
    const auto cfb = CFB::open(bytes);
    if (!cfb)
        return std::nullopt;
    const Message m(*cfb);
    QString out;
    // Header values are one line each, so a subject cannot add lines of its own.
    auto line = [&out](const char *label, const QString &value) {
        if (!value.isEmpty())
            out += QLatin1String(label) + QStringLiteral(": ") + singleLine(value) + u'\n';
    };

    const QString name = m.field({ "0C1A", "0042" });
    const QString address = m.field({ "5D01", "0C1F", "0065" });
    // Gives "Name <address>", or whichever of the two exists. With neither, the joined text is
    // empty and the From line is left out.
    QStringList sender;
    if (!name.isEmpty())
        sender << name;
    if (!address.isEmpty())
        sender << u'<' + address + u'>';
    line("Subject", m.field({ "0037" }));
    line("From", sender.join(u' '));
    line("To", m.field({ "0E04" }));
    line("Cc", m.field({ "0E03" }));
    line("Bcc", m.field({ "0E02" }));
    if (const auto when = m.date(0)) {
        const QLocale locale = QLocale::system();
        const QDateTime local = when->toLocalTime();
        line("Date", locale.toString(local.date(), QLocale::LongFormat) + u' ' + mediumTime(locale, local.time()));
    }

    QStringList attachments;
    // Attachments are storages directly below the root, each with its properties as streams
    // inside.
    for (quint32 c : cfb->children(0)) {
        const auto &e = cfb->entries()[c];
        if (e.type != 1 || !e.name.startsWith(u"__attach_version1.0_"))
            continue;
        QString title = m.text(c, "3707").value_or(QString());
        if (title.isEmpty())
            title = m.text(c, "3704").value_or(QString());
        if (title.isEmpty())
            title = QStringLiteral("attachment");
        // The size comes from the directory entry, so the attachment's data is never read.
        std::optional<quint64> size;
        for (quint32 a : cfb->children(c)) {
            const auto &data = cfb->entries()[a];
            if (data.type == 2 && data.name.toUpper().startsWith(u"__SUBSTG1.0_37010102"))
                size = data.size;
        }
        title = singleLine(title);
        // Capped before the cast so that a size above the signed range does not turn negative. An
        // unknown or zero size is not shown.
        if (size && *size != 0)
            title += QStringLiteral("  (") + Fmt::bytes(qint64(std::min<quint64>(*size, quint64(INT64_MAX)))) + u')';
        attachments << title;
    }
    if (!attachments.isEmpty()) {
        out += QStringLiteral("Attachments (%1):\n").arg(attachments.size());
        for (const QString &a : attachments)
            out += QStringLiteral("  \u2022 ") + a + u'\n';
    }
    out += QString(72, QChar(0x2500)) + QStringLiteral("\n\n");

    const QString plain = m.text(0, "1000").value_or(QString());
    QString body = plain;
    // A plain body of nothing but white space gives way to HTML, but is kept as it is when there
    // is no HTML to use.
    if (plain.trimmed().isEmpty()) {
        std::optional<QString> html = m.text(0, "1013");
        // The HTML may be stored as text or as raw bytes. The bytes are tried only when the text
        // property is absent, not when it is empty.
        if (!html) {
            if (const auto raw = m.binary(0, "1013"))
                html = decode(*raw, false);
        }
        if (html && !html->isEmpty())
            body = stripHTML(*html);
    }
    if (body.isEmpty()) {
        out += QStringLiteral("(no text body)\n");
        // The stored header text is shown only in place of a missing body.
        const QString headers = m.field({ "007D" });
        if (!headers.isEmpty())
            out += QStringLiteral("\n\n") + headers;
    } else {
        out += body;
    }
    return out;
}

} // namespace vostrel
