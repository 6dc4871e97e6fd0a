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
    static const std::pair<QLatin1String, QLatin1String> kModifiers[] = {
        {QLatin1String("ctrl+"), QLatin1String("Ctrl+")},
        {QLatin1String("alt+"), QLatin1String("Alt+")},
        {QLatin1String("shift+"), QLatin1String("Shift+")},
        {QLatin1String("cmd+"), QLatin1String("Super+")},
    };
    static const std::pair<QLatin1String, QLatin1String> kKeys[] = {
        {QLatin1String("return"), QLatin1String("Return")},
        {QLatin1String("tab"), QLatin1String("Tab")},
        {QLatin1String("space"), QLatin1String("Space")},
        {QLatin1String("backspace"), QLatin1String("Backspace")},
        {QLatin1String("delete"), QLatin1String("Del")},
        {QLatin1String("esc"), QLatin1String("Esc")},
        {QLatin1String("home"), QLatin1String("Home")},
        {QLatin1String("end"), QLatin1String("End")},
        {QLatin1String("pageup"), QLatin1String("PgUp")},
        {QLatin1String("pagedown"), QLatin1String("PgDn")},
        {QLatin1String("left"), QLatin1String("Left")},
        {QLatin1String("right"), QLatin1String("Right")},
        {QLatin1String("up"), QLatin1String("Up")},
        {QLatin1String("down"), QLatin1String("Down")},
        {QLatin1String("insert"), QLatin1String("Ins")},
        {QLatin1String("num+"), QLatin1String("Num+")},
        {QLatin1String("num-"), QLatin1String("Num-")},
        {QLatin1String("num*"), QLatin1String("Num*")},
        {QLatin1String("num/"), QLatin1String("Num/")},
    };
    QString out;
    QString rest = chord;
    // Modifier words in the order written; one that is the whole remainder is the key.
    for (bool removed = true; removed;) {
        removed = false;
        for (const auto &[word, shown] : kModifiers) {
            if (rest.size() > word.size() && rest.startsWith(word, Qt::CaseInsensitive)) {
                out += shown;
                rest.remove(0, word.size());
                removed = true;
                break;
            }
        }
    }
    const qsizetype n = rest.size();
    const bool oneCharacter = n == 1 || (n == 2 && rest.at(0).isHighSurrogate() && rest.at(1).isLowSurrogate());
    if (oneCharacter)
        return out + rest.toUpper();
    for (const auto &[name, shown] : kKeys) {
        if (rest.compare(name, Qt::CaseInsensitive) == 0)
            return out + shown;
    }
    // Function keys: "F5" (and "f5", as a canonical text has it).
    if (n >= 2 && n <= 3 && rest.at(0).toLower() == u'f' && rest.mid(1).toInt() >= 1)
        return out + u'F' + rest.mid(1);
    return out + rest;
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
