/*
 * Turns the long-format text listing of an archive into a tree of its members. feed cuts the
 * incoming bytes into lines and holds an unfinished one in m_pending, parseLine reads a line into
 * an entry, and add stores it by path and under its parent, making folders the listing leaves out.
 * finish comes last: it takes a final line without a newline and moves the index out of the
 * parser. childEntries and descendants then read the two maps, with the empty path as the root.
 */
#include "remote/ArchiveIndex.h"

#include "platform/Paths.h"
#include "platform/Spawn.h"

#include <QTimeZone>

#include <cstring>

namespace vostrel {

namespace {

int monthNumber(const QByteArray &field)
{
    static const char *const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (field == names[i])
            return i + 1;
    }
    return 0;
}

// A plain decimal number (digits only, no sign), or nothing.
std::optional<qint64> decimal(const QByteArray &text)
{
    // Eighteen digits stay below 10^18, well inside qint64, so the sum below cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A name without a slash gives the empty path, the root's key in children.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

void chopSlashes(QByteArray &name)
{
    while (name.endsWith('/'))
        name.chop(1);
}

} // namespace

// An unknown escape, or a backslash at the very end, is kept as it stands.
QByteArray decodeListedName(const QByteArray &text)
{
    if (!text.contains('\\'))
        return text;
    QByteArray out;
    out.reserve(text.size());
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char n = text[i + 1];
        char decoded = 0;
        switch (n) {
        case '\\': decoded = '\\'; break;
        case 'a': decoded = '\a'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'v': decoded = '\v'; break;
        default: break;
        }
        if (decoded) {
            out += decoded;
            ++i;
        } else if (i + 3 < text.size() && isOctal(n) && isOctal(text[i + 2]) && isOctal(text[i + 3])) {
            // Three octal digits make one byte: \303 is 3 * 64 + 0 * 8 + 3 = 195.
            out += char(((n - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

ArchiveIndex ArchiveIndex::parse(const QByteArray &listing)
{
    ArchiveListingParser parser;
    parser.feed(listing.constData(), listing.size());
    return parser.finish();
}

// A path listed twice keeps its one place in children while the later entry replaces the earlier,
// so a folder made below gives way to its own line.
void ArchiveIndex::add(ArchiveEntry entry)
{
    const QString path = entry.path;
    const QString parent = parentOf(path);
    auto it = entries.find(path);
    if (it == entries.end())
        children[parent].append(path);
    const QByteArray raw = entry.raw;
    const QDateTime date = entry.date;
    entries.insert(path, std::move(entry));

    QString p = parent;
    // Climbs only to the first known ancestor, since whatever is in entries was added with its
    // whole chain. "a/b/c" in an empty index makes "a/b", then "a".
    while (!p.isEmpty() && !entries.contains(p)) {
        ArchiveEntry folder;
        folder.path = p;
        // The ancestor's listed name: the member's own raw name shortened by what its path
        // has beyond the ancestor. Both end alike because they differ only in "." pieces and
        // repeated slashes at the front or in the middle, which the shortening keeps apart
        // from; the bytes of p are those of raw's prefix when the raw name is plain.
        const qsizetype extra = platform::argumentBytes(path).size() - platform::argumentBytes(p).size();
        // For raw "./a/b.txt" and p "a", extra is 7 - 1 = 6, so the first 9 - 6 = 3 bytes stay:
        // "./a".
        folder.raw = raw.left(qMax<qsizetype>(0, raw.size() - extra));
        chopSlashes(folder.raw);
        folder.isDir = true;
        folder.date = date;
        folder.attr = QStringLiteral("drwxr-xr-x");
        const QString grand = parentOf(p);
        entries.insert(p, folder);
        children[grand].append(p);
        p = grand;
    }
}

// Nothing for an unknown path or a file, an empty list for a folder without members. The root has
// no entry, so it skips that check.
std::optional<QList<ArchiveEntry>> ArchiveIndex::childEntries(const QString &path) const
{
    if (!path.isEmpty()) {
        auto it = entries.constFind(path);
        if (it == entries.constEnd() || !it->isDir)
            return std::nullopt;
    }
    QList<ArchiveEntry> out;
    auto list = children.constFind(path);
    if (list != children.constEnd()) {
        out.reserve(list->size());
        for (const QString &child : *list)
            out.append(entries.value(child));
    }
    return out;
}

// Tests every entry of the index, so the cost follows the whole archive; an unknown path or a file
// gives an empty list.
QList<ArchiveEntry> ArchiveIndex::descendants(const QString &path) const
{
    QList<ArchiveEntry> out;
    if (!path.isEmpty()) {
        auto it = entries.constFind(path);
        if (it == entries.constEnd() || !it->isDir)
            return out;
    }
    const QString prefix = path.isEmpty() ? QString() : path + u'/';
    for (const ArchiveEntry &entry : entries) {
        if (entry.path.startsWith(prefix) && entry.path != path)
            out.append(entry);
    }
    return out;
}

// m_year reads m_now because now is already moved from; m_now must therefore be declared before
// it.
ArchiveListingParser::ArchiveListingParser(QDateTime now)
    : m_now(std::move(now))
    , m_year(m_now.date().year())
{ }

void ArchiveListingParser::feed(const char *data, qsizetype size)
{
    const char *end = data + size;
    while (data < end) {
        const char *nl = static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
        if (!nl) {
            m_pending.append(data, end - data);
            return;
        }
        if (m_pending.isEmpty()) {
            if (nl > data) {
                // Wraps the caller's bytes without copying; the pieces parseLine keeps are its own
                // copies.
                if (auto entry = parseLine(QByteArray::fromRawData(data, nl - data)))
                    m_index.add(std::move(*entry));
            }
        } else {
            m_pending.append(data, nl - data);
            if (auto entry = parseLine(m_pending))
                m_index.add(std::move(*entry));
            m_pending.clear();
        }
        data = nl + 1;
    }
}

ArchiveIndex ArchiveListingParser::finish()
{
    if (!m_pending.isEmpty()) {
        if (auto entry = parseLine(m_pending))
            m_index.add(std::move(*entry));
        m_pending.clear();
    }
    return std::move(m_index);
}

QDateTime ArchiveListingParser::dateOf(int month, int day, const QByteArray &field8)
{
    int year = m_year;
    int hour = 0;
    int minute = 0;
    const qsizetype colon = field8.indexOf(':');
    const bool hasTime = colon >= 0;
    if (hasTime) {
        if (auto h = decimal(field8.left(colon)))
            hour = int(*h);
        if (auto m = decimal(field8.mid(colon + 1)))
            minute = int(*m);
    } else if (auto y = decimal(field8)) {
        year = int(qMin<qint64>(*y, 9999));
    }
    const QDate d(year, month, day);
    const QTime t(hour, minute);
    // An impossible date such as Feb 30 falls back to m_now instead of losing the member.
    if (!d.isValid() || !t.isValid())
        return m_now;
    QDateTime date(d, t);
    if (!date.isValid())
        return m_now;
    // A time comes without a year and is first taken as this year's. Read on 2 January, "Dec 31
    // 10:00" would lie almost a year ahead, so it moves to last year; up to a day ahead is left
    // alone.
    if (hasTime && date > m_now.addSecs(86400)) {
        const QDateTime back = date.addYears(-1);
        if (back.isValid())
            date = back;
    }
    return date;
}

// Nothing means the line is skipped. In "-rw-r--r-- 0 u g 12 Mar 5 10:30 ./a/b" the size is field
// 4, the date fields 5 to 7, and the name gives path "a/b" and raw "./a/b".
std::optional<ArchiveEntry> ArchiveListingParser::parseLine(const QByteArray &line)
{
    // Eight fields separated by runs of blanks, then one blank, then the name.
    QByteArray fields[8];
    qsizetype at = 0;
    const qsizetype n = line.size();
    for (int f = 0; f < 8; ++f) {
        while (at < n && line[at] == ' ')
            ++at;
        if (at >= n)
            return std::nullopt;
        const qsizetype blank = line.indexOf(' ', at);
        if (blank < 0)
            return std::nullopt;
        fields[f] = line.mid(at, blank - at);
        at = blank;
    }
    // Skips exactly one blank, so a name's own leading blanks survive.
    QByteArray name = line.mid(at + 1);
    if (name.isEmpty())
        return std::nullopt;
    const auto size = decimal(fields[4]);
    const int month = monthNumber(fields[5]);
    const auto day = decimal(fields[6]);
    if (!size || !month || !day)
        return std::nullopt;
    const char type = fields[0].at(0);

    ArchiveEntry entry;
    const QByteArray dateKey = fields[5] + ' ' + fields[6] + ' ' + fields[7];
    // Neighbouring lines with the same date text share one dateOf result.
    if (dateKey != m_lastDateKey) {
        m_lastDate = dateOf(month, int(qMin<qint64>(*day, 99)), fields[7]);
        m_lastDateKey = dateKey;
    }
    entry.date = m_lastDate;

    // Names and link targets are escaped apart, so the markers are cut before decoding.
    if (type == 'l' || type == 'h') {
        const QByteArray marker = type == 'l' ? QByteArray(" -> ") : QByteArray(" link to ");
        const qsizetype cut = name.lastIndexOf(marker);
        if (cut >= 0)
            name.truncate(cut);
    }
    QByteArray raw = decodeListedName(name);
    // Must be read before chopSlashes takes the ending slash away.
    entry.isDir = type == 'd' || raw.endsWith('/');
    chopSlashes(raw);

    // "./a//b" and "/a/b" both become "a/b"; a ".." piece drops the member, and so does a name
    // with nothing left, such as "./".
    QByteArray normal;
    normal.reserve(raw.size());
    for (const QByteArray &piece : raw.split('/')) {
        if (piece.isEmpty() || piece == ".")
            continue;
        if (piece == "..")
            return std::nullopt;
        if (!normal.isEmpty())
            normal += '/';
        normal += piece;
    }
    if (normal.isEmpty())
        return std::nullopt;
    entry.path = platform::pathIdentity(normal);
    entry.raw = std::move(raw);
    entry.isSymlink = type == 'l';
    entry.size = entry.isDir ? 0 : *size;
    entry.attr = QString::fromLatin1(fields[0].left(10));
    return entry;
}

} // namespace vostrel
