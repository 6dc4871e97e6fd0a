#pragma once

// What the desktop does with files: open with the default application, show in the file
// manager, and the tests that decide whether a file is a program.

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <functional>

namespace vostrel::platform {

// Hands a URL to the desktop's default application for it (xdg-open or the portal). False
// when the desktop refused it.
bool openWithDefaultApp(const QUrl &url);

// Shows the local items selected in the file manager (the FileManager1 D-Bus service); when
// no file manager answers, opens the folder of the first one instead. Returns at once; when
// neither works, `failed` gets one line saying why.
void revealInFileManager(const QList<QUrl> &urls, std::function<void(const QString &why)> failed = {});

// A regular file the user may execute.
bool isExecutableFile(const QByteArray &path);

// A file that some desktop handler would run rather than show: executables and libraries,
// scripts, desktop launchers, Java archives, Windows programs. Decided by the name and by the
// content, either one sufficing, so a renamed program is caught too.
bool isProgramFile(const QByteArray &path);

// Takes the execute bits off a regular file (a fetched copy that must only ever be a
// document). False when the file could not be changed.
bool dropExecuteBits(const QByteArray &path);

} // namespace vostrel::platform
