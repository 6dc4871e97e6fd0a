#pragma once

// The lines of a file as read for comparison: the file's bytes once, and where each line lies
// in them, how it ended and how it decodes. A line's characters are made only when asked for
// (drawn, compared in detail, edited), so that reading a large file costs no string per line.
// Usable from any thread; a copy shares the bytes.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>

namespace vostrel {

// How one line of a loaded file ended.
enum class LineEnd : quint8 { lf, crlf, none };
// How one line's bytes are read as characters. Either way bytes map to characters one to one,
// so a line's characters encoded back the same way give the bytes it was read from.
enum class LineEncoding : quint8 { utf8, latin1 };

class DiffLines
{
public:
    struct Line
    {
        // No defaults: a table of lines is made unfilled and written once.
        qint64 start;
        qint32 size;
        LineEnd end;
        LineEncoding enc;
        // Read as UTF-8 and nothing at or above U+0300: the bytes are the line's canonical
        // comparison form, with no decoding needed.
        bool plain;
    };

    DiffLines() = default;
    DiffLines(QByteArray bytes, std::shared_ptr<const Line[]> lines, qsizetype count)
        : m_bytes(std::move(bytes))
        , m_lines(std::move(lines))
        , m_count(count)
    { }

    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    const Line &line(qsizetype i) const { return m_lines[size_t(i)]; }
    // The bytes of line i without its end.
    QByteArrayView bytes(qsizetype i) const
    {
        const Line &l = line(i);
        return QByteArrayView(m_bytes.constData() + l.start, l.size);
    }
    QString text(qsizetype i) const;
    QStringList texts() const;

private:
    QByteArray m_bytes;
    std::shared_ptr<const Line[]> m_lines;
    qsizetype m_count = 0;
};

} // namespace vostrel
