#pragma once

#include "controller/Commands.h"
#include "controller/KeyChord.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class QKeyEvent;

namespace vostrel {

// The one table that turns a key press into a command: the catalogue's default chords,
// overridden per command by the user's keys.json. Main thread only.
//
// A chord text is zero or more of the modifier words "ctrl", "alt", "shift", "cmd", each
// followed by "+", then a key name ("ctrl+alt+f", "shift+F8", "tab", "cmd+,"). Chords are only
// ever compared in canonical form.
class KeyMap
{
public:
    // The process-wide map, loaded (keys.json read) on first use and never reloaded afterwards:
    // changes to the file take effect at the next launch.
    static KeyMap &shared();

    // A map loaded at once from the defaults and keys.json.
    KeyMap();

    // Rebuilds the map from the defaults and keys.json. A missing, unreadable or malformed
    // file (anything but an object of arrays of strings) leaves the defaults in force; names
    // that are no command are ignored. Never fails, reports nothing.
    void reload();

    // The command bound to a key press, or nothing.
    std::optional<Cmd> command(const QKeyEvent &event) const;
    // The command bound to a chord text, or nothing.
    std::optional<Cmd> command(const QString &chord) const;

    // The menu form of the command's first chord, or "" when it has none.
    QString display(Cmd cmd) const;
    // The form a chord text is shown in (menus, tool tips, the function-key bar, the keys list),
    // the one Linux desktops use: modifier words as "Ctrl", "Alt", "Shift" and "Super" ("cmd"),
    // in the order written, each followed by "+", then the key: a one-character key in upper
    // case, named keys capitalised or shortened ("Return", "Backspace", "PgUp", "Ins", "Del",
    // "Num+"), anything else as written. "cmd+shift+t" shows as "Super+Shift+T".
    static QString display(const QString &chord);

    // The command's chords exactly as written in keys.json or the catalogue; the first is the
    // one menus show.
    QStringList shown(Cmd cmd) const;
    // Canonical chord to command; every chord of every command is filed here.
    const QHash<QString, Cmd> &table() const { return m_table; }

    // The chord text of a key press (not yet canonical), or nothing.
    static std::optional<QString> name(const QKeyEvent &event);
    // Lower case, each modifier at most once in the order ctrl, alt, shift, cmd, then the key.
    static QString canonical(const QString &chord);
    static const QList<platform::KeyName> &keyNames() { return platform::keyNames(); }

    // ~/.config/Vostrel/keys.json; the folder is created on every call.
    static QString configPath();
    // Writes the whole default table to keys.json, pretty-printed with sorted keys, so the user
    // has a file to edit. A keys.json that already exists holds the user's own bindings and is
    // left as it is. Failures are ignored; the map in memory is not touched.
    static void exportDefaults();

private:
    QHash<QString, Cmd> m_table;
    std::array<QStringList, kCmdCount> m_shown;
};

} // namespace vostrel
