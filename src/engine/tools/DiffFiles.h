#pragma once

// The files of a comparison: reading one (text, encoding, line ends; or why it cannot be
// compared), the message for a pair that cannot be, and the bytes an edited side is saved as.
// Usable from any thread.

#include "engine/tools/DiffLines.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vostrel {

struct DiffFiles
{
    using Encoding = LineEncoding;

    struct Loaded
    {
        // latin1 when some line is not valid UTF-8; such lines read as ISO Latin-1, the others
        // still as UTF-8.
        Encoding enc = Encoding::utf8;
        bool crlf = false;
        bool trailing = true;
        // Each line with its end and how it was decoded: saving writes an untouched line, and
        // the untouched parts of an edited one, as the bytes it was read from.
        DiffLines lines;
    };
    // The outcome of reading one file.
    struct ReadResult
    {
        std::optional<Loaded> loaded;
        bool binary = false;
        qint64 size = 0;
        // Why the file could not be read ("Permission denied"); empty when it was read.
        QString error;
        bool tooLarge = false;
    };

    static constexpr qint64 kSizeLimit = 8388608;
    static constexpr int kBinaryProbe = 8192;

    static ReadResult read(const QByteArray &path);
    // The lines of a text file's bytes.
    static Loaded decode(const QByteArray &bytes);
    // Why the pair cannot be compared line by line; empty when it can.
    static QString loadMessage(
        const ReadResult &l, const ReadResult &r, const QByteArray &leftPath, const QByteArray &rightPath);
    struct Encoded
    {
        QByteArray bytes;
        // The numbers (from 1, in the saved text) of the lines whose typed characters ISO
        // Latin-1 cannot hold, so that they are written as UTF-8.
        QList<int> asUtf8;
    };
    // The bytes of a side's lines as saving writes them; `original` holds the side's lines as
    // loaded or last saved, and `from` the loaded line each line was made from (-1 for a line
    // typed, pasted or copied in), as the editor tracked it through the edits. A line made from
    // a loaded line keeps that line's bytes wherever its characters are still the same at its
    // start and end, and that line's end: so an untouched line is written as it was read, with
    // its own end; only the characters between are encoded, in that line's encoding. A new line
    // takes the file's encoding and most common end, unless its text is that of a loaded line
    // no other line was made from, lying between the neighbours' loaded lines (a deleted line
    // brought back): then it is that line again.
    static Encoded encodeLines(const QStringList &lines, const QList<int> &from, const DiffLines &original,
        bool trailingNL, Encoding enc);
};

} // namespace vostrel
