// The remote legs of the transfer worker: uploads, downloads and copies between hosts.
//
// Nothing is ever written in place. A download lands in a partial beside its target and
// takes the target's place by one rename when whole; an upload lands under a hidden ".vsr-"
// name beside its target on the host and takes its place by one `mv -f`. A cancel or a cut
// connection therefore leaves the old target as it was, and the partial is removed.
//
// Files go by scp in SFTP mode. Folders go as one tar stream over the target's shared
// connection instead of `scp -r`, which follows symbolic links (into loops, or into private
// folders whose contents would be sent): the stream keeps links as links, modes and times,
// and every name's exact bytes, at the cost of one process per side like scp. A stream that
// comes down is a host's claim, not our own archive: it is saved whole in a private folder
// and unpacked there by the archive rules before any of it is merged into the destination.
//
// Every remote path reaches a remote shell as one single-quoted word of its exact bytes
// (SSHClient::quote); local paths reach local programs as arguments, never as shell text.

#include "engine/transfer/TransferEngine.h"

#include "engine/archive/ArchiveSupport.h"
#include "engine/files/LocalVFS.h"
#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "engine/remote/AskpassBroker.h"
#include "engine/remote/RemoteLeftovers.h"
#include "engine/remote/SFTPRequests.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"
#include "engine/transfer/PartFiles.h"
#include "engine/transfer/TransferJob.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"

#include <QDir>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace vostrel {

namespace {

const QString kBash = QStringLiteral("/bin/bash");

constexpr auto kProgressPeriod = std::chrono::milliseconds(600);
constexpr auto kCancelPeriod = std::chrono::milliseconds(150);
constexpr int kStallLimitMs = 5 * 60 * 1000;

// Written by the local half of a tar stream when it fails: the program we wait for is the
// other half, whose status alone would not tell.
const QString kLocalHalfFailed = QStringLiteral("vostrel: the local half of the stream failed");

// The tar stream's format on both sides: GNU tar's own, which carries long names, links and
// any bytes of a name as they are.
const QString kTarCreate = QStringLiteral("tar --format=gnu -c -f - -- ");
const QString kTarExtract = QStringLiteral("tar -x -p --no-same-owner -f -");

bool isLocal(const QUrl &url)
{
    return url.scheme() == QLatin1String("file");
}

std::optional<SSHTarget> targetOf(const QUrl &url)
{
    if (url.scheme() != QLatin1String("sftp") && url.scheme() != QLatin1String("ssh"))
        return std::nullopt;
    auto target = SSHTarget::fromURL(url);
    if (target) {
        if (const auto refusal = target->refusal())
            throw VFSError(*refusal);
    }
    return target;
}

QByteArray lastOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// "." and ".." name the folder itself or the one above, never an entry: a host that lists
// them as names (or "x/..") would have a copy land outside its target.
void refuseDotNames(const QUrl &src, const QUrl &dst)
{
    for (const QUrl &url : {src, dst}) {
        const QByteArray path = isLocal(url) ? platform::nativePath(url) : SFTPVFS::remoteBytes(url);
        const QByteArray name = lastOf(path);
        if (name == "." || name == "..")
            throw VFSError(QStringLiteral("\u201C%1\u201D cannot be the name of a copied item")
                               .arg(platform::pathIdentity(name)));
    }
}

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The URL of another path on the same host (exact bytes).
QUrl withPath(const QUrl &like, const QByteArray &path)
{
    QUrl url = like;
    url.setPath(QString::fromLatin1(path.toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

QString hiddenName()
{
    return QStringLiteral(".vsr-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
}

// A remote path beside the given one, under a fresh hidden name.
QUrl hiddenSibling(const QUrl &url)
{
    const QByteArray path = SFTPVFS::remoteBytes(url);
    QByteArray parent = parentOf(path);
    if (!parent.endsWith('/'))
        parent += '/';
    return withPath(url, parent + hiddenName().toLatin1());
}

QString q(const QUrl &remote)
{
    return SSHClient::quote(SFTPVFS::remoteText(remote));
}

QString q(const QByteArray &remotePath)
{
    return SSHClient::quote(platform::pathIdentity(remotePath));
}

// The text a child gets for a local path: invalid bytes as the lone surrogates that the
// process runner turns back into them.
QString localArg(const QUrl &url)
{
    return platform::pathIdentity(platform::nativePath(url));
}

// "user@host:" with a bracketed IPv6 address: scp's remote operand without its path.
QString remotePrefix(const SSHTarget &target)
{
    QString host = target.host;
    if (host.contains(u':'))
        host = u'[' + host + u']';
    return (target.user ? *target.user + u'@' : QString()) + host + u':';
}

// scp in SFTP mode expands wildcards in a remote source (and "~" at its start, which an
// absolute path never has): a backslash before each special character makes it literal.
QString globEscaped(const QString &path)
{
    QString out;
    out.reserve(path.size() + 8);
    for (const QChar c : path) {
        if (QStringView(u"\\*?[]{}").contains(c))
            out += u'\\';
        out += c;
    }
    return out;
}

QStringList scpCommand(const SSHClient &client, const QString &from, const QString &to)
{
    QStringList args = client.scpArgs();
    // SFTP mode, modes and times kept, and no operand ever read as an option.
    args << QStringLiteral("-s") << QStringLiteral("-p") << QStringLiteral("--") << from << to;
    return args;
}

// Moves the contents of one remote folder into another: folders inside are merged, every
// other entry takes the place of its namesake by one `mv -f`; a file never replaces a folder.
// Arguments: source folder, target folder.
const char kRemoteMerge[] =
    "m() ( for e in \"$1\"/.[!.]* \"$1\"/..?* \"$1\"/*; do "
    "[ -e \"$e\" ] || [ -h \"$e\" ] || continue; b=${e##*/}; t=\"$2/$b\"; "
    "if [ -d \"$e\" ] && [ ! -h \"$e\" ] && [ -d \"$t\" ] && [ ! -h \"$t\" ]; then m \"$e\" \"$t\" || exit 1; "
    "elif [ -d \"$t\" ] && [ ! -h \"$t\" ]; then echo \"A folder named $b already exists\" >&2; exit 1; "
    "else if [ -h \"$t\" ] || { [ -e \"$t\" ] && [ -d \"$e\" ]; }; then rm -f -- \"$t\" || exit 1; fi; "
    "mv -f -- \"$e\" \"$t\" || exit 1; fi; done ); ";

// Puts a finished remote entry (file or folder) in the place of the target: a folder onto a
// folder merges, anything else replaces the target in one step; a file never replaces a
// folder (name: the target's name, for the message).
QString remotePlace(const QString &from, const QString &to, const QString &name, bool folder)
{
    if (!folder)
        return QStringLiteral("if [ -d %2 ]; then echo %3 >&2; exit 1; fi; mv -f -- %1 %2")
            .arg(from, to, SSHClient::quote(QStringLiteral("A folder named %1 already exists").arg(name)));
    return QString::fromLatin1(kRemoteMerge)
        + QStringLiteral("s=%1; d=%2; if [ -d \"$d\" ] && [ ! -h \"$d\" ]; then m \"$s\" \"$d\"; "
                         "else if [ -e \"$d\" ] || [ -h \"$d\" ]; then rm -f -- \"$d\" || exit 1; fi; mv -f -- \"$s\" \"$d\"; fi")
              .arg(from, to);
}

// Moves the contents of one local folder into another, as kRemoteMerge does on a host.
void mergeLocal(const QByteArray &from, const QByteArray &to)
{
    QList<QByteArray> names;
    if (const int rc = platform::readDirectoryNames(from, names))
        throw VFSError(platform::errorText(rc), rc);
    for (const QByteArray &name : std::as_const(names)) {
        const QByteArray s = from + '/' + name;
        const QByteArray t = to + '/' + name;
        const auto ss = platform::linkStatus(s);
        if (!ss || !(ss->isRegular() || ss->isDirectory() || ss->isSymlink()))
            continue;
        const auto ts = platform::linkStatus(t);
        if (ss->isDirectory() && ts && ts->isDirectory()) {
            mergeLocal(s, t);
            continue;
        }
        if (ts && ts->isDirectory())
            throw VFSError(QStringLiteral("A folder named %1 already exists").arg(platform::displayPath(name)));
        if (ss->isDirectory() && ts) {
            if (const int rc = platform::removeFileEntry(t))
                throw VFSError(platform::errorText(rc), rc);
        }
        if (const int rc = platform::replaceEntry(s, t))
            throw VFSError(platform::errorText(rc), rc);
    }
}

// A hidden name made on a host, written down while it may be there, so that a run that
// cannot remove it (killed, cut off) leaves it for the next connection to remove.
struct LeftoverRecord
{
    LeftoverRecord(QString key, QByteArray path)
        : key(std::move(key))
        , path(std::move(path))
    {
        RemoteLeftovers::add(this->key, this->path);
    }
    void gone() const { RemoteLeftovers::remove(key, path); }

    QString key;
    QByteArray path;
};

// The text a host's shell printed ahead of a tar stream it sent, when the stream does not
// begin with a tar header (whose checksum holds) but with a line of text.
std::optional<QByteArray> textBeforeStream(const QByteArray &path)
{
    QByteArray head(512, '\0');
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const ssize_t n = ::read(fd, head.data(), size_t(head.size()));
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    head.truncate(qsizetype(n));
    if (n == 512) {
        unsigned sum = 0;
        for (qsizetype i = 0; i < 512; ++i)
            sum += (i >= 148 && i < 156) ? unsigned(' ') : unsigned(uchar(head[i]));
        bool ok = false;
        const unsigned stored = head.mid(148, 8).replace('\0', ' ').trimmed().toUInt(&ok, 8);
        if (ok && stored == sum)
            return std::nullopt;
    }
    const qsizetype lineEnd = head.indexOf('\n');
    if (lineEnd <= 0)
        return std::nullopt;
    for (const char c : head.left(lineEnd)) {
        if (uchar(c) < 0x20 && c != '\t' && c != '\r')
            return std::nullopt;
    }
    return head;
}

// Removes a local folder tree when the scope ends, however it ends.
struct TreeGuard
{
    QByteArray path;
    ~TreeGuard()
    {
        if (!path.isEmpty())
            platform::removeTree(path);
    }
};

} // namespace

// --- Running a transfer program -----------------------------------------------------------

void TransferEngine::runScp(const QStringList &args, const QMap<QString, QString> &env,
    const std::function<qint64(pid_t)> &poll, qint64 fileSize)
{
    runWatched(SSHClient::scpProgram(), args, env, poll, fileSize, QStringLiteral("scp"));
}

void TransferEngine::runWatched(const QString &program, const QStringList &args, const QMap<QString, QString> &env,
    const std::function<qint64(pid_t)> &poll, qint64 fileSize, const QString &tool)
{
    auto box = std::make_shared<ProcessBox>();
    std::mutex lock;
    std::condition_variable changed;
    bool over = false;
    std::atomic<bool> ending {false};
    // A transfer may take hours, but not hours without progress: the child is ended once its
    // readings have stood still for this long (not counting a password question).
    const int stallMs = childLimitMs(kStallLimitMs);
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::rep> lastChange {Clock::now().time_since_epoch().count()};
    std::atomic<bool> stalled {false};

    // The cancel watcher: a cancel reaches the child within one period, and so does a stall.
    std::thread watcher([&] {
        std::unique_lock guard(lock);
        while (!changed.wait_for(guard, kCancelPeriod, [&] { return over; })) {
            if (m_state->cancelled.get()) {
                box->cancel();
                return;
            }
            const auto now = Clock::now();
            if (AskpassBroker::questionsOpen()) {
                lastChange = now.time_since_epoch().count();
            } else if (now - Clock::time_point(Clock::duration(lastChange.load())) >= std::chrono::milliseconds(stallMs)) {
                stalled = true;
                box->cancel();
                return;
            }
        }
    });
    // The progress reader: each reading replaces the item's progress (it may go down).
    std::thread reader([&] {
        // A reading that asks the host ends with the transfer.
        const CancelScope scope([&] { return ending.load() || m_state->cancelled.get(); });
        std::optional<qint64> last;
        std::unique_lock guard(lock);
        while (!changed.wait_for(guard, kProgressPeriod, [&] { return over; })) {
            const std::optional<pid_t> child = box->pid();
            if (!child)
                continue;
            guard.unlock();
            qint64 n = 0;
            try {
                n = poll(*child);
            } catch (...) {
                n = 0;
            }
            guard.lock();
            if (n != last) {
                last = n;
                lastChange = Clock::now().time_since_epoch().count();
            }
            if (!over && fileSize > 0)
                m_state->setFileDone(std::min(n, fileSize));
        }
    });
    auto stop = [&] {
        ending = true;
        {
            std::lock_guard guard(lock);
            over = true;
        }
        changed.notify_all();
        watcher.join();
        reader.join();
    };

    ProcessResult result;
    try {
        // The child is killed when this thread goes (as a killed program's threads all do): no
        // scp or ssh carries on writing to a host after us.
        result = runProcessSync(program, args, env, std::nullopt, box);
    } catch (...) {
        stop();
        throw;
    }
    stop();
    // Before the status: a cancel that came just as the child ended still stops the item.
    if (m_state->cancelled.get() || CancelScope::cancelledNow())
        throw CancelledError();
    if (stalled)
        throw VFSError(QStringLiteral("%1 made no progress for %2 s").arg(tool).arg((stallMs + 999) / 1000));
    QString err = result.errString();
    const bool localHalfFailed = err.contains(kLocalHalfFailed);
    if (result.status == 0 && !localHalfFailed) {
        m_state->setFileDone(std::max<qint64>(fileSize, 1));
        return;
    }
    err.remove(kLocalHalfFailed);
    err = err.trimmed();
    if (result.signalled)
        throw VFSError(QStringLiteral("%1 was ended by signal %2").arg(tool).arg(result.status)
                       + (err.isEmpty() ? QString() : QStringLiteral(": ") + err));
    throw VFSError(err.isEmpty() ? QStringLiteral("%1 failed (%2)").arg(tool).arg(result.status) : err);
}

bool TransferEngine::remoteExists(const QUrl &url)
{
    try {
        if (isLocal(url))
            return localExists(url);
        return SFTPVFS().fileInfoSync(url).has_value();
    } catch (...) {
        return false;
    }
}

std::optional<QUrl> TransferEngine::remoteParentToMake(const QUrl &dst) const
{
    const QUrl parent = withPath(dst, parentOf(SFTPVFS::remoteBytes(dst)));
    if (parent == m_remoteParent)
        return std::nullopt;
    return parent;
}

void TransferEngine::parentMade(const QUrl &dst)
{
    m_remoteParent = withPath(dst, parentOf(SFTPVFS::remoteBytes(dst)));
}

void TransferEngine::ensureRemoteParent(const QUrl &dst)
{
    try {
        const std::optional<SSHTarget> target = targetOf(dst);
        if (!target)
            return;
        const std::optional<QUrl> parent = remoteParentToMake(dst);
        if (!parent)
            return;
        SSHClient::shared(*target)->execSync(QStringLiteral("mkdir -p -- ") + q(*parent));
        parentMade(dst);
    } catch (const LoginRefused &) {
        throw;
    } catch (...) { }
}

qint64 TransferEngine::measureRemote(const QUrl &src)
{
    try {
        const RemoteLookUp found = lookUpRemote(src, true);
        m_lookedUp.insert(src, found);
        return found.size;
    } catch (const LoginRefused &) {
        throw;
    } catch (...) {
        return 0;
    }
}

TransferEngine::RemoteLookUp TransferEngine::lookUpRemote(const QUrl &src, bool wantSize)
{
    // Long enough for the item the measuring pass ends with; a later one is looked up anew,
    // so that no decision rests on what its host said long ago.
    constexpr auto kFresh = std::chrono::seconds(2);
    const auto now = std::chrono::steady_clock::now();
    if (const auto it = m_lookedUp.constFind(src); it != m_lookedUp.constEnd()) {
        const RemoteLookUp found = *it;
        m_lookedUp.erase(it);
        if (now - found.at <= kFresh)
            return found;
    }
    const SFTPVFS fs;
    RemoteLookUp found;
    found.info = fs.fileInfoSync(src);
    if (found.info) {
        found.size = found.info->size();
        if (found.info->isDirectory()) {
            found.size = 0;
            if (wantSize) {
                try {
                    found.size = fs.directorySizeSync(src);
                } catch (const LoginRefused &) {
                    throw;
                } catch (...) { }
            }
        }
    }
    found.at = std::chrono::steady_clock::now();
    return found;
}

// --- Upload ---------------------------------------------------------------------------------

bool TransferEngine::upload(const QUrl &src, const QUrl &dst, bool resolved)
{
    refuseDotNames(src, dst);
    const std::optional<SSHTarget> target = targetOf(dst);
    const std::optional<FileItem> item = LocalVFS::item(src);
    if (!target || !item)
        throw VFSError(QStringLiteral("Bad URL"));
    const std::shared_ptr<SSHClient> client = SSHClient::shared(*target);
    const SFTPVFS fs(client);
    QUrl d = dst;
    const QByteArray srcName = platform::lastComponent(src);

    if (!resolved) {
        // One round trip makes sure of the target's folder and looks the target up.
        const std::optional<QUrl> parent = remoteParentToMake(d);
        const std::optional<FileItem> existing = fs.fileInfoSync(d, parent);
        if (parent)
            parentMade(d);
        if (existing) {
            if (!item->isDirectory() && existing->isDirectory())
                throw VFSError(QStringLiteral("A folder named %1 already exists").arg(existing->fileName()));
            const Resolution r = resolve(*item, *existing, d, remoteExists);
            if (r.skip) {
                const qint64 n = LocalWalk::totalSize(src);
                m_state->setFile(item->fileName(), n, 0);
                m_state->add(n);
                return false;
            }
            d = r.url;
        }
    }

    const qint64 size = LocalWalk::totalSize(src);
    m_state->setFile(item->fileName(), size, 0);
    const bool sameName = lastOf(SFTPVFS::remoteBytes(d)) == srcName;
    if (item->isDirectory() && !sameName && fs.fileInfoSync(d))
        throw VFSError(QStringLiteral("Cannot copy folder over existing %1 under a different name")
                           .arg(platform::pathIdentity(lastOf(SFTPVFS::remoteBytes(d)))));
    if (item->isDirectory()) {
        uploadFolder(src, d, size);
        return true;
    }

    const QUrl hidden = hiddenSibling(d);
    const LeftoverRecord record(target->key(), SFTPVFS::remoteBytes(hidden));
    try {
        const QStringList args = scpCommand(*client, localArg(src), remotePrefix(*target) + SFTPVFS::remoteText(hidden));
        // What scp has read of the file so far, off the process itself: a look at the host per
        // reading would cost a round trip each and slow the copy. What it writes would count
        // its own messages too, and an scp that only talked would seem to make progress.
        const auto sent = [](pid_t child) { return platform::bytesReadBy(child); };
        runScp(args, client->environment(), sent, size);
        // The shell's rename says why it cannot be done (a folder in the way, a host without
        // the SFTP step); the subsystem's costs no shell start-up.
        if (!fs.renameReplacingSync(hidden, d))
            client->execSync(remotePlace(q(hidden), q(d), SFTPVFS::remoteText(d).section(u'/', -1), false));
        record.gone();
    } catch (...) {
        try {
            // The clean-up is what a cancel asks for: it runs (within its limit) whatever the cancel.
            const CancelScope cleanUp({});
            client->execSync(QStringLiteral("rm -f -- ") + q(hidden));
            record.gone();
        } catch (...) {
            // A cut connection leaves the hidden name on the host; the target is untouched.
        }
        throw;
    }
    return true;
}

void TransferEngine::uploadFolder(const QUrl &src, const QUrl &dst, qint64 size)
{
    const std::shared_ptr<SSHClient> client = SSHClient::shared(*SSHTarget::fromURL(dst));
    const SFTPVFS fs(client);
    const QUrl hidden = hiddenSibling(dst);
    const LeftoverRecord record(client->target().key(), SFTPVFS::remoteBytes(hidden));
    const QByteArray name = platform::lastComponent(src);
    const QByteArray arrived = SFTPVFS::remoteBytes(hidden) + '/' + name;
    // The remote half unpacks into a private hidden folder beside the target.
    const QString remote = QStringLiteral("mkdir -m 700 -- %1 && cd -- %1 && exec ").arg(q(hidden)) + kTarExtract;
    // The local half: bash hands the stream of tar to ssh, which it becomes; a failing tar
    // says so on the error stream, since only ssh's status comes back.
    const QString script = QStringLiteral("d=$1; n=$2; shift 2; exec \"$@\" < <((cd -- \"$d\" && /usr/bin/")
                           + kTarCreate + QStringLiteral("\"$n\") || echo '") + kLocalHalfFailed
                           + QStringLiteral("' >&2)");
    QStringList args {QStringLiteral("-c"), script, QStringLiteral("bash"), localArg(platform::parentURL(src)),
                      platform::pathIdentity("./" + name), SSHClient::program()};
    args += client->sshArgs(remote);
    try {
        runWatched(
            kBash, args, client->environment(),
            [&](pid_t) {
                try {
                    return fs.directorySizeSync(hidden);
                } catch (...) {
                    return qint64(0);
                }
            },
            size, QStringLiteral("upload"));
        client->execSync(remotePlace(q(arrived), q(dst), {}, true) + QStringLiteral(" && rm -rf -- ") + q(hidden),
            SSHClient::kLongCommandLimitMs);
        record.gone();
    } catch (...) {
        try {
            const CancelScope cleanUp({});
            client->execSync(QStringLiteral("rm -rf -- ") + q(hidden), SSHClient::kLongCommandLimitMs);
            record.gone();
        } catch (...) {
        }
        throw;
    }
}

// --- Download -------------------------------------------------------------------------------

bool TransferEngine::download(const QUrl &src, const QUrl &dst)
{
    refuseDotNames(src, dst);
    const std::optional<SSHTarget> target = targetOf(src);
    if (!target)
        throw VFSError(QStringLiteral("Bad URL"));
    const std::shared_ptr<SSHClient> client = SSHClient::shared(*target);
    const RemoteLookUp found = lookUpRemote(src, true);
    const std::optional<FileItem> &info = found.info;
    if (!info)
        throw VFSError(QStringLiteral("Remote file not found"));
    QUrl d = dst;
    if (const std::optional<FileItem> existing = LocalVFS::item(d)) {
        if (!info->isDirectory() && existing->isDirectory())
            throw VFSError(QStringLiteral("A folder named %1 already exists").arg(existing->fileName()));
        const Resolution r = resolve(*info, *existing, d, localExists);
        if (r.skip) {
            m_state->setFile(info->fileName(), info->size(), 0);
            m_state->add(info->size());
            return false;
        }
        d = r.url;
    }
    const qint64 size = found.size;
    m_state->setFile(info->fileName(), size, 0);
    const QByteArray srcName = lastOf(SFTPVFS::remoteBytes(src));
    if (info->isDirectory() && platform::lastComponent(d) != srcName && localExists(d))
        throw VFSError(QStringLiteral("Cannot copy folder over existing %1 under a different name")
                           .arg(QString::fromUtf8(platform::lastComponent(d))));
    if (info->isDirectory()) {
        downloadFolder(src, d, size);
        return true;
    }

    const QUrl part = PartFiles::begin(d);
    const QByteArray partPath = platform::nativePath(part);
    try {
        // Our own file, made afresh (no link followed), which scp then fills.
        const int fd = platform::createPartialFile(partPath);
        if (fd < 0)
            throw VFSError(QStringLiteral("Cannot create ") + platform::displayPath(platform::nativePath(d)), -fd);
        platform::closeFile(fd);
        const QStringList args = scpCommand(*client, remotePrefix(*target) + globEscaped(SFTPVFS::remoteText(src)),
                                            localArg(part));
        runScp(
            args, client->environment(),
            [&](pid_t) { return platform::linkStatus(partPath).value_or(platform::FileStat {}).size; }, size);
        posixRename(part, d);
    } catch (...) {
        platform::removeFileEntry(partPath);
        PartFiles::end(part);
        throw;
    }
    PartFiles::end(part);
    return true;
}

void TransferEngine::downloadFolder(const QUrl &src, const QUrl &dst, qint64 size)
{
    const std::shared_ptr<SSHClient> client = SSHClient::shared(*SSHTarget::fromURL(src));
    const QByteArray srcPath = SFTPVFS::remoteBytes(src);
    const QByteArray name = lastOf(srcPath);
    const QUrl part = PartFiles::begin(dst);
    const QByteArray partPath = platform::nativePath(part);
    try {
        TreeGuard guard {partPath};
        if (const int rc = platform::makeFolder(partPath))
            throw VFSError(QStringLiteral("Cannot create ") + platform::displayPath(platform::nativePath(dst)), rc);
        platform::changeMode(partPath, 0700);
        // The host's answer is only a claim: it is kept whole in our private folder and
        // unpacked by the archive rule (no devices, FIFOs or set-id bits, modes under our
        // umask, nothing through a link or outside the folder) before anything is merged.
        const QByteArray stream = partPath + "/stream.tar";
        const QString remote
            = QStringLiteral("cd -- %1 && exec ").arg(q(parentOf(srcPath))) + kTarCreate + q("./" + name);
        const QString script = QStringLiteral("set -C; f=$1; shift; exec \"$@\" > \"$f\"");
        QStringList args { QStringLiteral("-c"), script, QStringLiteral("bash"), platform::pathIdentity(stream), SSHClient::program() };
        args += client->sshArgs(remote);
        runWatched(
            kBash, args, client->environment(), [&](pid_t) { return LocalWalk::totalSize(part); }, size,
            QStringLiteral("download"));
        if (const auto text = textBeforeStream(stream))
            throw VFSError(SFTPRequests::startUpTextMessage(*text));
        const QByteArray tree = partPath + "/tree";
        if (const int rc = platform::makeFolder(tree))
            throw VFSError(platform::errorText(rc), rc);
        const QString leftOut = ArchiveSupport::extractAllNow(platform::localURL(stream), platform::localURL(tree));
        platform::removeFileEntry(stream);
        const QByteArray arrived = tree + '/' + name;
        const auto got = platform::linkStatus(arrived);
        if (!got || !got->isDirectory())
            throw VFSError(QStringLiteral("The host did not send %1 as a folder").arg(platform::displayPath(name)));
        const QByteArray target = platform::nativePath(dst);
        const auto existing = platform::linkStatus(target);
        if (existing && existing->isDirectory()) {
            mergeLocal(arrived, target);
        } else {
            if (existing) {
                if (const int rc = platform::removeFileEntry(target))
                    throw VFSError(platform::errorText(rc), rc);
            }
            if (const int rc = platform::renameWithoutReplacing(arrived, target))
                throw VFSError(platform::errorText(rc), rc);
        }
        if (!leftOut.isEmpty())
            m_state->addError(platform::displayPath(name) + QStringLiteral(": ") + leftOut);
    } catch (...) {
        PartFiles::end(part);
        throw;
    }
    PartFiles::end(part);
}

// --- Between hosts --------------------------------------------------------------------------

void TransferEngine::remoteToRemote(const QUrl &src, const QUrl &dst, bool move)
{
    refuseDotNames(src, dst);
    const std::optional<SSHTarget> from = targetOf(src);
    const std::optional<SSHTarget> to = targetOf(dst);
    if (!from || !to)
        throw VFSError(QStringLiteral("Bad URL"));
    const SFTPVFS srcFS(SSHClient::shared(*from));
    const SFTPVFS dstFS(SSHClient::shared(*to));
    const std::optional<FileItem> info = lookUpRemote(src, false).info;
    if (!info) {
        if (move && m_resumed && dstFS.fileInfoSync(dst))
            return;
        throw VFSError(QStringLiteral("Source not found"));
    }
    QUrl t = dst;
    bool merge = false;
    const std::optional<FileItem> existing = dstFS.fileInfoSync(t);
    if (existing) {
        if (info->isDirectory() != existing->isDirectory())
            throw VFSError((existing->isDirectory() ? QStringLiteral("A folder named %1 already exists")
                                                  : QStringLiteral("A file named %1 already exists"))
                               .arg(existing->fileName()));
        const Resolution r = resolve(*info, *existing, t, remoteExists);
        if (r.skip) {
            m_state->setFile(info->fileName(), info->size(), 0);
            m_state->add(info->size());
            return;
        }
        merge = info->isDirectory() && r.url == dst;
        t = r.url;
    }
    m_state->setFile(info->fileName(), info->size(), 0);

    if (*from == *to) {
        const QString s = q(src);
        const QString d = q(t);
        QString command;
        if (merge) {
            command = QStringLiteral("cp -Rp -- %1 %2/").arg(q(SFTPVFS::remoteBytes(src) + "/."), d);
            if (move)
                command += QStringLiteral(" && rm -rf -- ") + s;
        } else if (move) {
            command = QStringLiteral("mv -f -- %1 %2").arg(s, d);
        } else if (!info->isDirectory() && existing && t == dst) {
            // A file over a file: the copy is whole before it takes the old one's place.
            const QString hidden = q(hiddenSibling(t));
            command = QStringLiteral("cp -p -- %1 %2 && mv -f -- %2 %3 || { rm -f -- %2; exit 1; }").arg(s, hidden, d);
        } else {
            command = QStringLiteral("cp -Rp -- %1 %2").arg(s, d);
        }
        SSHClient::shared(*from)->execSync(command, SSHClient::kLongCommandLimitMs);
        m_state->add(std::max<qint64>(info->size(), 1));
        return;
    }

    // Two hosts: down into a private local folder, up from there.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/vsr-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw VFSError(platform::errorText(errno), errno);
    const TreeGuard relay {pattern};
    const QUrl local = platform::localURL(pattern + '/' + lastOf(SFTPVFS::remoteBytes(src)));
    download(src, local);
    if (upload(local, t, true) && move && !m_state->cancelled.get())
        srcFS.removeSync(src);
}

} // namespace vostrel
