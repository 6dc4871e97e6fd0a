#include "engine/transfer/TransferEngine.h"

#include "engine/files/LocalVFS.h"
#include "engine/files/VFS.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/FolderChain.h"
#include "platform/Paths.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"
#include "engine/tools/HashAlgo.h"
#include "engine/transfer/DeleteBlock.h"
#include "engine/transfer/PartFiles.h"
#include "engine/transfer/TransferJob.h"
#include "engine/transfer/TransferPool.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace vostrel {

namespace {

constexpr qint64 kChunk = 4 * 1024 * 1024;
// In-kernel copy steps grow while a step takes less than this and shrink when one takes more
// than twice as long: few calls on a fast volume, and a cancel is seen within a step.
constexpr auto kStepTime = std::chrono::milliseconds(50);
constexpr qint64 kMaxStep = qint64(1) << 30;
constexpr qint64 kDigestChunk = 1024 * 1024;
constexpr auto kPausePoll = std::chrono::milliseconds(100);

std::atomic<int> s_noClone{-1}; // -1: not read yet
std::atomic<int> s_copyThreads{8};

QString nameOf(const QUrl &url)
{
    return QString::fromUtf8(platform::lastComponent(url));
}

[[noreturn]] void fail(int error)
{
    throw VFSError(platform::errorText(error), error);
}

// "<what> <path>: <reason>": a failure deep inside a folder names the entry and the cause.
[[noreturn]] void failAt(const char *what, const QByteArray &path, int error)
{
    throw VFSError(QString::fromLatin1(what) + u' ' + platform::displayPath(path) + QStringLiteral(": ")
                       + platform::errorText(error),
                   error);
}

bool sameEntry(const std::optional<platform::FileStat> &a, const platform::FileStat &b)
{
    return a && a->device == b.device && a->inode == b.inode;
}

QByteArray parentPath(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The destination lies inside the folder: one of the folders on its way up is the folder
// itself. Decided by device and inode, so neither a link in the path nor a bind mount of the
// folder elsewhere can hide it.
bool liesInside(const QByteArray &dstPath, const platform::FileStat &folder)
{
    QByteArray p = platform::cleanPath(dstPath);
    while (p != "/" && !platform::status(p))
        p = parentPath(p);
    for (p = platform::resolvedPath(p);; p = parentPath(p)) {
        if (sameEntry(platform::status(p), folder))
            return true;
        if (p == "/" || !p.startsWith('/'))
            return false;
    }
}

// A hidden name for an entry that waits beside its place while another takes it. Not a
// partial name: after a crash it stays for the user instead of being cleared away.
QString asideName()
{
    return QStringLiteral(".vsr-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral(".aside");
}

// Puts the folder `from` in the place of the file or link `to`, both on one volume. The old
// entry waits under a hidden name until the folder is there and comes back when it cannot
// go; 0 or the failing step's error number.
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

bool isLocalURL(const QUrl &url)
{
    return url.scheme() == QLatin1String("file");
}

QString errorLine(const QUrl &src, const std::exception &e)
{
    return nameOf(src) + QStringLiteral(": ") + errorText(e);
}

// The entry would replace the very thing it is, or what it leads to: a link written over its
// own target leaves a link to itself and the data gone. By device and inode, never by path.
bool replacesItself(platform::At src, const platform::FileStat &s, platform::At dst)
{
    if (s.isSymlink()) {
        const auto d = platform::statusAt(dst, false);
        return sameEntry(d, s) || (d && sameEntry(platform::statusAt(src, true), *d));
    }
    return sameEntry(platform::statusAt(dst, true), s);
}

// A regular file (a link's target) open for reading, read up to the size it had when opened.
class ReadFile
{
public:
    explicit ReadFile(platform::At at)
        : m_fd(platform::openRegularToRead(at, &m_left))
    { }
    ~ReadFile()
    {
        if (m_fd >= 0)
            platform::closeFile(m_fd);
    }
    ReadFile(const ReadFile &) = delete;
    ReadFile &operator=(const ReadFile &) = delete;
    bool isOpen() const { return m_fd >= 0; }
    // Bytes read, 0 at the end, negative on a failure.
    qint64 read(char *buffer, qint64 n)
    {
        const qint64 got = platform::readChunk(m_fd, buffer, std::min(n, m_left));
        if (got > 0)
            m_left -= got;
        return got;
    }

private:
    qint64 m_left = 0;
    int m_fd;
};

// Both are regular files with the same bytes. Read side by side in steps; any failure to
// open or read counts as different, so nothing is removed on a guess.
bool sameBytes(platform::At a, platform::At b, const std::function<void()> &poll)
{
    ReadFile fa(a);
    ReadFile fb(b);
    if (!fa.isOpen() || !fb.isOpen())
        return false;
    QByteArray bufA(kDigestChunk, Qt::Uninitialized);
    QByteArray bufB(kDigestChunk, Qt::Uninitialized);
    for (;;) {
        poll();
        const qint64 na = fa.read(bufA.data(), bufA.size());
        const qint64 nb = fb.read(bufB.data(), bufB.size());
        if (na < 0 || nb < 0 || na != nb)
            return false;
        if (na == 0)
            return true;
        if (std::memcmp(bufA.constData(), bufB.constData(), size_t(na)) != 0)
            return false;
    }
}

platform::At atPath(const QByteArray &path)
{
    return platform::At { AT_FDCWD, path.constData() };
}

} // namespace

// A source copied across volumes whose removal waits for the flush of its folder's copy.
struct TransferEngine::PendingRemoval
{
    Spot src;
    Spot dst;
};

// Entries of the item failed and each has its line already: the item adds none of its own.
struct TransferEngine::EntriesFailed : std::exception
{
};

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
    std::vector<std::pair<qint64, std::exception_ptr>> errors;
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

    void record(qint64 seq, std::exception_ptr e)
    {
        std::lock_guard l(lock);
        errors.emplace_back(seq, std::move(e));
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
                    record(files[i].seq, std::current_exception());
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

TransferEngine::TransferEngine(const std::shared_ptr<TransferJob> &job)
    : m_job(job)
    , m_state(job->stateRef())
    , m_policy(job->presetPolicy())
    , m_useTrash(job->useTrash())
    , m_packSpec(job->packSpec())
    , m_resumed(m_policy == ConflictChoice::skipIfSame)
{
}

TransferEngine::TransferEngine(std::shared_ptr<ProgressState> state, std::optional<ConflictChoice> policy)
    : m_state(std::move(state))
    , m_policy(policy)
    , m_resumed(policy == ConflictChoice::skipIfSame)
{
}

TransferEngine::~TransferEngine() = default;

bool TransferEngine::noClone()
{
    int v = s_noClone.load();
    if (v < 0) {
        v = qEnvironmentVariableIsSet("VSR_NOCLONE") ? 1 : 0;
        int expected = -1;
        s_noClone.compare_exchange_strong(expected, v);
        v = s_noClone.load();
    }
    return v == 1;
}

void TransferEngine::setNoClone(bool on)
{
    s_noClone = on ? 1 : 0;
}

int TransferEngine::copyThreads()
{
    return s_copyThreads.load();
}

void TransferEngine::setCopyThreads(int threads)
{
    s_copyThreads = std::max(1, threads);
}

// --- Run loop ---------------------------------------------------------------------------------

void TransferEngine::checkCancelled() const
{
    if (m_state->cancelled.get())
        throw CancelledError();
}

void TransferEngine::poll()
{
    checkCancelled();
    while (m_state->paused.get()) {
        std::this_thread::sleep_for(kPausePoll);
        checkCancelled();
    }
}

void TransferEngine::run(TransferKind kind, const QList<TransferItem> &items)
{
    try {
        switch (kind) {
        case TransferKind::copy:
        case TransferKind::move: {
            qint64 total = 0;
            qint64 files = 0;
            for (const TransferItem &item : items) {
                if (isLocalURL(item.src)) {
                    const LocalWalk::Measure local = LocalWalk::measure(item.src);
                    total += local.bytes;
                    // Only the local copy counts off its files.
                    if (item.dst && isLocalURL(*item.dst))
                        files += local.files;
                } else {
                    total += measureRemote(item.src);
                }
            }
            m_state->setTotal(std::max<qint64>(total, 1));
            m_state->setTotalItems(files);
            for (const TransferItem &item : items) {
                poll();
                if (!item.dst)
                    continue;
                m_item = item.src;
                try {
                    transfer(item.src, *item.dst, kind == TransferKind::move);
                } catch (const CancelledError &) {
                    throw;
                } catch (const LoginRefused &) {
                    // One line for the job: every further item would only be refused again.
                    throw;
                } catch (const EntriesFailed &) {
                } catch (const std::exception &e) {
                    m_state->addError(errorLine(item.src, e));
                }
            }
            break;
        }
        case TransferKind::delete_: {
            m_state->setTotal(items.size());
            for (const TransferItem &item : items) {
                poll();
                m_state->setFile(nameOf(item.src), 1, 0);
                try {
                    deleteItem(item.src, m_useTrash);
                } catch (const CancelledError &) {
                    throw;
                } catch (const std::exception &e) {
                    if (isLocalURL(item.src) && DeleteBlock::isPermission(e))
                        m_state->addDenied(item.src);
                    m_state->addError(errorLine(item.src, e));
                }
                m_state->finishItem();
            }
            break;
        }
        case TransferKind::pack:
            if (!m_packSpec)
                return;
            if (m_packSpec->append)
                addToArchive(*m_packSpec);
            else
                pack(*m_packSpec);
            if (m_packSpec->deleteSources)
                deletePackedSources(*m_packSpec);
            break;
        }
    } catch (const CancelledError &) {
        m_state->addError(QStringLiteral("Cancelled"));
    } catch (const std::exception &e) {
        m_state->addError(errorText(e));
    }    // The file copies release their partial names lazily: the record is right again before
    // the job counts as finished.
    PartFiles::flush();
}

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

void TransferEngine::transfer(const QUrl &src, const QUrl &dst, bool move)
{
    if (src == dst)
        throw VFSError(QStringLiteral("Source and destination are the same"));
    const bool localSrc = isLocalURL(src);
    const bool localDst = isLocalURL(dst);
    if (localSrc && localDst) {
        refuseSameOrInside(src, dst);
        ensureParent(dst);
        if (move)
            moveLocal(src, dst);
        else
            copyLocal(src, dst);
        return;
    }
    if (localDst)
        ensureParent(dst);
    else if (!localSrc)
        ensureRemoteParent(dst);
    // An upload makes sure of its folder in the round trip that looks up its target.
    if (!localSrc && !localDst) {
        remoteToRemote(src, dst, move);
        return;
    }
    if (movedBefore(src, dst, move))
        return;
    if (localSrc) {
        if (upload(src, dst, false) && move && !m_state->cancelled.get()) {
            if (const int rc = platform::removeTree(platform::nativePath(src)))
                fail(rc);
        }
        return;
    }
    if (download(src, dst) && move && !m_state->cancelled.get())
        SFTPVFS().removeSync(src);
}

bool TransferEngine::movedBefore(const QUrl &src, const QUrl &dst, bool move) const
{
    if (!move || !m_resumed || remoteExists(src))
        return false;
    return remoteExists(dst);
}

void TransferEngine::refuseSameOrInside(const QUrl &src, const QUrl &dst) const
{
    const QByteArray srcPath = platform::nativePath(src);
    const QByteArray dstPath = platform::nativePath(dst);
    const auto s = platform::linkStatus(srcPath);
    if (!s)
        return; // "Source not found" comes from the routine
    // A link replaces the entry at the destination, which must be neither the link itself
    // nor what it leads to; any other source must not be what the destination leads to
    // (another name, a hard link, a link to it).
    if (replacesItself(atPath(srcPath), *s, atPath(dstPath)))
        throw VFSError(QStringLiteral("Source and destination are the same"));
    if (s->isSymlink())
        return;
    if (s->isDirectory() && liesInside(dstPath, *s))
        throw VFSError(QStringLiteral("Cannot copy or move a folder into itself."));
}

// --- Conflicts --------------------------------------------------------------------------------

TransferEngine::Resolution TransferEngine::resolve(const FileItem &srcItem, const FileItem &dstItem, const QUrl &dst,
    const ExistsTest &exists, bool sameBytesOnly, const std::pair<platform::At, platform::At> *places)
{
    std::optional<ConflictChoice> choice = m_policy;
    if (choice == ConflictChoice::skipIfSame) {
        if (!srcItem.isDirectory() && !dstItem.isDirectory() && srcItem.size() == dstItem.size()
            && srcItem.modDate() == dstItem.modDate()) {
            if (!sameBytesOnly)
                return { true, {}, true };
            m_state->setFile(QStringLiteral("Comparing ") + dstItem.fileName() + QChar(0x2026), 0, 0);
            const QByteArray a = platform::nativePath(srcItem.url());
            const QByteArray b = platform::nativePath(dstItem.url());
            const auto pair = places ? *places : std::pair { atPath(a), atPath(b) };
            if (isLocalURL(srcItem.url()) && isLocalURL(dstItem.url())
                && sameBytes(pair.first, pair.second, [this] { poll(); }))
                return { true, {}, true };
        }
        choice.reset(); // anything else is asked about
    }
    if (!choice) {
        std::shared_ptr<TransferJob> job = m_job.lock();
        if (!job)
            throw CancelledError();
        choice = job->askConflict(conflictInfo(srcItem, dstItem));
        if (isLastingChoice(*choice))
            m_policy = choice;
    }
    switch (*choice) {
    case ConflictChoice::overwrite:
    case ConflictChoice::overwriteAll:
        return Resolution::proceed(dst);
    case ConflictChoice::skip:
    case ConflictChoice::skipAll:
    case ConflictChoice::skipIfSame:
        return Resolution::skipped();
    case ConflictChoice::rename:
        return Resolution::proceed(uniqueURL(dst, exists));
    case ConflictChoice::overwriteOlder:
        return srcItem.modDate() > dstItem.modDate().addSecs(1) ? Resolution::proceed(dst) : Resolution::skipped();
    case ConflictChoice::overwriteIfSizeDiffers:
        if (srcItem.isDirectory() || dstItem.isDirectory() || srcItem.size() != dstItem.size())
            return Resolution::proceed(dst);
        return Resolution::skipped();
    case ConflictChoice::overwriteIfContentDiffers: {
        if (srcItem.isDirectory() || dstItem.isDirectory() || srcItem.size() != dstItem.size())
            return Resolution::proceed(dst);
        m_state->setFile(QStringLiteral("Comparing ") + dstItem.fileName() + QChar(0x2026), 0, 0);
        const std::optional<QString> a = md5(srcItem, places ? &places->first : nullptr);
        if (!a)
            return Resolution::proceed(dst);
        const std::optional<QString> b = md5(dstItem, places ? &places->second : nullptr);
        if (!b)
            return Resolution::proceed(dst);
        return *a == *b ? Resolution::skipped() : Resolution::proceed(dst);
    }
    case ConflictChoice::cancel:
        break;
    }
    throw CancelledError();
}

QUrl TransferEngine::uniqueURL(const QUrl &url, const ExistsTest &exists)
{
    const QUrl folder = platform::parentURL(url);
    const QString name = nameOf(url);
    const qsizetype dot = name.lastIndexOf(u'.');
    QString base = name;
    QString ext;
    if (dot > 0 && dot < name.size() - 1) {
        base = name.left(dot);
        ext = name.mid(dot + 1);
    }
    for (qint64 n = 2;; ++n) {
        QString candidate = base + QStringLiteral(" (") + QString::number(n) + u')';
        if (!ext.isEmpty())
            candidate += u'.' + ext;
        const QUrl next = platform::appendingName(folder, candidate);
        if (!exists(next))
            return next;
    }
}

std::optional<QString> TransferEngine::md5(const FileItem &item, const platform::At *at)
{
    if (!isLocalURL(item.url())) {
        // Taken on the host; any failure there only means that there is no digest.
        const std::optional<SSHTarget> target = SSHTarget::fromURL(item.url());
        if (!target)
            return std::nullopt;
        checkCancelled();
        const QString path = SSHClient::quote(SFTPVFS::remoteText(item.url()));
        QString out;
        try {
            out = SSHClient::shared(*target)->execSync(QStringLiteral("md5sum -- ") + path
                                                       + QStringLiteral(" 2>/dev/null || md5 -q ") + path);
        } catch (const std::exception &) {
            return std::nullopt;
        }
        const QStringList pieces = out.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (pieces.isEmpty() || pieces.first().size() != 32)
            return std::nullopt;
        return pieces.first().toLower();
    }
    // Regular files only: a FIFO or a device is never opened for a digest. A walked entry is
    // read through its folder, so that depth does not matter.
    const QByteArray path = at ? QByteArray() : platform::nativePath(item.url());
    ReadFile file(at ? *at : atPath(path));
    if (!file.isOpen())
        return std::nullopt;
    IncrementalHash hash(HashAlgo::md5);
    QByteArray buffer(kDigestChunk, Qt::Uninitialized);
    checkCancelled();
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            throw VFSError(platform::errorText(int(-n)), int(-n));
        if (n == 0)
            break;
        hash.update(QByteArrayView(buffer.constData(), n));
        checkCancelled();
    }
    return hash.finish();
}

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
        if (auto folder = platform::OpenFolder::open(slash == 0 ? QByteArray("/") : path.left(slash), true))
            return { std::move(folder), path.mid(slash + 1), url };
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
    m_state->addError(nameOf(src.url) + QStringLiteral(": ") + same);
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
        batch.record(batch.nextSeq++, std::current_exception());
    }
    batch.waitAll();
    if (cancelled || m_state->cancelled.get())
        throw CancelledError();
    // Folder dates and modes last, once every file inside is written; a folder whose walk
    // ended gets them even when some of its entries failed.
    batch.finishFolders();
    if (batch.errors.empty())
        return;
    std::sort(batch.errors.begin(), batch.errors.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[seq, error] : batch.errors) {
        try {
            std::rethrow_exception(error);
        } catch (const EntriesFailed &) {
        } catch (const CancelledError &) {
            throw;
        } catch (const std::exception &e) {
            m_state->addError(errorLine(m_item, e));
        }
    }
    throw EntriesFailed();
}

void TransferEngine::copyEntry(Spot src, Spot dst, Batch *batch, const platform::FileStat *known, bool freshTarget)
{
    poll();
    const QByteArray srcPath = platform::nativePath(src.url);
    const auto s = known ? std::optional(*known) : platform::statusAt(src.at(), false);
    if (!s)
        throw VFSError(QStringLiteral("Source not found"), ENOENT);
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
            m_state->addError(nameOf(src.url) + QStringLiteral(": Special files are not copied"));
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
            batch.record(batch.nextSeq++, std::current_exception());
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

void TransferEngine::moveLocal(const QUrl &src, const QUrl &dst)
{
    moveLocal(spotOf(src), spotOf(dst));
}

void TransferEngine::moveLocal(const Spot &src, const Spot &dst)
{
    poll();
    const QByteArray srcPath = platform::nativePath(src.url);
    const auto s = platform::statusAt(src.at(), false);
    if (!s)
        throw VFSError(QStringLiteral("Source not found"), ENOENT);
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
            m_state->addError(errorLine(m_item, e));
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
                m_state->addError(errorLine(m_item, e));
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
    // The source goes only when its copy is as large as the source.
    if (platform::treeSize(dst.at()).bytes < platform::treeSize(src.at()).bytes)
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
