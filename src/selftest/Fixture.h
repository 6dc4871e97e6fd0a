#pragma once

// Building the suites' fixtures: every step is best effort, a failure shows only in the checks
// that read what should have been made.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <sys/stat.h>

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

// The entry's status (a link followed); all zero when it cannot be read.
inline struct ::stat statOf(const QString &path)
{
    struct ::stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        st = {};
    return st;
}

} // namespace vostrel::selftest
