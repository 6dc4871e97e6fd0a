#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace vostrel {

// How a pane orders its rows; stored by its text value.
enum class SortKey { name, ext, size, date };
// How a pane shows its rows; stored by its text value.
enum class ViewMode { full, brief, thumbnails };

QString toString(SortKey key);
QString toString(ViewMode mode);
// Exact, case-sensitive; an unknown text gives nothing and the caller keeps its default.
std::optional<SortKey> sortKeyFromString(const QString &text);
std::optional<ViewMode> viewModeFromString(const QString &text);
inline constexpr SortKey kAllSortKeys[] = {SortKey::name, SortKey::ext, SortKey::size, SortKey::date};

// One entry of a listing. Entries are followed across reloads by `id`; equality compares
// every field and is not meant for that.
struct FileItem
{
    QString id;
    QUrl url;
    QString fileName;
    QString baseName;
    QString ext;
    qint64 size = 0;
    QDateTime modDate;
    bool isDirectory = false;
    bool isParentUp = false;
    bool isSymlink = false;
    QString attr;
    int linkCount = 1;
    std::optional<qint64> calculatedSize;
    bool dataless = false;
    std::optional<QString> linkTarget;
    bool linkBroken = false;

    FileItem() = default;
    FileItem(const QUrl &url, const QString &name, qint64 size, const QDateTime &modDate, bool isDirectory,
             bool isParentUp, bool isSymlink, const QString &attr, int linkCount);

    // The identity of the entry at a URL: the clean path for local URLs (lossless for names
    // that are not valid UTF-8), the URL text without trailing "/" otherwise.
    static QString makeID(const QUrl &url);
    // Base name and extension: the extension follows the last dot unless that dot is the
    // first or the last character.
    static std::pair<QString, QString> split(const QString &name);

    bool operator==(const FileItem &) const = default;
};

size_t qHash(const FileItem &item, size_t seed = 0);

} // namespace vostrel

Q_DECLARE_METATYPE(vostrel::FileItem)
// No field points into the record itself, so lists of 100,000 entries grow by moving memory.
Q_DECLARE_TYPEINFO(vostrel::FileItem, Q_RELOCATABLE_TYPE);
