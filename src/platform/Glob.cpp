/*
 * Turns path text into real paths with the C library and the password database. The two functions
 * are independent: glob runs without flags, so a tilde in a pattern is not expanded there.
 */
#include "platform/Glob.h"

#include <QDir>
#include <QFile>

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace vostrel::platform {

QList<QByteArray> globPaths(const QByteArray &pattern)
{
    QList<QByteArray> out;
    glob_t found {};
    if (::glob(pattern.constData(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i)
            out.append(QByteArray(found.gl_pathv[i]));
    }
    ::globfree(&found);
    return out;
}

QByteArray expandTilde(const QByteArray &path)
{
    if (!path.startsWith('~'))
        return path;
    const qsizetype slash = path.indexOf('/');
    // For "~bob/x" slash is 4, so name is "bob" (three characters from index 1) and rest is "/x";
    // without a slash, -1 takes everything after the tilde.
    const QByteArray name = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QByteArray rest = slash < 0 ? QByteArray() : path.mid(slash);
    if (name.isEmpty())
        return QFile::encodeName(QDir::homePath()) + rest;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *result = nullptr;
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return path;
    return QByteArray(result->pw_dir) + rest;
}

} // namespace vostrel::platform
