/*
 * Sets the Qt application identity and resolves three per-user folders, creating each one again on
 * request. The getters start from Qt's generic locations and append the name themselves, so their
 * paths do not depend on initAppIdentity() having run.
 */
#include "platform/AppIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace vostrel::platform {

void initAppIdentity()
{
    // No organisation name: with one, Qt would nest every folder one level deeper.
    QCoreApplication::setApplicationName(QStringLiteral("Vostrel"));
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationVersion(QStringLiteral(VOSTREL_VERSION));
}

bool ensurePrivateDir(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    // mkpath() also succeeds for an existing folder, so that one gets the mode too; chmod() makes
    // the result independent of the umask.
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

static QString privateDir(QStandardPaths::StandardLocation base, bool appendName)
{
    QString dir = QStandardPaths::writableLocation(base);
    if (appendName)
        dir += QStringLiteral("/Vostrel");
    ensurePrivateDir(dir);
    return dir;
}

QString configDir()
{
    return privateDir(QStandardPaths::GenericConfigLocation, true);
}

QString appDataDir()
{
    return privateDir(QStandardPaths::GenericDataLocation, true);
}

QString cacheDir()
{
    return privateDir(QStandardPaths::GenericCacheLocation, true);
}

} // namespace vostrel::platform
