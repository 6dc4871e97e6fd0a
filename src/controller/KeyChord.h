#pragma once

// Turns key presses into chord texts: modifier words ("ctrl+", "alt+", "shift+", "cmd+", in
// this order) followed by a key name. "cmd" is the Super key here (Command on macOS), so
// that the Control and Command chords of the key map stay apart.

#include <QList>
#include <QString>
#include <Qt>

#include <optional>

class QKeyEvent;

namespace vostrel::platform {

// A key that has a name of its own in chord texts. `keypad` entries name the key only when it
// comes from the numeric keypad (the main "+" is just "+").
struct KeyName
{
    int key; // Qt::Key
    bool keypad;
    QString name;
};

// The named keys: return (also keypad Enter), tab, space, backspace, delete, esc, home, end,
// pageup, pagedown, the arrows, insert, "`", F1 to F12 and the keypad's num+, num-, num*, num/.
const QList<KeyName> &keyNames();

// The chord text of a key press, not yet canonical. `key` is Qt's key code, which already
// carries shift (shift+8 on a US layout is Key_Asterisk); a key without a name of its own is
// named by its character in lower case. `graveKey` says the press came from the physical key
// left of 1, which is named "`" whatever the layout and shift make of it. Nothing for a lone
// modifier, a dead key or a key that produces no character.
std::optional<QString> chordText(
    int key, Qt::KeyboardModifiers modifiers, const QString &text = {}, bool graveKey = false);
std::optional<QString> chordText(const QKeyEvent &event);

// The key press comes from the key in the place of the letter O on a US keyboard, whatever the
// layout makes of it (a Cyrillic or Greek letter, say). Where the platform gives no layout-free
// key position (XKB key codes on X11 and Wayland), the key's letter decides.
bool isOKey(const QKeyEvent &event);
bool isOKey(int key, quint32 nativeScanCode, bool scanCodesAreXkb);

// Linux users copy, paste and cut with Control: Ctrl+C, Ctrl+V and Ctrl+X stand for the Command
// chords "cmd+c", "cmd+v" and "cmd+x" unless the key map binds the Control chord itself.
// Gives that Command chord, or nothing when `chord` is no such Control chord or is bound.
std::optional<QString> controlChordAsCommand(const QString &chord, bool boundInKeyMap);

} // namespace vostrel::platform
