#pragma once

// The user-defaults store: ~/.config/Vostrel/Vostrel.conf (INI), folder 0700, file 0600.
// INI files lose value types, so every read is typed and falls back to the caller's default
// when the stored value is missing or of the wrong kind. Main thread only.

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace vostrel::platform {

class SettingsStore
{
public:
    static SettingsStore &shared();

    bool contains(const QString &key) const;
    void remove(const QString &key);

    // Only true/false/1/0 count (any letter case); anything else gives nothing.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<qint64> intValue(const QString &key) const;
    // A stored number comes back as its decimal text.
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QStringList> stringListValue(const QString &key) const;
    // Stored as ISO 8601 text with milliseconds.
    std::optional<QDateTime> dateValue(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setDouble(const QString &key, double value);
    void setInt(const QString &key, qint64 value);
    void setString(const QString &key, const QString &value);
    void setStringList(const QString &key, const QStringList &value);
    void setDate(const QString &key, const QDateTime &value);

    // Writes pending changes to disk now (normally done on its own).
    void sync();
    // The file's path, for tests and the settings window.
    QString fileName() const;

private:
    SettingsStore();
    QSettings m_settings;
};

} // namespace vostrel::platform
