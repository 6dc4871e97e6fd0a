// The local move of the transfer worker: a rename on one volume, else a copy whose source
// goes once the copy is on disk; folders that meet are merged entry by entry.

#include "engine/transfer/TransferEngine.h"

#include "engine/files/LocalVFS.h"
#include "engine/files/VFS.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "engine/transfer/TransferSteps.h"

#include <QScopeGuard>

#include <cerrno>
#include <vector>

namespace vostrel {

using namespace transfersteps;

// A source copied across volumes whose removal waits for the flush of its folder's copy.
struct TransferEngine::PendingRemoval
{
    Spot src;
    Spot dst;
};

void TransferEngine::moveLocal(const QUrl &src, const QUrl &dst)
{
    moveLocal(spotOf(src), spotOf(dst));
}

void TransferEngine::moveLocal(const Spot &src, const Spot &dst)
{
    poll();
    const QByteArray srcPath = platform::nativePath(src.url);
    int statusError = 0;
    const auto s = platform::statusAt(src.at(), false, &statusError);
    if (!s)
        failSource(statusError);
    const QByteArray dstPath = platform::nativePath(dst.url);
    const auto dl = platform::statusAt(dst.at(), false);
    const bool dstIsFolder = dl
        && (dl->isDirectory()
            || (!m_nested && dl->isSymlink()
                && platform::statusAt(dst.at(), true).value_or(platform::FileStat {}).isDirectory()));
    // A link moves as itself: the volume it is on counts, not the one of what it leads to.
    const auto dstParent = dst.folder ? dst.folder->status() : platform::status(parentPath(dstPath));
    const bool sameVolume = dstParent && dstParent->device == s->device;
    const bool srcIsFolder = s->isDirectory();
    const QString name = nameOf(src.url);
    const qint64 ownSize = srcIsFolder ? 0 : s->size;

    auto renamed = [&](const Spot &to) {
        const qint64 n = srcIsFolder ? platform::treeSize(to.at()).bytes : s->size;
        m_state->add(n);
    };

    if (!dl) {
        if (sameVolume) {
            m_state->setFile(name, ownSize, 0);
            const int rc = platform::renameWithoutReplacing(src.at(), dst.at());
            if (rc == 0) {
                renamed(dst);
                return;
            }
            if (rc != EXDEV)
                failAt("Cannot move", srcPath, rc);
        }
        copyAcross(src, dst);
        return;
    }
    if (dstIsFolder) {
        if (!srcIsFolder)
            throw VFSError(QStringLiteral("A folder named %1 already exists").arg(nameOf(dst.url)));
        mergeInto(src, dst, *s);
        return;
    }
    // A resumed move across volumes takes a target for the source's earlier copy only when
    // their bytes are equal. (On one volume a move is a rename and leaves no copy, so a
    // target there is another file.)
    const std::pair places { src.at(), dst.at() };
    const Resolution r = resolve(LocalVFS::item(src.url, src.at()).value_or(FileItem {}),
        LocalVFS::item(dst.url, dst.at()).value_or(FileItem {}), dst.url, existsBeside(dst), !sameVolume, &places);
    if (r.skip) {
        // What is left of a move whose copy was complete before the interruption is to
        // remove the source, once the copy is known to be on disk.
        const bool finish = r.copiedBefore && !sameVolume;
        if (finish)
            removeWhenSynced(src, dst);
        m_state->add(platform::treeSize(finish ? dst.at() : src.at()).bytes);
        return;
    }
    if (r.url == dst.url)
        refuseReplacingItself(src, *s, dst);
    const Spot to = dst.beside(r.url);
    if (!sameVolume) {
        copyAcross(src, to);
        return;
    }
    m_state->setFile(name, ownSize, 0);
    if (r.url == dst.url && !srcIsFolder) {
        posixRename(src, dst);
    } else {
        // A folder over a file keeps the file until the folder is in its place.
        const Spot aside = dst.beside(platform::appendingName(platform::parentURL(dst.url), asideName()));
        const int rc = r.url == dst.url ? folderInPlaceOf(src.at(), to.at(), aside.at())
                                        : platform::renameWithoutReplacing(src.at(), to.at());
        if (rc == EXDEV) {
            copyAcross(src, to);
            return;
        }
        if (rc)
            failAt("Cannot move", srcPath, rc);
    }
    renamed(to);
}

void TransferEngine::mergeInto(const Spot &src, const Spot &dst, const platform::FileStat &srcStat)
{
    const QByteArray srcPath = platform::nativePath(src.url);
    const QByteArray dstPath = platform::nativePath(dst.url);
    platform::FolderEntries entries;
    const std::shared_ptr<platform::OpenFolder> from = openSourceFolder(src, entries);
    int rc = 0;
    // The folder the user chose may be a link to one; below it a link is an entry of its own.
    const std::shared_ptr<platform::OpenFolder> into = platform::OpenFolder::openTarget(dst.at(), !m_nested, &rc);
    if (!into)
        failAt("Cannot move", srcPath, rc);
    const bool wasNested = m_nested;
    std::vector<PendingRemoval> *const outerPending = m_pendingRemoval;
    std::vector<PendingRemoval> pending;
    m_nested = true;
    m_pendingRemoval = &pending;
    bool failed = false;
    const auto restore = qScopeGuard([&] {
        m_nested = wasNested;
        m_pendingRemoval = outerPending;
    });
    // Entries leaving the source change its date, which the target is to get in the end: it
    // is put back after each, so that a run killed halfway leaves it for the next one.
    const auto keepSourceDate = [&] { from->setModeAndTime(srcStat.mode, srcStat.mtimeSec, srcStat.mtimeNsec); };
    // One entry that fails never stops the ones after it.
    for (const auto &entry : std::as_const(entries)) {
        const QByteArray &name = entry.first;
        try {
            moveLocal(Spot::inside(from, src.url, name), Spot::inside(into, dst.url, name));
        } catch (const CancelledError &) {
            keepSourceDate();
            throw;
        } catch (const EntriesFailed &) {
            failed = true;
        } catch (const std::exception &e) {
            m_state->addError(errorLine(m_item, platform::appendingName(src.url, name), e));
            failed = true;
        }
        keepSourceDate();
    }
    // The sources copied across volumes go once their copies are on disk: one flush of the
    // target's file system for the whole folder, not one per file.
    if (!pending.empty()) {
        if (const int syncRc = platform::syncFileSystem(into->fd()))
            failAt("Cannot write", dstPath, syncRc);
        for (const PendingRemoval &p : pending) {
            try {
                removeCopiedSource(p.src, p.dst);
            } catch (const std::exception &e) {
                m_state->addError(errorLine(m_item, p.src.url, e));
                failed = true;
            }
        }
        keepSourceDate();
    }
    // Only an emptied folder goes, and never with anything in it. The folder merged into
    // takes the source's mode and date, whether it was made by an earlier run or not.
    platform::removeEmptyFolder(src.at());
    into->setModeAndTime(srcStat.mode, srcStat.mtimeSec, srcStat.mtimeNsec);
    if (failed)
        throw EntriesFailed();
}

void TransferEngine::removeWhenSynced(const Spot &src, const Spot &dst, bool wholeFolder)
{
    // A folder is worth a flush of its own and frees its room at once; single files wait for
    // the end of the folder they are in.
    if (m_pendingRemoval && !wholeFolder) {
        m_pendingRemoval->push_back({ src, dst });
        return;
    }
    const QByteArray dstPath = platform::nativePath(dst.url);
    const int rc = dst.folder ? platform::syncFileSystem(dst.folder->fd()) : platform::syncFileSystemOf(dstPath);
    if (rc)
        failAt("Cannot write", dstPath, rc);
    removeCopiedSource(src, dst);
}

void TransferEngine::removeCopiedSource(const Spot &src, const Spot &dst)
{
    // The source goes only when its copy is as large as the source, both measured whole.
    const platform::TreeSize copied = platform::treeSize(dst.at());
    const platform::TreeSize source = platform::treeSize(src.at());
    if (copied.error || source.error)
        throw VFSError(QStringLiteral("The copy cannot be checked (") + platform::errorText(copied.error ? copied.error : source.error)
                + QStringLiteral("); the source was kept"),
            copied.error ? copied.error : source.error);
    if (copied.bytes < source.bytes)
        throw VFSError(QStringLiteral("The copy is incomplete; the source was kept"));
    if (const int rc = platform::removeTreeAt(src.at()))
        failAt("Cannot remove", platform::nativePath(src.url), rc);
}

void TransferEngine::copyAcross(const Spot &src, const Spot &dst)
{
    const std::optional<ConflictChoice> saved = m_policy;
    const int specialBefore = m_specialSkipped;
    m_policy = ConflictChoice::overwriteAll;
    try {
        copyLocal(src, dst);
    } catch (...) {
        m_policy = saved;
        throw;
    }
    m_policy = saved;
    if (m_state->cancelled.get())
        return;
    if (m_specialSkipped != specialBefore)
        throw VFSError(QStringLiteral("Special files stay behind; the source was kept"));
    // The source goes only once its copy is on disk and as large as the source.
    const auto s = platform::statusAt(src.at(), false);
    removeWhenSynced(src, dst, s && s->isDirectory());
}

} // namespace vostrel
