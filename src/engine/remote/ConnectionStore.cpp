/*
 * Converts the profile list between memory and JSON text in the settings. On first use the
 * constructor sends the stored text through decode(), which hands each array element to
 * decodeOne(); whatever fails there goes to keepUnreadable() and the rest becomes the list. From
 * then on setProfiles() changes memory only, and the settings follow when save() runs encode().
 * The constructor works through static functions and free helpers, because calling shared() from
 * inside it would re-enter the unfinished static there.
 */
#include "engine/remote/ConnectionStore.h"

#include "platform/SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace vostrel {

namespace {

constexpr const char *kKey = "connections";
constexpr const char *kUnreadableKey = "connections.unreadable";

// An optional text member: missing or null gives the fallback; any other type fails.
bool readText(const QJsonObject &object, const char *key, QString &out)
{
    // On a missing or null member out is left untouched, so the default of ConnectionProfile
    // stands: without "startPath" a profile keeps "/~".
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

std::optional<ConnectionProfile> decodeOne(const QJsonValue &element)
{
    if (!element.isObject())
        return std::nullopt;
    const QJsonObject object = element.toObject();
    ConnectionProfile p;
    const QJsonValue id = object.value(QLatin1String("id"));
    // Without an id the profile keeps the random one it was created with, which differs at each
    // load until the list is saved.
    if (!id.isUndefined() && !id.isNull()) {
        const QString text = id.toString();
        const QUuid uuid = QUuid::fromString(text);
        // QUuid also parses the form in braces, 38 characters long; only the bare 36 that idText()
        // writes pass. Text that is no UUID parses to the null one and fails too.
        if (!id.isString() || text.size() != 36 || uuid.isNull())
            return std::nullopt;
        p.id = uuid;
    }
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue host = object.value(QLatin1String("host"));
    // Both must be present as strings, but an empty string passes.
    if (!name.isString() || !host.isString())
        return std::nullopt;
    p.name = name.toString();
    p.host = host.toString();
    if (!readText(object, "user", p.user) || !readText(object, "startPath", p.startPath)
        || !readText(object, "identityFile", p.identityFile) || !readText(object, "jumpHost", p.jumpHost)
        || !readText(object, "extraOptions", p.extraOptions))
        return std::nullopt;
    const QJsonValue port = object.value(QLatin1String("port"));
    if (!port.isUndefined() && !port.isNull()) {
        const double number = port.toDouble(NAN);
        // Whole numbers only: 22.0 loads as 22, while 22.5 fails because it truncates to 22. The
        // range test has to come before the cast, since converting a double that does not fit an
        // int is undefined.
        if (!port.isDouble() || std::trunc(number) != number || number < INT_MIN || number > INT_MAX)
            return std::nullopt;
        p.port = int(number);
    }
    const QJsonValue save = object.value(QLatin1String("savePassword"));
    if (!save.isUndefined() && !save.isNull()) {
        if (!save.isBool())
            return std::nullopt;
        p.savePassword = save.toBool();
    }
    return p;
}

QJsonObject encodeOne(const ConnectionProfile &p)
{
    QJsonObject object;
    object.insert(QLatin1String("id"), p.idText());
    object.insert(QLatin1String("name"), p.name);
    object.insert(QLatin1String("host"), p.host);
    object.insert(QLatin1String("user"), p.user);
    // An absent port leaves the member out, which decodeOne() reads back as absent, so the choice
    // stays with ssh after a round trip.
    if (p.port)
        object.insert(QLatin1String("port"), *p.port);
    object.insert(QLatin1String("startPath"), p.startPath);
    object.insert(QLatin1String("savePassword"), p.savePassword);
    object.insert(QLatin1String("identityFile"), p.identityFile);
    object.insert(QLatin1String("jumpHost"), p.jumpHost);
    object.insert(QLatin1String("extraOptions"), p.extraOptions);
    return object;
}

// Adds elements that could not be read to what is already set aside, each once.
void keepUnreadable(const QList<QByteArray> &elements)
{
    if (elements.isEmpty())
        return;
    QList<QByteArray> kept = ConnectionStore::unreadableKept();
    // A bad element stays in the stored list until save() replaces it, so each start until then
    // finds it again. Both sides are compact JSON from the same writer, so comparing bytes
    // recognises it.
    for (const QByteArray &element : elements)
        if (!kept.contains(element))
            kept.append(element);
    // The elements are JSON text already and are only joined: 5 and {"a":1} give [5,{"a":1}].
    QByteArray text = "[";
    for (qsizetype i = 0; i < kept.size(); ++i)
        text += (i ? "," : "") + kept[i];
    text += ']';
    auto &settings = platform::SettingsStore::shared();
    settings.setString(QLatin1String(kUnreadableKey), QString::fromUtf8(text));
    settings.sync();
}

} // namespace

ConnectionStore &ConnectionStore::shared()
{
    static ConnectionStore *store = new ConnectionStore(); // lives as long as the process
    return *store;
}

ConnectionStore::ConnectionStore()
{
    const auto stored = platform::SettingsStore::shared().stringValue(QLatin1String(kKey));
    if (!stored)
        return;
    Decoded decoded = decode(stored->toUtf8());
    keepUnreadable(decoded.unreadable);
    m_profiles = std::move(decoded.profiles);
}

void ConnectionStore::setProfiles(const QList<ConnectionProfile> &profiles)
{
    // An equal list, order included, raises no signal. Otherwise the list is replaced first, so
    // that slots reading profiles() see the new one.
    if (m_profiles == profiles)
        return;
    m_profiles = profiles;
    Q_EMIT profilesChanged();
}

void ConnectionStore::save()
{
    auto &settings = platform::SettingsStore::shared();
    settings.setString(QLatin1String(kKey), QString::fromUtf8(encode(m_profiles)));
    settings.sync();
}

ConnectionStore::Decoded ConnectionStore::decode(const QByteArray &json)
{
    Decoded out;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Blank text yields neither profiles nor anything to set aside.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        if (!json.trimmed().isEmpty()) {
            // Kept as one JSON string; bytes that are not UTF-8 as replacement characters,
            // since a setting holds text.
            const QJsonArray wrapper {QString::fromUtf8(json)};
            const QByteArray compact = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
            out.unreadable.append(compact.mid(1, compact.size() - 2));
        }
        return out;
    }
    for (const QJsonValue &element : document.array()) {
        if (const auto profile = decodeOne(element)) {
            out.profiles.append(*profile);
        } else {
            // A JSON document holds an array or an object at its top level, not a bare value, so
            // the element is wrapped in an array and the brackets are cut off again: 5 becomes
            // [5], then 5.
            const QByteArray compact = QJsonDocument(QJsonArray {element}).toJson(QJsonDocument::Compact);
            out.unreadable.append(compact.mid(1, compact.size() - 2));
        }
    }
    return out;
}

QByteArray ConnectionStore::encode(const QList<ConnectionProfile> &profiles)
{
    QJsonArray array;
    for (const ConnectionProfile &p : profiles)
        array.append(encodeOne(p));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<QByteArray> ConnectionStore::unreadableKept()
{
    QList<QByteArray> kept;
    const auto text = platform::SettingsStore::shared().stringValue(QLatin1String(kUnreadableKey));
    if (!text)
        return kept;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    // Text such as oops comes back as the element "oops", so the next keepUnreadable() writes a
    // proper array that still contains it.
    if (!document.isArray()) {
        // Something else stands there: keep it too, as one string.
        const QByteArray compact = QJsonDocument(QJsonArray {*text}).toJson(QJsonDocument::Compact);
        kept.append(compact.mid(1, compact.size() - 2));
        return kept;
    }
    for (const QJsonValue &element : document.array()) {
        const QByteArray compact = QJsonDocument(QJsonArray {element}).toJson(QJsonDocument::Compact);
        kept.append(compact.mid(1, compact.size() - 2));
    }
    return kept;
}

} // namespace vostrel
