#include "engine/files/FileItem.h"

#include "platform/Paths.h"

#include <QHashFunctions>

namespace vostrel {

QString toString(SortKey key)
{
    switch (key) {
    case SortKey::name:
        return QStringLiteral("name");
    case SortKey::ext:
        return QStringLiteral("ext");
    case SortKey::size:
        return QStringLiteral("size");
    case SortKey::date:
        return QStringLiteral("date");
    }
    return {};
}

QString toString(ViewMode mode)
{
    switch (mode) {
    case ViewMode::full:
        return QStringLiteral("full");
    case ViewMode::brief:
        return QStringLiteral("brief");
    case ViewMode::thumbnails:
        return QStringLiteral("thumbnails");
    }
    return {};
}

std::optional<SortKey> sortKeyFromString(const QString &text)
{
    for (SortKey k : kAllSortKeys) {
        if (toString(k) == text)
            return k;
    }
    return std::nullopt;
}

std::optional<ViewMode> viewModeFromString(const QString &text)
{
    for (ViewMode m : {ViewMode::full, ViewMode::brief, ViewMode::thumbnails}) {
        if (toString(m) == text)
            return m;
    }
    return std::nullopt;
}

static bool isLocal(const QUrl &url)
{
    return url.scheme() == QLatin1String("file") || url.scheme().isEmpty();
}

// Paths as listings build them are already clean; cleaning them again costs a split per entry.
static bool needsCleaning(const QByteArray &p)
{
    if (p.size() > 1 && p.endsWith('/'))
        return true;
    return p.contains("//") || p.contains("/./") || p.contains("/../") || p.endsWith("/.") || p.endsWith("/..")
        || !p.startsWith('/');
}

QString FileItem::makeID(const QUrl &url)
{
    if (isLocal(url)) {
        QByteArray path = platform::nativePath(url);
        if (needsCleaning(path))
            path = platform::cleanPath(path);
        return platform::pathIdentity(path);
    }
    QString text = url.toString(QUrl::FullyEncoded);
    while (text.size() > 1 && text.endsWith(u'/'))
        text.chop(1);
    return text;
}

std::pair<QString, QString> FileItem::split(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

FileItem::FileItem(const QUrl &url, const QString &name, qint64 size, const QDateTime &modDate, bool isDirectory,
                   bool isParentUp, bool isSymlink, const QString &attr, int linkCount)
    : m_url(url)
    , m_fileName(name)
    , m_size(size)
    , m_modDate(modDate)
    , m_isDirectory(isDirectory)
    , m_isParentUp(isParentUp)
    , m_isSymlink(isSymlink)
    , m_attr(attr)
    , m_linkCount(linkCount)
{
    if (isParentUp) {
        m_id = QStringLiteral("..");
        m_baseName = name;
        return;
    }
    m_id = makeID(url);
    if (isDirectory)
        m_baseName = name;
    else
        std::tie(m_baseName, m_ext) = split(name);
}

size_t qHash(const FileItem &item, size_t seed)
{
    QtPrivate::QHashCombine hash;
    seed = hash(seed, item.id());
    seed = hash(seed, item.url());
    seed = hash(seed, item.fileName());
    seed = hash(seed, item.baseName());
    seed = hash(seed, item.ext());
    seed = hash(seed, item.size());
    seed = hash(seed, item.modDate());
    seed = hash(seed, item.isDirectory());
    seed = hash(seed, item.isParentUp());
    seed = hash(seed, item.isSymlink());
    seed = hash(seed, item.attr());
    seed = hash(seed, item.linkCount());
    seed = hash(seed, item.calculatedSize().value_or(-1));
    seed = hash(seed, item.calculatedSize().has_value());
    seed = hash(seed, item.dataless());
    seed = hash(seed, item.linkTarget().value_or(QString()));
    seed = hash(seed, item.linkTarget().has_value());
    seed = hash(seed, item.linkBroken());
    return seed;
}

} // namespace vostrel
