#pragma once

#include <QDateTime>
#include <QExplicitlySharedDataPointer>
#include <QSharedData>
#include <QSharedDataPointer>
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

class FileItem;

// What the rows of one local listing share: the folder's part of every row's URL and id. Rows
// keep only their own name and derive the rest when asked.
class ListingFolder : public QSharedData
{
public:
    explicit ListingFolder(const QUrl &folder);

    // `identity` is the name as pathIdentity() gives it (the shown name for valid UTF-8).
    QUrl urlOf(QStringView identity) const;
    QString idOf(QStringView identity) const;
    const QString &idBase() const { return m_idBase; }

private:
    QUrl m_template;
    QString m_encodedBase;
    QString m_idBase;
};

// One entry of a listing. Entries are followed across reloads by `id`; equality compares
// every field and is not meant for that.
//
// A listing may hold a million of these, so a row holds little: its name once, numbers, a shared
// mode text, and what its listing shares. Its URL and id are made from those when asked (a row
// from a listing) or kept as given (a row made from a URL), together with what few rows have.
class FileItem
{
public:
    FileItem() = default;
    FileItem(const QUrl &url, const QString &name, qint64 size, const QDateTime &modDate, bool isDirectory,
             bool isParentUp, bool isSymlink, const QString &attr, int linkCount);
    // A row of a local listing, by the entry's name as read from the folder.
    FileItem(const QExplicitlySharedDataPointer<const ListingFolder> &folder, QByteArrayView name);

    QString id() const;
    QUrl url() const;
    QString fileName() const { return m_fileName; }
    // Base name and extension follow the name's last component; folders have no extension.
    QString baseName() const;
    QString ext() const;
    qint64 size() const { return m_size; }
    QDateTime modDate() const;
    // The same instant as a number, for ordering.
    qint64 modMSecs() const;
    bool isDirectory() const { return m_flags & kDirectory; }
    bool isParentUp() const { return m_flags & kParentUp; }
    bool isSymlink() const { return m_flags & kSymlink; }
    QString attr() const { return m_attr; }
    int linkCount() const { return m_linkCount; }
    std::optional<qint64> calculatedSize() const { return m_extra ? m_extra->calculatedSize : std::nullopt; }
    bool dataless() const { return m_flags & kDataless; }
    std::optional<QString> linkTarget() const { return m_extra ? m_extra->linkTarget : std::nullopt; }
    bool linkBroken() const { return m_flags & kLinkBroken; }

    // Looking a row up by id without making its id text.
    size_t idHash() const;
    bool hasID(QStringView id) const;
    static size_t idHash(QStringView id);

    void setId(const QString &id);
    void setUrl(const QUrl &url);
    void setFileName(const QString &name);
    void setSize(qint64 size) { m_size = size; }
    void setModDate(const QDateTime &date);
    void setIsDirectory(bool on) { setFlag(kDirectory, on); }
    void setIsParentUp(bool on) { setFlag(kParentUp, on); }
    void setIsSymlink(bool on) { setFlag(kSymlink, on); }
    void setAttr(const QString &attr) { m_attr = attr; }
    void setLinkCount(int count) { m_linkCount = count; }
    void setCalculatedSize(std::optional<qint64> size);
    void setDataless(bool on) { setFlag(kDataless, on); }
    void setLinkTarget(const std::optional<QString> &target);
    void setLinkBroken(bool on) { setFlag(kLinkBroken, on); }

    // The identity of the entry at a URL: the clean path for local URLs (lossless for names
    // that are not valid UTF-8), the URL text without trailing "/" otherwise.
    static QString makeID(const QUrl &url);
    // Base name and extension: the extension follows the last dot unless that dot is the
    // first or the last character.
    static std::pair<QString, QString> split(const QString &name);

    bool operator==(const FileItem &other) const;

private:
    enum Flag : quint8 { kDirectory = 1, kParentUp = 2, kSymlink = 4, kDataless = 8, kLinkBroken = 16 };
    // How the date is held: most dates are a number and a time spec, others keep their object.
    enum class DateKind : quint8 { none, utc, local, other };

    // What few rows have, shared between copies until one of them changes it.
    struct Extra : QSharedData
    {
        std::optional<QUrl> url;
        std::optional<QString> id;
        // The name's lossless form where it is not the shown one.
        QString identity;
        std::optional<qint64> calculatedSize;
        std::optional<QString> linkTarget;
        QDateTime date;
    };

    void setFlag(Flag flag, bool on) { m_flags = on ? quint8(m_flags | flag) : quint8(m_flags & ~flag); }
    Extra &extra();
    QStringView identity() const;
    // Where the extension's dot is, or -1.
    qsizetype dot() const;

    QExplicitlySharedDataPointer<const ListingFolder> m_folder;
    QSharedDataPointer<Extra> m_extra;
    QString m_fileName;
    QString m_attr;
    qint64 m_size = 0;
    qint64 m_msecs = 0;
    int m_linkCount = 1;
    quint8 m_flags = 0;
    DateKind m_dateKind = DateKind::none;
};

size_t qHash(const FileItem &item, size_t seed = 0);

} // namespace vostrel

Q_DECLARE_METATYPE(vostrel::FileItem)
// No field points into the record itself, so lists of 100,000 entries grow by moving memory.
Q_DECLARE_TYPEINFO(vostrel::FileItem, Q_RELOCATABLE_TYPE);
