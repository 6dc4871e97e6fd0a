// The local copy of the transfer worker: folders walked from one open folder to the next,
// files through partial names, by clone, in-kernel copy or read and write.

#include "engine/transfer/TransferEngine.h"

#include "engine/files/LocalVFS.h"
#include "engine/files/VFS.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/FolderChain.h"
#include "platform/Paths.h"
#include "engine/transfer/PartFiles.h"
#include "engine/transfer/TransferPool.h"
#include "engine/transfer/TransferSteps.h"

#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace vostrel {

using namespace transfersteps;

namespace {

constexpr qint64 kChunk = 4 * 1024 * 1024;
// In-kernel copy steps grow while a step takes less than this and shrink when one takes more
// than twice as long: few calls on a fast volume, and a cancel is seen within a step.
constexpr auto kStepTime = std::chrono::milliseconds(50);
constexpr qint64 kMaxStep = qint64(1) << 30;

// Errors of a copy step that belong to the target rather than the source.
bool isWriteError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
}

// File systems (by the source's device) that refused to clone within themselves: the refusal
// is remembered so that every further file there streams at once. A refusal between two
// file systems (EXDEV) says nothing of either and is not kept. Slots are taken once and never
// cleared; a full table only means more clone attempts.
constexpr int kCloneSlots = 32;
std::atomic<quint64> s_cloneRefused[kCloneSlots];
std::atomic<int> s_cloneRefusedCount{0};

bool cloneRefused(quint64 device)
{
    const int n = std::min(s_cloneRefusedCount.load(std::memory_order_acquire), kCloneSlots);
    for (int i = 0; i < n; ++i) {
        if (s_cloneRefused[i].load(std::memory_order_relaxed) == device)
            return true;
    }
    return false;
}

void rememberCloneRefused(quint64 device)
{
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (cloneRefused(device))
        return;
    const int n = s_cloneRefusedCount.load();
    if (n >= kCloneSlots)
        return;
    s_cloneRefused[n] = device;
    s_cloneRefusedCount.store(n + 1, std::memory_order_release);
}

} // namespace

// The files of one folder copy that run side by side. The walker (the job's worker) decides
// every question and every folder in order; only files with no existing target are handed to
// the copy threads. The error that counts is the one earliest in walking order, so the result
// is the same as a copy one file at a time.
struct TransferEngine::Batch
{
    std::mutex lock;
    std::condition_variable cv;
    int inFlight = 0;
    qint64 nextSeq = 0;
    // Every entry that failed, by its place in walking order: the lines come out as a copy
    // one file at a time would write them.
    // In walk order, each with the entry it came from: its line names the path to it.
    struct Failure
    {
        qint64 seq;
        QUrl entry;
        std::exception_ptr error;
    };
    std::vector<Failure> errors;
    int threads = 1;

    // The folders the walk finished, deepest first, each by the names that lead to it from
    // the open folder that holds the copy's target (`base`; none: the first name is a path).
    // They take their final mode and date once every file inside is written; a walk on the
    // way down (names) is the folder the walker is in.
    struct FolderAttributes
    {
        QList<QByteArray> names;
        platform::FileStat stat;
    };
    QList<FolderAttributes> folders;
    std::shared_ptr<platform::OpenFolder> base;
    bool followTop = false; // the target the user chose may be a link to a folder
    QList<QByteArray> names;
    // The folders the walk is in, on each side: only a few stay open at any depth.
    platform::FolderChain sources;
    platform::FolderChain targets { true };

    // Gives every finished folder its mode and date. Deepest first, a folder comes after its
    // contents, so the way down to the last one is followed and each folder opened once.
    void finishFolders() const
    {
        platform::FolderChain way(true);
        for (const FolderAttributes &f : folders) {
            qsizetype common = 0;
            while (common < way.size() && common < f.names.size() && way.name(common) == f.names[common])
                ++common;
            while (way.size() > common)
                way.pop();
            while (way.size() < f.names.size() && (way.size() == 0 || way.last())) {
                const QByteArray &name = f.names[way.size()];
                const platform::At at = way.size() ? way.last()->at(name)
                    : base                         ? base->at(name)
                                                   : platform::At { AT_FDCWD, name.constData() };
                auto next = platform::OpenFolder::openTarget(at, way.size() == 0 && followTop);
                if (!next)
                    break;
                way.push(std::move(next), name);
            }
            if (way.size() == f.names.size() && way.last())
                way.last()->setModeAndTime(f.stat.mode, f.stat.mtimeSec, f.stat.mtimeNsec);
        }
    }

    void record(qint64 seq, const QUrl &entry, std::exception_ptr e)
    {
        std::lock_guard l(lock);
        errors.push_back({ seq, entry, std::move(e) });
    }

    // Files wait in a group until it is worth a task of its own: one task per small file
    // would spend more on handing over than on copying. A group's partial names are recorded
    // by one write.
    static constexpr qsizetype kGroupFiles = 128;
    static constexpr qint64 kGroupBytes = 8 * 1024 * 1024;
    // A group holds its files' folders open until it is done: few folders to a group keep
    // the descriptors of the groups on their way bounded, in a tree of any depth.
    static constexpr int kGroupFolders = 4;
    struct FileCopy
    {
        qint64 seq;
        Spot src;
        Spot dst;
        qint64 size;
    };
    QList<FileCopy> group;
    qint64 groupBytes = 0;
    int groupFolders = 0;
    std::function<void(const FileCopy &, const Spot &)> copy; // copies one file to its partial name

    void submit(const Spot &src, const Spot &dst, qint64 size)
    {
        if (group.isEmpty() || group.constLast().src.folder != src.folder)
            ++groupFolders;
        group.append({nextSeq++, src, dst, size});
        groupBytes += size;
        if (group.size() >= kGroupFiles || groupBytes >= kGroupBytes || groupFolders >= kGroupFolders)
            dispatch();
    }

    void dispatch()
    {
        if (group.isEmpty())
            return;
        QList<QUrl> targets;
        for (const FileCopy &f : std::as_const(group))
            targets.append(f.dst.url);
        const QList<QUrl> parts = PartFiles::beginMany(targets);
        {
            std::unique_lock l(lock);
            cv.wait(l, [&] { return inFlight < threads * 2; });
            ++inFlight;
        }
        TransferPool::copiers().start([this, files = std::move(group), parts] {
            for (qsizetype i = 0; i < files.size(); ++i) {
                try {
                    copy(files[i], files[i].dst.beside(parts[i]));
                } catch (...) {
                    record(files[i].seq, files[i].src.url, std::current_exception());
                }
            }
            std::lock_guard l(lock);
            --inFlight;
            cv.notify_all();
        });
        group = {};
        groupBytes = 0;
        groupFolders = 0;
    }

    void waitAll()
    {
        dispatch();
        std::unique_lock l(lock);
        cv.wait(l, [&] { return inFlight == 0; });
    }
};

// --- Local copy and move ------------------------------------------------------------------------

void TransferEngine::ensureParent(const QUrl &dst)
{
    if (!isLocalURL(dst))
        return;
    platform::makePath(platform::nativePath(platform::parentURL(dst)));
}

bool TransferEngine::localExists(const QUrl &url)
{
    return platform::linkStatus(platform::nativePath(url)).has_value();
}

void TransferEngine::posixRename(const QUrl &from, const QUrl &to)
{
    const QByteArray fromPath = platform::nativePath(from);
    const QByteArray toPath = platform::nativePath(to);
    posixRename(Spot { nullptr, fromPath, from }, Spot { nullptr, toPath, to });
}

void TransferEngine::posixRename(const Spot &from, const Spot &to)
{
    if (const int rc = platform::replaceEntry(from.at(), to.at()))
        throw VFSError(
            QStringLiteral("Cannot replace ") + nameOf(to.url) + QStringLiteral(": ") + platform::errorText(rc), rc);
}

TransferEngine::Spot TransferEngine::Spot::beside(const QUrl &other) const
{
    if (!folder)
        return { nullptr, platform::nativePath(other), other };
    return { folder, platform::lastComponent(other), other };
}

TransferEngine::Spot TransferEngine::Spot::inside(
    const std::shared_ptr<platform::OpenFolder> &folder, const QUrl &url, const QByteArray &name)
{
    return { folder, name, platform::appendingName(url, name) };
}

TransferEngine::Spot TransferEngine::spotOf(const QUrl &url)
{
    // Links on the way to a chosen item are followed, as its path would be.
    const QByteArray path = platform::nativePath(url);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash >= 0 && slash + 1 < path.size()) {
        int rc = 0;
        if (auto folder = platform::OpenFolder::open(slash == 0 ? QByteArray("/") : path.left(slash), true, &rc))
            return { std::move(folder), path.mid(slash + 1), url };
        // A folder path past the system's limit is opened a stretch at a time.
        QByteArray name;
        if (rc == ENAMETOOLONG) {
            if (auto folder = platform::OpenFolder::openHolder(path, &name))
                return { std::move(folder), name, url };
        }
    }
    return { nullptr, path, url };
}

TransferEngine::ExistsTest TransferEngine::existsBeside(const Spot &spot)
{
    return [spot](const QUrl &url) { return platform::statusAt(spot.beside(url).at(), false).has_value(); };
}

void TransferEngine::refuseReplacingItself(const Spot &src, const platform::FileStat &s, const Spot &dst)
{
    if (!replacesItself(src.at(), s, dst.at()))
        return;
    const QString same = QStringLiteral("Source and destination are the same");
    if (!m_inTree && !m_nested)
        throw VFSError(same);
    // Deep in a tree the line names the entry, and the rest of the tree goes on.
    m_state->addError(nameBelow(m_item, src.url) + QStringLiteral(": ") + same);
    throw EntriesFailed();
}

void TransferEngine::copyLocal(const QUrl &src, const QUrl &dst)
{
    copyLocal(spotOf(src), spotOf(dst));
}

void TransferEngine::copyLocal(const Spot &src, const Spot &dst)
{
    Batch batch;
    batch.threads = copyThreads();
    batch.copy = [this](const Batch::FileCopy &f, const Spot &part) { copyFile(f.src, f.dst, f.size, &part); };
    batch.base = dst.folder;
    batch.followTop = !m_inTree && !m_nested;
    std::exception_ptr cancelled;
    try {
        copyEntry(src, dst, &batch);
    } catch (const CancelledError &) {
        cancelled = std::current_exception();
    } catch (...) {
        batch.record(batch.nextSeq++, src.url, std::current_exception());
    }
    batch.waitAll();
    if (cancelled || m_state->cancelled.get())
        throw CancelledError();
    // Folder dates and modes last, once every file inside is written; a folder whose walk
    // ended gets them even when some of its entries failed.
    batch.finishFolders();
    if (batch.errors.empty())
        return;
    std::sort(batch.errors.begin(), batch.errors.end(), [](const auto &a, const auto &b) { return a.seq < b.seq; });
    for (const auto &[seq, entry, error] : batch.errors) {
        try {
            std::rethrow_exception(error);
        } catch (const EntriesFailed &) {
        } catch (const CancelledError &) {
            throw;
        } catch (const std::exception &e) {
            m_state->addError(errorLine(m_item, entry, e));
        }
    }
    throw EntriesFailed();
}

void TransferEngine::copyEntry(Spot src, Spot dst, Batch *batch, const platform::FileStat *known, bool freshTarget)
{
    poll();
    const QByteArray srcPath = platform::nativePath(src.url);
    int statusError = 0;
    const auto s = known ? std::optional(*known) : platform::statusAt(src.at(), false, &statusError);
    if (!s)
        failSource(statusError);
    const QByteArray dstPath = platform::nativePath(dst.url);
    // In a folder this copy has just made (for its owner only) nothing else can be there.
    const auto dl = freshTarget ? std::nullopt : platform::statusAt(dst.at(), false);
    // A link that leads to a folder counts as a folder where the user chose it as the
    // destination; below that it is only a link, which a copy replaces and never writes through.
    const bool followTarget = !m_inTree && !m_nested;
    const bool dstIsFolder = dl
        && (dl->isDirectory()
            || (followTarget && dl->isSymlink()
                && platform::statusAt(dst.at(), true).value_or(platform::FileStat {}).isDirectory()));
    const auto itemOf = [](const Spot &spot) { return LocalVFS::item(spot.url, spot.at()).value_or(FileItem {}); };
    const std::pair places { src.at(), dst.at() };

    if (s->isSymlink()) {
        QByteArray text;
        if (const int rc = platform::readLinkText(src.at(), text))
            failAt("Cannot read link", srcPath, rc);
        if (!dl) {
            if (const int rc = platform::makeSymlink(text, dst.at()))
                failAt("Cannot create", dstPath, rc);
            return;
        }
        if (dstIsFolder)
            throw VFSError(QStringLiteral("A folder named %1 already exists").arg(nameOf(dst.url)));
        const Resolution r = resolve(itemOf(src), itemOf(dst), dst.url, existsBeside(dst), false, &places);
        if (r.skip)
            return;
        if (r.url != dst.url) {
            if (const int rc = platform::makeSymlink(text, dst.beside(r.url).at()))
                failAt("Cannot create", platform::nativePath(r.url), rc);
            return;
        }
        refuseReplacingItself(src, *s, dst);
        const Spot part = dst.beside(PartFiles::begin(dst.url));
        if (const int rc = platform::makeSymlink(text, part.at())) {
            PartFiles::end(part.url);
            failAt("Cannot create", dstPath, rc);
        }
        try {
            posixRename(part, dst);
        } catch (...) {
            platform::removeFileEntry(part.at());
            PartFiles::end(part.url);
            throw;
        }
        PartFiles::end(part.url);
        return;
    }

    if (!s->isDirectory()) {
        if (!s->isRegular()) {
            // Pipes, sockets and devices are never opened: a FIFO would block and a device
            // never ends. Inside a folder the line is written here and the copy goes on.
            if (!m_inTree)
                throw VFSError(QStringLiteral("Special files are not copied"));
            m_state->addError(nameBelow(m_item, src.url) + QStringLiteral(": Special files are not copied"));
            ++m_specialSkipped;
            return;
        }
        if (!dl) {
            if (m_inTree && batch->threads > 1) {
                batch->submit(src, dst, s->size);
            } else {
                copyFile(src, dst, s->size);
            }
            return;
        }
        if (dstIsFolder)
            throw VFSError(QStringLiteral("A folder named %1 already exists").arg(nameOf(dst.url)));
        const Resolution r = resolve(itemOf(src), itemOf(dst), dst.url, existsBeside(dst), false, &places);
        if (r.skip) {
            m_state->setFile(nameOf(src.url), s->size, 0);
            m_state->add(s->size);
            return;
        }
        if (r.url == dst.url)
            refuseReplacingItself(src, *s, dst);
        copyFile(src, dst.beside(r.url), s->size);
        return;
    }

    // A folder.
    Spot target = dst;
    if (dl && !dstIsFolder) {
        const Resolution r = resolve(itemOf(src), itemOf(dst), dst.url, existsBeside(dst), false, &places);
        if (r.skip) {
            m_state->add(platform::treeSize(src.at()).bytes);
            return;
        }
        if (r.url == dst.url) {
            replaceFileByFolder(src, dst);
            return;
        }
        target = dst.beside(r.url);
    }
    // The walk below holds the folders it needs, and only while it needs them.
    dst = {};
    const bool wasInTree = m_inTree;
    m_inTree = true;
    try {
        copyTree(std::move(src), std::move(target), *batch, *s, followTarget);
    } catch (...) {
        m_inTree = wasInTree;
        throw;
    }
    m_inTree = wasInTree;
}

void TransferEngine::replaceFileByFolder(const Spot &src, const Spot &dst)
{
    // The folder is built completely under a partial name; the entry it replaces goes only
    // once the folder stands in its place.
    const Spot part = dst.beside(PartFiles::begin(dst.url));
    const QByteArray dstPath = platform::nativePath(dst.url);
    const bool wasNested = m_nested;
    try {
        m_nested = true;
        copyLocal(src, part);
        m_nested = wasNested;
        const Spot aside = dst.beside(platform::appendingName(platform::parentURL(dst.url), asideName()));
        if (const int rc = folderInPlaceOf(part.at(), dst.at(), aside.at()))
            failAt("Cannot replace", dstPath, rc);
    } catch (...) {
        m_nested = wasNested;
        platform::removeTreeAt(part.at());
        PartFiles::end(part.url);
        throw;
    }
    PartFiles::end(part.url);
}

std::shared_ptr<platform::OpenFolder> TransferEngine::openSourceFolder(
    const Spot &src, platform::FolderEntries &entries)
{
    int rc = 0;
    std::shared_ptr<platform::OpenFolder> folder = platform::OpenFolder::open(src.at(), false, &rc);
    if (folder)
        rc = folder->entries(entries);
    if (rc)
        failAt("Cannot read folder", platform::nativePath(src.url), rc);
    // By name: the questions and error lines of a tree come in the order the user sees it.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return folder;
}

void TransferEngine::copyTree(Spot src, Spot target, Batch &batch, const platform::FileStat &srcStat, bool followTarget)
{
    const QByteArray srcPath = platform::nativePath(src.url);
    const QByteArray targetPath = platform::nativePath(target.url);
    batch.names.append(target.name);
    const auto leave = qScopeGuard([&] { batch.names.removeLast(); });
    // A new folder is for its owner only until its content is in (its mode comes last).
    int rc = platform::makeOwnerFolder(target.at());
    if (rc == ENOENT && !target.folder) {
        platform::makePath(parentPath(targetPath));
        rc = platform::makeOwnerFolder(target.at());
    }
    const bool fresh = rc == 0;
    if (rc == EEXIST) {
        const auto t = platform::statusAt(target.at(), followTarget);
        rc = t && t->isDirectory() ? 0 : EEXIST;
    }
    if (rc)
        failAt("Cannot create folder", targetPath, rc);
    // The walk goes on from the two open folders: no path is looked up again below them, so
    // depth has no limit and a folder swapped for a link meanwhile is not entered.
    std::shared_ptr<platform::OpenFolder> into = platform::OpenFolder::openTarget(target.at(), followTarget, &rc);
    if (!into)
        failAt("Cannot create folder", targetPath, rc);
    // A folder that cannot be listed is this item's failure, never an empty copy. Each
    // entry's status is read here, relative to the open folder, once.
    platform::FolderEntries entries;
    std::shared_ptr<platform::OpenFolder> from = openSourceFolder(src, entries);
    // From here the two chains hold the folders, and let go of those far above the walk.
    batch.sources.push(std::move(from), src.name);
    batch.targets.push(std::move(into), target.name);
    src.folder.reset();
    target.folder.reset();
    const auto up = qScopeGuard([&] {
        batch.sources.pop();
        batch.targets.pop();
    });
    // One entry that fails never stops the ones after it.
    for (const auto &[name, st] : std::as_const(entries)) {
        if (!batch.sources.last())
            failAt("Cannot read folder", srcPath, ENOENT);
        if (!batch.targets.last())
            failAt("Cannot create folder", targetPath, ENOENT);
        try {
            copyEntry(Spot::inside(batch.sources.last(), src.url, name),
                Spot::inside(batch.targets.last(), target.url, name), &batch, st ? &*st : nullptr, fresh);
        } catch (const CancelledError &) {
            throw;
        } catch (...) {
            batch.record(batch.nextSeq++, platform::appendingName(src.url, name), std::current_exception());
        }
    }
    // A folder's files go as one group where they fit: threads that work in different folders
    // do not wait for each other's hold on one folder.
    batch.dispatch();
    batch.folders.append({ batch.names, srcStat });
}

void TransferEngine::copyFile(const Spot &src, const Spot &dst, qint64 size, const Spot *reserved)
{
    const QString name = nameOf(src.url);
    // A file of one chunk shows in the progress once, when it is done: a small-file tree
    // would otherwise take the progress lock several times per file from every copy thread.
    const bool small = size <= kChunk;
    if (!small)
        m_state->setFile(name, size, 0);
    const Spot part = reserved ? *reserved : dst.beside(PartFiles::begin(dst.url));
    const QByteArray srcPath = platform::nativePath(src.url);
    const QByteArray dstPath = platform::nativePath(dst.url);
    platform::FileStat st;
    qint64 blocks = 0;
    const int in = platform::openRegularForCopy(src.at(), &st, &blocks);
    if (in < 0) {
        PartFiles::endLater(part.url);
        if (-in == ENODEV)
            throw VFSError(QStringLiteral("Special files are not copied"), ENODEV);
        failAt("Cannot read", srcPath, -in);
    }
    const int out = platform::createPartialFile(part.at());
    if (out < 0) {
        platform::closeFile(in);
        PartFiles::endLater(part.url);
        failAt("Cannot create", dstPath, -out);
    }
    bool outOpen = true;
    try {
        bool done = false;
        if (!noClone() && st.size > 0 && !cloneRefused(st.device)) {
            const int rc = platform::cloneInto(out, in);
            if (rc == 0) {
                if (!small)
                    m_state->add(st.size);
                done = true;
            } else if (rc == EOPNOTSUPP || rc == EINVAL || rc == ENOTTY || rc == ENOSYS) {
                rememberCloneRefused(st.device);
            }
        }
        if (!done)
            streamContent(in, out, st.size, blocks, srcPath, dstPath, !small);
        platform::setModeAndTime(out, st.mode, st.mtimeSec, st.mtimeNsec);
        outOpen = false;
        if (const int rc = platform::closeFile(out))
            failAt("Cannot write", dstPath, rc);
        posixRename(part, dst);
    } catch (...) {
        if (outOpen)
            platform::closeFile(out);
        platform::removeFileEntry(part.at());
        platform::closeFile(in);
        PartFiles::endLater(part.url);
        throw;
    }
    platform::closeFile(in);
    PartFiles::endLater(part.url);
    if (small)
        m_state->addFile(name, st.size);
    else
        m_state->countItem();
}

void TransferEngine::streamContent(int in, int out, qint64 size, qint64 blocks, const QByteArray &srcPath,
                                   const QByteArray &dstPath, bool report)
{
    checkCancelled();
    const auto failStep = [&](int error) {
        if (isWriteError(error))
            failAt("Cannot write", dstPath, error);
        failAt("Cannot read", srcPath, error);
    };
    // Fewer blocks than bytes: the file has holes, and only its data runs are copied, so the
    // copy keeps them. A file system that cannot tell says it is all data.
    bool sparse = blocks * 512 < size;
    qint64 pos = 0;
    qint64 runEnd = sparse ? 0 : std::numeric_limits<qint64>::max();
    bool inKernel = true;
    qint64 step = kChunk;
    QByteArray buffer;
    for (;;) {
        while (m_state->paused.get()) {
            std::this_thread::sleep_for(kPausePoll);
            checkCancelled();
        }
        if (sparse && pos >= runEnd) {
            qint64 start = 0;
            qint64 end = 0;
            const int rc = platform::nextDataRun(in, pos, &start, &end);
            if (rc == ENXIO)
                break; // only a hole is left
            if (rc) {
                sparse = false;
                runEnd = std::numeric_limits<qint64>::max();
            } else {
                if (start > pos) {
                    if (const int seekRc = platform::seekTo(out, start))
                        failAt("Cannot write", dstPath, seekRc);
                    if (report)
                        m_state->add(start - pos);
                    pos = start;
                }
                runEnd = end;
            }
        }
        qint64 n = 0;
        if (inKernel) {
            const auto started = std::chrono::steady_clock::now();
            n = platform::copyRange(in, out, std::min(step, runEnd - pos));
            if (n == -EXDEV || n == -EINVAL || n == -EOPNOTSUPP || n == -ENOSYS) {
                inKernel = false;
                continue;
            }
            if (n < 0)
                failStep(int(-n));
            const auto took = std::chrono::steady_clock::now() - started;
            if (took < kStepTime && n == step)
                step = std::min(step * 2, kMaxStep);
            else if (took > 2 * kStepTime)
                step = std::max(step / 2, kChunk);
        } else {
            const qint64 want = std::min(kChunk, runEnd - pos);
            if (buffer.isEmpty())
                buffer.resize(kChunk);
            n = platform::readChunk(in, buffer.data(), want);
            if (n < 0)
                failAt("Cannot read", srcPath, int(-n));
            if (n > 0) {
                if (const int rc = platform::writeAll(out, buffer.constData(), n))
                    failAt("Cannot write", dstPath, rc);
            }
        }
        if (n == 0)
            break;
        pos += n;
        if (report)
            m_state->add(n);
        checkCancelled();
        // The size read at the open is what is copied: no further call to find the end.
        if (!sparse && pos >= size)
            break;
    }
    if (sparse && pos < size) {
        // A hole at the end is no data run: the length makes it.
        if (const int rc = platform::setLength(out, size))
            failAt("Cannot write", dstPath, rc);
        if (report)
            m_state->add(size - pos);
    }
}

} // namespace vostrel
