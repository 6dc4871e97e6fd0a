/*
 * Walks the nested boxes of a seekable device and collects, for each trak box, the fields that
 * give its display size. walk() gets the bounds of each box from Reader, descends into containers
 * and passes tkhd, hdlr and stsd to functions that fill the current Track. One Reader serves the
 * whole walk, so its box count covers all levels together. A box with impossible bounds ends its
 * level, but what was gathered before it is still used.
 */
#include "engine/render/VideoSize.h"

#include <QByteArray>
#include <QtEndian>

#include <cmath>

namespace vostrel {

namespace {

// Damaged files may nest or repeat boxes without end; these bound the walk.
constexpr int kMaxDepth = 8;
constexpr int kMaxBoxes = 4096;

struct Box
{
    QByteArray type;
    qint64 payload = 0; // offset of the box's content
    qint64 end = 0; // offset just past the box
};

// The defaults matter when a header is absent: zero sizes mean not found, and the identity matrix
// leaves a size unturned.
struct Track
{
    bool isVideo = false;
    double headerWidth = 0, headerHeight = 0;
    double entryWidth = 0, entryHeight = 0;
    double a = 1, b = 0, c = 0, d = 1;
};

class Reader
{
public:
    explicit Reader(QIODevice &device)
        : m_device(device)
    { }

    // All or nothing: a short read also gives an empty array, so callers need only test for that.
    QByteArray read(qint64 offset, qint64 count)
    {
        if (offset < 0 || count <= 0 || !m_device.seek(offset))
            return {};
        QByteArray data = m_device.read(count);
        return data.size() == count ? data : QByteArray();
    }

    // The box that starts at offset and must end by limit.
    std::optional<Box> box(qint64 offset, qint64 limit)
    {
        if (++m_boxes > kMaxBoxes)
            return std::nullopt;
        const QByteArray head = read(offset, 8);
        if (head.isEmpty())
            return std::nullopt;
        quint64 size = qFromBigEndian<quint32>(head.constData());
        Box box;
        box.type = head.mid(4, 4);
        box.payload = offset + 8;
        if (size == 1) {
            const QByteArray large = read(offset + 8, 8);
            if (large.isEmpty())
                return std::nullopt;
            size = qFromBigEndian<quint64>(large.constData());
            box.payload += 8;
        } else if (size == 0) {
            size = quint64(limit - offset);
        }
        // The size includes the header, so a value of 4 is refused. This guarantees that the walk
        // always moves forward, and checking the upper bound while unsigned keeps the cast below
        // from overflowing.
        if (size < quint64(box.payload - offset) || size > quint64(limit - offset))
            return std::nullopt;
        box.end = offset + qint64(size);
        return box;
    }

private:
    QIODevice &m_device;
    int m_boxes = 0;
};

// Signed, since a turning matrix has negative entries: 0x00010000 is 1.0 and 0xFFFF0000 is -1.0.
double fixed16(const char *p)
{
    return qFromBigEndian<qint32>(p) / 65536.0;
}

void readTrackHeader(Reader &reader, const Box &box, Track &track)
{
    const QByteArray version = reader.read(box.payload, 1);
    if (version.isEmpty())
        return;
    // Version 1 has 64-bit times and duration; the matrix and size follow them.
    const qint64 matrixAt = box.payload + (version[0] == 1 ? 52 : 40);
    // 36 bytes of matrix, in rows of three 4-byte values, then width and height. The third value
    // of the first row is skipped, which puts c at 12.
    const QByteArray rest = reader.read(matrixAt, 44);
    if (rest.isEmpty() || matrixAt + 44 > box.end)
        return;
    const char *p = rest.constData();
    track.a = fixed16(p), track.b = fixed16(p + 4), track.c = fixed16(p + 12), track.d = fixed16(p + 16);
    track.headerWidth = fixed16(p + 36);
    track.headerHeight = fixed16(p + 40);
}

void readHandler(Reader &reader, const Box &box, Track &track)
{
    const QByteArray handler = reader.read(box.payload + 8, 4);
    track.isVideo = handler == "vide";
}

void readSampleDescription(Reader &reader, const Box &box, Track &track)
{
    // Full-box header and entry count, then the first entry's header, reserved bytes and
    // data reference, and the visual entry's pre-defined fields before width and height.
    const qint64 sizeAt = box.payload + 8 + 32;
    const QByteArray size = reader.read(sizeAt, 4);
    if (size.isEmpty() || sizeAt + 4 > box.end)
        return;
    track.entryWidth = qFromBigEndian<quint16>(size.constData());
    track.entryHeight = qFromBigEndian<quint16>(size.constData() + 2);
}

bool isContainer(const QByteArray &type)
{
    return type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl";
}

// A trak starts a Track of its own, while other containers pass on the one they were given, so
// boxes at different depths of a trak fill the same Track.
void walk(Reader &reader, qint64 from, qint64 to, int depth, Track &track, QList<Track> &tracks)
{
    if (depth > kMaxDepth)
        return;
    qint64 offset = from;
    while (offset + 8 <= to) {
        const auto box = reader.box(offset, to);
        if (!box)
            return;
        if (box->type == "trak") {
            Track inner;
            walk(reader, box->payload, box->end, depth + 1, inner, tracks);
            tracks.append(inner);
        } else if (isContainer(box->type)) {
            walk(reader, box->payload, box->end, depth + 1, track, tracks);
        } else if (box->type == "tkhd") {
            readTrackHeader(reader, *box, track);
        } else if (box->type == "hdlr") {
            readHandler(reader, *box, track);
        } else if (box->type == "stsd") {
            readSampleDescription(reader, *box, track);
        }
        offset = box->end;
    }
}

} // namespace

// For 1920 x 1080 with a = 0, b = 1, c = -1, d = 0 the width is |1080 * -1| = 1080 and the height
// |1920 * 1| = 1920.
std::optional<QSizeF> videoDisplaySize(QIODevice &device)
{
    if (!device.isReadable() || device.isSequential())
        return std::nullopt;
    Reader reader(device);
    Track top;
    QList<Track> tracks;
    walk(reader, 0, device.size(), 0, top, tracks);
    for (const Track &t : tracks) {
        if (!t.isVideo)
            continue;
        // Both sides come from the same source; one missing header side discards the other too.
        const bool header = t.headerWidth > 0 && t.headerHeight > 0;
        const double w = header ? t.headerWidth : t.entryWidth;
        const double h = header ? t.headerHeight : t.entryHeight;
        // A size turned by the transform: (w·a + h·c, w·b + h·d), both made non-negative.
        return QSizeF(std::abs(w * t.a + h * t.c), std::abs(w * t.b + h * t.d));
    }
    return std::nullopt;
}

} // namespace vostrel
