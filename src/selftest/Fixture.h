#pragma once

// Building the suites' fixtures: every step is best effort, a failure shows only in the checks
// that read what should have been made.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>

namespace vostrel::selftest {

// Replaces the file whole: nothing half-written is ever seen under its name.
inline bool writeText(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

inline bool makePath(const QString &path)
{
    return QDir().mkpath(path);
}

} // namespace vostrel::selftest
