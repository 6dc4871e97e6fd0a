#pragma once

// Outlook message files (.msg) as plain text for the read-only viewer: headers, the list of
// attachments, a rule and the body (plain, or HTML reduced to text). The message is outside
// input: nothing in it is ever run, opened, written out or shown as HTML.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vostrel {

class MsgParser
{
public:
    MsgParser() = delete;

    // A read-only reader of Compound File Binary containers, bounded by the bytes it is given:
    // every chain stops after as many sectors as the buffer holds, so a damaged or crafted file
    // costs at most a few times its own size.
    class CFB
    {
    public:
        struct Entry
        {
            QString name;
            quint8 type = 0; // 1 storage, 2 stream, 5 root storage
            quint32 left = 0xFFFFFFFF;
            quint32 right = 0xFFFFFFFF;
            quint32 child = 0xFFFFFFFF;
            quint32 start = 0;
            quint64 size = 0;
        };

        // None unless the buffer is a readable compound file.
        static std::optional<CFB> open(QByteArray bytes);

        // The storage's children in sibling-tree order, each entry at most once.
        std::vector<quint32> children(quint32 of) const;
        QByteArray read(const Entry &entry) const;

        const std::vector<Entry> &entries() const { return m_entries; }
        int sectorSize() const { return m_sectorSize; }
        int miniSize() const { return m_miniSize; }
        static constexpr int cutoff = 4096;

    private:
        CFB() = default;
        quint32 u32(qint64 offset) const;
        QByteArrayView sector(quint32 n) const;
        static std::vector<quint32> words(QByteArrayView bytes);
        std::vector<quint32> chain(quint32 start, const std::vector<quint32> &table, size_t limit) const;

        QByteArray d;
        int m_sectorSize = 512;
        int m_miniSize = 64;
        size_t m_fileSectors = 0;
        std::vector<quint32> m_fat;
        std::vector<quint32> m_miniFat;
        std::vector<Entry> m_entries;
        QByteArray m_miniStream;
    };

    // The message as text; none when the bytes are not a compound file.
    static std::optional<QString> render(const QByteArray &bytes);

    // HTML reduced to text: style, script and head blocks removed, line and cell ends kept as
    // line feeds and tabs, other tags dropped, a few entities decoded.
    static QString stripHTML(const QString &html);
    // Property text: UTF-16LE when unicode (an odd last byte is dropped; bad surrogates give an
    // empty text), else UTF-8 or Windows-1252; trailing NULs removed.
    static QString decode(QByteArrayView bytes, bool unicode);
};

} // namespace vostrel
