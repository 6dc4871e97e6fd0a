#include "engine/archive/ArchiveURL.h"

#include "platform/Paths.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

namespace vostrel {

namespace {

// Archive paths are local paths and keep their exact bytes.
struct Registry
{
    QMutex lock;
    QHash<QByteArray, QString> idByPath;
    QHash<QString, QByteArray> pathByID;
};

Registry &registry()
{
    static Registry r;
    return r;
}

QString joinedComponents(const QString &path)
{
    return path.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

// An inner path is any string of UTF-16 units (a member name that is not valid UTF-8 comes as
// lone surrogates), and QUrl's own text forms drop lone surrogates and noncharacters. So the
// URL carries the path as percent-encoded bytes of our own making: UTF-8, with a lone
// surrogate written as its three-byte form, which real UTF-8 never holds.
QByteArray innerBytes(const QString &inner)
{
    QByteArray out;
    out.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        char32_t u = inner.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < inner.size() && inner.at(i + 1).isLowSurrogate())
            u = QChar::surrogateToUcs4(char16_t(u), inner.at(++i).unicode());
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xF0 | (u >> 18));
            out += char(0x80 | ((u >> 12) & 0x3F));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// The inverse of innerBytes. A sequence it never writes (a URL typed or damaged elsewhere)
// gives U+FFFD per byte.
QString innerText(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto cont = [&](qsizetype at) { return at < bytes.size() && (uchar(bytes[at]) & 0xC0) == 0x80; };
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar b = uchar(bytes[i]);
        char32_t u = 0;
        int len = 0;
        char32_t min = 0;
        if (b < 0x80) {
            u = b, len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            u = b & 0x1F, len = 2, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            u = b & 0x0F, len = 3, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            u = b & 0x07, len = 4, min = 0x10000;
        }
        bool ok = len > 0;
        for (int k = 1; ok && k < len; ++k) {
            ok = cont(i + k);
            if (ok)
                u = (u << 6) | (uchar(bytes[i + k]) & 0x3F);
        }
        if (!ok || u < min || u > 0x10FFFF) {
            out += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        if (u >= 0x10000) {
            out += QChar(QChar::highSurrogate(u));
            out += QChar(QChar::lowSurrogate(u));
        } else {
            out += QChar(char16_t(u));
        }
        i += len;
    }
    return out;
}

} // namespace

QUrl ArchiveURL::make(const QUrl &archive, const QString &inner)
{
    const QByteArray key = platform::cleanPath(platform::nativePath(archive));
    QString id;
    {
        Registry &r = registry();
        QMutexLocker locker(&r.lock);
        auto it = r.idByPath.constFind(key);
        if (it != r.idByPath.constEnd()) {
            id = *it;
        } else {
            id = QStringLiteral("a") + QString::number(r.idByPath.size() + 1);
            r.idByPath.insert(key, id);
            r.pathByID.insert(id, key);
        }
    }
    QUrl url;
    url.setScheme(QStringLiteral("arc"));
    url.setHost(id);
    url.setPath(QString::fromLatin1(innerBytes(u'/' + inner).toPercentEncoding("/")), QUrl::StrictMode);
    return url;
}

std::optional<ArchiveURL::Parts> ArchiveURL::parse(const QUrl &url)
{
    if (url.scheme() != QLatin1String("arc"))
        return std::nullopt;
    const QString host = url.host();
    if (host.isEmpty())
        return std::nullopt;
    QByteArray path;
    {
        Registry &r = registry();
        QMutexLocker locker(&r.lock);
        auto it = r.pathByID.constFind(host);
        if (it == r.pathByID.constEnd())
            return std::nullopt;
        path = *it;
    }
    const QString inner = innerText(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    return Parts { platform::localURL(path), joinedComponents(inner) };
}

} // namespace vostrel
