// Removing an item: to the Trash, or for good.

#include "engine/transfer/TransferEngine.h"

#include "engine/files/VFS.h"
#include "platform/FileSystem.h"
#include "platform/OpenFolder.h"
#include "platform/Paths.h"
#include "platform/Trash.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/transfer/DeleteBlock.h"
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
    const Spot spot = spotOf(url);
    int statusError = 0;
    if (!platform::statusAt(spot.at(), false, &statusError))
        failSource(statusError);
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
    platform::RemoveFailure failure;
    const int rc = platform::removeTreeAt(spot.at(), &failure);
    if (!rc)
        return;
    // When the tree changed under the removal the line says how, not the system's word for the
    // step that then failed.
    QString why = platform::errorText(rc);
    if (failure.changed) {
        why = rc == EISDIR ? QStringLiteral("It became a folder while it was being deleted; it was left as it is")
            : rc == ENOTDIR
            ? QStringLiteral("It stopped being a folder while it was being deleted; it was left as it is")
            : QStringLiteral("New entries appeared in it while it was being deleted; they were left as they are");
    }
    if (failure.below.isEmpty())
        throw VFSError(why, rc);
    // The line names the entry that stopped the removal, from the item down.
    if (DeleteBlock::isPermission(rc))
        m_state->addDenied(url);
    m_state->addError(nameOf(url) + platform::displayPath(failure.below) + QStringLiteral(": ") + why);
    throw EntriesFailed();
}

} // namespace vostrel
