/*
 * Keeps the preferences as fields in memory and sends assignments on to the settings store and to
 * listeners. The constructor runs reload(), which fills the fields from the store and uses a
 * default where the store has no value. A setter passes its field, key and signal to assign(),
 * which changes the field, writes it to the store unless keepInMemory() was called, then emits the
 * property's own signal and changed(). The time of the last update check has no field here and
 * comes straight from the store.
 */
#include "engine/files/AppSettings.h"

#include "engine/files/Theme.h"
#include "platform/SettingsStore.h"

#include <algorithm>

namespace vostrel {

namespace {

using platform::SettingsStore;

// Names of the values in the store. Renaming one leaves the saved value behind under the old name,
// so the default applies again. A key need not match its property: leftRightSwitchPanes is saved
// as "lrSwitch".
const QString kThemeName = QStringLiteral("themeName");
const QString kFontSize = QStringLiteral("fontSize");
const QString kShowHidden = QStringLiteral("showHidden");
const QString kUseTrash = QStringLiteral("useTrash");
const QString kConfirmDelete = QStringLiteral("confirmDelete");
const QString kConfirmCopy = QStringLiteral("confirmCopy");
const QString kEditorCommand = QStringLiteral("editorCommand");
const QString kLeftRightSwitchPanes = QStringLiteral("lrSwitch");
const QString kSeparateExtColumn = QStringLiteral("separateExt");
const QString kAutoCheckUpdates = QStringLiteral("autoCheckUpdates");
const QString kLastUpdateCheck = QStringLiteral("lastUpdateCheck");

constexpr double kDefaultFontSize = 12;
// The settings window's slider range; a stored size outside it (a hand-edited or damaged file)
// would give row heights the table cannot hold.
constexpr double kMinFontSize = 9;
constexpr double kMaxFontSize = 22;

QString readText(const QString &key, const QString &fallback)
{
    // The fallback stands in when the store returns no value; an empty string that it does return
    // is kept.
    return SettingsStore::shared().stringValue(key).value_or(fallback);
}

bool readBool(const QString &key, bool fallback)
{
    return SettingsStore::shared().boolValue(key).value_or(fallback);
}

// assign() picks among these overloads by the type of the field. A bare string literal would
// convert to bool rather than to QString, so text has to arrive here as a QString.
void store(const QString &key, bool value)
{
    SettingsStore::shared().setBool(key, value);
}

void store(const QString &key, double value)
{
    SettingsStore::shared().setDouble(key, value);
}

void store(const QString &key, const QString &value)
{
    SettingsStore::shared().setString(key, value);
}

// Every assignment is written through and announced, also one that keeps the value: views
// that bind to a property rely on hearing about each assignment.
template <typename T>
void assign(AppSettings *self, T &field, const T &value, const QString &key, void (AppSettings::*notify)())
{
    // The field changes before the signals go out, so a slot that calls the getter sees the new
    // value.
    field = value;
    if (self->writesThrough())
        store(key, value);
    Q_EMIT(self->*notify)();
    Q_EMIT self->changed();
}

} // namespace

AppSettings &AppSettings::shared()
{
    // Created on the first call and not deleted, so no destructor runs while the process tears
    // down its statics.
    static AppSettings *settings = new AppSettings;
    return *settings;
}

AppSettings::AppSettings()
{
    reload();
}

// Emits no signals, so views that are already bound do not hear of the new values. It reads the
// store even after keepInMemory(), which replaces values that were assigned in memory.
void AppSettings::reload()
{
    m_themeName = readText(kThemeName, Theme::classicName());
    // A missing or unreadable size counts as 0, and no list can be drawn at 0 points or less;
    // not-a-number fails the test too.
    const double size = SettingsStore::shared().doubleValue(kFontSize).value_or(0);
    // A stored 40 becomes 22 and a stored 5 becomes 9, while 0, -3 or a missing size gives 12.
    m_fontSize = size > 0 ? std::clamp(size, kMinFontSize, kMaxFontSize) : kDefaultFontSize;
    m_showHidden = readBool(kShowHidden, true);
    m_useTrash = readBool(kUseTrash, true);
    m_confirmDelete = readBool(kConfirmDelete, true);
    m_confirmCopy = readBool(kConfirmCopy, true);
    m_editorCommand = readText(kEditorCommand, QString());
    m_leftRightSwitchPanes = readBool(kLeftRightSwitchPanes, true);
    m_separateExtColumn = readBool(kSeparateExtColumn, false);
    m_autoCheckUpdates = readBool(kAutoCheckUpdates, true);
}

void AppSettings::keepInMemory()
{
    // Nothing in this class turns it on again. Values assigned before this call have already gone
    // to the store.
    m_writesThrough = false;
}

std::optional<QDateTime> AppSettings::lastUpdateCheck() const
{
    return SettingsStore::shared().dateValue(kLastUpdateCheck);
}

void AppSettings::setThemeName(const QString &value)
{
    assign(this, m_themeName, value, kThemeName, &AppSettings::themeNameChanged);
}

void AppSettings::setFontSize(double value)
{
    assign(this, m_fontSize, value, kFontSize, &AppSettings::fontSizeChanged);
}

void AppSettings::setShowHidden(bool value)
{
    assign(this, m_showHidden, value, kShowHidden, &AppSettings::showHiddenChanged);
}

void AppSettings::setUseTrash(bool value)
{
    assign(this, m_useTrash, value, kUseTrash, &AppSettings::useTrashChanged);
}

void AppSettings::setConfirmDelete(bool value)
{
    assign(this, m_confirmDelete, value, kConfirmDelete, &AppSettings::confirmDeleteChanged);
}

void AppSettings::setConfirmCopy(bool value)
{
    assign(this, m_confirmCopy, value, kConfirmCopy, &AppSettings::confirmCopyChanged);
}

void AppSettings::setEditorCommand(const QString &value)
{
    assign(this, m_editorCommand, value, kEditorCommand, &AppSettings::editorCommandChanged);
}

void AppSettings::setLeftRightSwitchPanes(bool value)
{
    assign(this, m_leftRightSwitchPanes, value, kLeftRightSwitchPanes, &AppSettings::leftRightSwitchPanesChanged);
}

void AppSettings::setSeparateExtColumn(bool value)
{
    assign(this, m_separateExtColumn, value, kSeparateExtColumn, &AppSettings::separateExtColumnChanged);
}

void AppSettings::setAutoCheckUpdates(bool value)
{
    assign(this, m_autoCheckUpdates, value, kAutoCheckUpdates, &AppSettings::autoCheckUpdatesChanged);
}

} // namespace vostrel
