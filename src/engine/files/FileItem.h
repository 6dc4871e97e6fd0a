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
class FileItem
{
public:
    FileItem() = default;
    FileItem(const QUrl &url, const QString &name, qint64 size, const QDateTime &modDate, bool isDirectory,
             bool isParentUp, bool isSymlink, const QString &attr, int linkCount);

    QString id() const { return m_id; }
    QUrl url() const { return m_url; }
    QString fileName() const { return m_fileName; }
    QString baseName() const { return m_baseName; }
    QString ext() const { return m_ext; }
    qint64 size() const { return m_size; }
    QDateTime modDate() const { return m_modDate; }
    bool isDirectory() const { return m_isDirectory; }
    bool isParentUp() const { return m_isParentUp; }
    bool isSymlink() const { return m_isSymlink; }
    QString attr() const { return m_attr; }
    int linkCount() const { return m_linkCount; }
    std::optional<qint64> calculatedSize() const { return m_calculatedSize; }
    bool dataless() const { return m_dataless; }
    std::optional<QString> linkTarget() const { return m_linkTarget; }
    bool linkBroken() const { return m_linkBroken; }

    void setId(const QString &id) { m_id = id; }
    void setUrl(const QUrl &url) { m_url = url; }
    void setFileName(const QString &name) { m_fileName = name; }
    void setBaseName(const QString &baseName) { m_baseName = baseName; }
    void setExt(const QString &ext) { m_ext = ext; }
    void setSize(qint64 size) { m_size = size; }
    void setModDate(const QDateTime &date) { m_modDate = date; }
    void setIsDirectory(bool on) { m_isDirectory = on; }
    void setIsParentUp(bool on) { m_isParentUp = on; }
    void setIsSymlink(bool on) { m_isSymlink = on; }
    void setAttr(const QString &attr) { m_attr = attr; }
    void setLinkCount(int count) { m_linkCount = count; }
    void setCalculatedSize(std::optional<qint64> size) { m_calculatedSize = size; }
    void setDataless(bool on) { m_dataless = on; }
    void setLinkTarget(const std::optional<QString> &target) { m_linkTarget = target; }
    void setLinkBroken(bool on) { m_linkBroken = on; }

    // The identity of the entry at a URL: the clean path for local URLs (lossless for names
    // that are not valid UTF-8), the URL text without trailing "/" otherwise.
    static QString makeID(const QUrl &url);
    // Base name and extension: the extension follows the last dot unless that dot is the
    // first or the last character.
    static std::pair<QString, QString> split(const QString &name);

    bool operator==(const FileItem &) const = default;

private:
    QString m_id;
    QUrl m_url;
    QString m_fileName;
    QString m_baseName;
    QString m_ext;
    qint64 m_size = 0;
    QDateTime m_modDate;
    bool m_isDirectory = false;
    bool m_isParentUp = false;
    bool m_isSymlink = false;
    QString m_attr;
    int m_linkCount = 1;
    std::optional<qint64> m_calculatedSize;
    bool m_dataless = false;
    std::optional<QString> m_linkTarget;
    bool m_linkBroken = false;
};

size_t qHash(const FileItem &item, size_t seed = 0);

} // namespace vostrel

Q_DECLARE_METATYPE(vostrel::FileItem)
// No field points into the record itself, so lists of 100,000 entries grow by moving memory.
Q_DECLARE_TYPEINFO(vostrel::FileItem, Q_RELOCATABLE_TYPE);
