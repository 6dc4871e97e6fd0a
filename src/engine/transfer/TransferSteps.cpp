/*
 * Small helpers for the steps of a transfer: they build error texts, compare file entries by
 * identity and swap a folder into a file's place. Failures are thrown as VFSError with the error
 * number kept beside the text, except in folderInPlaceOf(), which returns the number.
 */
#include "engine/transfer/TransferSteps.h"

#include "engine/files/VFS.h"
#include "platform/FileCopy.h"
#include "platform/Paths.h"

#include <QUuid>

namespace vostrel::transfersteps {

QString nameOf(const QUrl &url)
{
    return QString::fromUtf8(platform::lastComponent(url));
}

[[noreturn]] void fail(int error)
{
    throw VFSError(platform::errorText(error), error);
}

[[noreturn]] void failAt(const char *what, const QByteArray &path, int error)
{
    throw VFSError(QString::fromLatin1(what) + u' ' + platform::displayPath(path) + QStringLiteral(": ")
                       + platform::errorText(error),
                   error);
}

bool sameEntry(const std::optional<platform::FileStat> &a, const platform::FileStat &b)
{
    // Inode numbers are unique only within one device, so both must match. An entry without a
    // status matches nothing.
    return a && a->device == b.device && a->inode == b.inode;
}

QByteArray parentPath(const QByteArray &path)
{
    // "/a/b" gives "/a"; "/a", and a path without a slash, give "/".
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QString asideName()
{
    return QStringLiteral(".vsr-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral(".aside");
}

// Puts `from` where `to` stands, in three steps: the old entry steps aside, the new one takes its
// name, the old one is removed. Neither rename overwrites an occupied name. When the second fails,
// the old entry is moved back and that failure's error is returned.
int folderInPlaceOf(platform::At from, platform::At to, platform::At aside)
{
    if (const int rc = platform::renameWithoutReplacing(to, aside))
        return rc;
    if (const int rc = platform::renameWithoutReplacing(from, to)) {
        platform::renameWithoutReplacing(aside, to);
        return rc;
    }
    platform::removeFileEntry(aside);
    return 0;
}

bool isLocalURL(const QUrl &url)
{
    return url.scheme() == QLatin1String("file");
}

QString errorLine(const QUrl &src, const std::exception &e)
{
    return nameOf(src) + QStringLiteral(": ") + errorText(e);
}

QString nameBelow(const QUrl &picked, const QUrl &entry)
{
    if (picked.scheme() == entry.scheme() && picked.authority() == entry.authority()) {
        QByteArray top = platform::nativePath(picked);
        while (top.size() > 1 && top.endsWith('/'))
            top.chop(1);
        const QByteArray path = platform::nativePath(entry);
        if (path.size() > top.size() + 1 && path.startsWith(top) && path[top.size()] == '/')
            return nameOf(picked) + platform::displayPath(path.mid(top.size()));
    }
    return nameOf(entry);
}

QString errorLine(const QUrl &picked, const QUrl &entry, const std::exception &e)
{
    return nameBelow(picked, entry) + QStringLiteral(": ") + errorText(e);
}

[[noreturn]] void failSource(int error)
{
    if (error == ENOENT || error == 0)
        throw VFSError(QStringLiteral("Source not found"), ENOENT);
    throw VFSError(QStringLiteral("Cannot read the source: ") + platform::errorText(error), error);
}

bool replacesItself(platform::At src, const platform::FileStat &s, platform::At dst)
{
    // A link is moved or copied as itself, so the target is compared unfollowed, with the link and
    // then with what it leads to. For other entries the target is followed, so a link pointing
    // back at the source counts, as does a second hard link to it.
    if (s.isSymlink()) {
        const auto d = platform::statusAt(dst, false);
        return sameEntry(d, s) || (d && sameEntry(platform::statusAt(src, true), *d));
    }
    return sameEntry(platform::statusAt(dst, true), s);
}

} // namespace vostrel::transfersteps
