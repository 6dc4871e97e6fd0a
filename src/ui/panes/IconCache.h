#pragma once

// Icons of entries and thumbnails of local files, kept in memory so that drawing a row costs
// a short key lookup. Main thread only; one per process.

#include "engine/files/FileItem.h"

#include <QCache>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace vostrel {

class IconCache : public QObject
{
    Q_OBJECT
public:
    static IconCache &shared();

    // The icon of an entry; entries of one kind share one icon object. Never fails.
    QIcon icon(const FileItem &item);

    // The thumbnail of a local file at edge length `size` (points), or nothing yet. When
    // nothing is cached, one request per file version is started, and `ready` is called on
    // the main thread once an image arrived (the caller then asks again). Only the call that
    // started the request gets `ready`. Files without a picture never call it; a failure is
    // not remembered.
    std::optional<QImage> thumbnail(const FileItem &item, double size, std::function<void()> ready);

    // The key a thumbnail is cached under: the file's identity with its modification time and
    // size, so a changed file gets a new thumbnail.
    static QString thumbKey(const FileItem &item);

private:
    IconCache();
    QIcon makeIcon(const QString &key, const FileItem &item) const;

    QHash<QString, QIcon> m_byKey;
    QCache<QString, QImage> m_thumbs;
    QSet<QString> m_pendingThumbs;
    QThreadPool m_pool;
};

} // namespace vostrel
