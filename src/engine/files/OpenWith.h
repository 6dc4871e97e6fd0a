#pragma once

// "Open With": the applications whose desktop entries say they handle a file's MIME type, and
// starting one of them on a file. An application is started from its Exec line, with the
// field codes expanded into separate arguments and the program run directly, never through a
// shell, so no file name can become part of a command.

#include "engine/files/DesktopApps.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace vostrel::platform {

// One application that can open a file, as its desktop entry describes it.
struct OpenWithApp
{
    DesktopApp app;
    QString id; // the desktop-entry id ("org.gnome.gedit.desktop")
    QString exec; // the Exec value as written in the file
    bool terminal = false; // the program needs a terminal window
    QString workingDir; // the entry's Path, empty for none

    bool operator==(const OpenWithApp &) const = default;
};

// The MIME type of a local file, from its name and (for a regular file) its first bytes.
QString fileMimeType(const QUrl &file);

// The applications for a MIME type, in the desktop's order: the default applications of the
// mimeapps.list files, then their added associations, then every other entry that lists the
// type; then the same for the types it is a kind of (text/x-csrc is text/plain). Entries that
// are hidden, not shown on this desktop, whose TryExec program is missing, or that a
// mimeapps.list removes for the type are left out; each application comes once.
QList<OpenWithApp> applicationsForMimeType(const QString &mimeType);

// The argument vector (program first, as written) of an Exec line for these files, with the
// field codes expanded: %f and %F the local paths (each file its own argument, exact bytes),
// %u and %U the URLs, %i "--icon" and the icon, %c the name, %k the entry's file, %% a "%".
// Lines without a file code get the files appended. Nothing (the entry is refused) for an
// empty line, an unterminated quote, a field code that is not a whole unquoted word, a
// program word that is empty or a field code, or a file that would land where a shell or an
// interpreter reads code ("sh -c %f").
std::optional<QList<QByteArray>> execArguments(const OpenWithApp &app, const QList<QUrl> &files);

// Starts the application on the files, detached from us (its own session, standard streams
// on /dev/null), and returns at once. On failure returns false with the reason in `error`.
bool launchApplication(const OpenWithApp &app, const QList<QUrl> &files, QString *error = nullptr);

} // namespace vostrel::platform
