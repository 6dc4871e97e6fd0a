/*
 * Converts paths between raw bytes, URLs and text, and takes paths and URLs apart without touching
 * the file system. Bytes are the exact form of a local path. pathIdentity and pathBytes carry them
 * through a QString and back without loss, while displayPath gives text for showing only. The URL
 * helpers treat a URL with the file scheme or none as a local path and work on its bytes; other
 * schemes are handled as decoded text.
 */
#include "platform/Paths.h"

#include <QList>

namespace vostrel::platform {

// The fully encoded path is plain ASCII, so Latin-1 loses nothing, and decoding the percent signs
// here keeps bytes that are not UTF-8.
QByteArray nativePath(const QUrl &url)
{
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

QUrl localURL(const QByteArray &path)
{
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    // Everything but slashes and unreserved characters is encoded beforehand, so a name's own "%"
    // becomes %25 and byte FF becomes %FF; nativePath gives both back.
    url.setPath(QString::fromLatin1(path.toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

QUrl localURL(const QString &path)
{
    return localURL(pathBytes(path));
}

// Valid UTF-8 becomes ordinary text and each other byte c the lone low surrogate DC00 + c, so
// different paths never share a text.
QString pathIdentity(const QByteArray &path)
{
    // Never more units than bytes: written in place, one call per unit would cost most of
    // the time of an archive's listing.
    const qsizetype n = path.size();
    QString out(n, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    char16_t *const first = o;
    const auto *p = reinterpret_cast<const unsigned char *>(path.constData());
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            *o++ = c;
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        }
        // A lead byte cut off by the end of the path is invalid, and this test keeps the loop
        // below from reading past it.
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms and encoded surrogates are refused to keep the mapping reversible. The
        // bytes ED B3 BF would decode to U+DCFF, the very unit that stands for a raw FF; they
        // become three escapes instead.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            *o++ = char16_t(0xDC00 + c);
            // Just one byte is consumed, so the next is judged afresh: E2 82 41 gives DCE2, DC82
            // and "A".
            ++i;
            continue;
        }
        // Written as units: a decoder would take U+FEFF for a byte-order mark and drop it.
        if (QChar::requiresSurrogates(cp)) {
            *o++ = QChar::highSurrogate(cp);
            *o++ = QChar::lowSurrogate(cp);
        } else {
            *o++ = char16_t(cp);
        }
        i += len;
    }
    out.truncate(o - first);
    return out;
}

QByteArray pathBytes(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // A low surrogate after a high one belongs to a real character: U+1F480 is D83D DC80, and
        // its second half must not be taken for byte 80.
        const bool escapedByte = unit >= 0xDC80 && unit <= 0xDCFF
            && !(i > 0 && QChar::isHighSurrogate(text.at(i - 1).unicode()));
        if (!escapedByte)
            continue;
        bytes += QStringView(text).mid(start, i - start).toUtf8();
        bytes += char(unit - 0xDC00);
        start = i + 1;
    }
    bytes += QStringView(text).mid(start).toUtf8();
    return bytes;
}

QString displayPath(const QByteArray &path)
{
    // Malformed bytes turn into replacement characters, so the result must not be used to reach
    // the file.
    return QString::fromUtf8(path);
}

// Works on the text alone and follows no links. An absolute path cannot climb above "/", while a
// relative one keeps the leading steps it cannot cancel: "../a/../.." gives "../..".
QByteArray cleanPath(const QByteArray &path)
{
    const bool absolute = path.startsWith('/');
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty() && parts.last() != "..")
                parts.removeLast();
            else if (!absolute)
                parts.append(part);
            continue;
        }
        parts.append(part);
    }
    QByteArray out = absolute ? QByteArray("/") : QByteArray();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    if (out.isEmpty())
        out = absolute ? "/" : ".";
    return out;
}

QUrl appendingName(const QUrl &folder, const QByteArray &name)
{
    if (folder.scheme() == QLatin1String("file") || folder.scheme().isEmpty()) {
        QByteArray base = nativePath(folder);
        if (!base.endsWith('/'))
            base += '/';
        return localURL(base + name);
    }
    // The two overloads hand over to each other, each on the opposite outcome of the same scheme
    // test; changing the test in one alone could make them call each other without end.
    return appendingName(folder, QString::fromUtf8(name));
}

QUrl appendingName(const QUrl &folder, const QString &name)
{
    if (folder.scheme() == QLatin1String("file") || folder.scheme().isEmpty())
        return appendingName(folder, pathBytes(name));
    QUrl url = folder;
    QString path = folder.path(QUrl::FullyDecoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    // Decoded mode takes a "%" in the name literally instead of as the start of an escape.
    url.setPath(path + name, QUrl::DecodedMode);
    return url;
}

QUrl parentURL(const QUrl &url)
{
    if (url.scheme() == QLatin1String("file") || url.scheme().isEmpty()) {
        QByteArray p = cleanPath(nativePath(url));
        const int slash = p.lastIndexOf('/');
        // For "/a" the slash is at 0 and the parent is "/"; the root is its own parent.
        return localURL(slash <= 0 ? QByteArray("/") : p.left(slash));
    }
    QUrl out = url;
    QString p = url.path(QUrl::FullyDecoded);
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    const int slash = p.lastIndexOf(u'/');
    out.setPath(slash <= 0 ? QStringLiteral("/") : p.left(slash), QUrl::DecodedMode);
    return out;
}

QByteArray lastComponent(const QUrl &url)
{
    QByteArray p = (url.scheme() == QLatin1String("file") || url.scheme().isEmpty())
        ? nativePath(url)
        : url.path(QUrl::FullyDecoded).toUtf8();
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const int slash = p.lastIndexOf('/');
    // The root's name is "/" itself, since cutting after its slash would leave nothing.
    return slash < 0 ? p : (p == "/" ? p : p.mid(slash + 1));
}

} // namespace vostrel::platform
