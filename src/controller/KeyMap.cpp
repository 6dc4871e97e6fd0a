#include "controller/KeyMap.h"

#include "platform/AppIdentity.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

namespace vostrel {

namespace {

// The entries of keys.json, or none when the file is missing, unreadable or not an object whose
// every value is an array of strings (one bad value spoils the whole file).
QHash<QString, QStringList> readKeyFile(const QString &path)
{
    // Only a regular file: a FIFO left at this place would block the first key press forever.
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    QHash<QString, QStringList> entries;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isArray())
            return {};
        QStringList chords;
        for (const QJsonValue &v : it.value().toArray()) {
            if (!v.isString())
                return {};
            chords.append(v.toString());
        }
        entries.insert(it.key(), chords);
    }
    return entries;
}

} // namespace

KeyMap &KeyMap::shared()
{
    static KeyMap map;
    return map;
}

KeyMap::KeyMap()
{
    reload();
}

void KeyMap::reload()
{
    m_table.clear();
    const QHash<QString, QStringList> entries = readKeyFile(configPath());
    // Walking the catalogue in its order lets a later command take a chord an earlier one also
    // claims; the earlier one still lists it in `shown`.
    for (Cmd cmd : allCommands()) {
        const auto entry = entries.constFind(toString(cmd));
        const QStringList chords = entry != entries.cend() ? *entry : defaultKeys(cmd);
        m_shown[int(cmd)] = chords;
        for (const QString &chord : chords)
            m_table.insert(canonical(chord), cmd);
    }
}

std::optional<Cmd> KeyMap::command(const QKeyEvent &event) const
{
    const std::optional<QString> chord = name(event);
    if (!chord)
        return std::nullopt;
    return command(*chord);
}

std::optional<Cmd> KeyMap::command(const QString &chord) const
{
    const auto it = m_table.constFind(canonical(chord));
    if (it == m_table.cend())
        return std::nullopt;
    return *it;
}

QStringList KeyMap::shown(Cmd cmd) const
{
    return m_shown[int(cmd)];
}

QString KeyMap::display(Cmd cmd) const
{
    const QStringList &chords = m_shown[int(cmd)];
    return chords.isEmpty() ? QString() : display(chords.first());
}

QString KeyMap::display(const QString &chord)
{
    QString s = chord;
    if (!s.isEmpty()) {
        const qsizetype n = s.size();
        const qsizetype last = (n >= 2 && s.at(n - 1).isLowSurrogate() && s.at(n - 2).isHighSurrogate()) ? 2 : 1;
        if (n == last || s.at(n - last - 1) == QLatin1Char('+'))
            s = s.left(n - last) + s.right(last).toUpper();
    }
    static const std::pair<const char16_t *, const char16_t *> kReplacements[] = {
        {u"ctrl+", u"\u2303"},
        {u"alt+", u"\u2325"},
        {u"shift+", u"\u21E7"},
        {u"cmd+", u"\u2318"},
        {u"backspace", u"\u232B"},
        {u"return", u"\u21A9"},
        {u"pageup", u"PgUp"},
        {u"pagedown", u"PgDn"},
        {u"space", u"Space"},
        {u"insert", u"Ins"},
        {u"delete", u"Del"},
        {u"tab", u"Tab"},
    };
    for (const auto &[text, symbol] : kReplacements)
        s.replace(QString::fromUtf16(text), QString::fromUtf16(symbol), Qt::CaseSensitive);
    return s;
}

std::optional<QString> KeyMap::name(const QKeyEvent &event)
{
    return platform::chordText(event);
}

QString KeyMap::canonical(const QString &chord)
{
    static const QLatin1String kModifiers[]
        = {QLatin1String("ctrl+"), QLatin1String("alt+"), QLatin1String("shift+"), QLatin1String("cmd+")};
    QString rest = chord.toLower();
    bool present[std::size(kModifiers)] = {};
    // A modifier word that is the whole remainder ("ctrl+") is the key name, not a modifier.
    for (bool removed = true; removed;) {
        removed = false;
        for (size_t i = 0; i < std::size(kModifiers); ++i) {
            if (rest.size() > kModifiers[i].size() && rest.startsWith(kModifiers[i])) {
                rest.remove(0, kModifiers[i].size());
                present[i] = true;
                removed = true;
                break;
            }
        }
    }
    QString result;
    for (size_t i = 0; i < std::size(kModifiers); ++i) {
        if (present[i])
            result += kModifiers[i];
    }
    return result + rest;
}

QString KeyMap::configPath()
{
    return platform::configDir() + QStringLiteral("/keys.json");
}

void KeyMap::exportDefaults()
{
    QJsonObject object;
    for (Cmd cmd : allCommands())
        object.insert(toString(cmd), QJsonArray::fromStringList(defaultKeys(cmd)));
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);

    // NewOnly (O_EXCL): an existing keys.json, even one that appears meanwhile, is the user's
    // and stays untouched.
    QFile file(configPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return;
    if (file.write(data) != data.size() || !file.flush()) {
        // A half-written file of our own would spoil every binding at the next launch.
        file.remove();
    }
}

} // namespace vostrel
