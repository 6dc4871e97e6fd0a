#pragma once

// What the window benchmarks share: settings kept out of the user's own, the event loop run
// until a condition holds, and a folder filled with empty files.

#include "platform/AppIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <fstream>
#include <functional>

namespace vostrel::bench {

// Settings and caches of this run go below `home`; the offscreen platform unless one is named.
// Before the application is made.
inline void keepSettingsIn(const QTemporaryDir &home)
{
    for (const char *var : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        qputenv(var, (home.path() + u'/' + QString::fromLatin1(var)).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::initAppIdentity();
}

// Runs the event loop until the condition holds (checked after every event batch).
inline bool runUntil(const std::function<bool()> &done, int timeoutMs = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Fills the folder with empty files up to `count` entries.
inline void fillFolder(const QByteArray &path, int count)
{
    QDir().mkpath(QString::fromUtf8(path));
    const qsizetype present = QDir(QString::fromUtf8(path)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
    for (int i = int(present); i < count; ++i)
        std::ofstream(path.toStdString() + "/file-" + std::to_string(i) + ".txt");
}

} // namespace vostrel::bench
