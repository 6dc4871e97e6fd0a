// The self test's "pack job" and "archive" groups: real pack jobs in all five formats, adds to
// each archive, and listing and extraction through the archive file system, checked with bsdtar.

#include "selftest/SelfTest.h"

#include "engine/files/LocalVFS.h"
#include "engine/files/VFS.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"
#include "platform/WorkPool.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/archive/ArchiveURL.h"
#include "engine/archive/ArchiveVFS.h"
#include "engine/transfer/TransferJob.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace vostrel {

namespace {

// Formats a list for check labels, so a failure shows the values themselves: a and b give ["a",
// "b"], and an empty list gives [].
QString quotedList(const QStringList &items)
{
    QStringList quoted;
    for (const QString &s : items)
        quoted.append(u'"' + s + u'"');
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

// QSaveFile writes to a temporary file and renames it on commit, so the path ends up with the
// whole content or stays as it was. The conditions run in order, and commit is reached only after
// a full write.
void writeOrThrow(const QString &path, const QByteArray &bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw VFSError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + f.errorString());
}

// mkpath also makes missing parents and succeeds when the folder already exists, so a folder left
// by an earlier group is no error.
void mkpathOrThrow(const QString &path)
{
    if (!QDir().mkpath(path))
        throw VFSError(QStringLiteral("Cannot create folder ") + path);
}

// Standard output of bsdtar with these arguments; empty when it cannot run.
QCoro::Task<QByteArray> tarOutput(QStringList args)
{
    // The loop below blocks until the child closes its output, so it runs on the work pool while
    // the coroutine is suspended. The arguments are captured by value, which gives the worker its
    // own list.
    QFuture<QByteArray> work = QtConcurrent::run(&platform::workPool(), [args] {
        QList<QByteArray> raw;
        for (const QString &a : args)
            raw.append(platform::argumentBytes(a));
        int error = 0;
        platform::SpawnedChild child = platform::spawnChild(ArchiveSupport::tarPath(), raw,
            platform::mergedEnvironment(ArchiveSupport::env()), std::nullopt, error, true);
        // No child means nothing to drain or reap. The caller gets empty output, which then fails
        // its comparison with the expected members.
        if (child.pid < 0)
            return QByteArray();
        QByteArray out;
        QByteArray err;
        // Both pipes are drained together until both descriptors are negative. Reading standard
        // output alone could hang, because a child that fills its error pipe stops until someone
        // reads it.
        while (child.outFd >= 0 || child.errFd >= 0)
            platform::waitForOutput(child, out, err, -1);
        platform::closeChildFds(child);
        // Reaping collects the ended child, which would otherwise stay behind as a zombie process.
        platform::reapChild(child.pid);
        return out;
    });
    QByteArray out = co_await work;
    co_return out;
}

// Runs one pack job to its end and hands it back, so the caller can still read its errors and
// progress. The item list is empty because the spec describes the work, and it has to be set
// before start().
QCoro::Task<std::shared_ptr<TransferJob>> runPackJob(PackSpec spec, QString title)
{
    auto job = std::make_shared<TransferJob>(TransferKind::pack, QList<TransferItem>(), title, false);
    job->setPackSpec(spec);
    job->start();
    co_await SelfTest::waitFor(job);
    co_return job;
}

bool existsAt(const QString &path)
{
    return platform::linkStatus(platform::argumentBytes(path)).has_value();
}

} // namespace

// Works in two passes that depend on each other: the first packs job.<format> in the work folder,
// and the second adds to those same archives. Removing or renaming the first pass's output would
// break the expectations of the second.
QCoro::Task<void> SelfTest::packJobChecks()
{
    header(QStringLiteral("pack job"));
    const QString R = workRoot();
    const QString src = R + QStringLiteral("/packsrc");
    try {
        mkpathOrThrow(src + QStringLiteral("/sub"));
        // These 3 * 1024 * 1024 = 3145728 zero bytes are the amount the progress check below asks
        // for. Zeros compress to very little, so a job that counted compressed output instead of
        // source bytes would fall far short.
        writeOrThrow(src + QStringLiteral("/sub/big.bin"), QByteArray(3 * 1024 * 1024, '\0'));
        writeOrThrow(src + QStringLiteral("/a.txt"), "hi");
    } catch (const std::exception &error) {
        // A failed setup becomes one failed check and ends the group, since every later step needs
        // these files.
        check(false, QStringLiteral("pack job setup: ") + errorText(error));
        co_return;
    }
    const QList<PackFormat> formats = ArchiveSupport::allPackFormats();
    for (PackFormat format : formats) {
        const QString raw = toString(format);
        PackSpec spec;
        // Filling the list with << leaves no initializer-list array for the coroutine frame to
        // keep across a co_await.
        spec.names = QStringList() << QStringLiteral("sub") << QStringLiteral("a.txt");
        spec.dir = platform::localURL(src);
        spec.archive = platform::localURL(R + QStringLiteral("/job.") + raw);
        spec.format = format;
        auto job = co_await runPackJob(spec, QStringLiteral("p"));
        check(job->isFinished(), QStringLiteral("pack job .") + raw + QStringLiteral(" finished"));
        // The archive must exist and the job must report no errors. The label carries the error
        // list, so a failed check shows its cause.
        check(existsAt(R + QStringLiteral("/job.") + raw) && job->errors().isEmpty(),
              QStringLiteral("pack job .") + raw + QStringLiteral(" errors=") + quotedList(job->errors()));
        // The two source files hold 3145728 + 2 bytes, so the lower bound is met once big.bin is
        // counted. The fraction may stop just short of 1.
        check(job->bytesDone() >= 3145728 && job->totalFraction() >= 0.99,
              QStringLiteral("pack job progress .") + raw + u' ' + QString::number(job->bytesDone()) + u'/'
                  + QString::number(job->totalBytes()));
    }
    // Covers an upper-case extension, a two-part extension and a format that cannot be written,
    // for which the result must be empty.
    check(ArchiveSupport::writableFormat(platform::localURL(QStringLiteral("/x/A.TGZ"))) == PackFormat::tgz
              && ArchiveSupport::writableFormat(platform::localURL(QStringLiteral("/x/a.tar.xz"))) == PackFormat::txz
              && !ArchiveSupport::writableFormat(platform::localURL(QStringLiteral("/x/a.rar"))),
          QStringLiteral("writable archive formats by name"));

    const QString add = R + QStringLiteral("/addsrc");
    for (PackFormat format : formats) {
        const QString raw = toString(format);
        const QString archive = R + QStringLiteral("/job.") + raw;
        try {
            // The sources are rebuilt for each format because the last add job deletes moved.txt.
            // Without this, the next format would have nothing to move.
            QDir(add).removeRecursively();
            mkpathOrThrow(add + QStringLiteral("/sub"));
            writeOrThrow(add + QStringLiteral("/b.txt"), "new");
            // The text differs from the "hi" packed in the first pass, so reading the member back
            // tells which version the archive holds.
            writeOrThrow(add + QStringLiteral("/a.txt"), "replaced");
            // This sub has no big.bin, while the archived one does. Adding it must merge the two
            // folders, not replace the old one.
            writeOrThrow(add + QStringLiteral("/sub/extra.txt"), "x");
            writeOrThrow(add + QStringLiteral("/moved.txt"), "m");
        } catch (const std::exception &error) {
            check(false, QStringLiteral("pack job setup: ") + errorText(error));
            co_return;
        }
        // One add job: the names to take from the source folder, the folder inside the archive
        // that receives them (empty for its root), and whether the sources are deleted afterwards.
        struct Add
        {
            QStringList names;
            QString inner;
            bool deleteSources;
        };
        // The three jobs run in this order on one archive: add and replace at the root, add b.txt
        // again below a folder the archive does not have yet, then move a file in. Only the last
        // one deletes its source.
        QList<Add> adds;
        adds.append(Add { QStringList() << QStringLiteral("b.txt") << QStringLiteral("a.txt") << QStringLiteral("sub"), QString(), false });
        adds.append(Add { QStringList() << QStringLiteral("b.txt"), QStringLiteral("deep/er"), false });
        adds.append(Add { QStringList() << QStringLiteral("moved.txt"), QString(), true });
        // Collects the errors of all three jobs, which are judged by a single check after the
        // archive has been read back.
        QStringList errors;
        for (const auto &a : adds) {
            PackSpec spec;
            spec.names = a.names;
            spec.dir = platform::localURL(add);
            spec.archive = platform::localURL(archive);
            spec.format = format;
            spec.append = true;
            spec.inner = a.inner;
            spec.deleteSources = a.deleteSources;
            auto job = co_await runPackJob(spec, QStringLiteral("a"));
            check(job->isFinished(), QStringLiteral("add to .") + raw + QStringLiteral(": job finished"));
            errors += job->errors();
        }
        QStringList listing;
        // With -tf bsdtar prints one member per line. If it could not run, the listing is empty
        // and the check for the expected members fails.
        for (const QString &line : QString::fromUtf8(co_await tarOutput(QStringList() << QStringLiteral("-tf") << archive)).split(u'\n', Qt::SkipEmptyParts)) {
            QString name = line;
            // Slashes at either end are dropped so that names compare equal however the format
            // writes them: "sub/" becomes "sub".
            while (name.startsWith(u'/'))
                name.remove(0, 1);
            while (name.endsWith(u'/'))
                name.chop(1);
            listing.append(name);
        }
        // With -xOf the member's content goes to standard output, so no extracted file is left in
        // the work folder.
        const QString a = QString::fromUtf8(co_await tarOutput(QStringList() << QStringLiteral("-xOf") << archive << QStringLiteral("a.txt")));
        check(errors.isEmpty(), QStringLiteral("add to .") + raw + QStringLiteral(": no errors ") + quotedList(errors));
        bool all = true;
        // sub/big.bin comes from the first pass and must survive the merge; the other members come
        // from the adds. Plain folder entries are not required.
        const QStringList expected = QStringList() << QStringLiteral("a.txt") << QStringLiteral("b.txt")
            << QStringLiteral("sub/big.bin") << QStringLiteral("sub/extra.txt") << QStringLiteral("deep/er/b.txt")
            << QStringLiteral("moved.txt");
        for (const QString &member : expected)
            all = all && listing.contains(member);
        // A tar archive can hold the same name twice, so finding a.txt is not enough: it must be
        // listed exactly once and carry the new text.
        check(all && listing.count(QStringLiteral("a.txt")) == 1 && a == QLatin1String("replaced"),
              QStringLiteral("add to .") + raw + QStringLiteral(": added, replaced once, folder merged, inner folder: ")
                  + quotedList(listing) + QStringLiteral(" a=") + a);
        // b.txt went through two jobs that keep their sources, so it must still be there, while
        // moved.txt must be gone.
        check(!existsAt(add + QStringLiteral("/moved.txt")) && existsAt(add + QStringLiteral("/b.txt")),
              QStringLiteral("add to .") + raw + QStringLiteral(": move deletes only moved sources"));
        // The Hidden filter is needed because names that start with a dot are otherwise left out
        // of the listing. Only the work folder itself is searched, not its subfolders.
        const QStringList temps = QDir(R).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                                      .filter(QRegularExpression(QStringLiteral("^\\.vsr-")));
        check(temps.isEmpty(), QStringLiteral("add to .") + raw + QStringLiteral(": no temp files left ") + quotedList(temps));
    }
}

// Packs, lists and extracts in two rounds: one plain file in every format, then a tree with
// awkward names in two formats. Both share one try block, so the first exception ends the group
// with one failed check.
QCoro::Task<void> SelfTest::archiveChecks()
{
    header(QStringLiteral("archive"));
    const QString R = workRoot();
    QDir().mkpath(R + QStringLiteral("/arch"));
    {
        QSaveFile f(R + QStringLiteral("/arch/z.txt"));
        // The 5 is the length of "zipme". After a short write commit is skipped, and QSaveFile
        // then leaves no partial z.txt behind.
        if (f.open(QIODevice::WriteOnly) && f.write("zipme") == 5)
            f.commit();
    }
    ArchiveVFS vfs;
    // Deletes a whole staging folder. Call it only after the last look at the staged files, since
    // the local URLs in the map point to nothing afterwards.
    const auto removeStage = [](const ArchiveSupport::Staged &staged) {
        (void)platform::removeTree(platform::nativePath(staged.root));
    };
    // Keeps the listing's order. The nested checks turn the result into a set, so they do not
    // depend on that order.
    const auto names = [](const QList<FileItem> &items) {
        QStringList out;
        for (const FileItem &item : items)
            out.append(item.fileName());
        return out;
    };
    try {
        for (PackFormat format : ArchiveSupport::allPackFormats()) {
            const QString raw = toString(format);
            const QUrl archive = platform::localURL(R + QStringLiteral("/out.") + raw);
            co_await ArchiveSupport::pack(QStringList() << QStringLiteral("z.txt"), platform::localURL(R + QStringLiteral("/arch")), archive, format);
            const QList<FileItem> items = co_await vfs.list(ArchiveURL::make(archive, QString()));
            // The whole list is compared, so an extra entry fails the check just as a missing one
            // does.
            check(names(items) == (QStringList() << QStringLiteral("z.txt")), QStringLiteral("list .") + raw);
            QList<QUrl> urls;
            for (const FileItem &item : items)
                urls.append(item.url());
            // Staging takes the URLs exactly as the listing gave them, and its map must answer to
            // those same URLs. This ties listing and extraction together.
            const ArchiveSupport::Staged staged = co_await ArchiveSupport::stage(urls);
            bool ok = false;
            // The empty test comes first because first() must not be called on an empty list. In
            // that case ok stays false and the check fails.
            if (!items.isEmpty() && staged.map.contains(items.first().url())) {
                QFile f(QString::fromUtf8(platform::nativePath(staged.map.value(items.first().url()))));
                ok = f.open(QIODevice::ReadOnly) && f.readAll() == "zipme";
            }
            check(ok, QStringLiteral("pack+partial extract .") + raw);
            removeStage(staged);
        }
        const QString nest = R + QStringLiteral("/nest");
        mkpathOrThrow(nest + QStringLiteral("/p/q r"));
        // The names hold characters with a special meaning elsewhere: a space, brackets, and below
        // "#" and "?". Read as a glob pattern, f[1].txt would match f1.txt and not itself; in a
        // URL, "#" starts a fragment and "?" a query. Each file holds one byte, which the size
        // check at the end relies on.
        writeOrThrow(nest + QStringLiteral("/p/q r/f[1].txt"), "1");
        writeOrThrow(nest + QStringLiteral("/p/q r/\u00FCn\u00EF.txt"), "2");
        writeOrThrow(nest + QStringLiteral("/top#1?.txt"), "3");
        const QList<PackFormat> nested = QList<PackFormat>() << PackFormat::zip << PackFormat::tgz;
        for (PackFormat format : nested) {
            const QString raw = toString(format);
            const QUrl archive = platform::localURL(R + QStringLiteral("/nest.") + raw);
            co_await ArchiveSupport::pack(QStringList() << QStringLiteral("p") << QStringLiteral("top#1?.txt"), platform::localURL(nest), archive, format);
            const QList<FileItem> top = co_await vfs.list(ArchiveURL::make(archive, QString()));
            const QStringList topNames = names(top);
            // Only the direct children of the root may appear: the folder p once, and none of the
            // files below it.
            check(QSet<QString>(topNames.begin(), topNames.end()) == (QSet<QString>() << QStringLiteral("p") << QStringLiteral("top#1?.txt")),
                  QStringLiteral("nested root .") + raw);
            const QList<FileItem> inner = co_await vfs.list(ArchiveURL::make(archive, QStringLiteral("p/q r")));
            const QStringList innerNames = names(inner);
            // Exact code points: the precomposed name only.
            check(QSet<QString>(innerNames.begin(), innerNames.end())
                      == (QSet<QString>() << QStringLiteral("f[1].txt") << QStringLiteral("\u00FCn\u00EF.txt")),
                  QStringLiteral("nested inner .") + raw);
            // Parsing a listed item's URL must give back the path inside the archive with its
            // space and slashes intact. An empty listing yields no parts and fails the check.
            const auto parts = inner.isEmpty() ? std::nullopt : ArchiveURL::parse(inner.first().url());
            check(parts && parts->inner.startsWith(QStringLiteral("p/q r/")), QStringLiteral("url round trip"));
            // Finds the first item with exactly this name, or nothing when the listing lacks it.
            const auto find = [](const QList<FileItem> &items, const QString &name) -> std::optional<FileItem> {
                for (const FileItem &item : items)
                    if (item.fileName() == name)
                        return item;
                return std::nullopt;
            };
            const auto hash = find(top, QStringLiteral("top#1?.txt"));
            const auto glob = find(inner, QStringLiteral("f[1].txt"));
            const auto folder = find(top, QStringLiteral("p"));
            // All three are dereferenced below, so a missing one has to stop here. The exception
            // goes to the handler at the end and skips the remaining formats.
            if (!hash || !glob || !folder)
                throw VFSError(QStringLiteral("an expected member is missing from the listing"));
            // The two members lie in different folders of the archive, one at the root and one in
            // "p/q r", and are requested in a single call.
            const ArchiveSupport::Staged two = co_await ArchiveSupport::stage(QList<QUrl>() << hash->url() << glob->url());
            bool both = two.map.size() == 2;
            // Iterating over the map yields its values, the local copies, and each of them must
            // exist on disk.
            for (const QUrl &local : two.map)
                both = both && existsAt(QString::fromUtf8(platform::nativePath(local)));
            check(both, QStringLiteral("glob chars extract .") + raw);
            // This file is a neighbour of f[1].txt that was not requested, so its name must not
            // turn up directly in the staging folder.
            check(!existsAt(QString::fromUtf8(platform::nativePath(two.root)) + QStringLiteral("/\u00FCn\u00EF.txt")),
                  QStringLiteral("no extra files .") + raw);
            removeStage(two);
            const ArchiveSupport::Staged whole = co_await ArchiveSupport::stage(QList<QUrl>() << folder->url());
            // The folder p holds two files of one byte each, so the total is 2. A lost file would
            // give 1, and top#1?.txt, which lies outside p, would make it 3.
            check(!whole.map.isEmpty() && LocalWalk::totalSize(whole.map.begin().value()) == 2,
                  QStringLiteral("folder extract .") + raw);
            removeStage(whole);
        }
    } catch (const std::exception &error) {
        check(false, QStringLiteral("archive error ") + errorText(error));
    }
}

} // namespace vostrel
