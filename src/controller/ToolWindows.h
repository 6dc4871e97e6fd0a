#pragma once

// The separate windows beside the main window: viewer, diff editor, find files,
// synchronization, multi-rename, transfer queue and settings. Main thread only.

#include "model/FileItem.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace vostrel {

class Kestrom;

class ToolWindows
{
public:
    static void openSkimmet(
        const QList<FileItem> &items, int index, Kestrom &kestrom, const QString &query = {}, int line = 0);
    static void openDiff(const QUrl &left, const QUrl &right, const QString &leftTitle, const QString &rightTitle,
        bool leftEditable, bool rightEditable);
    static void openSearch(const QUrl &startDir, Kestrom &kestrom);
    static void openSync(const QUrl &left, const QUrl &right, Kestrom &kestrom);
    // `onDone` runs each time the tool has changed names on disk.
    static void openMultiRename(const QList<FileItem> &items, std::function<void()> onDone);
    static void openQueue(Kestrom &kestrom);
    static void openSettings();
};

} // namespace vostrel
