// Reading the two files of a comparison, and the bytes an edited side is saved as.

#include "engine/tools/DiffFiles.h"

#include "engine/files/Fmt.h"
#include "engine/tools/DiffEngine.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/WorkPool.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vostrel {

namespace {

QString fileNameOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return QString::fromUtf8(slash < 0 ? path : path.mid(slash + 1));
}

// Streams both files and compares them; a file that cannot be read makes them differ.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    auto fa = platform::openRegularFile(a);
    auto fb = platform::openRegularFile(b);
    if (!fa || !fb || fa->size() != fb->size())
        return false;
    constexpr qint64 chunk = 1 << 20;
    for (;;) {
        const QByteArray ca = fa->read(chunk);
        const QByteArray cb = fb->read(chunk);
        if (ca != cb)
            return false;
        if (ca.isEmpty())
            return fa->atEnd() && fb->atEnd();
    }
}

} // namespace

DiffFiles::ReadResult DiffFiles::read(const QByteArray &path)
{
    ReadResult out;
    int err = 0;
    const auto st = platform::status(path, &err);
    if (!st) {
        out.error = platform::errorText(err);
        return out;
    }
    if (!st->isRegular()) {
        // A FIFO would block and a device never ends: neither is opened.
        out.error = st->isDirectory() ? QStringLiteral("Is a folder") : QStringLiteral("Not a regular file");
        return out;
    }
    errno = 0;
    auto file = platform::openRegularFile(path);
    if (!file) {
        out.error = errno ? platform::errorText(errno) : QStringLiteral("cannot open");
        return out;
    }
    out.size = file->size();
    // Read into a buffer whose pages are asked to be large before anything is written to it.
    const qint64 wanted = std::min<qint64>(out.size, kSizeLimit + 1);
    QByteArray bytes(qsizetype(wanted), Qt::Uninitialized);
    platform::adviseLargePages(bytes.data(), bytes.size());
    qint64 got = 0;
    while (got < wanted) {
        const qint64 n = file->read(bytes.data() + got, wanted - got);
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(qsizetype(got));
    if (bytes.size() < wanted) {
        out.error = file->errorString().isEmpty() ? QStringLiteral("read error") : file->errorString();
        return out;
    }
    if (bytes.left(kBinaryProbe).contains('\0')) {
        out.binary = true;
        return out;
    }
    if (out.size > kSizeLimit) {
        out.tooLarge = true;
        return out;
    }
    out.loaded = decode(bytes);
    return out;
}

namespace {

// A piece of a file's bytes that begins at a line start and ends after a line feed (or at the
// end), and the number of its first line.
struct Piece
{
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype firstLine = 0;
};

// Pieces of about kPieceBytes each, so that large files are decoded on several threads.
constexpr qsizetype kPieceBytes = 256 * 1024;

std::vector<Piece> piecesOf(const char *data, qsizetype size, qsizetype *lineCount)
{
    std::vector<Piece> pieces;
    qsizetype begin = 0, lines = 0;
    while (begin < size) {
        qsizetype end = size;
        if (size - begin > 2 * kPieceBytes) {
            const void *nl = memchr(data + begin + kPieceBytes, '\n', size_t(size - begin - kPieceBytes));
            if (nl)
                end = static_cast<const char *>(nl) - data + 1;
        }
        pieces.push_back({ begin, end, lines });
        lines += std::count(data + begin, data + end, '\n');
        begin = end;
    }
    // A last line without a line feed is a line too.
    if (size > 0 && data[size - 1] != '\n')
        ++lines;
    *lineCount = lines;
    return pieces;
}

} // namespace

namespace {

bool isAscii(const char *p, qsizetype n)
{
    quint64 any = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 w;
        memcpy(&w, p + i, 8);
        any |= w;
    }
    for (; i < n; ++i)
        any |= quint8(p[i]);
    return (any & 0x8080808080808080ULL) == 0;
}

QStringDecoder utf8Decoder()
{
    // A byte-order mark stays a character, so that saving writes it back.
    return QStringDecoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
}

} // namespace

QString DiffLines::text(qsizetype i) const
{
    const QByteArrayView raw = bytes(i);
    if (line(i).enc == LineEncoding::latin1)
        return QString::fromLatin1(raw);
    QStringDecoder utf8 = utf8Decoder();
    return utf8.decode(raw);
}

QStringList DiffLines::texts() const
{
    QStringList out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        out.append(text(i));
    return out;
}

DiffFiles::Loaded DiffFiles::decode(const QByteArray &bytes)
{
    Loaded l;
    l.trailing = bytes.isEmpty() || bytes.endsWith('\n');
    const char *data = bytes.constData();
    qsizetype count = 0;
    const std::vector<Piece> pieces = piecesOf(data, bytes.size(), &count);
    // Every entry is written below, each piece's by its own thread: the table is made unfilled.
    std::shared_ptr<DiffLines::Line[]> lines(new DiffLines::Line[size_t(count)]);
    platform::adviseLargePages(lines.get(), count * qsizetype(sizeof(DiffLines::Line)));
    DiffLines::Line *out = lines.get();
    std::vector<char> ascii(static_cast<size_t>(count));
    std::vector<char> bad(pieces.size(), 0);
    // Every "\r\n" ends a line, so the pieces' own scans tell whether the file has one, with no
    // second pass over the bytes.
    std::vector<char> crlf(pieces.size(), 0);
    // Each line is judged on its own: one bad byte makes only its own line Latin-1, and the
    // valid lines read as what they are. A plain ASCII line reads the same either way and takes
    // the file's encoding, known at the end.
    auto scanPiece = [&](qsizetype k) {
        const Piece &piece = pieces[size_t(k)];
        qsizetype start = piece.begin, at = piece.firstLine;
        while (start < piece.end) {
            const char *found = static_cast<const char *>(memchr(data + start, '\n', size_t(piece.end - start)));
            const bool ended = found != nullptr;
            const qsizetype nl = ended ? found - data : piece.end;
            const bool cr = ended && nl > start && data[nl - 1] == '\r';
            const qsizetype size = nl - start - (cr ? 1 : 0);
            const bool plainAscii = isAscii(data + start, size);
            bool valid = plainAscii || QByteArrayView(data + start, size).isValidUtf8();
            if (!valid)
                bad[size_t(k)] = 1;
            if (cr)
                crlf[size_t(k)] = 1;
            // In UTF-8 only the lead bytes of U+0300 and above are 0xCC or more.
            const bool plain = plainAscii
                || (valid && std::none_of(data + start, data + start + size, [](char c) { return quint8(c) >= 0xcc; }));
            ascii[size_t(at)] = plainAscii;
            out[at] = { start, qint32(size),
                cr          ? LineEnd::crlf
                    : ended ? LineEnd::lf
                            : LineEnd::none,
                valid ? Encoding::utf8 : Encoding::latin1, plain };
            ++at;
            start = nl + 1;
        }
    };
    platform::parallelFor(qsizetype(pieces.size()), scanPiece);
    l.crlf = std::find(crlf.begin(), crlf.end(), 1) != crlf.end();
    l.enc = std::find(bad.begin(), bad.end(), 1) != bad.end() ? Encoding::latin1 : Encoding::utf8;
    if (l.enc == Encoding::latin1)
        for (size_t i = 0; i < ascii.size(); ++i)
            if (ascii[i])
                out[i].enc = Encoding::latin1;
    l.lines = DiffLines(bytes, std::move(lines), count);
    return l;
}

QString DiffFiles::loadMessage(
    const ReadResult &l, const ReadResult &r, const QByteArray &leftPath, const QByteArray &rightPath)
{
    // An unreadable file is named with its reason: it is neither too large nor equal to anything.
    if (!l.error.isEmpty())
        return QStringLiteral("Cannot read ") + fileNameOf(leftPath) + QStringLiteral(": ") + l.error;
    if (!r.error.isEmpty())
        return QStringLiteral("Cannot read ") + fileNameOf(rightPath) + QStringLiteral(": ") + r.error;
    if (l.binary || r.binary) {
        const bool same = sameBytes(leftPath, rightPath);
        return QStringLiteral("Binary files — ") + (same ? QStringLiteral("identical") : QStringLiteral("different"))
            + QStringLiteral(" (") + Fmt::bytes(l.size) + QStringLiteral(" vs ") + Fmt::bytes(r.size)
            + QStringLiteral(")");
    }
    if (!l.loaded || !r.loaded)
        return QStringLiteral("File too large to compare (limit 8 MB)");
    return {};
}

namespace {

bool fitsLatin1(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xff; });
}

// The bytes characters of a loaded line were read from: its decoding maps bytes to
// characters one to one, so encoding them back with the line's encoding gives those bytes.
QByteArray bytesAsRead(QStringView chars, DiffFiles::Encoding enc)
{
    return enc == DiffFiles::Encoding::latin1 ? chars.toLatin1() : chars.toUtf8();
}

} // namespace

namespace {

// Gives the lines no origin was tracked for the loaded line they equal, where that line is one
// no other line came from and lies between the loaded lines of their tracked neighbours.
QList<int> withRestoredLines(const QStringList &lines, QList<int> from, const DiffLines &original)
{
    // Only increasing, distinct origins are trusted; anything else is a new line.
    int last = -1;
    for (int &f : from) {
        if (f <= last || f >= original.size())
            f = -1;
        else
            last = f;
    }
    for (qsizetype i = 0; i < from.size();) {
        if (from[i] >= 0) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < from.size() && from[j] < 0)
            ++j;
        const int lo = i > 0 ? from[i - 1] + 1 : 0;
        const int hi = j < from.size() ? from[j] : int(original.size());
        if (hi > lo) {
            QStringList was;
            for (int k = lo; k < hi; ++k)
                was.append(original.text(k));
            const QStringList now = lines.mid(i, j - i);
            for (const DiffRow &row : DiffEngine::compute(was, now, false, false))
                if (row.kind == DiffRow::Kind::same && row.leftNo && row.rightNo)
                    from[i + *row.rightNo - 1] = lo + *row.leftNo - 1;
        }
        i = j;
    }
    return from;
}

} // namespace

DiffFiles::Encoded DiffFiles::encodeLines(
    const QStringList &lines, const QList<int> &origins, const DiffLines &original, bool trailingNL, Encoding enc)
{
    int lf = 0, crlf = 0;
    for (qsizetype i = 0; i < original.size(); ++i) {
        const LineEnd e = original.line(i).end;
        (e == LineEnd::crlf ? crlf : lf) += e == LineEnd::none ? 0 : 1;
    }
    const LineEnd common = crlf > lf ? LineEnd::crlf : LineEnd::lf;

    QList<int> tracked = origins;
    tracked.resize(lines.size(), -1);
    const QList<int> from = withRestoredLines(lines, tracked, original);
    const auto encode = [](QStringView text, Encoding as, bool *utf8) {
        if (as == Encoding::latin1 && fitsLatin1(text))
            return text.toLatin1();
        if (as == Encoding::latin1)
            *utf8 = true;
        return text.toUtf8();
    };

    Encoded out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const int k = from[i];
        LineEnd end = k >= 0 ? original.line(k).end : common;
        if (end == LineEnd::none)
            end = common;
        bool utf8 = false;
        const QString was = k >= 0 ? original.text(k) : QString();
        if (k >= 0 && was == line) {
            out.bytes += original.bytes(k);
        } else if (k >= 0) {
            // The untouched start and end keep their bytes; only what lies between is encoded.
            const Encoding as = original.line(k).enc;
            qsizetype head = 0;
            const qsizetype most = std::min(was.size(), line.size());
            while (head < most && was[head] == line[head])
                ++head;
            if (head > 0 && head < most && was[head - 1].isHighSurrogate())
                --head;
            qsizetype tail = 0;
            while (tail < most - head && was[was.size() - 1 - tail] == line[line.size() - 1 - tail])
                ++tail;
            if (tail > 0 && tail < most - head && was[was.size() - tail].isLowSurrogate())
                --tail;
            out.bytes += bytesAsRead(QStringView(was).left(head), as);
            out.bytes += encode(QStringView(line).mid(head, line.size() - head - tail), as, &utf8);
            out.bytes += bytesAsRead(QStringView(was).right(tail), as);
        } else {
            out.bytes += encode(line, enc, &utf8);
        }
        if (utf8)
            out.asUtf8.append(int(i + 1));
        if (i + 1 == lines.size() && !trailingNL)
            break;
        out.bytes += end == LineEnd::crlf ? QByteArrayView("\r\n") : QByteArrayView("\n");
    }
    return out;
}

} // namespace vostrel
