/*
 * Carries out one copy, move, delete or pack job on local files and over SFTP. run() measures the
 * sources and takes the items in order; a failed item becomes an error line and the next one
 * follows, while a cancel ends the job. transfer() sends local pairs to copyLocal or moveLocal and
 * the rest to upload, download or remoteToRemote. copyLocal walks the tree on the calling thread
 * and lets a Batch spread new files over the copy threads; copyFile writes under a partial name
 * and renames at the end. Conflicts are settled by resolve(), which keeps lasting answers in
 * m_policy.
 */
#include "transfer/TransferEngine.h"

#include "model/LocalVFS.h"
#include "model/VFS.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "remote/SFTPVFS.h"
#include "remote/SSHClient.h"
#include "tools/HashAlgo.h"
#include "transfer/DeleteBlock.h"
#include "transfer/PartFiles.h"
#include "transfer/TransferJob.h"
#include "transfer/TransferPool.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vostrel {

namespace {

constexpr qint64 kChunk = 4 * 1024 * 1024;
constexpr qint64 kDigestChunk = 1024 * 1024;
// The paused flag is polled, so a resume or a cancel during a pause is noticed within about this
// time.
constexpr auto kPausePoll = std::chrono::milliseconds(100);

std::atomic<int> s_noClone{-1}; // -1: not read yet
std::atomic<int> s_copyThreads{8};

QString nameOf(const QUrl &url)
{
    return QString::fromUtf8(platform::lastComponent(url));
}

QString displayPathOf(const QUrl &url)
{
    return platform::displayPath(platform::nativePath(url));
}

// Takes a positive errno value; callers holding a negative result negate it first. The number
// travels in the VFSError, where DeleteBlock::isPermission can find it.
[[noreturn]] void fail(int error)
{
    throw VFSError(platform::errorText(error), error);
}

bool isLocalURL(const QUrl &url)
{
    return url.scheme() == QLatin1String("file");
}

// What the measuring pass counts for one source: a remote folder by its host's du, anything
// that cannot be measured as 0.
qint64 measure(const QUrl &src)
{
    if (isLocalURL(src))
        return LocalWalk::totalSize(src);
    try {
        const SFTPVFS fs;
        const std::optional<FileItem> info = fs.fileInfoSync(src);
        if (!info)
            return 0;
        return info->isDirectory ? fs.directorySizeSync(src) : info->size;
    } catch (...) {
        return 0;
    }
}

QString errorLine(const QUrl &src, const std::exception &e)
{
    return nameOf(src) + QStringLiteral(": ") + errorText(e);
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
    // Counted up by the walker alone, and so used without the lock.
    qint64 nextSeq = 0;
    qint64 errorSeq = -1;
    std::exception_ptr error;
    // Atomic because the walker reads it in copyEntry without taking the lock.
    std::atomic<bool> failed{false};
    int threads = 1;

    struct FolderAttributes
    {
        QByteArray path;
        platform::FileStat stat;
    };
    QList<FolderAttributes> folders; // deepest first

    // Keeps the error with the lowest sequence number, whichever thread fails first: if file 5
    // fails and then file 3, the error of file 3 replaces it, and a later failure of file 7
    // changes nothing.
    void record(qint64 seq, std::exception_ptr e)
    {
        std::lock_guard l(lock);
        if (errorSeq < 0 || seq < errorSeq) {
            errorSeq = seq;
            error = e;
        }
        failed = true;
    }

    // With one thread the work runs right here and its exception goes straight up through the
    // walker. Otherwise the call blocks until fewer than twice as many files as threads are in
    // flight (16 for 8 threads), so a huge folder does not pile up in the queue.
    void submit(std::function<void()> work)
    {
        const qint64 seq = nextSeq++;
        if (threads <= 1) {
            work();
            return;
        }
        {
            std::unique_lock l(lock);
            cv.wait(l, [&] { return inFlight < threads * 2; });
            ++inFlight;
        }
        TransferPool::copiers().start([this, seq, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                record(seq, std::current_exception());
            }
            // Taken only after record() has let go of the same mutex, which cannot be locked twice
            // by one thread. Notifying under the lock matters too: waitAll() cannot return, and
            // the Batch cannot be destroyed, while notify_all() still uses cv.
            std::lock_guard l(lock);
            --inFlight;
            cv.notify_all();
        });
    }

    // Has to run before the Batch goes out of scope, because the work handed to the pool holds its
    // address.
    void waitAll()
    {
        std::unique_lock l(lock);
        cv.wait(l, [&] { return inFlight == 0; });
    }
};

namespace {
// Thrown by the walker when a copy thread has failed: the recorded error is the one reported.
struct StopWalk : std::exception
{
};
} // namespace

// m_resumed is set from m_policy, so the class must declare m_policy before it: members are
// initialised in the order of their declaration.
TransferEngine::TransferEngine(const std::shared_ptr<TransferJob> &job)
    : m_job(job)
    , m_state(job->stateRef())
    , m_policy(job->presetPolicy())
    , m_useTrash(job->useTrash())
    , m_packSpec(job->packSpec())
    , m_resumed(m_policy == ConflictChoice::skipIfSame)
{
}

// An engine without a job has nobody to ask: a conflict that the policy does not settle ends in
// CancelledError inside resolve().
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
        // Stores the environment's answer only while the value is still -1, so a setNoClone() call
        // from another thread in between wins; the second load picks up whichever value stayed.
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

// Values below 1 become 1, which makes the walker copy the files itself. copyLocal reads the
// number once at its start, so a change takes effect with the next copy.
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

// Blocks while the job is paused. The check inside the loop lets a paused job be cancelled without
// being resumed first.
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
            for (const TransferItem &item : items) {
                total += measure(item.src);
            }
            // Empty or unmeasurable sources add up to 0; the total handed on is at least 1.
            m_state->setTotal(std::max<qint64>(total, 1));
            for (const TransferItem &item : items) {
                poll();
                if (!item.dst)
                    continue;
                try {
                    transfer(item.src, *item.dst, kind == TransferKind::move);
                } catch (const CancelledError &) {
                    // Caught ahead of the general handler, so that a cancel leaves the loop
                    // instead of becoming one item's error line.
                    throw;
                } catch (const std::exception &e) {
                    m_state->addError(errorLine(item.src, e));
                }
            }
            break;
        }
        case TransferKind::delete_: {
            // A delete counts items, not bytes. finishItem() is called for a failed item too, so
            // the count still reaches the total.
            m_state->setTotal(items.size());
            for (const TransferItem &item : items) {
                poll();
                m_state->setFile(nameOf(item.src), 1, 0);
                try {
                    deleteItem(item.src, m_useTrash);
                } catch (const CancelledError &) {
                    throw;
                } catch (const std::exception &e) {
                    // A refused local item goes into the denied list in addition to its error
                    // line.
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
            // Reached only if packing threw nothing, so a failed or cancelled pack that throws
            // keeps its sources.
            if (m_packSpec->deleteSources)
                deletePackedSources(*m_packSpec);
            break;
        }
    } catch (const CancelledError &) {
        m_state->addError(QStringLiteral("Cancelled"));
    } catch (const std::exception &e) {
        m_state->addError(errorText(e));
    }
}

// useTrash matters for local entries alone; a remote one goes straight to removeSync().
void TransferEngine::deleteItem(const QUrl &url, bool useTrash)
{
    if (!isLocalURL(url)) {
        SFTPVFS().removeSync(url);
        return;
    }
    const QByteArray path = platform::nativePath(url);
    // Looks at the entry itself, so a link whose target is gone can still be deleted.
    if (!platform::linkStatus(path))
        throw VFSError(QStringLiteral("Source not found"), ENOENT);
    if (useTrash) {
        // The Trash keeps names as text: a name that is not valid UTF-8 would come back as
        // another name, so it stays where it is.
        const QString text = QString::fromUtf8(path);
        // A byte that is not valid UTF-8 decodes to U+FFFD and encodes back as three other bytes,
        // so the comparison fails for such a path.
        if (text.toUtf8() != path)
            throw VFSError(QStringLiteral("The name is not valid UTF-8 and cannot go to the Trash"), EILSEQ);
        // The error carries EACCES whatever the cause, so run() also lists the item as denied.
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
        // Comes before ensureParent(), so a refused transfer leaves no new folders behind.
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
    else
        ensureRemoteParent(dst);
    if (!localSrc && !localDst) {
        remoteToRemote(src, dst, move);
        return;
    }
    if (movedBefore(src, dst, move))
        return;
    if (localSrc) {
        // The source goes only if upload() returned true and no cancel has come in by then; the
        // download below keeps the same rule.
        if (upload(src, dst, false) && move && !m_state->cancelled.get()) {
            if (const int rc = platform::removeTree(platform::nativePath(src)))
                fail(rc);
        }
        return;
    }
    if (download(src, dst) && move && !m_state->cancelled.get())
        SFTPVFS().removeSync(src);
}

// In a resumed move, a source that is gone while its target exists was moved by the earlier run,
// and counts as done instead of failing as not found. The first test keeps other jobs from paying
// for the existence checks.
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
    // A link is copied as a link, so it is the link itself that must not be its target; any
    // other source must not be what the destination leads to (another name, a hard link, a
    // link to it).
    const auto d = s->isSymlink() ? platform::linkStatus(dstPath) : platform::status(dstPath);
    if (d && d->device == s->device && d->inode == s->inode)
        throw VFSError(QStringLiteral("Source and destination are the same"));
    if (s->isDirectory()) {
        const QByteArray root = platform::resolvedPath(srcPath);
        // The parent of the destination is compared, because the destination itself may not exist
        // yet. Resolving both paths also catches a way into the source through a link.
        const QByteArray parent = platform::resolvedPath(platform::nativePath(platform::parentURL(dst)));
        // The added slash keeps neighbours apart: with the source /a/b, a parent /a/b/c is
        // refused, while /a/bc is not. A root of "/" already ends in one.
        if (parent == root || parent.startsWith(root.endsWith('/') ? root : root + '/'))
            throw VFSError(QStringLiteral("Cannot copy or move a folder into itself."));
    }
}

// --- Conflicts --------------------------------------------------------------------------------

TransferEngine::Resolution TransferEngine::resolve(const FileItem &srcItem, const FileItem &dstItem, const QUrl &dst,
                                                   const ExistsTest &exists)
{
    // A policy in force answers without a question. Otherwise the job is asked, and a lasting
    // answer becomes the policy for the conflicts after it. The caller has to compare the returned
    // URL with dst: equal means replace, different means a new name from uniqueURL().
    std::optional<ConflictChoice> choice = m_policy;
    if (choice == ConflictChoice::skipIfSame) {
        // Both size and date have to match; a folder on either side is not compared and leads to
        // the question.
        if (!srcItem.isDirectory && !dstItem.isDirectory && srcItem.size == dstItem.size
            && srcItem.modDate == dstItem.modDate)
            return Resolution::skipped();
        choice.reset(); // anything else is asked about
    }
    if (!choice) {
        std::shared_ptr<TransferJob> job = m_job.lock();
        if (!job)
            throw CancelledError();
        ConflictInfo info;
        info.name = dstItem.fileName;
        info.srcSize = srcItem.size;
        info.srcDate = srcItem.modDate;
        info.dstSize = dstItem.size;
        info.dstDate = dstItem.modDate;
        info.isDirectory = dstItem.isDirectory;
        choice = job->askConflict(info);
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
        // One second of slack, for file systems that store coarser times: a source 1.0 s newer is
        // skipped, one 1.5 s newer overwrites.
        return srcItem.modDate > dstItem.modDate.addSecs(1) ? Resolution::proceed(dst) : Resolution::skipped();
    case ConflictChoice::overwriteIfSizeDiffers:
        if (srcItem.isDirectory || dstItem.isDirectory || srcItem.size != dstItem.size)
            return Resolution::proceed(dst);
        return Resolution::skipped();
    case ConflictChoice::overwriteIfContentDiffers: {
        // Different sizes settle it without reading a byte.
        if (srcItem.isDirectory || dstItem.isDirectory || srcItem.size != dstItem.size)
            return Resolution::proceed(dst);
        m_state->setFile(QStringLiteral("Comparing ") + dstItem.fileName + QChar(0x2026), 0, 0);
        // A file without a digest counts as different, so it is overwritten. A local read error or
        // a cancel leaves md5() as an exception instead.
        const std::optional<QString> a = md5(srcItem);
        if (!a)
            return Resolution::proceed(dst);
        const std::optional<QString> b = md5(dstItem);
        if (!b)
            return Resolution::proceed(dst);
        return *a == *b ? Resolution::skipped() : Resolution::proceed(dst);
    }
    case ConflictChoice::cancel:
        break;
    }
    throw CancelledError();
}

// Counts up from 2 until exists() says no: "a.txt" gives "a (2).txt", then "a (3).txt". A leading
// or a final dot starts no extension, so ".data" becomes ".data (2)".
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

std::optional<QString> TransferEngine::md5(const FileItem &item)
{
    if (!isLocalURL(item.url)) {
        // Taken on the host; any failure there only means that there is no digest.
        const std::optional<SSHTarget> target = SSHTarget::fromURL(item.url);
        if (!target)
            return std::nullopt;
        checkCancelled();
        const QString path = SSHClient::quote(SFTPVFS::remoteText(item.url));
        QString out;
        try {
            out = SSHClient::shared(*target)->execSync(QStringLiteral("md5sum -- ") + path
                                                       + QStringLiteral(" 2>/dev/null || md5 -q ") + path);
        } catch (const std::exception &) {
            return std::nullopt;
        }
        // md5sum prints the digest and then the name, md5 -q the digest alone, so the first word
        // serves for both. If it is not 32 characters long, it is no MD5 digest in hex and is
        // dropped.
        const QStringList pieces = out.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (pieces.isEmpty() || pieces.first().size() != 32)
            return std::nullopt;
        return pieces.first().toLower();
    }
    // Regular files only: a FIFO or a device is never opened for a digest.
    std::unique_ptr<platform::RegularFile> file = platform::openRegularFile(platform::nativePath(item.url));
    if (!file)
        return std::nullopt;
    IncrementalHash hash(HashAlgo::md5);
    QByteArray buffer(kDigestChunk, Qt::Uninitialized);
    checkCancelled();
    for (;;) {
        const qint64 n = file->read(buffer.data(), buffer.size());
        if (n < 0)
            throw VFSError(file->errorString());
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

// Does not follow links, so the name of a link with a missing target counts as taken.
bool TransferEngine::localExists(const QUrl &url)
{
    return platform::linkStatus(platform::nativePath(url)).has_value();
}

void TransferEngine::posixRename(const QUrl &from, const QUrl &to)
{
    if (const int rc = platform::replaceEntry(platform::nativePath(from), platform::nativePath(to)))
        throw VFSError(QStringLiteral("Cannot replace ") + nameOf(to) + QStringLiteral(": ") + platform::errorText(rc), rc);
}

// Runs the walk, waits for the copy threads, and only then decides on the outcome. A StopWalk is
// dropped because the error behind it is already in the batch.
void TransferEngine::copyLocal(const QUrl &src, const QUrl &dst)
{
    Batch batch;
    batch.threads = copyThreads();
    std::exception_ptr walkError;
    try {
        copyEntry(src, dst, &batch);
    } catch (const StopWalk &) {
    } catch (...) {
        walkError = std::current_exception();
    }
    // Needed on the failing path as well: the threads still use the batch, and its error and
    // folders are read without the lock from here on.
    batch.waitAll();
    // nextSeq is above the number of every file handed out, so a file's failure wins over the
    // walker's own. With files 0 to 4 submitted, the walker's error gets 5.
    if (walkError)
        batch.record(batch.nextSeq, walkError);
    if (batch.error) {
        // After a cancel the recorded error may be any failure; the caller has to see the cancel
        // to stop the job.
        if (m_state->cancelled.get())
            throw CancelledError();
        std::rethrow_exception(batch.error);
    }
    // Folder dates and modes last, deepest first, once every file inside is written.
    for (const auto &f : std::as_const(batch.folders))
        platform::setPathModeAndTime(f.path, f.stat.mode, f.stat.mtimeSec, f.stat.mtimeNsec);
}

void TransferEngine::copyEntry(const QUrl &src, const QUrl &dst, Batch *batch)
{
    poll();
    if (batch->failed)
        throw StopWalk();
    const QByteArray srcPath = platform::nativePath(src);
    const auto s = platform::linkStatus(srcPath);
    if (!s)
        throw VFSError(QStringLiteral("Source not found"), ENOENT);
    const QByteArray dstPath = platform::nativePath(dst);
    const auto dl = platform::linkStatus(dstPath);
    // A link that leads to a folder counts as a folder.
    const bool dstIsFolder = dl && (dl->isDirectory() || (dl->isSymlink() && platform::status(dstPath).value_or(platform::FileStat{}).isDirectory()));

    if (s->isSymlink()) {
        QByteArray text;
        // The link's text is copied unchanged, so a relative link may lead elsewhere from its new
        // place.
        if (const int rc = platform::readLinkText(srcPath, text))
            fail(rc);
        if (!dl) {
            if (const int rc = platform::makeSymlink(text, dstPath))
                fail(rc);
            return;
        }
        if (dstIsFolder)
            throw VFSError(QStringLiteral("A folder named %1 already exists").arg(nameOf(dst)));
        const Resolution r = resolve(*LocalVFS::item(src), LocalVFS::item(dst).value_or(FileItem{}), dst, localExists);
        if (r.skip)
            return;
        // A new name has nothing to replace, so the link is made there directly.
        if (r.url != dst) {
            if (const int rc = platform::makeSymlink(text, platform::nativePath(r.url)))
                fail(rc);
            return;
        }
        // A link cannot be created over an existing entry. It is made under a partial name and
        // renamed into place, and the old entry stays until that rename.
        const QUrl part = PartFiles::begin(dst);
        const QByteArray partPath = platform::nativePath(part);
        if (const int rc = platform::makeSymlink(text, partPath)) {
            PartFiles::end(part);
            fail(rc);
        }
        try {
            posixRename(part, dst);
        } catch (...) {
            platform::removeFileEntry(partPath);
            PartFiles::end(part);
            throw;
        }
        PartFiles::end(part);
        return;
    }

    if (!s->isDirectory()) {
        if (!s->isRegular()) {
            // Pipes, sockets and devices are never opened: a FIFO would block and a device
            // never ends. Inside a folder the line is written here and the copy goes on.
            if (!m_inTree)
                throw VFSError(QStringLiteral("Special files are not copied"));
            m_state->addError(nameOf(src) + QStringLiteral(": Special files are not copied"));
            // copyAcross compares this count before and after its copy, to keep a source that was
            // not copied in full.
            ++m_specialSkipped;
            return;
        }
        if (!dl) {
            const qint64 size = s->size;
            // Only files inside a folder go to the copy threads; a file that is an item of its own
            // is copied here.
            if (m_inTree)
                batch->submit([this, src, dst, size] { copyFile(src, dst, size); });
            else
                copyFile(src, dst, size);
            return;
        }
        if (dstIsFolder)
            throw VFSError(QStringLiteral("A folder named %1 already exists").arg(nameOf(dst)));
        const FileItem srcItem = LocalVFS::item(src).value_or(FileItem{});
        const Resolution r = resolve(srcItem, LocalVFS::item(dst).value_or(FileItem{}), dst, localExists);
        if (r.skip) {
            m_state->setFile(nameOf(src), s->size, 0);
            // A skipped file still adds its size, since the measured total includes it.
            m_state->add(s->size);
            return;
        }
        copyFile(src, r.url, s->size);
        return;
    }

    // A folder.
    QUrl target = dst;
    // A folder meeting a folder raises no question: copyTree merges into it, and conflicts come up
    // entry by entry inside.
    if (dl && !dstIsFolder) {
        const Resolution r = resolve(LocalVFS::item(src).value_or(FileItem{}), LocalVFS::item(dst).value_or(FileItem{}),
                                     dst, localExists);
        if (r.skip) {
            m_state->add(LocalWalk::totalSize(src));
            return;
        }
        if (r.url == dst) {
            replaceFileByFolder(src, dst);
            return;
        }
        target = r.url;
    }
    // copyEntry and copyTree call each other, so the old value is put back on both ways out.
    // Otherwise the next single file would be treated as part of a folder.
    const bool wasInTree = m_inTree;
    m_inTree = true;
    try {
        copyTree(src, target, *batch, *s);
    } catch (...) {
        m_inTree = wasInTree;
        throw;
    }
    m_inTree = wasInTree;
}

void TransferEngine::replaceFileByFolder(const QUrl &src, const QUrl &dst)
{
    // The folder is built completely under a partial name; the file it replaces goes only then.
    const QUrl part = PartFiles::begin(dst);
    const QByteArray partPath = platform::nativePath(part);
    try {
        // A nested copyLocal has its own Batch and waits for it, so the folder is complete, dates
        // included, before the old file is touched.
        copyLocal(src, part);
        // ENOENT is accepted: the file only has to be gone.
        if (const int rc = platform::removeFileEntry(platform::nativePath(dst)); rc && rc != ENOENT)
            fail(rc);
        if (const int rc = platform::renameWithoutReplacing(partPath, platform::nativePath(dst)))
            fail(rc);
    } catch (...) {
        platform::removeTree(partPath);
        PartFiles::end(part);
        throw;
    }
    PartFiles::end(part);
}

void TransferEngine::copyTree(const QUrl &src, const QUrl &target, Batch &batch, const platform::FileStat &srcStat)
{
    const QByteArray srcPath = platform::nativePath(src);
    const QByteArray targetPath = platform::nativePath(target);
    // A missing parent (ENOENT) is made up for with makePath(). An existing entry is accepted if
    // it is a folder or leads to one, which is what makes merging work.
    int rc = platform::makeFolder(targetPath);
    if (rc == ENOENT)
        rc = platform::makePath(targetPath);
    if (rc == EEXIST) {
        const auto t = platform::status(targetPath);
        rc = t && t->isDirectory() ? 0 : EEXIST;
    }
    if (rc)
        fail(rc);
    // A folder that cannot be listed is this item's failure, never an empty copy.
    QList<QByteArray> names;
    if (const int listRc = platform::readDirectoryNames(srcPath, names))
        fail(listRc);
    // The sorted order fixes the sequence numbers, and with them which of several errors is
    // reported.
    std::sort(names.begin(), names.end());
    for (const QByteArray &name : std::as_const(names))
        copyEntry(platform::appendingName(src, name), platform::appendingName(target, name), &batch);
    // Added after its contents, so for a/b/c the list holds c, b, a. Setting dates earlier would
    // be undone by entries created inside later, and a read-only mode could refuse those entries.
    batch.folders.append({targetPath, srcStat});
}

// Runs on the walker or on a copy thread, several at a time, so it must not touch walker state
// such as m_inTree or m_policy. An existing dst stays as it is until the final rename.
void TransferEngine::copyFile(const QUrl &src, const QUrl &dst, qint64 size)
{
    const QString name = nameOf(src);
    m_state->setFile(name, size, 0);
    // Every way out below calls PartFiles::end() for this name.
    const QUrl part = PartFiles::begin(dst);
    const QByteArray partPath = platform::nativePath(part);
    platform::FileStat st;
    const int in = platform::openRegularForCopy(platform::nativePath(src), &st);
    if (in < 0) {
        PartFiles::end(part);
        if (-in == ENODEV)
            throw VFSError(QStringLiteral("Special files are not copied"), ENODEV);
        throw VFSError(QStringLiteral("Cannot read ") + name, -in);
    }
    const int out = platform::createPartialFile(partPath);
    if (out < 0) {
        platform::closeFile(in);
        PartFiles::end(part);
        throw VFSError(QStringLiteral("Cannot create ") + displayPathOf(dst), -out);
    }
    bool outOpen = true;
    try {
        bool done = false;
        // A successful clone brings the whole content at once, so the full size is counted in one
        // step. Any failure falls back to copying the bytes.
        if (!noClone() && platform::cloneInto(out, in) == 0) {
            m_state->add(st.size);
            done = true;
        }
        if (!done) {
            checkCancelled();
            bool inKernel = true;
            QByteArray buffer;
            for (;;) {
                while (m_state->paused.get()) {
                    std::this_thread::sleep_for(kPausePoll);
                    checkCancelled();
                }
                qint64 n = 0;
                if (inKernel) {
                    n = platform::copyRange(in, out, kChunk);
                    // These errors say that copying inside the kernel is not possible for this
                    // pair of files, not that the data is bad. The loop goes over to read and
                    // write, and stays there for the rest of the file.
                    if (n == -EXDEV || n == -EINVAL || n == -EOPNOTSUPP || n == -ENOSYS) {
                        inKernel = false;
                        continue;
                    }
                    if (n < 0)
                        fail(int(-n));
                } else {
                    // Allocated on first use, so a clone or an in-kernel copy does without the 4
                    // MiB.
                    if (buffer.isEmpty())
                        buffer.resize(kChunk);
                    n = platform::readChunk(in, buffer.data(), kChunk);
                    if (n < 0)
                        fail(int(-n));
                    if (n > 0) {
                        if (const int rc = platform::writeAll(out, buffer.constData(), n))
                            fail(rc);
                    }
                }
                // Zero means the end of the file in both modes. The copy ends there, not at the
                // size passed in, which may be out of date.
                if (n == 0)
                    break;
                m_state->add(n);
                checkCancelled();
            }
        }
        // Set after the last write, which would change the time again, and before the rename, so
        // the file appears under its real name with both in place.
        platform::setModeAndTime(out, st.mode, st.mtimeSec, st.mtimeNsec);
        // Cleared before the close: if closing fails, the handler must not close the descriptor
        // again, as another copy thread may have been given the same number.
        outOpen = false;
        // Closing can report a write error held back until now, so it is checked before the
        // partial file replaces anything.
        if (const int rc = platform::closeFile(out))
            fail(rc);
        posixRename(part, dst);
    } catch (...) {
        if (outOpen)
            platform::closeFile(out);
        platform::removeFileEntry(partPath);
        platform::closeFile(in);
        PartFiles::end(part);
        throw;
    }
    platform::closeFile(in);
    PartFiles::end(part);
}

// Renames where source and target share a volume and goes through copyAcross() otherwise. A folder
// moved onto a folder is merged by calling this method for each entry.
void TransferEngine::moveLocal(const QUrl &src, const QUrl &dst)
{
    poll();
    const QByteArray srcPath = platform::nativePath(src);
    const auto s = platform::linkStatus(srcPath);
    if (!s)
        throw VFSError(QStringLiteral("Source not found"), ENOENT);
    const QByteArray dstPath = platform::nativePath(dst);
    const auto dl = platform::linkStatus(dstPath);
    const bool dstIsFolder = dl && (dl->isDirectory() || (dl->isSymlink() && platform::status(dstPath).value_or(platform::FileStat{}).isDirectory()));
    const bool sameVolume = LocalWalk::sameVolume(src, platform::parentURL(dst));
    const bool srcIsFolder = s->isDirectory();
    const QString name = nameOf(src);
    const qint64 ownSize = srcIsFolder ? 0 : s->size;

    // After the rename the source path is gone, so a folder is measured at its new place.
    auto renamed = [&](const QUrl &to) {
        const qint64 n = srcIsFolder ? LocalWalk::totalSize(to) : s->size;
        m_state->add(n);
    };

    if (!dl) {
        if (sameVolume) {
            m_state->setFile(name, ownSize, 0);
            const int rc = platform::renameWithoutReplacing(srcPath, dstPath);
            if (rc == 0) {
                renamed(dst);
                return;
            }
            // A rename can report EXDEV even when the volumes looked the same; the move then goes
            // on as a copy.
            if (rc != EXDEV)
                fail(rc);
        }
        copyAcross(src, dst);
        return;
    }
    if (dstIsFolder) {
        if (!srcIsFolder)
            throw VFSError(QStringLiteral("A folder named %1 already exists").arg(nameOf(dst)));
        QList<QByteArray> names;
        if (const int rc = platform::readDirectoryNames(srcPath, names))
            fail(rc);
        std::sort(names.begin(), names.end());
        // An entry skipped here stays in the source folder, which is then not empty and is kept.
        for (const QByteArray &entry : std::as_const(names))
            moveLocal(platform::appendingName(src, entry), platform::appendingName(dst, entry));
        // Only an emptied folder goes, and never with anything in it.
        platform::removeEmptyFolder(srcPath);
        return;
    }
    const Resolution r = resolve(LocalVFS::item(src).value_or(FileItem{}), LocalVFS::item(dst).value_or(FileItem{}), dst,
                                 localExists);
    if (r.skip) {
        m_state->add(LocalWalk::totalSize(src));
        return;
    }
    if (!sameVolume) {
        copyAcross(src, r.url);
        return;
    }
    m_state->setFile(name, ownSize, 0);
    // A rename can put a file over a file in one step, but not a folder over a file. For a folder
    // the old file is removed first, and the rename then finds the name free.
    if (r.url == dst && !srcIsFolder) {
        posixRename(src, dst);
    } else {
        if (r.url == dst) {
            // A folder over a file on one volume: the rename that follows is instant, so
            // the file goes just before it.
            if (const int rc = platform::removeFileEntry(dstPath))
                fail(rc);
        }
        if (const int rc = platform::renameWithoutReplacing(srcPath, platform::nativePath(r.url))) {
            if (rc != EXDEV)
                fail(rc);
            copyAcross(src, r.url);
            return;
        }
    }
    renamed(r.url);
}

void TransferEngine::copyAcross(const QUrl &src, const QUrl &dst)
{
    const std::optional<ConflictChoice> saved = m_policy;
    const int specialBefore = m_specialSkipped;
    // moveLocal has already settled the conflict for dst, so the copy must not ask again. The
    // saved policy comes back on both ways out, or later items would be overwritten without a
    // question.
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
    // Special files skipped inside the folder exist only in the source, so removing it would lose
    // them.
    if (m_specialSkipped != specialBefore)
        throw VFSError(QStringLiteral("Special files stay behind; the source was kept"));
    // The source goes only once its copy is on disk and as large as the source.
    const QByteArray dstPath = platform::nativePath(dst);
    // Flushed before the source is removed; otherwise a power failure could take the copy while it
    // was still in memory, with the source already gone.
    if (const int rc = platform::syncFileSystemOf(dstPath))
        fail(rc);
    if (LocalWalk::totalSize(dst) < LocalWalk::totalSize(src))
        throw VFSError(QStringLiteral("The copy is incomplete; the source was kept"));
    if (const int rc = platform::removeTree(platform::nativePath(src)))
        fail(rc);
}

} // namespace vostrel
