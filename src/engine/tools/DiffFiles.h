#pragma once

// The files of a comparison: reading one (text, encoding, line ends; or why it cannot be
// compared), the message for a pair that cannot be, and the bytes an edited side is saved as.
// Usable from any thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vostrel {

// How one line of a loaded file ended.
enum class LineEnd : quint8 { lf, crlf, none };

struct DiffFiles
{
    enum class Encoding { utf8, latin1 };

    struct Loaded
    {
        // latin1 when some line is not valid UTF-8; such lines read as ISO Latin-1, the others
        // still as UTF-8.
        Encoding enc = Encoding::utf8;
        bool crlf = false;
        bool trailing = true;
        QStringList lines;
        QList<LineEnd> ends;
        // How each line was decoded. Either decoding maps bytes to characters one to one, so a
        // line encoded back this way gives the bytes it was read from (without its end): saving
        // writes an untouched line, and the untouched parts of an edited one, as those bytes.
        QList<Encoding> lineEncs;
    };
    // The outcome of reading one file.
    struct ReadResult {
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
    static QString loadMessage(const ReadResult &l, const ReadResult &r, const QByteArray &leftPath,
        const QByteArray &rightPath);
    // The lines of a side as loaded or last saved.
    struct Original
    {
        QStringList lines;
        QList<LineEnd> ends;
        QList<Encoding> lineEncs;
    };
    struct Encoded
    {
        QByteArray bytes;
        // The numbers (from 1, in the saved text) of the lines whose typed characters ISO
        // Latin-1 cannot hold, so that they are written as UTF-8.
        QList<int> asUtf8;
    };
    // The bytes of a side's lines as saving writes them. A line the user did not touch is written
    // as it was read, with its own end; in an edited line only the characters between the
    // untouched start and end are encoded, in that line's encoding, and the line keeps the end
    // of the line it replaces; a new line takes the file's encoding and most common end.
    static Encoded encodeLines(const QStringList &lines, const Original &original, bool trailingNL, Encoding enc);
};

} // namespace vostrel
