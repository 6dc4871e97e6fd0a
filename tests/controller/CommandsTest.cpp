/*
 * Pins down the command catalogue: its order, the names commands are looked up by, their titles
 * and their default key chords. Most tests combine a sweep over allCommands() with exact values
 * for a few commands, so adding, moving or renaming a command, or changing its keys, can mean
 * updating the expectations here.
 */
#include "controller/Commands.h"
#include "controller/KeyMap.h"

#include <gtest/gtest.h>

#include <QHash>

using namespace vostrel;

TEST(Commands, CatalogueHasAllCommandsInItsOrder)
{
    const QList<Cmd> &all = allCommands();
    // Asserted rather than expected, because the spots below index up to all[86] and a shorter
    // list must end the test first.
    ASSERT_EQ(all.size(), 87);
    // The enum values count from 0 without gaps in list order, so a command's number is also its
    // index.
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(int(all[i]), i);
    // Positions in the catalogue (1-based) of a spread of commands.
    const struct
    {
        int no;
        const char *name;
    } spots[] = {{1, "view"}, {6, "delete"}, {7, "deletePermanent"}, {13, "showInFinder"}, {18, "enter"},
        {33, "prevTab"}, {37, "sortDate"}, {48, "selectGroup"}, {57, "connect"}, {62, "quickSearch"}, {63, "quickLook"},
        {72, "cmdHistoryNext"}, {79, "selectSameExt"}, {86, "settings"}, {87, "exit"}};
    // The spots count from 1: {6, "delete"} is checked against all[5].
    for (const auto &s : spots)
        EXPECT_EQ(toString(all[s.no - 1]), QLatin1String(s.name)) << s.no;
}

TEST(Commands, NamesAreExactAndCaseSensitive)
{
    for (Cmd cmd : allCommands())
        EXPECT_EQ(cmdFromString(toString(cmd)), cmd) << qPrintable(toString(cmd));
    EXPECT_EQ(cmdFromString("view"), Cmd::view);
    // The enumerator has an underscore because delete is a C++ keyword; the name in text has none,
    // and "delete_" is refused below.
    EXPECT_EQ(cmdFromString("delete"), Cmd::delete_);
    for (const char *notAName : {"View", "Exit", "", "delete_", " view"})
        EXPECT_EQ(cmdFromString(QString::fromUtf8(notAName)), std::nullopt) << notAName;
}

TEST(Commands, TitlesUseTheEllipsisCharacter)
{
    EXPECT_EQ(title(Cmd::copy), QString::fromUtf8("Copy…"));
    EXPECT_EQ(title(Cmd::selectGroup), QString::fromUtf8("Select Group (mask / regex)…"));
    EXPECT_EQ(title(Cmd::sourceEqTarget), "Open Other Panel's Folder Here");
    EXPECT_EQ(title(Cmd::quickLook), "Quick Look Preview");
    for (Cmd cmd : allCommands()) {
        EXPECT_FALSE(title(cmd).isEmpty());
        EXPECT_FALSE(title(cmd).contains("...")) << qPrintable(toString(cmd));
    }
}

TEST(Commands, DefaultChordsAreWrittenAsInTheTable)
{
    for (Cmd cmd : allCommands()) {
        // These two are the only commands without a default chord; any other with an empty list
        // fails here.
        const bool none = cmd == Cmd::enter || cmd == Cmd::quickLook;
        EXPECT_EQ(defaultKeys(cmd).isEmpty(), none) << qPrintable(toString(cmd));
    }
    EXPECT_EQ(defaultKeys(Cmd::delete_), QStringList({"F8", "delete", "cmd+backspace", "alt+backspace"}));
    EXPECT_EQ(defaultKeys(Cmd::deletePermanent).last(), "cmd+shift+backspace");
    EXPECT_EQ(defaultKeys(Cmd::mark).first(), "insert");
    EXPECT_EQ(defaultKeys(Cmd::calcAllSizes).first(), "ctrl+shift+space");
    EXPECT_EQ(defaultKeys(Cmd::root), QStringList({"ctrl+\\"}));
    EXPECT_EQ(defaultKeys(Cmd::home), QStringList({"ctrl+shift+`", "ctrl+`", "ctrl+~", "cmd+shift+h"}));
    EXPECT_EQ(defaultKeys(Cmd::selectGroup), QStringList({"num+", "shift++", "ctrl+="}));
    EXPECT_EQ(defaultKeys(Cmd::exit), QStringList({"alt+F4", "F10"}));
}

// A typo in the catalogue (a chord given twice) would silently take a key from a command.
TEST(Commands, NoTwoCommandsShareADefaultChord)
{
    QHash<QString, Cmd> owner;
    for (Cmd cmd : allCommands()) {
        for (const QString &chord : defaultKeys(cmd)) {
            // Chords are compared in canonical form, so two spellings that KeyMap treats as the
            // same key still collide.
            const QString key = KeyMap::canonical(chord);
            const auto it = owner.constFind(key);
            // A chord repeated within one command passes, as the owner found is that command
            // itself.
            if (it != owner.cend()) {
                EXPECT_EQ(*it, cmd) << qPrintable(chord) << " of " << qPrintable(toString(cmd)) << " also belongs to "
                                    << qPrintable(toString(*it));
            }
            owner.insert(key, cmd);
        }
    }
}
