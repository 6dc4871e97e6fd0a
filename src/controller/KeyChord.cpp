/*
 * Names a key press in stages: the physical grave key wins, then the table of named keys, then the
 * character the key stands for. The modifiers are put in front in a fixed order, so the same press
 * always gives the same text. The event overloads only unpack a QKeyEvent and decide whether its
 * scan code can be trusted as an XKB key code; the overloads with plain values hold the logic and
 * need no event.
 */
#include "controller/KeyChord.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace vostrel::platform {

namespace {

// xkb keycode of the key left of 1 (evdev KEY_GRAVE + 8), the same on X11 and Wayland and for
// every layout.
constexpr quint32 kXkbGraveKeycode = 49;
// The evdev key code of the O key plus XKB's offset of 8.
constexpr quint32 kXkbOKeycode = 32;

// Scan codes are numbered differently on other platforms, so the key code constants above mean
// nothing there. The prefix test also accepts variants such as "wayland-egl".
bool scanCodesAreXkb()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

// Keypad entries are passed over for other keys: the main "+" finds nothing here and is named by
// characterOf instead.
std::optional<QString> namedKey(int key, bool keypad)
{
    for (const KeyName &k : keyNames()) {
        if (k.key == key && (!k.keypad || keypad))
            return k.name;
    }
    return std::nullopt;
}

bool printable(const QString &s)
{
    if (s.isEmpty())
        return false;
    // Going through UCS-4 tests a character outside the basic plane as one code point and not as
    // two surrogates.
    for (const char32_t c : s.toUcs4()) {
        if (!QChar::isPrint(c))
            return false;
    }
    return true;
}

// The character a key stands for, lower case: Qt's key codes below the special range are
// Unicode code points (letters in upper case).
std::optional<QString> characterOf(int key, const QString &text)
{
    // Key_Escape is the first of Qt's special codes. Key_A is 0x41, which becomes "A" and then
    // "a".
    if (key > 0 && key < Qt::Key_Escape) {
        const char32_t c = char32_t(key);
        const QString s = QString::fromUcs4(&c, 1);
        if (printable(s))
            return s.toLower();
        return std::nullopt;
    }
    // Some input methods deliver a character with no key code of its own.
    if ((key == 0 || key == Qt::Key_unknown) && printable(text))
        return text.toLower();
    // Lone modifiers and dead keys end here, because their codes lie above Key_Escape and are not
    // Key_unknown.
    return std::nullopt;
}

} // namespace

const QList<KeyName> &keyNames()
{
    static const QList<KeyName> names = [] {
        QList<KeyName> list = {
            {Qt::Key_Return, false, QStringLiteral("return")},
            {Qt::Key_Enter, false, QStringLiteral("return")},
            {Qt::Key_Tab, false, QStringLiteral("tab")},
            // Shift+Tab arrives as Backtab.
            {Qt::Key_Backtab, false, QStringLiteral("tab")},
            {Qt::Key_Space, false, QStringLiteral("space")},
            {Qt::Key_Backspace, false, QStringLiteral("backspace")},
            {Qt::Key_Delete, false, QStringLiteral("delete")},
            {Qt::Key_Escape, false, QStringLiteral("esc")},
            {Qt::Key_Home, false, QStringLiteral("home")},
            {Qt::Key_End, false, QStringLiteral("end")},
            {Qt::Key_PageUp, false, QStringLiteral("pageup")},
            {Qt::Key_PageDown, false, QStringLiteral("pagedown")},
            {Qt::Key_Left, false, QStringLiteral("left")},
            {Qt::Key_Right, false, QStringLiteral("right")},
            {Qt::Key_Down, false, QStringLiteral("down")},
            {Qt::Key_Up, false, QStringLiteral("up")},
            {Qt::Key_Insert, false, QStringLiteral("insert")},
            {Qt::Key_Help, false, QStringLiteral("insert")},
            {Qt::Key_QuoteLeft, false, QStringLiteral("`")},
            {Qt::Key_Plus, true, QStringLiteral("num+")},
            {Qt::Key_Minus, true, QStringLiteral("num-")},
            {Qt::Key_Asterisk, true, QStringLiteral("num*")},
            {Qt::Key_Slash, true, QStringLiteral("num/")},
        };
        // Relies on Qt numbering the function keys consecutively: i = 11 gives Key_F12 and "F12".
        for (int i = 0; i < 12; ++i)
            list.append({Qt::Key_F1 + i, false, QStringLiteral("F%1").arg(i + 1)});
        return list;
    }();
    return names;
}

std::optional<QString> chordText(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool graveKey)
{
    bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    bool cmd = modifiers.testFlag(Qt::MetaModifier);
#ifdef Q_OS_MACOS
    // Qt swaps Control and Command there; undo it so "cmd" stays Command.
    if (!QCoreApplication::testAttribute(Qt::AA_MacDontSwapCtrlAndMeta))
        std::swap(ctrl, cmd);
#endif
    // Backtab already implies Shift, so it reads "shift+tab" even if the modifier flag is missing.
    const bool shift = modifiers.testFlag(Qt::ShiftModifier) || key == Qt::Key_Backtab;

    std::optional<QString> name;
    // Tested before the key code, because Shift turns this key into "~" on a US layout; the chord
    // is still "shift+`".
    if (graveKey)
        name = QStringLiteral("`");
    else if (auto named = namedKey(key, modifiers.testFlag(Qt::KeypadModifier)))
        name = named;
    else
        name = characterOf(key, text);
    if (!name)
        return std::nullopt;

    QString chord;
    if (ctrl)
        chord += QLatin1String("ctrl+");
    if (modifiers.testFlag(Qt::AltModifier))
        chord += QLatin1String("alt+");
    if (shift)
        chord += QLatin1String("shift+");
    if (cmd)
        chord += QLatin1String("cmd+");
    return chord + *name;
}

std::optional<QString> chordText(const QKeyEvent &event)
{
    const bool graveKey = event.nativeScanCode() == kXkbGraveKeycode && scanCodesAreXkb();
    return chordText(event.key(), event.modifiers(), event.text(), graveKey);
}

bool isOKey(int key, quint32 nativeScanCode, bool scanCodesAreXkb)
{
    // A scan code of 0, as in synthesized events, says nothing about the position, so the key's
    // letter decides. Otherwise position wins: on a Dvorak layout the key that types "o" is not a
    // match, but the one in the US O position is.
    if (scanCodesAreXkb && nativeScanCode != 0)
        return nativeScanCode == kXkbOKeycode;
    return key == Qt::Key_O;
}

bool isOKey(const QKeyEvent &event)
{
    return isOKey(event.key(), event.nativeScanCode(), scanCodesAreXkb());
}

std::optional<QString> controlChordAsCommand(const QString &chord, bool boundInKeyMap)
{
    if (boundInKeyMap)
        return std::nullopt;
    const QString c = chord.toLower();
    // The whole chord has to match, so "ctrl+shift+c" gives nothing. For "ctrl+x" the last
    // character is appended to make "cmd+x".
    if (c == QLatin1String("ctrl+c") || c == QLatin1String("ctrl+v") || c == QLatin1String("ctrl+x"))
        return QStringLiteral("cmd+") + c.back();
    return std::nullopt;
}

} // namespace vostrel::platform
