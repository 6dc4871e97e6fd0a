/*
 * Checks how AppSettings turns the text of the settings file into typed values and how its setters
 * write them back. The store and the settings are shared objects, so each test first puts its own
 * contents in place through settingsFrom, which rewrites the file, syncs the store and reloads the
 * settings. Reads are judged by the getters, writes by both the raw file text and a second reload.
 */
#include "engine/files/AppSettings.h"
#include "platform/SettingsStore.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using vostrel::AppSettings;
using vostrel::platform::SettingsStore;

namespace {

// Puts the given lines into the settings file as a hand edit would, then rereads it.
AppSettings &settingsFrom(const QByteArray &lines)
{
    SettingsStore &store = SettingsStore::shared();
    QFile file(store.fileName());
    // The header is added here, so callers pass bare key=value lines. Closing flushes the bytes
    // before the store syncs, and the reload comes last so that it sees the synced values.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("[General]\n" + lines);
        file.close();
    }
    store.sync();
    AppSettings::shared().reload();
    return AppSettings::shared();
}

QByteArray settingsFileText()
{
    QFile file(SettingsStore::shared().fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(AppSettings, DefaultsWithAnEmptyStore)
{
    const AppSettings &s = settingsFrom("");
    EXPECT_EQ(s.themeName(), QStringLiteral("Classic Light"));
    EXPECT_EQ(s.fontSize(), 12.0);
    EXPECT_TRUE(s.showHidden());
    EXPECT_TRUE(s.useTrash());
    EXPECT_TRUE(s.confirmDelete());
    EXPECT_TRUE(s.confirmCopy());
    EXPECT_EQ(s.editorCommand(), QString());
    EXPECT_TRUE(s.leftRightSwitchPanes());
    EXPECT_FALSE(s.separateExtColumn());
    EXPECT_TRUE(s.autoCheckUpdates());
    EXPECT_EQ(s.lastUpdateCheck(), std::nullopt);
}

TEST(AppSettings, StoredValuesOfTheWrongKind)
{
    const struct
    {
        QByteArray stored;
        // Zero, negative and non-numeric sizes fall back to the default of 12 rather than to the
        // nearest allowed size.
        double fontSize;
    } sizes[] = {{"fontSize=0", 12}, {"fontSize=-3", 12}, {"fontSize=14.5", 14.5}, {"fontSize=big", 12}};
    for (const auto &c : sizes)
        EXPECT_EQ(settingsFrom(c.stored).fontSize(), c.fontSize) << c.stored.constData();

    // Unreadable "banana" leaves the default true, while 0 and FALSE do switch off settings that
    // default to true. A theme name of 42 stays text, and @Invalid(), the QSettings form of an
    // invalid variant, reads as an empty string.
    const AppSettings &s = settingsFrom("showHidden=banana\nuseTrash=0\nconfirmDelete=2\nconfirmCopy=FALSE\n"
                                        "lrSwitch=false\nseparateExt=1\nthemeName=42\neditorCommand=@Invalid()\n");
    EXPECT_TRUE(s.showHidden());
    EXPECT_FALSE(s.useTrash());
    EXPECT_TRUE(s.confirmDelete());
    EXPECT_FALSE(s.confirmCopy());
    EXPECT_FALSE(s.leftRightSwitchPanes());
    EXPECT_TRUE(s.separateExtColumn());
    EXPECT_EQ(s.themeName(), QStringLiteral("42"));
    EXPECT_EQ(s.editorCommand(), QString());
}

TEST(AppSettings, FontSizesOutsideTheSlidersRangeReadAsItsEnds)
{
    // A damaged file: its other values still read.
    QFile fixture(QStringLiteral(VOSTREL_FIXTURES "/hostile/huge-font-size.ini"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const AppSettings &s = settingsFrom(fixture.readAll());
    EXPECT_EQ(s.fontSize(), 22.0);
    // The default is true, so false can only have come from the fixture.
    EXPECT_FALSE(s.showHidden());

    // Finite positive sizes are clamped to 9 through 22, so 8.99 and 1e-300 both give 9. Negative,
    // infinite and NaN sizes give the default 12 instead.
    const struct
    {
        QByteArray stored;
        double fontSize;
    } sizes[] = { { "fontSize=2e9", 22 }, { "fontSize=22.5", 22 }, { "fontSize=22", 22 }, { "fontSize=9", 9 },
        { "fontSize=8.99", 9 }, { "fontSize=1e-300", 9 }, { "fontSize=-1e30", 12 }, { "fontSize=nan", 12 },
        { "fontSize=inf", 12 } };
    for (const auto &c : sizes)
        EXPECT_EQ(settingsFrom(c.stored).fontSize(), c.fontSize) << c.stored.constData();
}

TEST(AppSettings, AssignmentWritesThroughUnderItsKey)
{
    AppSettings &s = settingsFrom("");
    // The spies are attached after settingsFrom, so signals from its reload are not counted. Of
    // the five assignments below, two are to separateExt.
    QSignalSpy separate(&s, &AppSettings::separateExtColumnChanged);
    QSignalSpy any(&s, &AppSettings::changed);
    s.setSeparateExtColumn(true);
    s.setLeftRightSwitchPanes(false);
    s.setFontSize(15.5);
    s.setThemeName(QStringLiteral("Dark"));
    // Also an assignment that keeps the value is written and announced.
    s.setSeparateExtColumn(true);
    EXPECT_EQ(separate.count(), 2);
    EXPECT_EQ(any.count(), 5);

    // No sync is called before this read, so the setters themselves must have brought the values
    // to the file. The newlines around each entry make the whole line match.
    const QByteArray text = settingsFileText();
    EXPECT_TRUE(text.contains("\nseparateExt=true\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nlrSwitch=false\n")) << text.constData();
    EXPECT_FALSE(text.contains("separateExtColumn")) << text.constData();
    EXPECT_FALSE(text.contains("leftRightSwitchPanes")) << text.constData();

    s.reload();
    EXPECT_TRUE(s.separateExtColumn());
    EXPECT_FALSE(s.leftRightSwitchPanes());
    EXPECT_EQ(s.fontSize(), 15.5);
    EXPECT_EQ(s.themeName(), QStringLiteral("Dark"));
}

TEST(AppSettings, LastUpdateCheckIsReadOnEveryCall)
{
    const AppSettings &s = settingsFrom("lastUpdateCheck=never\n");
    EXPECT_EQ(s.lastUpdateCheck(), std::nullopt);
    const QDateTime when(QDate(2025, 2, 3), QTime(4, 5, 6, 789), Qt::UTC);
    // There is no reload after this write, so the getter has to fetch the date from the store,
    // with its milliseconds intact.
    SettingsStore::shared().setDate("lastUpdateCheck", when);
    EXPECT_EQ(s.lastUpdateCheck(), when);
}
