// Pack jobs: new archives and additions to existing ones. An archive is only ever replaced by
// a complete successor written beside it under a partial name; failures and cancels leave the
// old archive and every source as they were.

#include "engine/transfer/TransferEngine.h"

#include "engine/files/LocalVFS.h"
#include "engine/files/VFS.h"
#include "platform/FileCopy.h"
#include "platform/FileSync.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"
#include "engine/archive/ArchiveIndexCache.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/transfer/PartFiles.h"

#include <QUuid>

#include <cerrno>

namespace vostrel {

namespace {

QString nameText(const QByteArray &bytes)
{
    return platform::displayPath(bytes);
}

[[noreturn]] void failWith(int error)
{
    throw VFSError(platform::errorText(error), error);
}

QByteArray joined(const QByteArray &dir, const QByteArray &name)
{
    return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

// Removes the folder when the scope ends, whatever happened.
struct TreeGuard
{
    QByteArray path;
    ~TreeGuard()
    {
        if (!path.isEmpty())
            (void)platform::removeTree(path);
    }
};

// Forgets and removes a partial file when the scope ends (nothing is left after the rename).
struct PartGuard
{
    QUrl part;
    ~PartGuard()
    {
        PartFiles::end(part);
        (void)platform::removeTree(platform::nativePath(part));
    }
};

// The folders of a relative path inside `root`, made where missing. A component that exists as
// anything but a real folder fails: an archive's link must never lead an add out of the
// folder, and a file cannot hold members.
void makeInnerFolders(const QByteArray &root, const QByteArray &relative)
{
    QByteArray path = root;
    for (const QByteArray &component : relative.split('/')) {
        if (component.isEmpty() || component == ".")
            continue;
        if (component == "..")
            throw VFSError(QStringLiteral("Invalid folder inside the archive: ") + nameText(relative));
        path = joined(path, component);
        const auto st = platform::linkStatus(path);
        if (!st) {
            if (const int rc = platform::makeFolder(path))
                failWith(rc);
        } else if (st->isSymlink()) {
            throw VFSError(nameText(path.mid(root.size() + 1)) + QStringLiteral(" is a link in the archive; nothing is added through it"));
        } else if (!st->isDirectory()) {
            throw VFSError(nameText(path.mid(root.size() + 1)) + QStringLiteral(" is not a folder in the archive"));
        }
    }
}

// The same refusal for an archive that is not unpacked (zip): judged by its listing.
void refuseLinkedInner(const ArchiveIndex &index, const QString &inner)
{
    QString prefix;
    for (const QString &component : inner.split(u'/', Qt::SkipEmptyParts)) {
        prefix = prefix.isEmpty() ? component : prefix + u'/' + component;
        const auto it = index.entries.constFind(prefix);
        if (it == index.entries.constEnd())
            return;
        if (it->isSymlink)
            throw VFSError(prefix + QStringLiteral(" is a link in the archive; nothing is added through it"));
        if (!it->isDir)
            throw VFSError(prefix + QStringLiteral(" is not a folder in the archive"));
    }
}

// The rest of one open file into another, in the kernel where it can; 0 or the errno.
int copyContent(int in, int out)
{
    int rc = 0;
    for (;;) {
        const qint64 n = platform::copyRange(in, out, qint64(8) << 20);
        if (n < 0)
            rc = int(-n);
        if (n <= 0)
            break;
    }
    if (rc == EXDEV || rc == EINVAL || rc == ENOSYS || rc == EOPNOTSUPP) {
        // By hand where the kernel cannot; nothing was copied, so the offsets are at the start.
        rc = 0;
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 n = platform::readChunk(in, buffer.data(), buffer.size());
            if (n < 0)
                rc = int(-n);
            if (n <= 0 || (rc = platform::writeAll(out, buffer.constData(), n)))
                break;
        }
    }
    return rc;
}

// A copy that keeps links as links and reads nothing but regular files.
void copyQuietly(const QByteArray &src, const QByteArray &dst, const std::function<void()> &poll)
{
    poll();
    int error = 0;
    const auto st = platform::linkStatus(src, &error);
    if (!st)
        failWith(error ? error : ENOENT);
    if (st->isSymlink()) {
        QByteArray text;
        if (const int rc = platform::readLinkText(src, text))
            failWith(rc);
        if (const int rc = platform::makeSymlink(text, dst))
            failWith(rc);
        return;
    }
    if (st->isDirectory()) {
        if (const int rc = platform::makeFolder(dst))
            failWith(rc);
        QList<QByteArray> names;
        if (const int rc = platform::readDirectoryNames(src, names))
            failWith(rc);
        for (const QByteArray &name : names)
            copyQuietly(joined(src, name), joined(dst, name), poll);
        platform::setPathModeAndTime(dst, st->mode, st->mtimeSec, st->mtimeNsec);
        return;
    }
    platform::FileStat opened;
    const int in = platform::openRegularForCopy(src, &opened);
    if (in < 0)
        failWith(-in);
    const int out = platform::createPartialFile(dst);
    if (out < 0) {
        platform::closeFile(in);
        failWith(-out);
    }
    int rc = copyContent(in, out);
    if (!rc)
        rc = platform::setModeAndTime(out, opened.mode, opened.mtimeSec, opened.mtimeNsec);
    const int closed = platform::closeFile(out);
    platform::closeFile(in);
    if (!rc)
        rc = closed;
    if (rc) {
        (void)platform::removeFileEntry(dst);
        failWith(rc);
    }
}

// Puts one new entry in place in the add folder: a folder merges into a folder of the same
// name, anything else replaces what is there.
void place(const QByteArray &src, const QByteArray &target, const std::function<void()> &poll)
{
    const auto s = platform::linkStatus(src);
    const auto t = platform::linkStatus(target);
    if (s && t && s->isDirectory() && t->isDirectory()) {
        QList<QByteArray> names;
        if (const int rc = platform::readDirectoryNames(src, names))
            failWith(rc);
        for (const QByteArray &name : names)
            place(joined(src, name), joined(target, name), poll);
        return;
    }
    if (t) {
        if (const int rc = platform::removeTree(target))
            failWith(rc);
    }
    copyQuietly(src, target, poll);
}

} // namespace

void TransferEngine::packInto(const QStringList &names, const QByteArray &dir, const QByteArray &target,
                              PackFormat format)
{
    qint64 total = 0;
    QList<QByteArray> raw;
    for (const QString &name : names) {
        raw.append(platform::argumentBytes(name));
        total += LocalWalk::totalSize(platform::localURL(joined(dir, raw.last())));
    }
    m_state->setTotal(std::max<qint64>(total, 1));
    const auto onEntry = [this, &dir](const QByteArray &name) {
        const auto st = platform::linkStatus(joined(dir, name));
        if (!st)
            return;
        const qint64 size = st->isDirectory() ? 0 : st->size;
        m_state->setFile(nameText(name), size, 0);
        m_state->add(size);
    };
    const auto cancelled = [this] { return m_state->cancelled.get(); };
    const ArchiveSupport::PackOutcome outcome = ArchiveSupport::runPacker(raw, dir, target, format, onEntry, cancelled);
    if (outcome.cancelled || m_state->cancelled.get())
        throw CancelledError();
    if (!outcome.started || outcome.status != 0 || !outcome.stopped.isEmpty())
        throw VFSError(ArchiveSupport::packFailure(outcome, format));
}

void TransferEngine::finishArchive(const QUrl &written, const QUrl &archive, bool replace)
{
    const QByteArray partPath = platform::nativePath(written);
    const QByteArray archivePath = platform::nativePath(archive);
    if (const int rc = platform::syncFileAndFolder(partPath))
        failWith(rc);
    checkCancelled();
    const QString name = nameText(platform::lastComponent(archive));
    const auto existing = platform::linkStatus(archivePath);
    if (existing && existing->isDirectory())
        throw VFSError(QStringLiteral("Cannot replace ") + name + QStringLiteral(": it is a folder"), EISDIR);
    if (replace) {
        posixRename(written, archive);
    } else if (const int rc = platform::renameNoReplace(partPath, archivePath)) {
        if (rc == EEXIST)
            throw VFSError(name + QStringLiteral(" already exists"), rc);
        failWith(rc);
    }
}

// A hidden partial folder beside the archive, holding the archive being written: zip keeps
// its own temporary files next to its archive, and a killed zip cannot remove them, so they
// go with the folder.
QByteArray TransferEngine::beginPartFolder(const QUrl &part, PackFormat format)
{
    const QByteArray folder = platform::nativePath(part);
    if (const int rc = platform::makeFolder(folder))
        failWith(rc);
    (void)platform::changeMode(folder, 0700);
    return folder + "/archive." + toString(format).toUtf8();
}

void TransferEngine::pack(const PackSpec &spec)
{
    const QUrl part = PartFiles::begin(spec.archive);
    PartGuard guard { part };
    const QByteArray target = beginPartFolder(part, spec.format);
    packInto(spec.names, platform::nativePath(spec.dir), target, spec.format);
    finishArchive(platform::localURL(target), spec.archive, spec.replaceExisting);
}

void TransferEngine::addToArchive(const PackSpec &spec)
{
    const QByteArray archivePath = platform::nativePath(spec.archive);
    const QString archiveName = nameText(platform::lastComponent(spec.archive));
    const QByteArray addDir = platform::argumentBytes(ArchiveSupport::cacheRoot()) + "/add-"
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    if (const int rc = platform::makeFolder(addDir))
        failWith(rc);
    TreeGuard addGuard { addDir };
    const bool zip = spec.format == PackFormat::zip;
    const QByteArray inner = platform::argumentBytes(spec.inner);

    if (!zip) {
        m_state->setFile(QStringLiteral("Reading ") + archiveName + QChar(0x2026), 0, 0);
        int status = 0;
        QByteArray err;
        // The whole archive, modes kept for the rewrite; never -P, so nothing lands outside the
        // add folder and nothing is written through a link the archive holds.
        if (!ArchiveSupport::runArchiver({ "-x", "-p", "--no-same-owner", "-f", archivePath, "-C", addDir }, status, err))
            throw VFSError(QStringLiteral("Cannot start bsdtar: ") + QString::fromUtf8(err), status);
        if (status != 0) {
            const QString text = QString::fromUtf8(err).trimmed().section(u'\n', 0, 0).trimmed();
            throw VFSError(text.isEmpty() ? QStringLiteral("Cannot read ") + archiveName : text);
        }
    } else if (!spec.inner.isEmpty()) {
        refuseLinkedInner(*ArchiveIndexCache::shared().indexNow(spec.archive), spec.inner);
    }
    poll();

    QStringList packNames;
    QByteArray packDir;
    if (zip && spec.inner.isEmpty()) {
        packNames = spec.names;
        packDir = platform::nativePath(spec.dir);
    } else {
        makeInnerFolders(addDir, inner);
        const QByteArray root = inner.isEmpty() ? addDir : joined(addDir, inner);
        const QByteArray from = platform::nativePath(spec.dir);
        const auto pollHere = [this] { poll(); };
        for (const QString &name : spec.names) {
            const QByteArray raw = platform::argumentBytes(name);
            const qsizetype slash = raw.lastIndexOf('/');
            if (slash > 0)
                makeInnerFolders(root, raw.left(slash));
            place(joined(from, raw), joined(root, raw), pollHere);
        }
        if (zip) {
            const QStringList parts = spec.inner.split(u'/', Qt::SkipEmptyParts);
            packNames = { parts.value(0) };
        } else {
            QList<QByteArray> top;
            (void)platform::readDirectoryNames(addDir, top);
            std::sort(top.begin(), top.end());
            for (const QByteArray &name : top)
                packNames.append(platform::pathIdentity(name));
        }
        packDir = addDir;
    }

    const QUrl part = PartFiles::begin(spec.archive);
    PartGuard partGuard { part };
    const QByteArray partPath = beginPartFolder(part, spec.format);
    if (zip) {
        // zip adds to a copy of the archive; the original is not touched until the rename.
        const int in = platform::openRegularForCopy(archivePath, nullptr);
        if (in < 0)
            failWith(-in);
        const int out = platform::createPartialFile(partPath);
        if (out < 0) {
            platform::closeFile(in);
            failWith(-out);
        }
        int rc = platform::cloneInto(out, in);
        if (rc)
            rc = copyContent(in, out);
        const int closed = platform::closeFile(out);
        platform::closeFile(in);
        if (rc || closed)
            failWith(rc ? rc : closed);
    }
    packInto(packNames, packDir, partPath, spec.format);
    if (const auto st = platform::status(archivePath))
        (void)platform::changeMode(partPath, int(st->mode & 07777));
    finishArchive(platform::localURL(partPath), spec.archive, true);
}

void TransferEngine::deletePackedSources(const PackSpec &spec)
{
    const QByteArray dir = platform::nativePath(spec.dir);
    for (const QString &name : spec.names) {
        const QByteArray raw = platform::argumentBytes(name);
        if (const int rc = platform::removeTree(joined(dir, raw)))
            m_state->addError(nameText(raw) + QStringLiteral(": ") + platform::errorText(rc));
    }
}

} // namespace vostrel
