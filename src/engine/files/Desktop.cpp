/*
 * Hands URLs to the desktop and tests or changes files that it might run. Showing items goes over
 * D-Bus without waiting for the answer; an error reply, or a missing bus, leads to opening the
 * folder through openWithDefaultApp(). The program test looks at the name first and reads the
 * content only if the name did not settle it.
 */
#include "engine/files/Desktop.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFile>
#include <QMimeDatabase>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

bool openWithDefaultApp(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

void revealInFileManager(const QList<QUrl> &urls, std::function<void(const QString &why)> failed)
{
    if (urls.isEmpty())
        return;
    // Worked out now and captured by value, because the fallback may run after this function has
    // returned and its list is gone. Items from other folders play no part in the fallback.
    const QUrl folder = parentURL(urls.first());
    // The folder in whatever opens folders, else the reason the file manager gave.
    const auto openFolder = [folder, failed](const QString &noFileManager) {
        if (!openWithDefaultApp(folder) && failed)
            failed(noFileManager + QStringLiteral(", and no application opens the folder ")
                + displayPath(nativePath(folder)) + u'.');
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(QStringLiteral("No file manager answers (there is no desktop session bus)"));
        return;
    }
    // The service takes URIs, so special characters are percent-encoded: "a b.txt" is sent as
    // "a%20b.txt".
    QStringList uris;
    for (const QUrl &url : urls)
        uris.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    // The second argument of ShowItems is a startup id; empty means there is none.
    call << uris << QString();
    // The watcher must outlive this function to receive the reply. The application object owns it
    // until then, and the handler releases it with deleteLater() because it is still inside the
    // watcher's own signal.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openFolder] {
        if (watcher->isError())
            openFolder(QStringLiteral("No file manager answers (") + watcher->error().message() + u')');
        watcher->deleteLater();
    });
}

bool isExecutableFile(const QByteArray &path)
{
    // Directories carry execute bits too, where they mean permission to enter, so the file type is
    // tested first.
    const auto st = status(path);
    if (!st || !st->isRegular())
        return false;
    // AT_EACCESS asks for the effective user and group, the ones that count when a program is
    // started; the default would test the real ones.
    return ::faccessat(AT_FDCWD, path.constData(), X_OK, AT_EACCESS) == 0;
}

namespace {

bool isProgramType(const QMimeType &type)
{
    static const char *const kinds[] = {
        "application/x-executable",
        "application/x-sharedlib",
        "application/x-pie-executable",
        "application/x-shellscript",
        "application/x-desktop",
        "application/java-archive",
        "application/x-java-archive",
        "application/x-ms-dos-executable",
        "application/x-msdownload",
        "application/x-msi",
        "application/x-ms-shortcut",
        "application/vnd.microsoft.portable-executable",
        "application/x-pef-executable",
        "application/vnd.appimage",
        "application/x-iso9660-appimage",
    };
    if (!type.isValid())
        return false;
    // inherits() also accepts types that the MIME database derives from a listed one, so the table
    // need not name every kind of script.
    for (const char *kind : kinds) {
        if (type.inherits(QString::fromLatin1(kind)))
            return true;
    }
    return false;
}

} // namespace

bool isProgramFile(const QByteArray &path)
{
    QMimeDatabase db;
    // Without a slash lastIndexOf() gives -1, so mid(0) keeps the whole string.
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    // One name can match several types, and any program type among them is enough. This step does
    // not touch the disk, so the answer can be true for a path that does not exist.
    for (const QMimeType &type : db.mimeTypesForFileName(QString::fromUtf8(name))) {
        if (isProgramType(type))
            return true;
    }
    // Content: opened by its exact bytes, and only when it is a regular file.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    // O_NOFOLLOW makes the open fail on a symbolic link, which is therefore judged by its name
    // alone. O_NONBLOCK keeps a named pipe without a writer from blocking the call.
    if (fd < 0)
        return false;
    struct stat st;
    // Checked on the open descriptor, so the type belongs to the very file that is read below,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    QFile file;
    bool program = false;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        program = isProgramType(db.mimeTypeForData(&file));
    else
        ::close(fd);
    return program;
}

bool dropExecuteBits(const QByteArray &path)
{
    const auto st = linkStatus(path);
    if (!st || !st->isRegular())
        return false;
    // 0111 covers the execute bits of owner, group and others; with none set there is nothing to
    // change.
    if ((st->mode & 0111) == 0)
        return true;
    // Keeps the read and write bits only: 0755 becomes 0644. The set-user-id, set-group-id and
    // sticky bits go as well.
    return changeMode(path, int(st->mode & 0666)) == 0;
}

} // namespace vostrel::platform
