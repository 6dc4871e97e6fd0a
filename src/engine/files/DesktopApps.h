#pragma once

// Applications as the desktop knows them: freedesktop desktop entries ("*.desktop") in
// $XDG_DATA_HOME/applications and $XDG_DATA_DIRS/*/applications, and the default application
// of a MIME type from the mimeapps.list files. Main thread or any thread (no shared state).

#include <QHash>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <optional>

namespace vostrel::platform {

struct DesktopApp
{
    QString path; // the desktop entry's file
    QString name; // its Name, else the file name without ".desktop"
    QString icon; // its Icon: a theme icon name or an absolute path; may be empty

    bool operator==(const DesktopApp &) const = default;
};

// The folders searched for desktop entries, most important first.
QStringList applicationDirs();

// The key=value lines of one [group] of a desktop-entry style file (first value of each key,
// trimmed, not unescaped); empty when the file cannot be read.
QHash<QString, QString> readDesktopGroup(const QString &path, const QString &group);

// The mimeapps.list files (and the older defaults.list) in the order the desktop consults
// them, desktop-specific ones first.
QStringList mimeAppsListFiles();

// Reads a desktop entry; nothing when the file is missing, not an application or hidden.
std::optional<DesktopApp> readDesktopEntry(const QString &path);

// The application an editor setting names: the setting, trimmed of blanks, either begins with
// "/" or "~" and is the path of an existing desktop entry (ending in ".desktop"), or is a
// desktop-entry id (".desktop" added unless present) found in applicationDirs(). Empty or
// anything else gives nothing.
std::optional<DesktopApp> findApplication(const QString &setting);

// The desktop's default application for a MIME type ("text/plain"): the first installed entry
// that the mimeapps.list files (and the older defaults.list) name for it.
std::optional<DesktopApp> defaultApplication(const QString &mimeType);

// The application's icon: its theme icon or icon file, else a generic application icon.
QIcon applicationIcon(const DesktopApp &app);

} // namespace vostrel::platform
