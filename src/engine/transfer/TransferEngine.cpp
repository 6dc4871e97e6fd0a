// The run loop of the transfer worker and its conflict questions. The local copy (LocalCopy.cpp),
// the local move (LocalMove.cpp) and removing items (TransferTrash.cpp) are in files of their own.

#include "engine/transfer/TransferEngine.h"

#include "engine/files/LocalVFS.h"
#include "engine/files/VFS.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"
#include "engine/tools/HashAlgo.h"
#include "engine/transfer/DeleteBlock.h"
#include "engine/transfer/PartFiles.h"
#include "engine/transfer/TransferJob.h"
#include "engine/transfer/TransferSteps.h"

#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace vostrel {

using namespace transfersteps;

namespace {

constexpr qint64 kDigestChunk = 1024 * 1024;

std::atomic<int> s_noClone{-1}; // -1: not read yet
std::atomic<int> s_copyThreads{8};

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

TransferEngine::TransferEngine(const std::shared_ptr<TransferJob> &job)
    : m_job(job)
    , m_state(job->stateRef())
    , m_policy(job->presetPolicy())
    , m_useTrash(job->useTrash())
    , m_packSpec(job->packSpec())
    , m_resumed(m_policy == ConflictChoice::skipIfSame)
    , m_roots(job->destinationRoots())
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
                } catch (const EntriesFailed &) {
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

void TransferEngine::transfer(const QUrl &src, const QUrl &dst, bool move)
{
    if (src == dst)
        throw VFSError(QStringLiteral("Source and destination are the same"));
    const bool localSrc = isLocalURL(src);
    const bool localDst = isLocalURL(dst);
    if (localSrc && localDst && rootOf(dst)) {
        refuseSameOrInside(src, dst);
        // Below its root the destination is only ever an entry there: no link on the way, nor
        // the destination itself, leads the copy elsewhere.
        const Spot to = spotBelow(*rootOf(dst), dst);
        const bool wasNested = m_nested;
        m_nested = true;
        const auto restore = qScopeGuard([&] { m_nested = wasNested; });
        if (move)
            moveLocal(spotOf(src), to);
        else
            copyLocal(spotOf(src), to);
        return;
    }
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

std::optional<QUrl> TransferEngine::rootOf(const QUrl &dst) const
{
    const QByteArray path = platform::nativePath(dst);
    for (const QUrl &root : m_roots) {
        if (!isLocalURL(root))
            continue;
        QByteArray base = platform::nativePath(root);
        if (!base.endsWith('/'))
            base += '/';
        if (path.startsWith(base) && path.size() > base.size())
            return root;
    }
    return std::nullopt;
}

TransferEngine::Spot TransferEngine::spotBelow(const QUrl &root, const QUrl &dst)
{
    const QByteArray rootPath = platform::nativePath(root);
    const QByteArray path = platform::nativePath(dst);
    QList<QByteArray> names = path.mid(rootPath.size()).split('/');
    const QByteArray name = names.takeLast();
    int rc = 0;
    // The root is the folder the user chose, a link there followed as its path would be.
    auto top = platform::OpenFolder::openTarget(platform::At { AT_FDCWD, rootPath.constData() }, true, &rc);
    auto holder = top ? platform::openOrMakeBelow(top, names, &rc) : nullptr;
    if (!holder || name.isEmpty() || name == "." || name == "..") {
        const QString why = rc == ELOOP ? QStringLiteral("a folder on the way is a link") : platform::errorText(rc ? rc : EINVAL);
        throw VFSError(QStringLiteral("Cannot reach the folder of ") + nameOf(dst) + QStringLiteral(": ") + why, rc);
    }
    return { std::move(holder), name, dst };
}

bool TransferEngine::movedBefore(const QUrl &src, const QUrl &dst, bool move) const
{
    if (!move || !m_resumed || remoteExists(src))
        return false;
    return remoteExists(dst);
}

void TransferEngine::refuseSameOrInside(const QUrl &src, const QUrl &dst) const
{
    const QByteArray dstPath = platform::nativePath(dst);
    const Spot from = spotOf(src);
    const Spot to = spotOf(dst);
    const auto s = platform::statusAt(from.at(), false);
    if (!s)
        return; // the routine says why
    // A link replaces the entry at the destination, which must be neither the link itself
    // nor what it leads to; any other source must not be what the destination leads to
    // (another name, a hard link, a link to it).
    if (replacesItself(from.at(), *s, to.at()))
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

} // namespace vostrel
