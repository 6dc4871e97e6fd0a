#include "engine/remote/RemoteCache.h"

#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "platform/AppIdentity.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel {

namespace {

RemoteCache::Fetcher &fetcherOverride()
{
    static RemoteCache::Fetcher instance;
    return instance;
}

QByteArray rootPath()
{
    return QFile::encodeName(platform::cacheDir()) + "/remote";
}

void makePrivateFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return;
    ::chmod(path.constData(), 0700);
}

// A local copy's own name: the remote name's exact bytes, without any "/".
QByteArray localName(const QString &fileName)
{
    QByteArray name = platform::argumentBytes(fileName);
    name.replace('/', '_');
    if (name.isEmpty() || name == "." || name == "..")
        name = "file";
    return name;
}

void setModified(const QByteArray &path, const QDateTime &when)
{
    if (!when.isValid())
        return;
    const qint64 ms = when.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms / 1000);
    times[1].tv_nsec = long((ms % 1000) * 1000000);
    ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
}

// A link member of an archive becomes a file holding its target's text: the viewer and the
// editor then show the link itself, and nothing that opens the copy reaches the file it
// names.
bool writeLinkText(const QByteArray &link, const QByteArray &dest)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(link.constData(), target.data(), size_t(target.size()));
    if (n < 0)
        return false;
    target.truncate(n);
    const int fd = ::open(dest.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool whole = ::write(fd, target.constData(), size_t(target.size())) == ssize_t(target.size());
    ::close(fd);
    return whole;
}

// Downloads a remote file over the target's shared connection into dest. ssh writes the
// remote "cat" straight into the file (the shell only redirects; every value reaches it as a
// positional argument, never as part of its script). It ends when no byte has moved for a
// while, and at once when the file grows past the size the listing gave; *why then says so.
QCoro::Task<bool> download(FileItem item, QByteArray dest, std::shared_ptr<QString> why)
{
    const auto target = SSHTarget::fromURL(item.url());
    if (!target)
        co_return false;
    const std::shared_ptr<SSHClient> client = SSHClient::shared(*target);
    if (target->refusal())
        co_return false;
    QStringList args {QStringLiteral("-c"), QStringLiteral("umask 077; out=$1; shift; exec \"$@\" > \"$out\""),
                      QStringLiteral("sh"), platform::pathIdentity(dest), SSHClient::program()};
    args += client->sshArgs(QStringLiteral("cat -- ") + SSHClient::quote(SFTPVFS::remoteText(item.url())));
    auto box = std::make_shared<ProcessBox>();
    const int stallMs = childLimitMs(SSHClient::kStreamStallMs);
    box->setStallLimit(stallMs);
    const qint64 size = item.size();
    box->setJudge([dest, size] {
        const auto st = platform::linkStatus(dest);
        return !st || st->size <= size;
    });
    try {
        const ProcessResult result = co_await runProcess(QStringLiteral("/bin/sh"), args, client->environment(), std::nullopt, box);
        if (result.timedOut)
            *why = QStringLiteral("The download made no progress for %1 s").arg((stallMs + 999) / 1000);
        else if (result.invalid)
            *why = QStringLiteral("The host sent more than the file's %1 bytes").arg(size);
        else if (result.status != 0 && !result.errString().isEmpty())
            *why = result.errString();
        co_return result.status == 0 && !result.timedOut && !result.invalid;
    } catch (const std::exception &error) {
        *why = errorText(error);
        co_return false;
    }
}

} // namespace

RemoteCache &RemoteCache::shared()
{
    static RemoteCache *cache = new RemoteCache();
    return *cache;
}

void RemoteCache::setFetcher(Fetcher fetcher)
{
    fetcherOverride() = std::move(fetcher);
}

QUrl RemoteCache::root()
{
    const QByteArray path = rootPath();
    QDir().mkpath(QFile::decodeName(path));
    makePrivateFolder(path);
    return platform::localURL(path);
}

void RemoteCache::clearAll()
{
    QDir(QFile::decodeName(rootPath())).removeRecursively();
}

QString RemoteCache::hash(const QString &text)
{
    quint64 h = 5381;
    for (const char byte : text.toUtf8())
        h = h * 33 + quint8(byte);
    return QString::number(h, 16);
}

QString RemoteCache::folderName(const QString &id) const
{
    if (const auto it = m_folderOf.constFind(id); it != m_folderOf.constEnd())
        return *it;
    // djb2 collides easily ("Az" and "BY"): a later id with a taken hash gets a suffix.
    const QString base = hash(id);
    QString name = base;
    for (int n = 2; m_idOf.contains(name); ++n)
        name = base + u'-' + QString::number(n);
    m_folderOf.insert(id, name);
    m_idOf.insert(name, id);
    return name;
}

QUrl RemoteCache::localURL(const FileItem &item) const
{
    const QByteArray folder = platform::nativePath(root()) + '/' + folderName(item.id()).toLatin1();
    return platform::localURL(folder + '/' + localName(item.fileName()));
}

bool RemoteCache::isReady(const FileItem &item) const
{
    const auto st = platform::linkStatus(platform::nativePath(localURL(item)));
    return st && st->isRegular() && st->size == item.size();
}

QCoro::Task<void> RemoteCache::acquire()
{
    if (m_running > 2) {
        co_await Wait {m_queue}; // the slot is handed over by release()
        co_return;
    }
    ++m_running;
}

void RemoteCache::release()
{
    if (!m_queue.isEmpty()) {
        m_queue.takeFirst().resume();
        return;
    }
    --m_running;
}

QCoro::Task<bool> RemoteCache::fetch(FileItem item, QUrl part)
{
    if (fetcherOverride())
        co_return co_await fetcherOverride()(item, part);
    if (item.url().scheme() == QLatin1String("arc")) {
        // The member is extracted into a staging folder of its own, moved out, and the
        // staging folder goes whatever happened.
        ArchiveSupport::Staged staged;
        QList<QUrl> members;
        members.append(item.url());
        try {
            staged = co_await ArchiveSupport::stage(members);
        } catch (const VFSError &e) {
            m_failures.insert(item.id(), e.message);
            co_return false;
        } catch (const std::exception &) {
            co_return false;
        }
        const QByteArray extracted = platform::nativePath(staged.map.value(item.url()));
        const auto kind = extracted.isEmpty() ? std::nullopt : platform::linkStatus(extracted);
        bool moved = false;
        if (kind && kind->isSymlink())
            moved = writeLinkText(extracted, platform::nativePath(part));
        else if (kind)
            moved = ::rename(extracted.constData(), platform::nativePath(part).constData()) == 0;
        if (!staged.root.isEmpty())
            platform::removeTree(platform::nativePath(staged.root));
        co_return moved;
    }
    auto why = std::make_shared<QString>();
    const bool done = co_await download(item, platform::nativePath(part), why);
    if (!done && !why->isEmpty())
        m_failures.insert(item.id(), *why);
    co_return done;
}

QString RemoteCache::failure(const FileItem &item) const
{
    return m_failures.value(item.id());
}

QCoro::Task<void> RemoteCache::ensure(FileItem item, bool force, bool urgent)
{
    if (!force && isReady(item))
        co_return;
    const QString id = item.id();
    if (m_waiters.contains(id)) {
        co_await Wait {m_waiters[id]};
        co_return;
    }
    m_waiters.insert(id, {});
    m_failures.remove(id);
    if (!urgent)
        co_await acquire();

    const QByteArray copy = platform::nativePath(localURL(item));
    const QByteArray folder = copy.left(copy.lastIndexOf('/'));
    const QByteArray part = copy + ".part";
    makePrivateFolder(folder);
    ::unlink(part.constData());
    bool ok = co_await fetch(item, platform::localURL(part));
    // Only a regular file of ours is ever made private, dated and put in place: a link
    // would carry the mode and the date to whatever it names.
    const auto fetched = platform::linkStatus(part);
    ok = ok && fetched && fetched->isRegular();
    if (ok) {
        ::fchmodat(AT_FDCWD, part.constData(), 0600, 0);
        setModified(part, item.modDate());
        ::rename(part.constData(), copy.constData());
    } else {
        ::unlink(part.constData());
        // What is wanted now could not be had: an older copy must not stand in for it.
        if (force)
            ::unlink(copy.constData());
    }

    if (!urgent)
        release();
    const QList<std::coroutine_handle<>> joined = m_waiters.take(id);
    for (const std::coroutine_handle<> &handle : joined)
        handle.resume();
}

} // namespace vostrel
