// The controller's pack and unpack requests. Packing becomes a job of the transfer queue;
// unpacking runs at once, one archive after the other, into a hidden partial folder in the
// target that is moved in only after bsdtar succeeded, so a damaged or encrypted archive
// leaves the target as it was.

#include "controller/Kestrom.h"

#include "controller/DeleteFix.h"
#include "controller/KestromPrivate.h"
#include "engine/files/Fmt.h"
#include "engine/files/VFS.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"
#include "platform/WorkPool.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/transfer/PartFiles.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>

namespace vostrel {

namespace {

// The test for a trailing slash keeps the root folder right: "/" and "a" give "/a", not "//a".
QByteArray joined(const QByteArray &dir, const QByteArray &name)
{
    return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

// Turns an error number into the exception that the coroutines below catch, so the helpers need no
// return codes of their own.
[[noreturn]] void failWith(int error)
{
    throw VFSError(platform::errorText(error), error);
}

// Moves what an archive unpacked into the target: new entries go in, a folder merges into a
// folder of the same name, and every other entry already there is a conflict, counted (dry
// run), replaced or kept. A link in the target is never followed.
void moveIn(const QByteArray &from, const QByteArray &to, bool dryRun, bool replace, int &conflicts)
{
    QList<QByteArray> names;
    if (const int rc = platform::readDirectoryNames(from, names))
        failWith(rc);
    for (const QByteArray &name : names) {
        const QByteArray src = joined(from, name);
        const QByteArray dst = joined(to, name);
        const auto s = platform::linkStatus(src);
        const auto d = platform::linkStatus(dst);
        // An entry that has gone since the names were read is skipped, not treated as an error.
        if (!s)
            continue;
        // A free name takes the whole entry in one rename, so a new folder's content is neither
        // walked nor counted.
        if (!d) {
            if (!dryRun) {
                if (const int rc = platform::renameNoReplace(src, dst))
                    failWith(rc);
            }
        } else if (s->isDirectory() && d->isDirectory()) {
            // The same counter goes down by reference, so conflicts at all depths add up to one
            // number.
            moveIn(src, dst, dryRun, replace, conflicts);
        } else {
            ++conflicts;
            // A kept conflict leaves its source where it is; the caller removes it later together
            // with the partial folder.
            if (dryRun || !replace)
                continue;
            // With a folder on just one side there is nothing to merge, so what is in the way is
            // removed whole before the rename. Two non-folders go through replaceEntry() instead.
            if (s->isDirectory() || d->isDirectory()) {
                if (const int rc = platform::removeTree(dst))
                    failWith(rc);
                if (const int rc = platform::renameNoReplace(src, dst))
                    failWith(rc);
            } else if (const int rc = platform::replaceEntry(src, dst)) {
                failWith(rc);
            }
        }
    }
}

// Carries the result from the worker back to the coroutine. Whoever receives it owns the partial
// folder and must either pass it to moveInAndClean() or remove it and call PartFiles::end().
struct Unpacked
{
    QUrl part; // the hidden folder holding the archive's content
    int conflicts = 0;
    QString note; // what was left out, or nothing
};

// Runs on a worker and needs `target` to exist already, since the partial folder is created inside
// it. On failure it cleans up after itself, so the caller has a folder to deal with only when this
// returns.
Unpacked unpackAside(const QUrl &archive, const QByteArray &target)
{
    Unpacked out;
    out.part = PartFiles::begin(platform::localURL(joined(target, "unpack")));
    const QByteArray part = platform::nativePath(out.part);
    try {
        if (const int rc = platform::makeFolder(part))
            failWith(rc);
        out.note = ArchiveSupport::extractAllNow(archive, out.part);
        // Counted only after the extraction, because the names to compare are read from the
        // partial folder. The dry run moves nothing, so the user can still cancel.
        moveIn(part, target, true, false, out.conflicts);
    } catch (...) {
        (void)platform::removeTree(part);
        PartFiles::end(out.part);
        // Passed on so that the co_await in executeUnpack() receives it and can show its text.
        throw;
    }
    return out;
}

// Ends the life of the partial folder on both paths. Removing it also drops the entries that lost
// to existing ones when `replace` is false. After an error, entries already moved stay in the
// target.
void moveInAndClean(const QUrl &part, const QByteArray &target, bool replace)
{
    // Needed for the call but not read afterwards: the question was already settled from the dry
    // run's count.
    int conflicts = 0;
    const QByteArray path = platform::nativePath(part);
    try {
        moveIn(path, target, false, replace, conflicts);
    } catch (...) {
        (void)platform::removeTree(path);
        PartFiles::end(part);
        throw;
    }
    (void)platform::removeTree(path);
    PartFiles::end(part);
}

// A file's name without its last extension, as bytes.
QByteArray baseNameBytes(const QByteArray &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    // A dot in first place is not an extension: ".profile" stays whole, as does "notes" (index
    // -1), while "a.tar.gz" becomes "a.tar".
    return dot > 0 ? name.left(dot) : name;
}

} // namespace

// The parameters are taken by value because they must live in the coroutine's frame across the
// co_await below.
QCoro::Task<void> Kestrom::executePack(QList<FileItem> items, QString name, PackFormat format, QString destText)
{
    const QUrl from = active().currentURL();
    if (!detail::isLocal(from)) {
        showError(QStringLiteral("Pack"), QStringLiteral("Packing works on local files only."));
        co_return;
    }
    const std::optional<QUrl> dest = destinationURL(destText, from);
    if (!dest || !detail::isLocal(*dest) || items.isEmpty())
        co_return;
    // The name names one file in the destination, nothing else.
    if (name.isEmpty() || name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String("..")) {
        showError(QStringLiteral("Pack"), QStringLiteral("\u201C") + singleLine(name)
                      + QStringLiteral("\u201D cannot be an archive name: it must not be \u201C.\u201D or \u201C..\u201D or hold \u201C/\u201D."));
        co_return;
    }
    const QString ext = toString(format);
    // The comparison ignores case: if the extension is "zip", "photos.ZIP" keeps its name and
    // "photos" becomes "photos.zip".
    const QString archiveName
        = name.toLower().endsWith(u'.' + ext) ? name : name + u'.' + ext;
    const QUrl archive = platform::appendingName(*dest, platform::argumentBytes(archiveName));
    (void)platform::makePath(platform::nativePath(*dest));

    bool replace = false;
    if (const auto existing = platform::linkStatus(platform::nativePath(archive))) {
        const QString shown = singleLine(archiveName);
        if (existing->isDirectory()) {
            showError(QStringLiteral("Pack failed"), QStringLiteral("A folder named \u201C") + shown
                          + QStringLiteral("\u201D is in the way; it is never replaced by an archive."));
            co_return;
        }
        const bool writable = ArchiveSupport::writableFormat(archive).has_value();
        // "Replace" is index 1 with the longer list and 0 with the shorter, so the answer is
        // compared by label below, not by number.
        const QStringList buttons = writable
            ? QStringList { QStringLiteral("Add to archive"), QStringLiteral("Replace"), QStringLiteral("Cancel") }
            : QStringList { QStringLiteral("Replace"), QStringLiteral("Cancel") };
        const int answer = DeleteFix::asker()(shown + QStringLiteral(" already exists"),
                                              writable ? QStringLiteral("Add the files to the existing archive, or replace it?")
                                                       : QStringLiteral("Replace the existing archive?"),
                                              buttons);
        // An index outside the list gives an empty string, which matches neither label and so
        // counts as cancelling.
        const QString chosen = buttons.value(answer);
        if (chosen == QLatin1String("Add to archive")) {
            QStringList names;
            for (const FileItem &item : items)
                names.append(platform::pathIdentity(platform::lastComponent(item.url())));
            co_await addToArchive(names, from, archive, false);
            co_return;
        }
        if (chosen != QLatin1String("Replace"))
            co_return;
        // The old archive stays until the new one is complete and takes its place.
        replace = true;
    }

    QList<TransferItem> work;
    PackSpec spec;
    QStringList notes;
    for (const FileItem &item : items) {
        const QByteArray leaf = platform::lastComponent(item.url());
        // No destination per item: the one output is the archive in the spec, whose names are
        // relative to `spec.dir`.
        work.append(TransferItem { platform::appendingName(from, leaf), std::nullopt });
        spec.names.append(platform::pathIdentity(leaf));
    }
    spec.dir = from;
    spec.archive = archive;
    spec.format = format;
    spec.replaceExisting = replace;
    auto job = std::make_shared<TransferJob>(TransferKind::pack, work, QStringLiteral("Packing ") + archiveName, false);
    // Must come before enqueue(), which may start the job and whose queue save looks at the spec
    // to leave packs out of the saved records.
    job->setPackSpec(spec);
    active().setMarked({});
    active().setVersion(active().version() + 1);
    enqueue(job);
}

// Handles the archives strictly in turn and stops at the first failure or cancel; archives
// finished before that stay unpacked.
QCoro::Task<void> Kestrom::executeUnpack(QList<FileItem> items, QString destText, bool subfolder)
{
    const std::optional<QUrl> dest = destinationURL(destText, active().currentURL());
    if (!dest || !detail::isLocal(*dest))
        co_return;
    // The controller may be destroyed while a worker runs, so it is checked through this pointer
    // before its members are used after a wait.
    QPointer<Kestrom> self(this);
    setBusyText(QStringLiteral("Unpacking\u2026"));
    const auto fail = [&](const QString &text) {
        if (!self)
            return;
        setBusyText(std::nullopt);
        showError(QStringLiteral("Unpack failed"), text);
    };
    QStringList notes;
    for (const FileItem &item : items) {
        const QByteArray leaf = platform::lastComponent(item.url());
        QByteArray target = platform::nativePath(*dest);
        // With `subfolder`, "a.zip" unpacks into a folder "a" of the destination; otherwise the
        // archives share the destination itself.
        if (subfolder)
            target = joined(target, baseNameBytes(leaf));
        if (const int rc = platform::makePath(target)) {
            fail(platform::errorText(rc));
            co_return;
        }
        const QUrl archive = item.url();
        Unpacked unpacked;
        QString failure;
        try {
            // The lambda holds copies, so the worker does not depend on the coroutine's variables.
            QFuture<Unpacked> aside
                = QtConcurrent::run(&platform::workPool(), [archive, target] { return unpackAside(archive, target); });
            unpacked = co_await aside;
        } catch (const std::exception &error) {
            failure = errorText(error);
        }
        if (!failure.isEmpty()) {
            fail(failure);
            co_return;
        }
        // Collected for the closing message; an archive with a note is still moved in.
        if (!unpacked.note.isEmpty())
            notes.append(singleLine(platform::displayPath(leaf)) + QStringLiteral(": ") + unpacked.note);
        bool replace = true;
        if (unpacked.conflicts > 0 && self) {
            const QString folder = singleLine(platform::displayPath(target));
            const QString message = unpacked.conflicts == 1
                ? QStringLiteral("An item of \u201C") + singleLine(platform::displayPath(leaf))
                    + QStringLiteral("\u201D already exists in ") + folder
                : QString::number(unpacked.conflicts) + QStringLiteral(" items of \u201C")
                    + singleLine(platform::displayPath(leaf)) + QStringLiteral("\u201D already exist in ") + folder;
            const int answer = DeleteFix::asker()(message, QStringLiteral("Replace them with the unpacked ones?"),
                                                  { QStringLiteral("Replace"), QStringLiteral("Keep existing"),
                                                    QStringLiteral("Cancel") });
            // Anything but the first two buttons cancels. moveInAndClean() is not reached on this
            // path, so the partial folder is removed and ended here.
            if (answer != 0 && answer != 1) {
                (void)platform::removeTree(platform::nativePath(unpacked.part));
                PartFiles::end(unpacked.part);
                if (self)
                    setBusyText(std::nullopt);
                co_return;
            }
            replace = answer == 0;
        }
        try {
            const QUrl part = unpacked.part;
            QFuture<void> in = QtConcurrent::run(
                &platform::workPool(), [part, target, replace] { moveInAndClean(part, target, replace); });
            // Awaited before the next archive starts, so that its dry run sees these entries: if
            // two archives both hold readme.txt, the second one reports a conflict.
            co_await in;
        } catch (const std::exception &error) {
            failure = errorText(error);
        }
        if (!failure.isEmpty()) {
            fail(failure);
            co_return;
        }
    }
    if (!self)
        co_return;
    // Either pane may be showing the destination, so both are reloaded.
    left().reload();
    right().reload();
    QString done = QStringLiteral("Unpacked ") + QString::number(items.size()) + QStringLiteral(" archive(s)");
    if (!notes.isEmpty())
        done += QStringLiteral(". ") + notes.join(QStringLiteral("; "));
    showToast(done);
    setBusyText(std::nullopt);
}

} // namespace vostrel
