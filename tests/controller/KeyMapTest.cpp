/*
 * Covers the table that ties chords to commands: how chord texts are normalised for lookup, how
 * they are shown to the user, and how keys.json changes the defaults. A KeyMap reads the file when
 * it is constructed and again on reload(), so the tests write the file first and then build or
 * reload a map. Lookups go through command(), while shown() and display() report the keys listed
 * for a command; the two can disagree when two commands claim the same chord.
 */
#include "controller/KeyMap.h"

#include "TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

TEST(KeyMap, CanonicalFormOrdersModifiersAndLowersCase)
{
    const struct
    {
        // Modifiers end up in the order ctrl, alt, shift, cmd, with repeats dropped:
        // "cmd+alt+ctrl+x" becomes "ctrl+alt+cmd+x". Text without a key after its last plus, such
        // as "cmd+ctrl+", keeps its order, and "ctrl " with a blank is not taken for a modifier.
        const char *chord, *canonical;
    } cases[] = {
        {"cmd+shift+Return", "shift+cmd+return"},
        {"shift++", "shift++"},
        {"alt+shift+return", "alt+shift+return"},
        {"cmd+alt+ctrl+x", "ctrl+alt+cmd+x"},
        {"num+", "num+"},
        {"alt+num+", "alt+num+"},
        {"ctrl+", "ctrl+"},
        {"ctrl+ctrl+x", "ctrl+x"},
        {"cmd+ctrl+", "cmd+ctrl+"},
        {"F10", "f10"},
        {"Shift+Cmd+Backspace", "shift+cmd+backspace"},
        {"ctrl + x", "ctrl + x"},
        {"control+x", "control+x"},
        {"", ""},
    };
    for (const auto &c : cases) {
        const QString once = KeyMap::canonical(QString::fromUtf8(c.chord));
        EXPECT_EQ(once, QString::fromUtf8(c.canonical)) << c.chord;
        // Applying the form twice must change nothing, since otherwise a stored chord and a
        // looked-up one could fail to meet.
        EXPECT_EQ(KeyMap::canonical(once), once) << c.chord;
    }
    for (Cmd cmd : allCommands()) {
        for (const QString &chord : defaultKeys(cmd))
            EXPECT_EQ(KeyMap::canonical(KeyMap::canonical(chord)), KeyMap::canonical(chord)) << qPrintable(chord);
    }
}

TEST(KeyMap, DisplayGivesTheLinuxForm)
{
    const struct
    {
        // Modifiers keep the order they were written in, unlike in the canonical form: "cmd+alt+f"
        // gives "Super+Alt+F". A chord with no key, "ctrl+", comes back unchanged.
        const char *chord, *shown;
    } cases[] = {
        {"cmd+shift+backspace", "Super+Shift+Backspace"},
        {"ctrl+shift+tab", "Ctrl+Shift+Tab"},
        {"alt+F5", "Alt+F5"},
        {"cmd+alt+f", "Super+Alt+F"},
        {"alt+return", "Alt+Return"},
        {"ctrl+pageup", "Ctrl+PgUp"},
        {"ctrl+pagedown", "Ctrl+PgDn"},
        {"insert", "Ins"},
        {"num+", "Num+"},
        {"alt+num-", "Alt+Num-"},
        {"shift++", "Shift++"},
        {"ctrl+=", "Ctrl+="},
        {"cmd+t", "Super+T"},
        {"shift+cmd+t", "Shift+Super+T"},
        {"ctrl+w", "Ctrl+W"},
        {"q", "Q"},
        {"F3", "F3"},
        {"f10", "F10"},
        {"ctrl+F12", "Ctrl+F12"},
        {"shift+delete", "Shift+Del"},
        {"ctrl+shift+space", "Ctrl+Shift+Space"},
        {"esc", "Esc"},
        {"alt+up", "Alt+Up"},
        {"ctrl+`", "Ctrl+`"},
        {"ctrl+\\", "Ctrl+\\"},
        {"Cmd+t", "Super+T"},
        {"ctrl+", "ctrl+"},
        {"ctrl+ x", "Ctrl+ x"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KeyMap::display(QString::fromUtf8(c.chord)), QString::fromUtf8(c.shown)) << c.chord;
}

// Every test starts without keys.json and leaves none behind.
class KeyFile : public ::testing::Test
{
protected:
    void SetUp() override { QFile::remove(KeyMap::configPath()); }
    void TearDown() override { QFile::remove(KeyMap::configPath()); }

    static void write(const QByteArray &content)
    {
        QFile f(KeyMap::configPath());
        // A failed ASSERT_TRUE leaves this helper, not the test that called it. The file is closed
        // when f goes out of scope, so a map built after the call sees the full content.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
};

TEST_F(KeyFile, DefaultsApplyWithoutAFile)
{
    const KeyMap map;
    EXPECT_EQ(map.command("F5"), Cmd::copy);
    EXPECT_EQ(map.command("ctrl+F5"), Cmd::sortDate);
    EXPECT_EQ(map.command("num+"), Cmd::selectGroup);
    EXPECT_EQ(map.command("shift++"), Cmd::selectGroup);
    // The chord is matched in its canonical form, so order and case do not matter; blanks do, as
    // the next line shows.
    EXPECT_EQ(map.command("Shift+Cmd+Backspace"), Cmd::deletePermanent);
    EXPECT_EQ(map.command("ctrl + x"), std::nullopt);
    EXPECT_EQ(map.display(Cmd::delete_), "F8");
    EXPECT_EQ(map.display(Cmd::mark), "Ins");
    EXPECT_EQ(map.display(Cmd::calcAllSizes), "Ctrl+Shift+Space");
    EXPECT_EQ(map.display(Cmd::root), "Ctrl+\\");
    EXPECT_EQ(map.display(Cmd::settings), "Super+,");
    EXPECT_EQ(map.display(Cmd::enter), "");
    EXPECT_EQ(map.display(Cmd::quickLook), "");
    EXPECT_EQ(map.shown(Cmd::home), defaultKeys(Cmd::home));
}

TEST_F(KeyFile, ABindingTakesAChordAccordingToCatalogueOrder)
{
    // view comes before copy, so F5 stays with copy; the menu of view still shows F5.
    write(R"({"view": ["F5"]})");
    KeyMap map;
    EXPECT_EQ(map.command("F5"), Cmd::copy);
    // A list in the file replaces the command's default keys rather than adding to them, so F3 is
    // left without a command.
    EXPECT_EQ(map.command("F3"), std::nullopt);
    EXPECT_EQ(map.display(Cmd::view), "F5");

    // exit comes after copy: F5 moves to it, while copy keeps listing it.
    write(R"({"exit": ["F5", "cmd+Q"], "bogus": ["F3"]})");
    // The new file does not mention view, so view is back on its default F3; the unknown name
    // "bogus" claims nothing.
    map.reload();
    EXPECT_EQ(map.command("F5"), Cmd::exit);
    EXPECT_EQ(map.command("cmd+q"), Cmd::exit);
    EXPECT_EQ(map.command("alt+F4"), std::nullopt);
    EXPECT_EQ(map.command("F3"), Cmd::view);
    EXPECT_EQ(map.display(Cmd::exit), "F5");
    // The keys are kept as written, "cmd+Q" with its capital, though the lookup above finds them
    // in lower case; display() takes the first.
    EXPECT_EQ(map.shown(Cmd::exit), QStringList({"F5", "cmd+Q"}));
    EXPECT_EQ(map.display(Cmd::copy), "F5");
}

TEST_F(KeyFile, AnEmptyListUnbinds)
{
    write(R"({"copy": []})");
    const KeyMap map;
    EXPECT_EQ(map.command("F5"), std::nullopt);
    EXPECT_EQ(map.display(Cmd::copy), "");
    EXPECT_EQ(map.command("F6"), Cmd::move);
}

TEST_F(KeyFile, AMalformedFileLeavesTheDefaults)
{
    // One wrong part discards the whole file: the entry with "bogus": 5 holds a valid list for
    // copy, yet F9 must stay unbound.
    const char *bad[] = {
        "[1, 2]",
        "not json",
        "",
        "null",
        R"("F5")",
        R"({"copy": "F9"})",
        R"({"copy": [9]})",
        R"({"copy": ["F9", null]})",
        R"({"bogus": 5, "copy": ["F9"]})",
        R"({"copy": ["F9"]} trailing)",
        "{\"copy\": [\"F9\"",
    };
    for (const char *content : bad) {
        write(content);
        const KeyMap map;
        EXPECT_EQ(map.command("F5"), Cmd::copy) << content;
        EXPECT_EQ(map.command("F9"), std::nullopt) << content;
        EXPECT_EQ(map.shown(Cmd::copy), QStringList({"F5"})) << content;
    }
}

TEST_F(KeyFile, SomethingOtherThanAFileLeavesTheDefaults)
{
    const QByteArray path = QFile::encodeName(KeyMap::configPath());
    ASSERT_EQ(mkfifo(path.constData(), 0600), 0);
    EXPECT_EQ(KeyMap().command("F5"), Cmd::copy); // must not block on the pipe
    QFile::remove(KeyMap::configPath());
    // The pipe had to go before a directory could take its path. The directory is then removed
    // with rmdir, because QFile::remove in TearDown does not delete directories.
    ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
    EXPECT_EQ(KeyMap().command("F5"), Cmd::copy);
    ::rmdir(path.constData());
}

TEST_F(KeyFile, ExportWritesTheDefaultTable)
{
    EXPECT_EQ(KeyMap::configPath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/Vostrel/keys.json");
    KeyMap::exportDefaults();
    const QByteArray text = readFile(QFile::encodeName(KeyMap::configPath()));
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    ASSERT_EQ(object.size(), 87);
    EXPECT_EQ(object.keys().first(), "attributes"); // sorted
    for (Cmd cmd : allCommands())
        EXPECT_EQ(object.value(toString(cmd)).toVariant().toStringList(), defaultKeys(cmd));
    // A missing entry would read as an empty list in the loop above and pass for a command without
    // keys, so presence is checked separately.
    EXPECT_TRUE(object.value("enter").isArray());
    EXPECT_TRUE(text.contains("\n    \"copy\": [\n")) << "one entry per line";

    // Reading the exported file back gives the default map.
    const auto exported = KeyMap().table();
    // exported was read while the file existed; the next map is built without it, so equal tables
    // mean that the export changes no binding.
    QFile::remove(KeyMap::configPath());
    EXPECT_EQ(KeyMap().table(), exported);
}

TEST_F(KeyFile, ExportLeavesTheUsersOwnFileAlone)
{
    const QByteArray mine = R"({"copy": ["F9"]})";
    write(mine);
    KeyMap map;
    KeyMap::exportDefaults();
    EXPECT_EQ(readFile(QFile::encodeName(KeyMap::configPath())), mine);
    EXPECT_EQ(map.command("F9"), Cmd::copy); // the map in memory is not touched either
    map.reload();
    EXPECT_EQ(map.command("F9"), Cmd::copy);
}

TEST_F(KeyFile, SharedMapIsLoadedOnce)
{
    KeyMap &map = KeyMap::shared();
    EXPECT_EQ(&map, &KeyMap::shared());
    // Other tests in the process may have loaded the shared map already, so its state is read and
    // not assumed. The file is then written to contradict it, unbinding F5 if it means copy and
    // otherwise leaving the defaults, so a second load would show either way.
    const auto before = map.command("F5");
    write(before == Cmd::copy ? R"({"copy": []})" : R"({})");
    EXPECT_EQ(KeyMap::shared().command("F5"), before);
}

TEST(KeyMap, KeyEventsFindTheirCommands)
{
    const KeyMap map;
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::optional<Cmd> cmd;
    } cases[] = {
        {Qt::Key_F5, Qt::NoModifier, Cmd::copy},
        {Qt::Key_F5, Qt::ControlModifier, Cmd::sortDate},
        {Qt::Key_Plus, Qt::KeypadModifier, Cmd::selectGroup},
        {Qt::Key_Plus, Qt::ShiftModifier, Cmd::selectGroup},
        {Qt::Key_Asterisk, Qt::ShiftModifier, Cmd::invertSelection},
        {Qt::Key_Plus, Qt::AltModifier | Qt::KeypadModifier, Cmd::selectSameExt},
        {Qt::Key_Backspace, Qt::ShiftModifier | Qt::MetaModifier, Cmd::deletePermanent},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, Cmd::prevTab},
        {Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, Cmd::properties},
        {Qt::Key_T, Qt::MetaModifier, Cmd::newTab},
        {Qt::Key_T, Qt::ControlModifier, Cmd::mark},
        {Qt::Key_Backslash, Qt::ControlModifier, Cmd::root},
        {Qt::Key_Comma, Qt::MetaModifier, Cmd::settings},
        {Qt::Key_Shift, Qt::ShiftModifier, std::nullopt},
        {Qt::Key_F12, Qt::NoModifier, std::nullopt},
    };
    for (const auto &c : cases) {
        // The event carries no text, so the chord has to come from key code and modifiers: Backtab
        // with Ctrl and Shift is looked up as "ctrl+shift+tab" and gives prevTab.
        const QKeyEvent event(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(map.command(event), c.cmd) << c.key << " " << int(c.mods);
    }
}

TEST(KeyMap, ControlCopyPasteCutFollowTheKeyMap)
{
    const KeyMap map;
    // Feeds the helper with the map's answer: a chord that already has a command keeps it, which
    // is why "ctrl+x" does not turn into "cmd+x" under the defaults.
    auto asCommand
        = [&](const char *chord) { return platform::controlChordAsCommand(chord, map.command(chord).has_value()); };
    EXPECT_EQ(asCommand("ctrl+c"), "cmd+c");
    EXPECT_EQ(asCommand("ctrl+v"), "cmd+v");
    // Bound by default to the next command of the history.
    EXPECT_EQ(asCommand("ctrl+x"), std::nullopt);
}
