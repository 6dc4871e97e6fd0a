/*
 * Translates between a local archive path plus a member path and an "arc" URL, whose host is a
 * short id from a process-wide registry. make hands out the id and parse looks it up, so parse
 * knows only archives that make has seen in this process.
 */
#include "remote/ArchiveURL.h"

#include "platform/Paths.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

namespace vostrel {

namespace {

// Archive paths are local paths and keep their exact bytes.
struct Registry
{
    // Guards both maps, which are filled together and stay each other's inverse.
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
            // Entries are never removed, so the size gives a fresh id: "a1", then "a2".
            id = QStringLiteral("a") + QString::number(r.idByPath.size() + 1);
            r.idByPath.insert(key, id);
            r.pathByID.insert(id, key);
        }
    }
    QUrl url;
    url.setScheme(QStringLiteral("arc"));
    url.setHost(id);
    // Decoded mode takes a "%" in a member name literally.
    url.setPath(u'/' + inner, QUrl::DecodedMode);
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
    // Extra slashes go: "/x//y/" gives "x/y", and "/" gives the empty path.
    return Parts { platform::localURL(path), joinedComponents(url.path(QUrl::FullyDecoded)) };
}

} // namespace vostrel
