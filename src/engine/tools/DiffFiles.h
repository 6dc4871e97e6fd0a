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

    struct Loaded {
        QString text;
        Encoding enc = Encoding::utf8;
        bool crlf = false;
        bool trailing = true;
        QStringList lines;
        QList<LineEnd> ends;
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
    // Why the pair cannot be compared line by line; empty when it can.
    static QString loadMessage(const ReadResult &l, const ReadResult &r, const QByteArray &leftPath,
        const QByteArray &rightPath);
    // The bytes of a side's lines as saving writes them; `original` are the lines as loaded
    // with their ends. False in *fits when the encoding cannot hold the text.
    static QByteArray encodeLines(const QStringList &lines, const QStringList &original,
        const QList<LineEnd> &originalEnds, bool trailingNL, Encoding enc, bool *fits);
};

} // namespace vostrel
