/*
 * Builds the bytes of a compound file in one pass. addEntries() flattens the tree into numbered
 * directory entries; build() then places the large streams, the mini stream and its table, the
 * directory and last the FAT, and puts the header in front. The order matters: entries need their
 * start sectors before the directory is written, and the FAT must know the sectors used. place()
 * extends body and fat together, so a sector's number is also its index in fat. Entries point into
 * the caller's nodes, which must live until write() returns.
 */
#pragma once

// A small writer of compound files for tests: a tree of storages and streams laid out with
// 512- or 4096-byte sectors, small streams in the mini stream, every chain in the FAT. Siblings
// are linked as a chain of right siblings, which reads back in the order given.

#include <QByteArray>
#include <QString>

#include <cstring>
#include <vector>

namespace vostrel::test {

// A storage uses children and a stream uses data; the other field is ignored.
struct CfbNode
{
    QString name;
    bool storage = false;
    QByteArray data;
    std::vector<CfbNode> children;

    static CfbNode stream(const QString &name, const QByteArray &data) { return { name, false, data, {} }; }
    static CfbNode folder(const QString &name, std::vector<CfbNode> children)
    {
        return { name, true, {}, std::move(children) };
    }
};

class CfbWriter
{
public:
    // The root's children make up the file.
    static QByteArray write(const std::vector<CfbNode> &rootChildren, int sectorShift = 9)
    {
        CfbWriter w(sectorShift);
        return w.build(rootChildren);
    }

    // Writes the low byte first into a buffer that already has the room: 0xFFFE becomes FE FF.
    static void put16(QByteArray &b, qsizetype at, quint16 v)
    {
        b[at] = char(v);
        b[at + 1] = char(v >> 8);
    }
    static void put32(QByteArray &b, qsizetype at, quint32 v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i));
    }

private:
    struct Dir
    {
        QString name;
        quint8 type;
        // 0xFFFFFFFF means no entry. left keeps it throughout, as siblings hang on right alone.
        quint32 left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
        quint32 start = 0xFFFFFFFE;
        quint64 size = 0;
        const QByteArray *data = nullptr;
    };

    explicit CfbWriter(int shift)
        : shift(shift)
        , sectorSize(1 << shift)
    {
    }

    // Gives the index of the first sibling, or 0xFFFFFFFF for an empty list. A storage's subtree
    // is numbered before its next sibling: for A holding X, then B, the indexes are A 1, X 2, B 3,
    // so A gets child 2 and right 3.
    quint32 addEntries(const std::vector<CfbNode> &nodes)
    {
        quint32 first = 0xFFFFFFFF;
        quint32 previous = 0xFFFFFFFF;
        for (const CfbNode &node : nodes) {
            const auto index = quint32(dirs.size());
            dirs.push_back({ node.name, quint8(node.storage ? 1 : 2) });
            if (!node.storage) {
                dirs.back().data = &node.data;
                dirs.back().size = quint64(node.data.size());
            }
            if (previous == 0xFFFFFFFF)
                first = index;
            else
                dirs[previous].right = index;
            previous = index;
            if (node.storage) {
                // The recursion can grow dirs and move its entries, so they are reached by index
                // and not by a kept reference.
                const quint32 child = addEntries(node.children);
                dirs[index].child = child;
            }
        }
        return first;
    }

    // Appends data as a run of whole sectors chained in the FAT; gives the first sector.
    quint32 place(const QByteArray &data)
    {
        if (data.isEmpty())
            return 0xFFFFFFFE;
        const auto first = quint32(body.size() / sectorSize);
        // Rounds up: 1000 bytes take two 512-byte sectors, and the 24 bytes of padding keep body a
        // whole number of sectors.
        const qsizetype sectors = (data.size() + sectorSize - 1) / sectorSize;
        body += data;
        body += QByteArray(sectors * sectorSize - data.size(), '\0');
        for (qsizetype i = 0; i < sectors; ++i)
            fat.push_back(i + 1 < sectors ? first + quint32(i) + 1 : 0xFFFFFFFE);
        return first;
    }

    QByteArray build(const std::vector<CfbNode> &rootChildren)
    {
        // The root must be entry 0. In the next statement C++17 runs addEntries() before it looks
        // up dirs[0], which the call may have moved.
        dirs.push_back({ QStringLiteral("Root Entry"), 5 });
        dirs[0].child = addEntries(rootChildren);

        QByteArray mini;
        std::vector<quint32> miniFat;
        for (Dir &d : dirs) {
            if (d.type != 2 || !d.data)
                continue;
            // Must agree with the cutoff written at header offset 56, which tells a reader which
            // table the start belongs to. 4095 bytes become 64 mini sectors; an empty stream takes
            // no sector.
            if (d.size >= 4096) {
                d.start = place(*d.data);
            } else if (d.size > 0) {
                d.start = quint32(mini.size() / 64);
                const qsizetype sectors = (d.data->size() + 63) / 64;
                mini += *d.data;
                mini += QByteArray(sectors * 64 - d.data->size(), '\0');
                for (qsizetype i = 0; i < sectors; ++i)
                    miniFat.push_back(i + 1 < sectors ? d.start + quint32(i) + 1 : 0xFFFFFFFE);
            }
        }
        dirs[0].size = quint64(mini.size());
        dirs[0].start = place(mini);

        QByteArray miniFatBytes(qsizetype(miniFat.size()) * 4, '\0');
        for (size_t i = 0; i < miniFat.size(); ++i)
            put32(miniFatBytes, qsizetype(i) * 4, miniFat[i]);
        const quint32 miniFatStart = place(miniFatBytes);

        QByteArray dir(qsizetype(dirs.size()) * 128, '\0');
        for (size_t i = 0; i < dirs.size(); ++i) {
            const Dir &d = dirs[i];
            const qsizetype at = qsizetype(i) * 128;
            const std::u16string name = d.name.toStdU16String();
            const size_t units = std::min<size_t>(name.size(), 31);
            for (size_t k = 0; k < units; ++k)
                put16(dir, at + qsizetype(2 * k), quint16(name[k]));
            // Length in bytes with the closing zero: "Root Entry" gives (10 + 1) * 2 = 22. The cap
            // of 31 units leaves room for that zero in the 64-byte field.
            put16(dir, at + 64, quint16((units + 1) * 2));
            dir[at + 66] = char(d.type);
            dir[at + 67] = 1;
            put32(dir, at + 68, d.left);
            put32(dir, at + 72, d.right);
            put32(dir, at + 76, d.child);
            put32(dir, at + 116, d.start);
            put32(dir, at + 120, quint32(d.size));
            put32(dir, at + 124, quint32(d.size >> 32));
        }
        const quint32 dirStart = place(dir);

        // The FAT covers itself too.
        const qsizetype perSector = sectorSize / 4;
        // FAT sectors need entries of their own. At 128 entries per sector, 127 used entries fit
        // in one sector, but 128 need a second.
        qsizetype fatSectors = 1;
        while (qsizetype(fat.size()) + fatSectors > fatSectors * perSector)
            ++fatSectors;
        const auto fatStart = quint32(body.size() / sectorSize);
        for (qsizetype i = 0; i < fatSectors; ++i)
            fat.push_back(0xFFFFFFFD);
        fat.resize(size_t(fatSectors * perSector), 0xFFFFFFFF);
        QByteArray fatBytes(fatSectors * sectorSize, '\0');
        for (size_t i = 0; i < fat.size(); ++i)
            put32(fatBytes, qsizetype(i) * 4, fat[i]);
        body += fatBytes;

        // Takes one whole sector, so sector n starts at (n + 1) * sectorSize.
        QByteArray header(sectorSize, '\0');
        const unsigned char signature[8] = { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 };
        std::memcpy(header.data(), signature, 8);
        put16(header, 24, 0x3E);
        put16(header, 26, shift == 12 ? 4 : 3);
        put16(header, 28, 0xFFFE);
        put16(header, 30, quint16(shift));
        put16(header, 32, 6);
        put32(header, 44, quint32(fatSectors));
        put32(header, 48, dirStart);
        put32(header, 56, 4096);
        put32(header, 60, miniFatStart);
        put32(header, 64, quint32((miniFatBytes.size() + sectorSize - 1) / sectorSize));
        put32(header, 68, 0xFFFFFFFE);
        // No further list of FAT sectors is written, so a file has to fit in 109 of them: 13952
        // sectors of 512 bytes.
        for (int i = 0; i < 109; ++i)
            put32(header, 76 + 4 * i, i < fatSectors ? fatStart + quint32(i) : 0xFFFFFFFF);
        return header + body;
    }

    int shift;
    qsizetype sectorSize;
    std::vector<Dir> dirs;
    std::vector<quint32> fat;
    QByteArray body;
};

// A property stream's name: "__substg1.0_" + id + type.
inline QString prop(const char *idType)
{
    return QStringLiteral("__substg1.0_") + QLatin1String(idType);
}

// Low byte first, with no byte order mark or closing zero: é becomes E9 00.
inline QByteArray utf16(const QString &text)
{
    QByteArray b;
    for (QChar c : text) {
        b += char(c.unicode() & 0xff);
        b += char(c.unicode() >> 8);
    }
    return b;
}

} // namespace vostrel::test
