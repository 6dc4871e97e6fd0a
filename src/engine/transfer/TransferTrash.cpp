// Removing an item: to the Trash, or for good.

#include "engine/transfer/TransferEngine.h"

#include "engine/files/VFS.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/transfer/TransferSteps.h"

#include <QFile>

#include <cerrno>

namespace vostrel {

using namespace transfersteps;

void TransferEngine::deleteItem(const QUrl &url, bool useTrash)
{
    if (!isLocalURL(url)) {
        SFTPVFS().removeSync(url);
        return;
    }
    const QByteArray path = platform::nativePath(url);
    if (!platform::linkStatus(path))
        throw VFSError(QStringLiteral("Source not found"), ENOENT);
    if (useTrash) {
        // The Trash keeps names as text: a name that is not valid UTF-8 would come back as
        // another name, so it stays where it is.
        const QString text = QString::fromUtf8(path);
        if (text.toUtf8() != path)
            throw VFSError(QStringLiteral("The name is not valid UTF-8 and cannot go to the Trash"), EILSEQ);
        if (!QFile::moveToTrash(text))
            throw VFSError(QStringLiteral("Cannot move to the Trash"), EACCES);
        return;
    }
    if (const int rc = platform::removeTree(path))
        fail(rc);
}

} // namespace vostrel
