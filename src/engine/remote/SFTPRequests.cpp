#include "engine/remote/SFTPRequests.h"

#include <QtEndian>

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
        if (m_size - m_at < qsizetype(sizeof(Number)))
            return false;
        out = qFromBigEndian<Number>(m_data + m_at);
        m_at += qsizetype(sizeof(Number));
        return true;
    }
    bool string(QByteArray &out)
    {
        std::uint32_t n = 0;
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
    m_packetStart = m_bytes.size();
    addWord(m_bytes, 0);
    m_bytes.append(char(type));
    // Request ids count from 1, in the order the requests were added.
    addWord(m_bytes, std::uint32_t(++m_count));
}

void SFTPRequests::addString(const QByteArray &text)
{
    addWord(m_bytes, std::uint32_t(text.size()));
    m_bytes.append(text);
}

void SFTPRequests::end()
{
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
    addString("posix-rename@openssh.com");
    addString(from);
    addString(to);
    end();
}

QByteArray SFTPRequests::bytes() const
{
    QByteArray out;
    addWord(out, 5);
    out.append(char(init));
    addWord(out, 3);
    return out + m_bytes;
}

std::optional<QList<SFTPRequests::Reply>> SFTPRequests::read(const QByteArray &output) const
{
    QList<Reply> replies;
    qsizetype at = 0;
    bool greeted = false;
    while (replies.size() < m_count) {
        if (output.size() - at < 4)
            return std::nullopt;
        const std::uint32_t length = qFromBigEndian<std::uint32_t>(output.constData() + at);
        if (length < 1 || length > kLargestPacket || std::uint64_t(output.size() - at - 4) < length)
            return std::nullopt;
        const std::uint8_t type = std::uint8_t(output[at + 4]);
        Reader in(output.constData() + at + 5, qsizetype(length) - 1);
        at += 4 + qsizetype(length);
        if (!greeted) {
            std::uint32_t v = 0;
            if (type != version || !in.word(v) || v < 3)
                return std::nullopt;
            greeted = true;
            continue;
        }
        std::uint32_t id = 0;
        if (!in.word(id) || id != std::uint32_t(replies.size() + 1))
            return std::nullopt;
        Reply reply;
        if (type == status) {
            if (!in.word(reply.status))
                return std::nullopt;
            // Version 3 servers may leave the message out.
            if (!in.string(reply.message))
                reply.message.clear();
        } else if (type == attrs) {
            Attributes attributes;
            if (!readAttributes(in, attributes))
                return std::nullopt;
            reply.attributes = attributes;
        } else {
            return std::nullopt;
        }
        replies.append(reply);
    }
    if (!greeted)
        return std::nullopt;
    return replies;
}

} // namespace vostrel
