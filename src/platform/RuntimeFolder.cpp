/*
 * Picks the folder for this user's sockets and locks, accepting one only after checking its type,
 * owner and mode. The session's folder is tried first; when it fails a check, a subfolder of the
 * cache folder is created or reused. An empty return means neither would do, and only then is the
 * failure text written.
 */
#include "platform/RuntimeFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

QString sessionRuntimeFolder()
{
    const QByteArray dir = qgetenv("XDG_RUNTIME_DIR");
    // An unset variable reads as an empty array, so unset, empty and relative values all end here.
    if (!dir.startsWith('/'))
        return {};
    struct stat st {};
    // The mask 07777 keeps the set-id and sticky bits, so 01700 is refused just as 0750 is.
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 07777) != 0700)
        return {};
    return QFile::decodeName(dir);
}

QString privateRuntimeFolder(QString *failure)
{
    if (QString session = sessionRuntimeFolder(); !session.isEmpty())
        return session;
    const auto fail = [&](const QString &why) {
        if (failure)
            *failure = why;
        return QString();
    };
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        return fail(QStringLiteral("Vostrel is not started: there is no cache folder in your home for its lock."));
    // The result is not needed: if the folder could not be made, the stat below fails and reports
    // it.
    QDir().mkpath(cache);
    const uid_t uid = ::getuid();
    struct stat st {};
    const QByteArray parent = QFile::encodeName(cache);
    // A cache folder that others may write to would let them replace ours inside it.
    if (::stat(parent.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & S_IWOTH))
        return fail(QStringLiteral("Vostrel is not started: your cache folder %1 is not a folder of yours that only you "
                                   "may change.")
                        .arg(cache));
    const QString own = cache + QStringLiteral("/vostrel-run");
    const QByteArray path = QFile::encodeName(own);
    // An existing entry is accepted here whatever it is; the checks below decide whether it can be
    // used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QStringLiteral("Vostrel cannot make its folder %1 (%2); it is not started.")
                        .arg(own, QString::fromLocal8Bit(std::strerror(errno))));
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return fail(QStringLiteral("Vostrel is not started: %1 is not a folder of yours.").arg(own));
    // Any group or other bit refuses the folder: 0750 & 077 leaves 050, while 0700 leaves 0.
    if ((st.st_mode & 077) != 0)
        return fail(QStringLiteral("Vostrel is not started: others may open your folder %1 (mode %2); it should be 700.")
                        .arg(own)
                        .arg(st.st_mode & 07777, 3, 8, QLatin1Char('0')));
    return own;
}

} // namespace vostrel::platform
