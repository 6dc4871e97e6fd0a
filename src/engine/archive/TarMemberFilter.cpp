/*
 * Reads a tar stream in pieces cut at any byte and copies on the members that may be unpacked.
 * feed() is a state machine: it gathers a 512-byte header, lets takeHeader() judge it, then passes
 * or skips the member's data and returns to the next header. An extended header takes a detour
 * through takeExtension(), and is held back until the member it describes has been judged. The end
 * and failed states are final. After the last feed() the caller needs finish(), which tells a
 * complete stream from one that was cut off.
 */
#include "engine/archive/TarMemberFilter.h"

#include <algorithm>

namespace vostrel {

namespace {

constexpr qsizetype kBlock = 512;

// Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
qint64 padded(qint64 size)
{
    return (size + kBlock - 1) / kBlock * kBlock;
}

// A NUL-terminated field of at most `length` bytes.
QByteArray textField(const QByteArray &block, qsizetype at, qsizetype length)
{
    // A field filled to its last byte has no NUL and is taken whole.
    const QByteArray field = block.mid(at, length);
    const qsizetype end = field.indexOf('\0');
    return end < 0 ? field : field.left(end);
}

// An octal number field as bsdtar writes it (digits, then spaces or NULs; spaces may lead),
// or the base-256 form of large numbers. -1 when it is neither, or too large.
qint64 numberField(const QByteArray &block, qsizetype at, qsizetype length)
{
    const auto *p = reinterpret_cast<const unsigned char *>(block.constData() + at);
    constexpr qint64 kLimit = qint64(1) << 56;
    qint64 value = 0;
    // Big-endian bytes follow the marker. Refusing a value of 2^48 or more before the shift keeps
    // the result below 2^56. A field starting with 0xFF, the negative form, falls through to the
    // octal reading and fails there for want of a digit.
    if (p[0] == 0x80) {
        for (qsizetype i = 1; i < length; ++i) {
            if (value >= kLimit >> 8)
                return -1;
            value = (value << 8) | p[i];
        }
        return value;
    }
    qsizetype i = 0;
    while (i < length && p[i] == ' ')
        ++i;
    const qsizetype start = i;
    // Example: "0000644" followed by a NUL gives 6 * 64 + 4 * 8 + 4 = 420. The limit is tested
    // before multiplying, so the value cannot overflow.
    for (; i < length && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (value >= kLimit)
            return -1;
        value = value * 8 + (p[i] - '0');
    }
    if (i == start)
        return -1;
    // Digits may be followed by padding alone, so "12x" is refused rather than read as 12.
    for (; i < length; ++i) {
        if (p[i] != ' ' && p[i] != '\0')
            return -1;
    }
    return value;
}

bool validChecksum(const QByteArray &block)
{
    // The checksum field itself counts as eight spaces, as it did when the sum was formed, and the
    // bytes are added unsigned. An unreadable field gives -1, which no sum can equal.
    const qint64 stored = numberField(block, 148, 8);
    qint64 sum = 0;
    for (qsizetype i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    return stored == sum;
}

// A decimal number that fits well within qint64, or -1.
qint64 decimal(QByteArrayView text)
{
    // Eighteen digits stay below 10^18, which a qint64 holds, so the loop needs no overflow test.
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// Returns false so that callers can leave with "return fail(...)". The state is final: later calls
// of feed() return false at once.
bool TarMemberFilter::fail(const QString &why)
{
    m_state = State::failed;
    m_error = why;
    return false;
}

// Each turn takes no more than the current state still needs, so one call may cover several
// members and one member may take several calls.
bool TarMemberFilter::feed(const char *data, qsizetype size, QByteArray &out)
{
    while (size > 0) {
        switch (m_state) {
        case State::failed:
            return false;
        case State::end:
            return true; // nothing after the end is read as a member
        case State::header: {
            const qsizetype n = std::min(size, kBlock - m_block.size());
            m_block.append(data, n);
            data += n;
            size -= n;
            if (m_block.size() == kBlock && !takeHeader(out))
                return false;
            break;
        }
        case State::extension: {
            // m_pending starts with the header's own block, which is not part of the data awaited.
            // For 30 bytes of records, padded to 512, with 200 received, m_pending holds 712 and
            // 312 are still wanted. The padding is kept too, since the header is passed on
            // unchanged.
            const qint64 want = padded(m_extensionSize) - (m_pending.size() - kBlock);
            const qsizetype n = qsizetype(std::min<qint64>(size, want));
            m_pending.append(data, n);
            data += n;
            size -= n;
            if (n == want && !takeExtension())
                return false;
            break;
        }
        case State::data: {
            // The remaining count includes the padding, so the next header starts exactly where it
            // runs out.
            const qsizetype n = qsizetype(std::min<qint64>(size, m_remaining));
            if (m_passing)
                out.append(data, n);
            data += n;
            size -= n;
            m_remaining -= n;
            if (m_remaining == 0)
                m_state = State::header;
            break;
        }
        }
    }
    return m_state != State::failed;
}

// A stream that stops after a whole member but without the end block fails as well. The reason for
// an earlier failure is kept.
bool TarMemberFilter::finish()
{
    if (m_state == State::failed)
        return false;
    if (m_state != State::end)
        return fail(QStringLiteral("The archive's copy ended in the middle"));
    return true;
}

bool TarMemberFilter::takeHeader(QByteArray &out)
{
    // Emptied at once, so the next header starts gathering from nothing.
    const QByteArray block = std::exchange(m_block, QByteArray());
    // One block of zeros is taken as the end; both closing blocks are written here, and what
    // follows in the input is dropped by the end state.
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) {
        if (!m_pending.isEmpty())
            return fail(QStringLiteral("An extended header has no member"));
        // The end, said in full whatever follows: the extracting side reads nothing past it.
        out.append(QByteArray(2 * kBlock, '\0'));
        m_state = State::end;
        return true;
    }
    if (!validChecksum(block))
        return fail(QStringLiteral("A member's header is damaged"));
    // The literal is split because "\000" would be read as a single octal escape, and its length
    // is given because it contains a NUL.
    if (block.mid(257, 8)
        != QByteArrayView("ustar\0"
                          "00",
            8))
        return fail(QStringLiteral("A member's header is not of the pax format"));
    const char type = block[156];
    const qint64 headerSize = numberField(block, 124, 12);
    if (headerSize < 0)
        return fail(QStringLiteral("A member's size cannot be read"));

    if (type == 'x') {
        if (!m_pending.isEmpty())
            return fail(QStringLiteral("A member has two extended headers"));
        if (headerSize > kMaxExtension)
            return fail(QStringLiteral("A member's extended header is too large"));
        m_pending = block;
        m_extensionSize = headerSize;
        m_state = State::extension;
        // An empty extended header has no data for feed() to wait for, so it is finished right
        // here.
        return headerSize > 0 || takeExtension();
    }

    // The extended path wins over the header's fields. Without one, a prefix "a/b" and a name "c"
    // make "a/b/c".
    QByteArray name = m_path;
    if (name.isEmpty()) {
        const QByteArray prefix = textField(block, 345, 155);
        name = textField(block, 0, 100);
        if (!prefix.isEmpty())
            name = prefix + '/' + name;
    }
    const QByteArray link = m_linkPath.isEmpty() ? textField(block, 157, 100) : m_linkPath;
    const qint64 size = m_paxSize >= 0 ? m_paxSize : headerSize;
    // Extended values hold for one member, so they are cleared before the next one can inherit
    // them.
    m_path.clear();
    m_linkPath.clear();
    m_paxSize = -1;
    QByteArray extension = std::exchange(m_pending, QByteArray());

    bool pass = true;
    switch (type) {
    case '0':
        // Kept for the hard links that follow; a later file of the same name replaces the size.
        m_fileSizes.insert(name, size);
        break;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
        // Only regular files carry data in this format; a size here would have the two sides
        // disagree on where the next member starts.
        if (size != 0)
            return fail(QStringLiteral("A member that is not a file has data"));
        if (type == '1') {
            // A link that is dropped joins m_dropped under its own name, so a further link to that
            // link is dropped as well.
            if (m_dropped.contains(link)) {
                pass = false;
            } else if (m_fileSizes.value(link, 0) == 0) {
                m_linkLostData = true;
            }
        }
        if (type == '3' || type == '4' || type == '6')
            pass = false;
        break;
    default:
        return fail(QStringLiteral("A member is of a kind this format does not write"));
    }
    if (pass) {
        out += extension;
        out += block;
    } else {
        // The extended header held for this member goes with it, as neither is added to the
        // output.
        m_dropped.insert(name);
        m_leftOut.append(name);
    }
    m_remaining = padded(size);
    m_passing = pass;
    // The data state expects at least one byte, so a member without data goes straight on to the
    // next header.
    m_state = m_remaining > 0 ? State::data : State::header;
    return true;
}

// The records of an extended header: "<length> <key>=<value>\n", the length counting the
// whole record.
bool TarMemberFilter::takeExtension()
{
    // The padding is cut off here, as it is no record.
    const QByteArray records = m_pending.mid(kBlock, qsizetype(m_extensionSize));
    qsizetype at = 0;
    while (at < records.size()) {
        const qsizetype blank = records.indexOf(' ', at);
        if (blank < 0)
            return fail(QStringLiteral("A member's extended header is damaged"));
        const qint64 length = decimal(QByteArrayView(records).sliced(at, blank - at));
        // Example: "14 path=a.txt" and its newline are 14 bytes; the blank is at 2, and the record
        // between them is the 10 bytes "path=a.txt". A length of -1 from decimal() fails the first
        // test, and the range is checked before the last byte is read.
        if (length <= blank - at + 1 || length > records.size() - at || records[at + length - 1] != '\n')
            return fail(QStringLiteral("A member's extended header is damaged"));
        const QByteArrayView record = QByteArrayView(records).sliced(blank + 1, at + length - 1 - (blank + 1));
        const qsizetype eq = record.indexOf('=');
        if (eq <= 0)
            return fail(QStringLiteral("A member's extended header is damaged"));
        const QByteArrayView key = record.first(eq);
        const QByteArray value = record.sliced(eq + 1).toByteArray();
        // A name is read up to a NUL, as the extracting side reads it.
        const auto cut = [](const QByteArray &text) {
            const qsizetype nul = text.indexOf('\0');
            return nul < 0 ? text : text.left(nul);
        };
        // Other keys are not looked at but still travel with the header. An empty path or link
        // path leaves the header's own field in force, and a repeated key takes its last value.
        if (key == "path") {
            m_path = cut(value);
        } else if (key == "linkpath") {
            m_linkPath = cut(value);
        } else if (key == "size") {
            m_paxSize = decimal(value);
            if (m_paxSize < 0)
                return fail(QStringLiteral("A member's size cannot be read"));
        }
        at += length;
    }
    // m_pending stays filled, which is how takeHeader() knows that the next block must be this
    // header's member.
    m_state = State::header;
    return true;
}

} // namespace vostrel
