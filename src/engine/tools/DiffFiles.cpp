// Reading the two files of a comparison, and the bytes an edited side is saved as.

#include "engine/tools/DiffFiles.h"

#include "engine/files/Fmt.h"
#include "engine/tools/DiffEngine.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QStringDecoder>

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
    Loaded l;
    // A byte-order mark stays a character, so that saving writes it back.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    l.text = utf8.decode(bytes);
    l.enc = Encoding::utf8;
    if (utf8.hasError()) {
        l.text = QString::fromLatin1(bytes);
        l.enc = Encoding::latin1;
    }
    l.crlf = l.text.contains(QLatin1String("\r\n"));
    l.trailing = l.text.isEmpty() || l.text.endsWith(u'\n');
    qsizetype start = 0;
    while (start < l.text.size()) {
        const qsizetype nl = l.text.indexOf(u'\n', start);
        if (nl < 0) {
            l.lines.append(l.text.mid(start));
            l.ends.append(LineEnd::none);
            break;
        }
        const bool cr = nl > start && l.text[nl - 1] == u'\r';
        l.lines.append(l.text.mid(start, nl - start - (cr ? 1 : 0)));
        l.ends.append(cr ? LineEnd::crlf : LineEnd::lf);
        start = nl + 1;
    }
    out.loaded = std::move(l);
    return out;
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

QByteArray DiffFiles::encodeLines(const QStringList &lines, const QStringList &original,
    const QList<LineEnd> &originalEnds, bool trailingNL, Encoding enc, bool *fits)
{
    int lf = 0, crlf = 0;
    for (LineEnd e : originalEnds)
        (e == LineEnd::crlf ? crlf : e == LineEnd::lf ? lf : lf) += e == LineEnd::none ? 0 : 1;
    const LineEnd common = crlf > lf ? LineEnd::crlf : LineEnd::lf;

    // A line kept from the file keeps its own end; a new line takes the most common one.
    QList<LineEnd> ends(lines.size(), common);
    for (const DiffRow &row : DiffEngine::compute(original, lines, false, false))
        if (row.kind == DiffRow::Kind::same && row.rightNo && row.leftNo) {
            const LineEnd e = originalEnds.value(*row.leftNo - 1, common);
            ends[*row.rightNo - 1] = e == LineEnd::none ? common : e;
        }
    QString text;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 == lines.size() && !trailingNL)
            break;
        text += ends[i] == LineEnd::crlf ? QLatin1String("\r\n") : QLatin1String("\n");
    }
    if (fits)
        *fits = true;
    if (enc == Encoding::latin1) {
        bool ok = true;
        for (QChar c : text)
            ok = ok && c.unicode() <= 0xff;
        if (ok)
            return text.toLatin1();
        if (fits)
            *fits = false;
    }
    return text.toUtf8();
}

} // namespace vostrel
