/*
 * Turns the local folder tabs of two panes into named sets, stores the sets as JSON text in the
 * settings, and puts a set back into the panes. Saving runs from the panes through snapshot() and
 * pathText() into the in-memory list, which save() then writes as a whole. Loading a set runs the
 * other way, through folderURL() and a check that each folder exists, to PaneModel::setTabs().
 * Stored data that cannot be parsed is held from construction until the next save, which moves it
 * to a key of its own before the main key is overwritten.
 */
#include "engine/panes/TabSet.h"

#include "engine/panes/PaneModel.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace vostrel {

namespace {

// fromJson() requires each of these to be present. toJson() spells the same names out itself, so a
// key has to be changed in both places.
constexpr const char *kKeys[]
    = { "id", "name", "left", "right", "leftActive", "rightActive", "leftLocked", "rightLocked" };

// One element of another kind rejects the whole list: skipping it would shift the later entries
// away from their lock flags and the active position. An empty array is valid and gives an empty
// list.
std::optional<QStringList> stringList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &v : value.toArray()) {
        if (!v.isString())
            return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

// Accepts only true and false; a 0 or 1 in the array rejects the list.
std::optional<QList<bool>> boolList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<bool> out;
    for (const QJsonValue &v : value.toArray()) {
        if (!v.isBool())
            return std::nullopt;
        out.append(v.toBool());
    }
    return out;
}

std::optional<int> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // JSON numbers arrive as doubles: 2.0 passes as 2, while 2.5 and 3000000000 are refused. The
    // range is tested before the cast because converting a double outside int's range is
    // undefined.
    if (d != std::floor(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(d);
}

// Decoding replaces invalid bytes with U+FFFD, so they do not survive the round trip: a lone 0xFF
// comes back as the three bytes EF BF BD and the comparison fails.
bool isValidUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// `paths` and `locked` run in parallel, and `active` indexes both.
struct Snapshot
{
    QStringList paths;
    QList<bool> locked;
    int active = 0;
};

// The pane's local tabs; the active position counts among them (0 when the active tab is
// remote or inside an archive).
Snapshot snapshot(const PaneModel &pane)
{
    Snapshot s;
    const QList<FolderTab> &tabs = pane.tabs();
    for (int i = 0; i < tabs.size(); ++i) {
        if (tabs[i].url.scheme() != QLatin1String("file"))
            continue;
        // Taken before the append, the size is the index this tab is about to get. With local,
        // remote, local and the third tab active, the result is 1.
        if (i == pane.activeTab())
            s.active = int(s.paths.size());
        s.paths.append(TabSet::pathText(tabs[i].url));
        s.locked.append(tabs[i].locked);
    }
    return s;
}

// Gives the pane the saved folders that exist. A folder that is gone takes its lock flag with
// it, and the active position follows the folder it named (the one after it when that one is
// gone), so the remaining tabs keep their own locks.
void loadSide(PaneModel &pane, const QStringList &paths, const QList<bool> &locked, int active)
{
    QList<QUrl> urls;
    QList<bool> flags;
    int activeAt = -1;
    for (int i = 0; i < paths.size(); ++i) {
        const QUrl url = TabSet::folderURL(paths[i]);
        if (!platform::status(platform::nativePath(url)))
            continue;
        urls.append(url);
        // A lock list shorter than the paths leaves the remaining tabs unlocked.
        flags.append(locked.value(i, false));
        // Picks the first surviving folder at or after the saved position. For A, B, C, D with
        // active 1 and B gone, C is appended second and activeAt becomes 1.
        if (activeAt < 0 && i >= active)
            activeAt = int(urls.size()) - 1;
    }
    if (urls.isEmpty())
        return;
    // A saved position outside the list goes to the nearest end. One inside it still has no match
    // when that folder and all after it are gone; the last survivor is then used.
    if (active < 0 || active >= paths.size())
        activeAt = active < 0 ? 0 : int(urls.size()) - 1;
    else if (activeAt < 0)
        activeAt = int(urls.size()) - 1;
    pane.setTabs(urls, flags, activeAt);
}

} // namespace

QJsonObject TabSet::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper());
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("left"), QJsonArray::fromStringList(left));
    o.insert(QStringLiteral("right"), QJsonArray::fromStringList(right));
    o.insert(QStringLiteral("leftActive"), leftActive);
    o.insert(QStringLiteral("rightActive"), rightActive);
    QJsonArray ll, rl;
    for (bool b : leftLocked)
        ll.append(b);
    for (bool b : rightLocked)
        rl.append(b);
    o.insert(QStringLiteral("leftLocked"), ll);
    o.insert(QStringLiteral("rightLocked"), rl);
    return o;
}

std::optional<TabSet> TabSet::fromJson(const QJsonObject &o)
{
    for (const char *key : kKeys) {
        if (!o.contains(QLatin1String(key)))
            return std::nullopt;
    }
    const QJsonValue idText = o.value(QStringLiteral("id"));
    const QUuid id = QUuid::fromString(idText.toString());
    const QJsonValue name = o.value(QStringLiteral("name"));
    const auto left = stringList(o.value(QStringLiteral("left")));
    const auto right = stringList(o.value(QStringLiteral("right")));
    const auto leftActive = integer(o.value(QStringLiteral("leftActive")));
    const auto rightActive = integer(o.value(QStringLiteral("rightActive")));
    const auto leftLocked = boolList(o.value(QStringLiteral("leftLocked")));
    const auto rightLocked = boolList(o.value(QStringLiteral("rightLocked")));
    // Every optional is checked here before the return dereferences it. Differing list lengths and
    // out-of-range active positions pass; loadSide() copes with both. The 36 characters are a UUID
    // with hyphens and no braces, as toJson() writes it.
    if (!idText.isString() || idText.toString().size() != 36 || id.isNull() || !name.isString() || !left || !right
        || !leftActive || !rightActive || !leftLocked || !rightLocked)
        return std::nullopt;
    return TabSet { id, name.toString(), *left, *right, *leftActive, *rightActive, *leftLocked, *rightLocked };
}

QString TabSet::pathText(const QUrl &folder)
{
    const QByteArray path = platform::nativePath(folder);
    if (isValidUtf8(path))
        return QString::fromUtf8(path);
    // Written out by hand: QUrl has no text for a path that begins with "//" and no host.
    return QStringLiteral("file://") + QString::fromLatin1(path.toPercentEncoding("/"));
}

QUrl TabSet::folderURL(const QString &pathText)
{
    if (pathText.startsWith(QLatin1String("file:///")))
        return platform::localURL(QByteArray::fromPercentEncoding(pathText.mid(7).toLatin1()));
    if (pathText.startsWith(QLatin1String("file:")))
        return platform::localURL(platform::nativePath(QUrl(pathText, QUrl::StrictMode)));
    return platform::localURL(pathText.toUtf8());
}

// The lock flags are left out, which keeps equal sets hashing alike; sets differing only in locks
// share a hash and are told apart by operator==.
size_t qHash(const TabSet &set, size_t seed)
{
    return qHashMulti(seed, set.id, set.name, set.left, set.right, set.leftActive, set.rightActive);
}

// --- Store -----------------------------------------------------------------------------------

TabSetStore &TabSetStore::shared()
{
    // Never deleted, so the store is not torn down with other statics at exit.
    static TabSetStore *store = new TabSetStore;
    return *store;
}

TabSetStore::TabSetStore(QObject *parent)
    : QObject(parent)
{
    const auto text = platform::SettingsStore::shared().stringValue(QLatin1String(kKey));
    if (!text)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    // Text that fails to parse gives a null document, which is not an array either, so both cases
    // keep the full stored text.
    if (!doc.isArray()) {
        m_unreadable = *text;
        return;
    }
    // Each set is read on its own: a damaged one is left out, and the others still load (and
    // so are written back by the next save rather than lost with it).
    QJsonArray damaged;
    for (const QJsonValue &value : doc.array()) {
        if (auto set = TabSet::fromJson(value.toObject()); set && value.isObject())
            m_sets.append(*set);
        else
            damaged.append(value);
    }
    if (!damaged.isEmpty())
        m_unreadable = QString::fromUtf8(QJsonDocument(damaged).toJson(QJsonDocument::Compact));
}

// Changes memory only; callers follow it with save(). The list is assigned before the signal, so a
// slot reading sets() sees the new one.
void TabSetStore::setSets(const QList<TabSet> &sets)
{
    if (m_sets == sets)
        return;
    m_sets = sets;
    Q_EMIT setsChanged();
}

void TabSetStore::save()
{
    QJsonArray array;
    for (const TabSet &set : m_sets)
        array.append(set.toJson());
    const QByteArray data = QJsonDocument(array).toJson(QJsonDocument::Compact);
    platform::SettingsStore &settings = platform::SettingsStore::shared();
    // Written ahead of the main key, while the old value is still stored there, and then cleared
    // so that later saves do not write it again.
    if (m_unreadable) {
        settings.setString(QLatin1String(kUnreadableKey), *m_unreadable);
        m_unreadable.reset();
    }
    settings.setString(QLatin1String(kKey), QString::fromUtf8(data));
}

void TabSetStore::saveCurrent(const QString &name, PaneModel &left, PaneModel &right)
{
    const Snapshot l = snapshot(left);
    const Snapshot r = snapshot(right);
    // Values are matched to TabSet's members by position. Neighbours such as the two active
    // positions share a type, so a swap would compile unnoticed.
    const TabSet set { QUuid::createUuid(), name, l.paths, r.paths, l.active, r.active, l.locked, r.locked };
    // Edits a copy because setSets() compares with m_sets: changing that list in place would look
    // like no change and emit no signal.
    QList<TabSet> sets = m_sets;
    const auto same = std::find_if(sets.begin(), sets.end(), [&](const TabSet &s) { return s.name == name; });
    if (same != sets.end())
        *same = set;
    else
        sets.append(set);
    setSets(sets);
    save();
}

void TabSetStore::load(const TabSet &set, PaneModel &left, PaneModel &right)
{
    loadSide(left, set.left, set.leftLocked, set.leftActive);
    loadSide(right, set.right, set.rightLocked, set.rightActive);
}

void TabSetStore::remove(const QUuid &id)
{
    QList<TabSet> sets = m_sets;
    // An id that matches nothing leaves the list equal, so no signal is sent, though the save
    // still runs.
    sets.removeIf([&](const TabSet &s) { return s.id == id; });
    setSets(sets);
    save();
}

} // namespace vostrel
