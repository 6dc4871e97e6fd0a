/*
 * Implements listing rows that hold as little as possible, plus the text forms of the sort keys
 * and view modes. A row built from a URL keeps its URL and id in an Extra block, while a row built
 * from a ListingFolder keeps its name and joins it to the folder's prepared prefixes on each call.
 * A kept URL or id wins over the derived one, so either can be overridden on its own. The id
 * lookups by hash and by comparison work on the two pieces directly and must agree with the text
 * id() would return. Extra is created on first need and shared between copies until one of them
 * writes.
 */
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
    // Searching through toString() gives both directions one spelling. A key absent from
    // kAllSortKeys could be written but not read back.
    for (SortKey k : kAllSortKeys) {
        if (toString(k) == text)
            return k;
    }
    return std::nullopt;
}

std::optional<ViewMode> viewModeFromString(const QString &text)
{
    // This list is kept by hand: a new mode must be added here as well as in toString(), or its
    // stored text is rejected.
    for (ViewMode m : {ViewMode::full, ViewMode::brief, ViewMode::thumbnails}) {
        if (toString(m) == text)
            return m;
    }
    return std::nullopt;
}

static bool isLocal(const QUrl &url)
{
    // A URL without a scheme counts as a local path, so its id is a clean path and not URL text.
    return url.scheme() == QLatin1String("file") || url.scheme().isEmpty();
}

// Paths as listings build them are already clean; cleaning them again costs a split per entry.
static bool needsCleaning(const QByteArray &p)
{
    // The size test spares the root "/", whose slash is the whole path.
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
    // Stops at one character, so a text made of slashes alone does not become empty.
    while (text.size() > 1 && text.endsWith(u'/'))
        text.chop(1);
    return text;
}

std::pair<QString, QString> FileItem::split(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // The first test covers both no dot (-1) and a leading dot (0). "a.tar.gz" gives "a.tar" and
    // "gz"; ".profile" and "name." come back whole with an empty extension.
    if (dot <= 0 || dot == name.size() - 1)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

namespace {

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (c & 0x80)
            return false;
    }
    return true;
}

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// One allocation of exactly the needed size (operator+ copies and then grows).
QString joined(QStringView a, QStringView b)
{
    QString out(a.size() + b.size(), Qt::Uninitialized);
    std::copy(b.cbegin(), b.cend(), std::copy(a.cbegin(), a.cend(), out.data()));
    return out;
}

// FNV-1a over UTF-16 units: a text's hash can be carried on from one piece to the next, so a
// row's id is hashed from its folder's part and its name without being put together.
constexpr size_t kHashStart = size_t(14695981039346656037ULL);
size_t hashOn(size_t h, QStringView text)
{
    for (const QChar c : text) {
        h ^= c.unicode();
        h *= size_t(1099511628211ULL);
    }
    return h;
}

qint64 msecsOfNoDate()
{
    // Computed once, because rows without a date may be asked for it at every comparison of a
    // sort.
    static const qint64 value = QDateTime().toMSecsSinceEpoch();
    return value;
}

} // namespace

ListingFolder::ListingFolder(const QUrl &folder)
{
    QByteArray base = platform::nativePath(folder);
    // Names are appended directly to the prefix, so it has to end in a slash.
    if (!base.endsWith('/'))
        base += '/';
    m_encodedBase = QString::fromLatin1(base.toPercentEncoding("/"));
    m_template.setScheme(QStringLiteral("file"));
    const QByteArray clean = platform::cleanPath(base);
    // The root already ends in its slash; a second one would turn the id "/etc" into "//etc".
    m_idBase = platform::pathIdentity(clean == "/" ? clean : clean + '/');
}

QUrl ListingFolder::urlOf(QStringView identity) const
{
    // The folder's encoded path and the name's bytes encoded as QByteArray::toPercentEncoding("/")
    // does, written into one string.
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = isAscii(identity) ? identity.toLatin1() : platform::pathBytes(identity.toString());
    // Room for the worst case, three characters per byte; the surplus is cut off below. The name
    // "a b" reserves 9 characters and uses 5, "a%20b".
    QString path(m_encodedBase.size() + bytes.size() * 3, Qt::Uninitialized);
    QChar *out = std::copy(m_encodedBase.cbegin(), m_encodedBase.cend(), path.data());
    for (const char ch : bytes) {
        const uchar c = uchar(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            *out++ = QLatin1Char(ch);
        } else {
            *out++ = u'%';
            *out++ = QLatin1Char(hex[c >> 4]);
            *out++ = QLatin1Char(hex[c & 15]);
        }
    }
    path.truncate(out - path.constData());
    QUrl url = m_template;
    // The path is already percent-encoded. DecodedMode would take each "%" literally and encode it
    // again, so a space would end up as "%2520".
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

QString ListingFolder::idOf(QStringView identity) const
{
    return joined(m_idBase, identity);
}

FileItem::FileItem(const QUrl &url, const QString &name, qint64 size, const QDateTime &modDate, bool isDirectory,
                   bool isParentUp, bool isSymlink, const QString &attr, int linkCount)
    : m_fileName(name)
    , m_attr(attr)
    , m_size(size)
    , m_linkCount(linkCount)
{
    setModDate(modDate);
    setIsDirectory(isDirectory);
    setIsParentUp(isParentUp);
    setIsSymlink(isSymlink);
    Extra &more = extra();
    more.url = url;
    // The parent row has the same id in every folder, independent of the URL it leads to.
    more.id = isParentUp ? QStringLiteral("..") : makeID(url);
}

FileItem::FileItem(const QExplicitlySharedDataPointer<const ListingFolder> &folder, QByteArrayView name)
    : m_folder(folder)
{
    // The shown name and the lossless one coincide for all but names that are not UTF-8.
    if (isAscii(name)) {
        // An ASCII name is its own identity, so the common row is finished here without allocating
        // an Extra.
        m_fileName = QString::fromLatin1(name);
        return;
    }
    m_fileName = QString::fromUtf8(name);
    QString identity = platform::pathIdentity(name.toByteArray());
    // Invalid UTF-8 is shown with replacement characters, so two different names can look alike;
    // the lossless form keeps their ids apart. It is stored only when it differs, and an empty
    // identity therefore means "same as the shown name".
    if (identity != m_fileName)
        extra().identity = std::move(identity);
}

FileItem::Extra &FileItem::extra()
{
    if (!m_extra)
        m_extra = new Extra;
    // Non-const access detaches: if a copy of this row shares the block, it is duplicated here
    // first. Readers go through m_extra in const methods instead, which leaves it shared.
    return *m_extra;
}

QStringView FileItem::identity() const
{
    // The view points into this row's own strings, so it must not outlive a change to the row.
    return m_extra && !m_extra->identity.isEmpty() ? QStringView(m_extra->identity) : QStringView(m_fileName);
}

QString FileItem::id() const
{
    if (m_extra && m_extra->id)
        return *m_extra->id;
    return m_folder ? m_folder->idOf(identity()) : QString();
}

QUrl FileItem::url() const
{
    if (m_extra && m_extra->url)
        return *m_extra->url;
    return m_folder ? m_folder->urlOf(identity()) : QUrl();
}

size_t FileItem::idHash(QStringView id)
{
    return hashOn(kHashStart, id);
}

size_t FileItem::idHash() const
{
    if (m_extra && m_extra->id)
        return idHash(*m_extra->id);
    // Continuing the folder's hash over the name gives the same number as hashing the joined id. A
    // row with neither a kept id nor a folder gets the hash of empty text, matching its empty
    // id().
    return m_folder ? hashOn(hashOn(kHashStart, m_folder->idBase()), identity()) : kHashStart;
}

bool FileItem::hasID(QStringView id) const
{
    if (m_extra && m_extra->id)
        return *m_extra->id == id;
    if (!m_folder)
        return id.isEmpty();
    const QString &base = m_folder->idBase();
    const QStringView name = identity();
    // The length test comes first: it makes the slice valid and rejects most ids cheaply. For the
    // base "/a/" and the name "b.txt", only ids of 3 + 5 = 8 characters are compared further.
    return id.size() == base.size() + name.size() && id.startsWith(base) && id.sliced(base.size()) == name;
}

qsizetype FileItem::dot() const
{
    if (m_flags & (kDirectory | kParentUp))
        return -1;
    // Without a slash this is 0. In "dir.d/file" the component starts at 6 and the last dot is at
    // 3, so there is no extension; a dot that opens the component, as in "dir/.rc", does not count
    // either.
    const qsizetype component = m_fileName.lastIndexOf(u'/') + 1;
    const qsizetype at = m_fileName.lastIndexOf(u'.');
    return at <= component || at == m_fileName.size() - 1 ? -1 : at;
}

QString FileItem::baseName() const
{
    const qsizetype at = dot();
    return at < 0 ? m_fileName : m_fileName.left(at);
}

QString FileItem::ext() const
{
    const qsizetype at = dot();
    return at < 0 ? QString() : m_fileName.mid(at + 1);
}

QDateTime FileItem::modDate() const
{
    switch (m_dateKind) {
    case DateKind::none:
        return {};
    case DateKind::utc:
        return QDateTime::fromMSecsSinceEpoch(m_msecs, Qt::UTC);
    case DateKind::local:
        return QDateTime::fromMSecsSinceEpoch(m_msecs, Qt::LocalTime);
    case DateKind::other:
        break;
    }
    // setModDate() sets DateKind::other only together with Extra's date, so the block exists here.
    return m_extra->date;
}

qint64 FileItem::modMSecs() const
{
    switch (m_dateKind) {
    case DateKind::none:
        // The number an empty QDateTime would give, so ordering by number agrees with ordering by
        // modDate().
        return msecsOfNoDate();
    case DateKind::other:
        return m_extra->date.toMSecsSinceEpoch();
    default:
        return m_msecs;
    }
}

void FileItem::setModDate(const QDateTime &date)
{
    // Drops the date object held so far, since the new date may fit into the number alone.
    if (m_dateKind == DateKind::other)
        extra().date = QDateTime();
    m_msecs = 0;
    if (date.isNull()) {
        m_dateKind = DateKind::none;
    } else if (date.isValid() && (date.timeSpec() == Qt::UTC || date.timeSpec() == Qt::LocalTime)) {
        m_dateKind = date.timeSpec() == Qt::UTC ? DateKind::utc : DateKind::local;
        m_msecs = date.toMSecsSinceEpoch();
    } else {
        // Dates with a time zone or a fixed offset, and invalid ones that are not null, cannot be
        // rebuilt from a number and a UTC or local flag, so the object itself is kept.
        m_dateKind = DateKind::other;
        extra().date = date;
    }
}

void FileItem::setId(const QString &id)
{
    // The folder link stays, so the URL of a listing row is still derived from its name after
    // this.
    extra().id = id;
}

void FileItem::setUrl(const QUrl &url)
{
    extra().url = url;
}

void FileItem::setFileName(const QString &name)
{
    // What the listing's row stood for stays: its URL and id are kept as they were.
    if (m_folder) {
        // Both must be read before the identity is cleared and the folder released, because they
        // are derived from those. Afterwards the row behaves like one built from a URL.
        QUrl url = this->url();
        QString id = this->id();
        Extra &more = extra();
        more.url = std::move(url);
        more.id = std::move(id);
        more.identity.clear();
        m_folder.reset();
    }
    m_fileName = name;
}

void FileItem::setCalculatedSize(std::optional<qint64> size)
{
    // Clearing a size that was never set must not allocate an Extra; a row without one already
    // answers "nothing".
    if (size || m_extra)
        extra().calculatedSize = size;
}

void FileItem::setLinkTarget(const std::optional<QString> &target)
{
    if (target || m_extra)
        extra().linkTarget = target;
}

bool FileItem::operator==(const FileItem &other) const
{
    const bool derived = !(m_extra && (m_extra->url || m_extra->id));
    const bool otherDerived = !(other.m_extra && (other.m_extra->url || other.m_extra->id));
    // Rows of the same ListingFolder object share their prefixes, so comparing names settles URL
    // and id without building either. Two listings of one folder have separate objects and take
    // the slower branch.
    if (derived && otherDerived && m_folder == other.m_folder) {
        if (identity() != other.identity())
            return false;
    } else if (id() != other.id() || url() != other.url()) {
        return false;
    }
    return m_fileName == other.m_fileName && m_size == other.m_size && m_flags == other.m_flags
        && m_linkCount == other.m_linkCount && m_attr == other.m_attr && modDate() == other.modDate()
        && calculatedSize() == other.calculatedSize() && linkTarget() == other.linkTarget();
}

size_t qHash(const FileItem &item, size_t seed)
{
    // Hashes the values as the getters return them, not how they are stored, so equal rows hash
    // alike whether their URL and id are kept or derived.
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
    // Tells a missing size from a stored -1, which feed the same number above; the link target
    // below does likewise for an empty text.
    seed = hash(seed, item.calculatedSize().has_value());
    seed = hash(seed, item.dataless());
    seed = hash(seed, item.linkTarget().value_or(QString()));
    seed = hash(seed, item.linkTarget().has_value());
    seed = hash(seed, item.linkBroken());
    return seed;
}

} // namespace vostrel
