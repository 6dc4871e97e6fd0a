#include "engine/archive/ArchiveIndex.h"

#include "platform/Paths.h"
#include "platform/Spawn.h"

#include <QTimeZone>

#include <cstring>

namespace vostrel {

namespace {

int monthNumber(QByteArrayView field)
{
    // Three bytes compared in place: a comparison with a C string measures it first, twelve
    // times a line.
    static constexpr char names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (field.size() != 3)
        return 0;
    for (int i = 0; i < 12; ++i) {
        if (field[0] == names[3 * i] && field[1] == names[3 * i + 1] && field[2] == names[3 * i + 2])
            return i + 1;
    }
    return 0;
}

// A plain decimal number (digits only, no sign), or nothing.
std::optional<qint64> decimal(QByteArrayView text)
{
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

// Whether every "/"-separated piece of a name is a plain one (not empty, "." or ".."), so the
// name is its own normal form.
bool isNormalName(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    const char *at = name.data();
    const char *const end = at + name.size();
    while (true) {
        const char *slash = static_cast<const char *>(std::memchr(at, '/', size_t(end - at)));
        const char *pieceEnd = slash ? slash : end;
        const qsizetype length = pieceEnd - at;
        if (length == 0 || (at[0] == '.' && (length == 1 || (length == 2 && at[1] == '.'))))
            return false;
        if (!slash)
            return true;
        at = slash + 1;
    }
}

// The "/" and "." pieces a stored name begins with.
QByteArray leadingPieces(const QByteArray &raw)
{
    qsizetype i = 0;
    while (i < raw.size()) {
        if (raw[i] == '/')
            ++i;
        else if (raw[i] == '.' && (i + 1 == raw.size() || raw[i + 1] == '/'))
            ++i;
        else
            break;
    }
    return raw.left(i);
}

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

void ArchiveIndex::add(ArchiveEntry entry)
{
    const QString path = entry.path;
    // Members come grouped by folder: the last parent is shared, not made again.
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView parentView = slash < 0 ? QStringView() : QStringView(path).first(slash);
    const QString parent = parentView == m_lastParent ? m_lastParent : parentView.toString();
    const QByteArray raw = entry.raw;
    const QDateTime date = entry.date;
    // One look-up: a new slot has no path yet.
    ArchiveEntry &slot = entries[path];
    if (slot.path.isEmpty())
        children[parent].append(path);
    slot = std::move(entry);

    // Members come grouped by folder: the ancestors of the last member's parent are there.
    if (!parent.isEmpty() && parent == m_lastParent)
        return;
    m_lastParent = parent;
    QString p = parent;
    const bool plain = isNormalName(raw);
    const QByteArray lead = plain ? QByteArray() : leadingPieces(raw);
    while (!p.isEmpty() && !entries.contains(p)) {
        ArchiveEntry folder;
        folder.path = p;
        // The ancestor's listed name: for a plain name, the member's own raw name shortened
        // by what its path has beyond the ancestor.
        if (plain) {
            const qsizetype extra = platform::argumentBytes(path).size() - platform::argumentBytes(p).size();
            folder.raw = raw.left(qMax<qsizetype>(0, raw.size() - extra));
            chopSlashes(folder.raw);
        } else {
            // "." pieces and doubled slashes anywhere ("a/b/." stands for "a/b"): the
            // folder's own pieces after the member's leading "/" and "./", which bsdtar's
            // name patterns match across such pieces.
            folder.raw = lead + platform::argumentBytes(p);
        }
        folder.isDir = true;
        folder.date = date;
        folder.attr = QStringLiteral("drwxr-xr-x");
        const QString grand = parentOf(p);
        entries.insert(p, folder);
        children[grand].append(p);
        p = grand;
    }
}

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

QDateTime ArchiveListingParser::dateOf(int month, int day, QByteArrayView field8)
{
    int year = m_year;
    int hour = 0;
    int minute = 0;
    const qsizetype colon = field8.indexOf(':');
    const bool hasTime = colon >= 0;
    if (hasTime) {
        if (auto h = decimal(field8.first(colon)))
            hour = int(*h);
        if (auto m = decimal(field8.sliced(colon + 1)))
            minute = int(*m);
    } else if (auto y = decimal(field8)) {
        year = int(qMin<qint64>(*y, 9999));
    }
    const QDate d(year, month, day);
    const QTime t(hour, minute);
    if (!d.isValid() || !t.isValid())
        return m_now;
    QDateTime date(d, t);
    if (!date.isValid())
        return m_now;
    if (hasTime && date > m_now.addSecs(86400)) {
        const QDateTime back = date.addYears(-1);
        if (back.isValid())
            date = back;
    }
    return date;
}

std::optional<ArchiveEntry> ArchiveListingParser::parseLine(const QByteArray &line)
{
    // Eight fields separated by runs of blanks, then one blank, then the name. The fields are
    // views into the line: a listing of 100,000 members should not cost a million strings.
    QByteArrayView fields[8];
    const char *const begin = line.constData();
    const char *const end = begin + line.size();
    const char *at = begin;
    for (int f = 0; f < 8; ++f) {
        while (at < end && *at == ' ')
            ++at;
        if (at >= end)
            return std::nullopt;
        const char *blank = static_cast<const char *>(std::memchr(at, ' ', size_t(end - at)));
        if (!blank)
            return std::nullopt;
        fields[f] = QByteArrayView(at, blank - at);
        at = blank;
    }
    QByteArrayView name(at + 1, end - (at + 1));
    if (name.isEmpty())
        return std::nullopt;
    const char type = fields[0].at(0);
    // A device has its numbers where a size would be ("7,0"): it is listed all the same, so
    // that unpacking and staging know which members to leave out.
    const bool device = (type == 'b' || type == 'c') && fields[4].contains(',');
    const auto size = device ? std::optional<qint64>(0) : decimal(fields[4]);
    const int month = monthNumber(fields[5]);
    const auto day = decimal(fields[6]);
    if (!size || !month || !day)
        return std::nullopt;

    ArchiveEntry entry;
    // Members of one archive mostly share a handful of dates: "month day time-or-year" with
    // single blanks is the key of the last one worked out.
    const qsizetype keySize = fields[5].size() + fields[6].size() + fields[7].size() + 2;
    const auto sameKey = [&] {
        if (m_lastDateKey.size() != keySize)
            return false;
        const char *k = m_lastDateKey.constData();
        for (int f = 5; f < 8; ++f) {
            if (std::memcmp(k, fields[f].data(), size_t(fields[f].size())) != 0)
                return false;
            k += fields[f].size() + 1;
        }
        return true;
    };
    if (!sameKey()) {
        m_lastDate = dateOf(month, int(qMin<qint64>(*day, 99)), fields[7]);
        m_lastDateKey = fields[5].toByteArray() + ' ' + fields[6].toByteArray() + ' ' + fields[7].toByteArray();
    }
    entry.date = m_lastDate;

    // Names and link targets are escaped apart, so the markers are cut before decoding.
    // A hard link of a tar is a member of its own kind; in a cpio each member of a group of
    // hard links has its own kind, a count of links above one, and the marker all the same.
    QByteArray linkTarget;
    const bool inLinkGroup = type != 'l' && decimal(fields[1]).value_or(0) > 1;
    if (type == 'l' || type == 'h' || inLinkGroup) {
        const QByteArrayView marker = type == 'l' ? QByteArrayView(" -> ") : QByteArrayView(" link to ");
        const qsizetype cut = name.lastIndexOf(marker);
        if (cut >= 0) {
            if (type != 'l')
                linkTarget = decodeListedName(name.sliced(cut + marker.size()).toByteArray());
            name = name.first(cut);
        }
    }
    QByteArray raw = decodeListedName(name.toByteArray());
    entry.isDir = type == 'd' || raw.endsWith('/');
    chopSlashes(raw);

    QByteArray normal;
    // Most archives name every member "./…": the rest of the name is then its normal form.
    qsizetype lead = 0;
    while (lead + 1 < raw.size() && raw[lead] == '.' && raw[lead + 1] == '/')
        lead += 2;
    if (isNormalName(raw)) {
        normal = raw;
    } else if (lead > 0 && isNormalName(QByteArrayView(raw).sliced(lead))) {
        normal = QByteArray::fromRawData(raw.constData() + lead, raw.size() - lead);
    } else {
        // Pieces walked in place: most archives name every member "./…", and a list of
        // pieces per member would cost more than the rest of its line.
        normal.resize(raw.size());
        char *o = normal.data();
        char *const first = o;
        const char *at = raw.constData();
        const char *const rawEnd = at + raw.size();
        while (at < rawEnd) {
            const char *slash = static_cast<const char *>(std::memchr(at, '/', size_t(rawEnd - at)));
            const char *pieceEnd = slash ? slash : rawEnd;
            const qsizetype length = pieceEnd - at;
            if (length == 2 && at[0] == '.' && at[1] == '.')
                return std::nullopt;
            if (length > 0 && !(length == 1 && at[0] == '.')) {
                if (o != first)
                    *o++ = '/';
                std::memcpy(o, at, size_t(length));
                o += length;
            }
            if (!slash)
                break;
            at = slash + 1;
        }
        if (o == first)
            return std::nullopt;
        normal.truncate(o - first);
    }
    entry.path = platform::pathIdentity(normal);
    entry.raw = std::move(raw);
    entry.isSymlink = type == 'l';
    entry.linkTarget = std::move(linkTarget);
    entry.size = entry.isDir ? 0 : *size;
    // Shared with the previous entry when alike, as most are.
    const QByteArrayView attr = fields[0].first(qMin<qsizetype>(10, fields[0].size()));
    if (attr != QByteArrayView(m_lastAttrBytes)) {
        m_lastAttrBytes = attr.toByteArray();
        m_lastAttr = QString::fromLatin1(attr);
    }
    entry.attr = m_lastAttr;
    return entry;
}

} // namespace vostrel
