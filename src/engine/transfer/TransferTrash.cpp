// Removing an item: to the Trash, or for good.

#include "engine/transfer/TransferEngine.h"

#include "engine/files/VFS.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Trash.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/transfer/TransferSteps.h"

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
        // Each step of it ends, whatever the trash answers, and a cancel reaches it between
        // steps.
        QByteArray failedTrash;
        const int rc = platform::moveToTrash(path, [this] { return m_state->cancelled.get(); }, nullptr, &failedTrash);
        if (rc == ECANCELED)
            throw CancelledError();
        if (rc == ENAMETOOLONG)
            throw VFSError(
                QStringLiteral("The name is too long for the trash; delete it permanently with Shift+F8"), rc);
        // A trash that cannot be used is no refusal of the item: no error number goes with
        // it, so that nothing offers to change the item's permissions for it.
        if (rc && !failedTrash.isEmpty())
            throw VFSError(QStringLiteral("Cannot use the Trash ") + platform::displayPath(failedTrash)
                + QStringLiteral(": ") + platform::errorText(rc));
        if (rc)
            throw VFSError(QStringLiteral("Cannot move to the Trash: ") + platform::errorText(rc), rc);
        return;
    }
    if (const int rc = platform::removeTree(path))
        fail(rc);
}

} // namespace vostrel
