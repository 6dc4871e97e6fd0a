#pragma once

// Passes on a tar stream of the pax format, as bsdtar writes one when it copies an archive
// ("bsdtar -c --format=pax @archive"), without the members that are neither files, folders
// nor links: device nodes, FIFOs, and hard links to any of them. The stream is the copy of an
// archive from outside, so it is read strictly: a member is let through only in the form
// bsdtar writes it (a valid checksum, the ustar magic, at most one extended header before it,
// data only for regular files); anything else stops the stream, and nothing more is passed on.
// What passes is byte for byte what came in, so the extracting bsdtar sees each member as
// the copying one wrote it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace vostrel {

class TarMemberFilter
{
public:
    // Takes the next bytes of the stream and appends what passes to out. False once the
    // stream cannot be read as written above (error() says why); it passes nothing more then.
    bool feed(const char *data, qsizetype size, QByteArray &out);
    // The input ended: true when it ended at the end of the archive.
    bool finish();

    // The stored names of the members left out, in the order they came.
    const QList<QByteArray> &leftOut() const { return m_leftOut; }
    // A hard link came to a file that came without data, or to no file of the stream: a copy
    // made in this format keeps no data in a link, so the archive may have held the data in
    // the link itself (as cpio does), which this copy lost.
    bool linkMayHaveLostData() const { return m_linkLostData; }
    QString error() const { return m_error; }

    // Most bytes of extended header kept for one member.
    static constexpr qsizetype kMaxExtension = 16 << 20;

private:
    enum class State { header, extension, data, end, failed };

    bool fail(const QString &why);
    bool takeHeader(QByteArray &out);
    bool takeExtension();

    State m_state = State::header;
    QByteArray m_block; // the header block being gathered
    QByteArray m_pending; // an extended header (block and data) waiting for its member
    QByteArray m_extension; // that header's data, as far as it came
    qint64 m_extensionSize = 0;
    // The member's extended values.
    QByteArray m_path;
    QByteArray m_linkPath;
    qint64 m_paxSize = -1;
    qint64 m_remaining = 0; // data bytes (with padding) of the current member still to come
    bool m_passing = false; // they are passed on
    QHash<QByteArray, qint64> m_fileSizes; // regular files so far, by name
    QSet<QByteArray> m_dropped;
    QList<QByteArray> m_leftOut;
    bool m_linkLostData = false;
    QString m_error;
};

} // namespace vostrel
