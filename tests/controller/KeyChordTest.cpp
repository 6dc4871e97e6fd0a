/*
 * Checks how key presses turn into the chord texts that key bindings are written in, such as
 * "ctrl+F5" or "num+". One test feeds chordText with key codes, modifiers and texts from a table;
 * another sends events through a window, so that the overload taking a QKeyEvent runs on what Qt
 * delivers. The remaining tests cover two neighbouring helpers: one reads Ctrl with C, V or X as a
 * command chord, the other finds the O key by its position. In the chord tests an empty optional
 * stands for "no chord".
 */
#include "controller/KeyChord.h"

#include <QKeyEvent>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace vostrel::platform;

TEST(KeyChord, KeyPressesBecomeChordTexts)
{
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier, alt = Qt::AltModifier,
                                shift = Qt::ShiftModifier, meta = Qt::MetaModifier, pad = Qt::KeypadModifier;
    const struct
    {
        int key;
        Qt::KeyboardModifiers mods;
        const char *text;
        // Matters for the key that gives a tilde: Ctrl+Shift with "~" is "ctrl+shift+~" when this
        // is false and "ctrl+shift+`" when it is true.
        bool grave;
        // Empty when the press names nothing, as for a modifier on its own, a dead key, F13, or an
        // unknown key whose text is a control character.
        std::optional<QString> chord;
    } cases[] = {
        {Qt::Key_F1, none, "", false, "F1"},
        {Qt::Key_F12, none, "", false, "F12"},
        {Qt::Key_F5, ctrl, "", false, "ctrl+F5"},
        {Qt::Key_F8, shift, "", false, "shift+F8"},
        {Qt::Key_F13, none, "", false, std::nullopt},
        {Qt::Key_Plus, pad, "+", false, "num+"},
        {Qt::Key_Minus, pad, "-", false, "num-"},
        {Qt::Key_Asterisk, pad, "*", false, "num*"},
        {Qt::Key_Slash, pad, "/", false, "num/"},
        {Qt::Key_Plus, alt | pad, "+", false, "alt+num+"},
        {Qt::Key_Enter, pad, "\r", false, "return"},
        {Qt::Key_Return, none, "\r", false, "return"},
        {Qt::Key_5, pad, "5", false, "5"},
        {Qt::Key_Left, pad, "", false, "left"},
        {Qt::Key_Plus, shift, "+", false, "shift++"},
        {Qt::Key_Asterisk, shift, "*", false, "shift+*"},
        {Qt::Key_Minus, alt, "-", false, "alt+-"},
        {Qt::Key_A, shift, "A", false, "shift+a"},
        {Qt::Key_E, alt, "e", false, "alt+e"},
        {Qt::Key_T, meta, "t", false, "cmd+t"},
        {Qt::Key_X, meta | shift | alt | ctrl, "", false, "ctrl+alt+shift+cmd+x"},
        {Qt::Key_Adiaeresis, none, "ä", false, "ä"},
        {Qt::Key_Tab, ctrl, "\t", false, "ctrl+tab"},
        {Qt::Key_Backtab, shift, "", false, "shift+tab"},
        {Qt::Key_Backtab, ctrl | shift, "", false, "ctrl+shift+tab"},
        {Qt::Key_Space, shift, " ", false, "shift+space"},
        {Qt::Key_Backspace, meta, "", false, "cmd+backspace"},
        {Qt::Key_Delete, shift, "", false, "shift+delete"},
        {Qt::Key_Escape, none, "", false, "esc"},
        {Qt::Key_PageUp, ctrl, "", false, "ctrl+pageup"},
        {Qt::Key_Insert, none, "", false, "insert"},
        {Qt::Key_Help, none, "", false, "insert"},
        {Qt::Key_QuoteLeft, ctrl, "`", false, "ctrl+`"},
        {Qt::Key_AsciiTilde, ctrl | shift, "~", false, "ctrl+shift+~"},
        {Qt::Key_AsciiTilde, ctrl | shift, "~", true, "ctrl+shift+`"},
        {Qt::Key_Backslash, ctrl, "", false, "ctrl+\\"},
        {Qt::Key_Comma, meta, ",", false, "cmd+,"},
        {Qt::Key_A, ctrl | Qt::GroupSwitchModifier, "", false, "ctrl+a"},
        {Qt::Key_Shift, shift, "", false, std::nullopt},
        {Qt::Key_Control, ctrl, "", false, std::nullopt},
        {Qt::Key_Dead_Grave, none, "", false, std::nullopt},
        {Qt::Key_unknown, none, "é", false, "é"},
        {Qt::Key_unknown, ctrl, "\x01", false, std::nullopt},
    };
    // The texts go through fromUtf8 because "ä" and "é" take two bytes each; an unknown key with
    // the text "é" is named by that text alone.
    for (const auto &c : cases)
        EXPECT_EQ(chordText(c.key, c.mods, QString::fromUtf8(c.text), c.grave), c.chord)
            << std::hex << c.key << " " << int(c.mods);
}

namespace {
// Collects the chords in the order of the presses, leaving out presses that give none.
class Probe : public QWindow
{
public:
    QStringList chords;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress) {
            // QTest presses the modifier keys of a chord on their own first; those name nothing.
            if (const auto chord = chordText(*static_cast<QKeyEvent *>(e)))
                chords.append(*chord);
            // A press counts as handled even without a chord; releases and other events go on to
            // QWindow.
            return true;
        }
        return QWindow::event(e);
    }
};
} // namespace

TEST(KeyChord, RealKeyEventsReachTheConversion)
{
    Probe probe;
    probe.show();
    QTest::keyClick(&probe, Qt::Key_F5);
    QTest::keyClick(&probe, Qt::Key_F5, Qt::ControlModifier);
    QTest::keyClick(&probe, Qt::Key_Plus, Qt::KeypadModifier);
    QTest::keyClick(&probe, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(&probe, Qt::Key_S, Qt::MetaModifier | Qt::ShiftModifier);
    QTest::keyClick(&probe, Qt::Key_Backtab, Qt::ShiftModifier);
    // Shift alone yields no chord, so seven clicks leave six entries in the list.
    QTest::keyClick(&probe, Qt::Key_Shift);
    EXPECT_EQ(probe.chords.join(' ').toStdString(), "F5 ctrl+F5 num+ return shift+cmd+s shift+tab");
}

TEST(KeyChord, ControlCopyPasteCutStandForCommandChords)
{
    // The flag tells whether the chord already has a command of its own; if so, as with "ctrl+c"
    // and true, it is left alone.
    EXPECT_EQ(controlChordAsCommand("ctrl+c", false), "cmd+c");
    EXPECT_EQ(controlChordAsCommand("ctrl+v", false), "cmd+v");
    EXPECT_EQ(controlChordAsCommand("ctrl+x", false), "cmd+x");
    EXPECT_EQ(controlChordAsCommand("ctrl+c", true), std::nullopt);
    // Just the exact chords with C, V and X convert: a further modifier, another letter or a
    // missing Ctrl gives nothing.
    for (const char *other : {"ctrl+a", "ctrl+shift+c", "cmd+c", "c", "ctrl+alt+v"})
        EXPECT_EQ(controlChordAsCommand(other, false), std::nullopt) << other;
}

TEST(KeyChord, TheOKeyIsFoundByItsPlaceOnTheKeyboard)
{
    struct Case
    {
        int key;
        // In xkb numbering 32 is the place where O is expected; 0 means that no position is known.
        quint32 scanCode;
        bool xkb;
        bool isO;
    } cases[] = {
        { Qt::Key_O, 32, true, true },
        { 0x0449, 32, true, true }, // Cyrillic "щ" in the place of O
        { Qt::Key_O, 39, true, false }, // a layout that puts O elsewhere (the key of S)
        { Qt::Key_O, 0, true, true }, // no key position given: the letter decides
        { Qt::Key_O, 32, false, true }, // scan codes of another kind: the letter decides
        { 0x0449, 32, false, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(isOKey(c.key, c.scanCode, c.xkb), c.isO) << c.key << " " << c.scanCode << " " << c.xkb;
}
