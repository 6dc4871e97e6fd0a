/*
 * Builds a batch of SFTP requests as one byte string and checks a host's output against it. Each
 * request method appends a complete packet and notes its type, and bytes() puts the handshake
 * ahead of them. parse() then walks the output from its first byte, matching each reply to its
 * request by position, number and type. It keeps no state between calls, so it can be run again on
 * the same output as that grows. read() is the plain form for output that is already whole.
 */
#include "engine/remote/SFTPRequests.h"

#include <QtEndian>

#include <algorithm>

namespace vostrel {

namespace {

enum Type : std::uint8_t {
    init = 1,
    version = 2,
    mkdir = 14,
    stat = 17,
    status = 101,
    attrs = 105,
    extended = 200,
};

// The fields of an attribute block follow the flag word in the order of these bits and carry no
// tags of their own. A field can therefore only be found by reading past those before it.
enum AttrFlag : std::uint32_t {
    hasSize = 0x1,
    hasOwner = 0x2,
    hasPermissions = 0x4,
    hasTimes = 0x8,
    hasExtended = 0x80000000,
};

// The largest packet a reply of ours can be: a status with its message. OpenSSH's own limit
// is 256 KiB.
constexpr std::uint32_t kLargestPacket = 256 * 1024;

} // namespace

QString SFTPRequests::startUpTextMessage(const QByteArray &output)
{
    // Text ends at the first NUL, since the version packet behind it starts with one. Without a
    // NUL, or with a late one, 200 bytes are enough for a message.
    QByteArray line = output.left(output.indexOf('\0') < 0 ? 200 : std::min<qsizetype>(output.indexOf('\0'), 200));
    line = line.left(line.indexOf('\n') < 0 ? line.size() : line.indexOf('\n')).trimmed();
    QString shown = QString::fromUtf8(line);
    // The text comes from the host, so control characters are replaced before it is shown to the
    // user.
    for (QChar &c : shown) {
        if (!c.isPrint())
            c = u'?';
    }
    if (shown.size() > 60)
        shown = shown.left(60) + u'\u2026';
    return QStringLiteral("The host's shell prints text when it starts (\u201C%1\u201D), which breaks file "
                          "transfers: make the account's start-up files on the host (~/.bashrc and the like) print "
                          "nothing when the session is not interactive")
        .arg(shown);
}

namespace {

void addWord(QByteArray &out, std::uint32_t word)
{
    char bytes[4];
    qToBigEndian(word, bytes);
    out.append(bytes, 4);
}

// A bounded reader of one packet's payload.
class Reader
{
public:
    Reader(const char *data, qsizetype size)
        : m_data(data)
        , m_size(size)
    { }
    // A big-endian number of the size of out.
    template <typename Number> bool word(Number &out)
    {
        // m_at never passes m_size, so the difference is not negative. A number that does not fit
        // consumes nothing and leaves out as it was.
        if (m_size - m_at < qsizetype(sizeof(Number)))
            return false;
        out = qFromBigEndian<Number>(m_data + m_at);
        m_at += qsizetype(sizeof(Number));
        return true;
    }
    bool string(QByteArray &out)
    {
        std::uint32_t n = 0;
        // The length is the host's claim and may be close to 4 GiB; it is compared with what is
        // left of the packet before anything is copied.
        if (!word(n) || std::uint64_t(m_size - m_at) < n)
            return false;
        out = QByteArray(m_data + m_at, qsizetype(n));
        m_at += qsizetype(n);
        return true;
    }

private:
    const char *m_data;
    qsizetype m_size;
    qsizetype m_at = 0;
};

// Fills in only the fields whose flag is set, leaving the others empty. False means the packet
// ended inside a field; out may then be partly filled.
bool readAttributes(Reader &in, SFTPRequests::Attributes &out)
{
    std::uint32_t flags = 0;
    if (!in.word(flags))
        return false;
    if (flags & hasSize) {
        std::uint64_t size = 0;
        if (!in.word(size))
            return false;
        out.size = size;
    }
    // Owner and group, and below the access time, are of no use here but must be read to reach the
    // fields behind them.
    std::uint32_t skipped = 0;
    if ((flags & hasOwner) && !(in.word(skipped) && in.word(skipped)))
        return false;
    if (flags & hasPermissions) {
        std::uint32_t mode = 0;
        if (!in.word(mode))
            return false;
        out.permissions = mode;
    }
    if (flags & hasTimes) {
        std::uint32_t mtime = 0;
        if (!(in.word(skipped) && in.word(mtime)))
            return false;
        out.mtime = mtime;
    }
    if (flags & hasExtended) {
        std::uint32_t count = 0;
        if (!in.word(count))
            return false;
        QByteArray ignored;
        // The count is not checked: each pair takes at least 8 bytes for its two lengths, so a
        // false count fails at the packet's end.
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!(in.string(ignored) && in.string(ignored)))
                return false;
        }
    }
    return true;
}

} // namespace

void SFTPRequests::begin(std::uint8_t type)
{
    // The length is not known yet: four zero bytes hold its place until end() writes over them.
    // Each begin() therefore needs its end() before the next one.
    m_packetStart = m_bytes.size();
    addWord(m_bytes, 0);
    m_bytes.append(char(type));
    // Request ids count from 1, in the order the requests were added.
    addWord(m_bytes, std::uint32_t(++m_count));
    m_types.append(type);
}

void SFTPRequests::addString(const QByteArray &text)
{
    addWord(m_bytes, std::uint32_t(text.size()));
    m_bytes.append(text);
}

void SFTPRequests::end()
{
    // The length does not count its own four bytes. A look-up of "/a" takes 4 + 1 + 4 + 4 + 2 = 15
    // bytes and states 11.
    qToBigEndian(std::uint32_t(m_bytes.size() - m_packetStart - 4), m_bytes.data() + m_packetStart);
}

void SFTPRequests::makeFolder(const QByteArray &path)
{
    begin(mkdir);
    addString(path);
    addWord(m_bytes, 0); // no attributes: the host's own mode under its umask, as mkdir -p
    end();
}

void SFTPRequests::lookUp(const QByteArray &path)
{
    begin(stat);
    addString(path);
    end();
}

void SFTPRequests::renameReplacing(const QByteArray &from, const QByteArray &to)
{
    begin(extended);
    // An extended request names its operation in a string ahead of the operands.
    addString("posix-rename@openssh.com");
    addString(from);
    addString(to);
    end();
}

QByteArray SFTPRequests::bytes() const
{
    QByteArray out;
    // The handshake is 5 bytes long, its type and the version 3. It has no request number, so it
    // is not counted among the requests.
    addWord(out, 5);
    out.append(char(init));
    addWord(out, 3);
    return out + m_bytes;
}

SFTPRequests::Reading SFTPRequests::parse(const QByteArray &output) const
{
    Reading reading;
    // Replies read before the fault are dropped too, so an invalid reading never carries part of
    // an answer.
    const auto invalid = [&](const QString &why) {
        reading.state = Reading::invalid;
        reading.replies.clear();
        reading.why = why;
        return reading;
    };
    // A version packet is far shorter than 16 MiB, so its first byte is 0. Anything else
    // ahead of it is text: the account's shell printed it when it started the subsystem.
    if (!output.isEmpty() && output[0] != '\0')
        return invalid(startUpTextMessage(output));
    QList<Reply> &replies = reading.replies;
    qsizetype at = 0;
    bool greeted = false;
    // The version packet is required even for an empty batch. Bytes after the last expected reply
    // are not looked at.
    while (replies.size() < m_count || !greeted) {
        if (output.size() - at < 4)
            return reading;
        const std::uint32_t length = qFromBigEndian<std::uint32_t>(output.constData() + at);
        // Checked before waiting for the body, as a false length would otherwise keep the state at
        // "more" for data that may never come. At least 1 also guarantees the type byte read
        // below.
        if (length < 1 || length > kLargestPacket)
            return invalid(QStringLiteral("The host's SFTP server sent a packet of %1 bytes, which no answer can be")
                               .arg(length));
        if (std::uint64_t(output.size() - at - 4) < length)
            return reading;
        const std::uint8_t type = std::uint8_t(output[at + 4]);
        // The reader sees this packet alone, without its type byte: a length of 11 leaves it 10
        // bytes. Since at moves on by the stated length, unread trailing fields do no harm.
        Reader in(output.constData() + at + 5, qsizetype(length) - 1);
        at += 4 + qsizetype(length);
        if (!greeted) {
            std::uint32_t v = 0;
            if (type != version || !in.word(v) || v < 3)
                return invalid(QStringLiteral("The host's SFTP server did not start with its version"));
            greeted = true;
            continue;
        }
        const qsizetype index = replies.size();
        std::uint32_t id = 0;
        if (!in.word(id))
            return invalid(QStringLiteral("The host's SFTP server sent a packet without a request number"));
        // The first reply has index 0 and must carry number 1; a skipped, repeated or reordered
        // answer stops here.
        if (id != std::uint32_t(index + 1))
            return invalid(QStringLiteral("The host's SFTP server answered request %1 where %2 was due")
                               .arg(id)
                               .arg(index + 1));
        // Only what the request can be answered with: a look-up gives its attributes or an
        // error; a new folder and a rename give a status alone.
        const std::uint8_t asked = m_types[index];
        const bool allowed = type == status || (type == attrs && asked == stat);
        if (!allowed)
            return invalid(QStringLiteral("The host's SFTP server answered %1 with a packet of type %2")
                               .arg(asked == stat ? QStringLiteral("a look-up")
                                       : asked == mkdir ? QStringLiteral("a new folder")
                                                        : QStringLiteral("a rename"))
                               .arg(type));
        // An error status is a proper answer and does not end the batch; judging it is left to the
        // caller.
        Reply reply;
        if (type == status) {
            if (!in.word(reply.status))
                return invalid(QStringLiteral("The host's SFTP server sent a malformed status"));
            // A look-up that worked comes with its attributes, never as a bare "done".
            if (asked == stat && reply.status == ok)
                return invalid(QStringLiteral("The host's SFTP server answered a look-up without its attributes"));
            // Version 3 servers may leave the message out.
            if (!in.string(reply.message))
                reply.message.clear();
        } else {
            Attributes attributes;
            if (!readAttributes(in, attributes))
                return invalid(QStringLiteral("The host's SFTP server sent malformed attributes"));
            // The status keeps its default, ok, which is how a look-up that worked is told from a
            // failed one.
            reply.attributes = attributes;
        }
        replies.append(reply);
    }
    reading.state = Reading::complete;
    return reading;
}

std::optional<QList<SFTPRequests::Reply>> SFTPRequests::read(const QByteArray &output) const
{
    Reading reading = parse(output);
    if (reading.state != Reading::complete)
        return std::nullopt;
    return std::move(reading.replies);
}

} // namespace vostrel
