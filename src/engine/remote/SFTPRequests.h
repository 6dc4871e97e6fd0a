#pragma once

// A few requests of the SFTP protocol (version 3, as OpenSSH's server speaks it), sent as one
// batch to a host's SFTP subsystem and answered in order. The subsystem costs no shell command
// of ours (though sshd may start it through the account's shell, whose start-up files then
// run and may print text ahead of the protocol). Paths are exact bytes. Replies are the host's
// claim: a reader takes only well-formed packets of the kind each request allows, never reads
// past one, and says so at the first byte that no answer can hold.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace vostrel {

class SFTPRequests
{
public:
    enum Status : std::uint32_t {
        ok = 0,
        endOfFile = 1,
        noSuchFile = 2,
        permissionDenied = 3,
        failure = 4,
        opUnsupported = 8,
    };

    struct Attributes
    {
        std::optional<std::uint64_t> size;
        std::optional<std::uint32_t> permissions; // type bits included
        std::optional<std::uint32_t> mtime;
    };

    struct Reply
    {
        std::uint32_t status = ok; // ok with attributes for a look-up
        QByteArray message;
        std::optional<Attributes> attributes;
    };

    // Each adds one request; replies come in the same order.
    void makeFolder(const QByteArray &path);
    // Follows a link, as a copy onto the path would.
    void lookUp(const QByteArray &path);
    // Replaces the target in one step (OpenSSH's posix-rename extension).
    void renameReplacing(const QByteArray &from, const QByteArray &to);

    qsizetype size() const { return m_count; }

    // What to tell the user when the account's shell printed the text at the start of output
    // before anything of ours: the text, and where such output comes from.
    static QString startUpTextMessage(const QByteArray &output);
    // The batch with the opening handshake ahead of it.
    QByteArray bytes() const;

    // What an output holds so far.
    struct Reading
    {
        enum State {
            more, // a part of the answers: more may complete them
            complete, // one reply per request
            invalid, // something no answer to this batch can be; more cannot mend it
        };
        State state = more;
        QList<Reply> replies; // complete: one per request, in order
        QString why; // invalid: what was wrong, in words for the user
    };
    Reading parse(const QByteArray &output) const;

    // The replies in output, one per request: nothing while output lacks the version packet or
    // one reply, or holds something that is no answer to this batch.
    std::optional<QList<Reply>> read(const QByteArray &output) const;

private:
    void begin(std::uint8_t type);
    void addString(const QByteArray &text);
    void end();

    QByteArray m_bytes;
    qsizetype m_packetStart = 0;
    qsizetype m_count = 0;
    QList<std::uint8_t> m_types; // the type of each request, for the replies it allows
};

} // namespace vostrel
