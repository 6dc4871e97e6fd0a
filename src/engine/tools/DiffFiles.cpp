// Reading the two files of a comparison, and the bytes an edited side is saved as.

#include "engine/tools/DiffFiles.h"

#include "engine/files/Fmt.h"
#include "engine/tools/DiffEngine.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QStringDecoder>

#include <algorithm>

#include <cerrno>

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
    QByteArray bytes = file->read(std::min<qint64>(out.size, kSizeLimit + 1));
    if (bytes.size() < std::min<qint64>(out.size, kSizeLimit + 1)) {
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

DiffFiles::Loaded DiffFiles::decode(const QByteArray &bytes)
{
    Loaded l;
    // A byte-order mark stays a character, so that saving writes it back.
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    l.text = utf8.decode(bytes);
    l.enc = utf8.hasError() ? Encoding::latin1 : Encoding::utf8;
    l.crlf = bytes.contains("\r\n");
    l.trailing = bytes.isEmpty() || bytes.endsWith('\n');
    const bool whole = l.enc == Encoding::utf8;
    if (!whole)
        l.text.clear();
    // Lines are cut at the same line feeds in the bytes and, for a valid file, in its text.
    qsizetype start = 0, textStart = 0;
    while (start < bytes.size()) {
        qsizetype nl = bytes.indexOf('\n', start);
        const bool ended = nl >= 0;
        if (!ended)
            nl = bytes.size();
        const bool cr = ended && nl > start && bytes[nl - 1] == '\r';
        const QByteArray raw = bytes.mid(start, nl - start - (cr ? 1 : 0));
        QString line;
        Encoding enc = l.enc;
        if (whole) {
            qsizetype textNl = l.text.indexOf(u'\n', textStart);
            if (textNl < 0)
                textNl = l.text.size();
            line = l.text.mid(textStart, textNl - textStart - (cr ? 1 : 0));
            textStart = textNl + 1;
        } else {
            // One bad byte makes only its own line Latin-1: the valid lines read as what they are.
            QStringDecoder lineUtf8(
                QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
            line = lineUtf8.decode(raw);
            if (lineUtf8.hasError())
                line = QString::fromLatin1(raw);
            else if (std::any_of(raw.cbegin(), raw.cend(), [](char c) { return uchar(c) >= 0x80; }))
                enc = Encoding::utf8;
            l.text += line + QLatin1String(cr ? "\r\n" : ended ? "\n" : "");
        }
        l.lines.append(line);
        l.raw.append(raw);
        l.lineEncs.append(enc);
        l.ends.append(cr ? LineEnd::crlf : ended ? LineEnd::lf : LineEnd::none);
        start = nl + 1;
    }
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

// The bytes of the first `chars` characters of a line read with `enc`.
qsizetype byteLength(QStringView chars, DiffFiles::Encoding enc)
{
    return enc == DiffFiles::Encoding::latin1 ? chars.size() : chars.toUtf8().size();
}

} // namespace

DiffFiles::Encoded DiffFiles::encodeLines(
    const QStringList &lines, const Original &original, bool trailingNL, Encoding enc)
{
    int lf = 0, crlf = 0;
    for (LineEnd e : original.ends)
        (e == LineEnd::crlf ? crlf : lf) += e == LineEnd::none ? 0 : 1;
    const LineEnd common = crlf > lf ? LineEnd::crlf : LineEnd::lf;

    // Which loaded line each line is, unchanged (kept) or edited (replaced); -1 for a new line.
    QList<int> kept(lines.size(), -1), replaced(lines.size(), -1);
    for (const DiffRow &row : DiffEngine::compute(original.lines, lines, false, false)) {
        if (!row.rightNo || !row.leftNo)
            continue;
        if (row.kind == DiffRow::Kind::same)
            kept[*row.rightNo - 1] = *row.leftNo - 1;
        else if (row.kind == DiffRow::Kind::changed)
            replaced[*row.rightNo - 1] = *row.leftNo - 1;
    }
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
        const int from = kept[i] >= 0 ? kept[i] : replaced[i];
        LineEnd end = from >= 0 ? original.ends.value(from, common) : common;
        if (end == LineEnd::none)
            end = common;
        bool utf8 = false;
        if (kept[i] >= 0 && from < original.raw.size()) {
            out.bytes += original.raw[from];
        } else if (from >= 0 && from < original.raw.size()) {
            // The untouched start and end keep their bytes; only what lies between is encoded.
            const QString &was = original.lines[from];
            const Encoding as = original.lineEncs.value(from, enc);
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
            const QByteArray &raw = original.raw[from];
            const qsizetype headBytes = byteLength(QStringView(was).left(head), as);
            const qsizetype tailBytes = byteLength(QStringView(was).right(tail), as);
            out.bytes += raw.left(headBytes);
            out.bytes += encode(QStringView(line).mid(head, line.size() - head - tail), as, &utf8);
            out.bytes += raw.right(tailBytes);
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
