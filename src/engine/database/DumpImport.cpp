/*
 * Converts a dump or CSV source into an SQLite file that gets its final name only once it is
 * complete. convert picks the target, reuses a file already there if it can, takes a lock, looks
 * again, and then reads the source in chunks for one importer that writes through a SQLWriter.
 * Cached files are named by a hash of the source's path, size, time and kind, so a changed source
 * leads to a new name. A report of skipped input lies beside the cached file.
 */
#include "engine/database/DumpImport.h"

#include "engine/database/CSVImporter.h"
#include "engine/database/MySQLDumpImporter.h"
#include "engine/files/Fmt.h"
#include "platform/FileSync.h"
#include "platform/FileSystem.h"
#include "platform/ImportFiles.h"
#include "platform/Paths.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <charconv>
#include <memory>

namespace vostrel::DumpImport {

namespace {

// The most that is read at once. Inside the reading loop, cancellation and progress are looked at
// once per chunk, so a larger value makes both slower to respond.
constexpr qint64 chunkSize = 4 * 1024 * 1024;
constexpr qint64 pruneAge = 259200; // 3 days

QByteArray cacheFolderPath()
{
    const QByteArray base = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    const QByteArray dir = base + "/Vostrel/tables";
    platform::makePath(dir);
    platform::changeMode(dir, 0700);
    return dir;
}

// Seconds as the shortest decimal that reads back the same, always with a fraction.
QByteArray shortestSeconds(double seconds)
{
    // Twelve seconds come out as "12" and get ".0" added, while 12.5 stays as it is. The result is
    // part of the cache key, so a change of format gives cached files new names.
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    QByteArray out(text, ec == std::errc() ? int(end - text) : 0);
    if (!out.contains('.'))
        out += ".0";
    return out;
}

// Opening alone does not read the file's content, so a query on the schema table is needed to find
// out whether it is a database. The handle is closed after a failed open too, because SQLite may
// still have handed one out.
bool probeDatabase(const QByteArray &path)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Only the names this cache writes are ever removed by pruning.
bool isCacheName(const QByteArray &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{24}\\.sqlite(\\.report|\\.lock)?$"));
    return name.startsWith(".vsr-") || pattern.match(QString::fromLatin1(name)).hasMatch();
}

// Age is counted from the modification time, which convert refreshes whenever it reuses a cached
// file. An unreadable folder just ends the pruning.
void prune(const QByteArray &dir)
{
    QList<QByteArray> names;
    if (platform::readDirectoryNames(dir, names) != 0)
        return;
    const qint64 cutoff = QDateTime::currentSecsSinceEpoch() - pruneAge;
    for (const QByteArray &name : std::as_const(names)) {
        if (!isCacheName(name))
            continue;
        const QByteArray path = dir + '/' + name;
        const auto st = platform::linkStatus(path);
        if (!st || !st->isRegular() || st->mtimeSec >= cutoff)
            continue;
        // A lock file goes only if its lock can be taken at once, and it is removed before the
        // descriptor is closed, while the lock is still held.
        if (name.endsWith(".lock")) {
            const int fd = platform::tryLockFile(path);
            if (fd < 0)
                continue; // in use
            platform::removeFile(path);
            platform::closeDescriptor(fd);
            continue;
        }
        platform::removeFile(path);
    }
}

QString rowsText(qint64 rows)
{
    return Fmt::grouped(rows) + QStringLiteral(" rows");
}

// Closes on every way out of the scope, exceptions included. Negative values are error codes or
// "not open" and are left alone.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            platform::closeDescriptor(fd);
    }
};

// Removes the temporary unless the conversion reached its rename.
struct TemporaryGuard
{
    QByteArray path;
    ~TemporaryGuard()
    {
        if (!path.isEmpty())
            platform::removeFile(path);
    }
};

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : path.left(slash);
}

// An empty text removes the report of an earlier conversion, so that it is not shown for the new
// file. Otherwise the text goes through a temporary that replaces the report in one step; a
// failure drops the temporary and does not stop the conversion.
void writeReport(const QByteArray &reportPath, const QString &text)
{
    if (text.isEmpty()) {
        platform::removeFile(reportPath);
        return;
    }
    QByteArray temp;
    const int fd = platform::createSibling(reportPath, temp);
    if (fd < 0)
        return;
    platform::closeDescriptor(fd);
    QFile file(QFile::decodeName(temp));
    if (file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.flush()) {
        file.close();
        if (platform::syncPath(temp) == 0 && platform::replaceFile(temp, reportPath) == 0)
            return;
    }
    platform::removeFile(temp);
}

} // namespace

QUrl cacheDir()
{
    return platform::localURL(cacheFolderPath());
}

// A source that cannot be examined still gets a key, with size 0 and time 0.0. A typical key reads
// "/d/a.csv|120|12.5|csv|v1".
QByteArray cacheKey(const QUrl &source, DumpKind kind)
{
    const QByteArray path = platform::nativePath(source);
    qint64 size = 0;
    double mtime = 0.0;
    if (const auto st = platform::status(path)) {
        size = st->size;
        mtime = double(st->mtimeSec) + double(st->mtimeNsec) / 1e9;
    }
    return path + '|' + QByteArray::number(size) + '|' + shortestSeconds(mtime) + '|' + toString(kind).toUtf8() + "|v1";
}

// The name must keep matching the pattern in isCacheName, 24 hex digits and ".sqlite", or pruning
// would pass it over.
QUrl cachePath(const QUrl &source, DumpKind kind)
{
    const QByteArray digest = QCryptographicHash::hash(cacheKey(source, kind), QCryptographicHash::Sha256).toHex();
    return platform::localURL(cacheFolderPath() + '/' + digest.left(24) + ".sqlite");
}

// A missing report reads the same as one with nothing skipped. At most 64 KiB are returned.
QString reportText(const QUrl &converted)
{
    QFile file(QFile::decodeName(platform::nativePath(converted) + ".report"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(64 * 1024));
}

QUrl convert(const QUrl &source, DumpKind kind, ImportControl &ctl, const std::optional<QUrl> &dest,
             const Progress &progress)
{
    const QUrl outURL = dest ? *dest : cachePath(source, kind);
    const QByteArray out = platform::nativePath(outURL);
    const bool intoCache = !dest;

    // A cached file is reused only when it opens; its time is refreshed so that pruning keeps
    // a file that a browser may be showing.
    auto reuse = [&] {
        if (!platform::linkStatus(out))
            return false;
        // A chosen destination that already exists is returned as it stands, without a probe or a
        // conversion.
        if (!intoCache)
            return true;
        if (probeDatabase(out)) {
            platform::touchFile(out);
            platform::touchFile(out + ".report");
            return true;
        }
        // A cached file that does not open makes room for a new conversion, and its report goes
        // with it.
        platform::removeFile(out);
        platform::removeFile(out + ".report");
        return false;
    };
    if (reuse())
        return outURL;

    // A second conversion of the same target waits for the first and then reuses its file. The
    // lock lives in the cache folder, so that a chosen destination gets no litter beside it.
    const QByteArray lockPath = cacheFolderPath() + '/'
        + QCryptographicHash::hash(out, QCryptographicHash::Sha256).toHex().left(24) + ".sqlite.lock";
    // The order of the locals below matters, since they are destroyed in reverse: the importers
    // first, then the input and the writer, then the temporary file, and the lock last. The
    // connection is thus closed before its file is deleted, and the next waiter gets in only after
    // the cleanup.
    Descriptor lock;
    for (;;) {
        if (ctl.cancelled())
            throw ImportCancelled();
        lock.fd = platform::tryLockFile(lockPath);
        if (lock.fd >= 0)
            break;
        // Only "held by someone else" is worth waiting for; any other error would repeat forever.
        // Polling instead of blocking lets a waiting conversion still be cancelled.
        if (lock.fd != -EWOULDBLOCK)
            throw ImportError(QStringLiteral("Cannot create the temporary database"));
        QThread::msleep(50);
    }
    // Whoever held the lock may have finished the same target between the first look and now.
    if (reuse())
        return outURL;
    if (intoCache)
        prune(parentOf(out));

    TemporaryGuard temp;
    {
        const int fd = platform::createSibling(out, temp.path);
        if (fd < 0)
            throw ImportError(QStringLiteral("Cannot create the temporary database"));
        platform::closeDescriptor(fd);
    }
    SQLWriter writer(temp.path);

    Descriptor input;
    input.fd = platform::openForReading(platform::nativePath(source));
    if (input.fd < 0)
        throw ImportError(QStringLiteral("Cannot open the file"));
    // At least 1, so that the progress fraction never divides by zero for an empty or unreadable
    // size.
    qint64 total = 1;
    if (const auto st = platform::status(platform::nativePath(source)))
        total = std::max<qint64>(1, st->size);
    qint64 done = 0;
    QElapsedTimer sinceReport;

    std::unique_ptr<MySQLDumpImporter> dump;
    std::unique_ptr<CSVImporter> csv;
    // The dump importer can start at once. The CSV importer has to wait for the first chunk,
    // because its delimiter is found from up to 64 KiB of that data.
    if (kind == DumpKind::mysql)
        dump = std::make_unique<MySQLDumpImporter>(writer);

    auto status = [&] {
        if (csv || kind == DumpKind::csv)
            return rowsText(csv ? csv->rows : 0);
        return QString::number(dump->tables.size()) + QStringLiteral(" table(s) · ") + rowsText(dump->rows);
    };

    QByteArray chunk(chunkSize, Qt::Uninitialized);
    if (ctl.cancelled())
        throw ImportCancelled();
    for (;;) {
        const qint64 n = platform::readSome(input.fd, chunk.data(), chunkSize);
        if (n < 0)
            throw ImportError(platform::errorText(int(-n)));
        if (n == 0)
            break;
        if (kind == DumpKind::csv) {
            // fromRawData makes a view on the chunk without copying, good only until the next read
            // overwrites the buffer.
            if (!csv)
                csv = std::make_unique<CSVImporter>(writer, CSVImporter::detectDelimiter(QByteArray::fromRawData(
                                                                chunk.constData(), int(std::min<qint64>(n, 65536)))));
            csv->feed(chunk.constData(), n);
        } else {
            dump->feed(chunk.constData(), n);
        }
        done += n;
        // The timer is not valid before the first chunk, so that one reports at once; later
        // reports come more than 120 ms apart.
        if (!sinceReport.isValid() || sinceReport.elapsed() > 120) {
            sinceReport.start();
            if (progress)
                progress(double(done) / double(total), status());
        }
        if (ctl.cancelled())
            throw ImportCancelled();
    }

    qint64 rows = 0;
    if (kind == DumpKind::csv) {
        // An empty CSV file never produced a chunk, so the importer is made here and finish still
        // runs.
        if (!csv)
            csv = std::make_unique<CSVImporter>(writer, ',');
        csv->finish();
        rows = csv->rows;
    } else {
        dump->finish();
        // Without this check a text file that is no dump would end up in the cache as an empty
        // database.
        if (dump->rows == 0 && dump->tables.isEmpty())
            throw ImportError(QStringLiteral("No CREATE TABLE / INSERT statements found in this file"));
        rows = dump->rows;
    }

    QString report;
    if (writer.skipped() > 0)
        report = QStringLiteral("%1 skipped, first at line %2: %3")
                     .arg(Fmt::grouped(writer.skipped()))
                     .arg(writer.firstSkipLine())
                     .arg(writer.firstSkipReason());
    for (const QString &note : std::as_const(writer.notes))
        report += (report.isEmpty() ? QString() : QStringLiteral("\n")) + note;
    // Closing commits the last transaction and must come before the sync, which would otherwise
    // miss data SQLite has not yet written.
    writer.close();
    if (const int rc = platform::syncPath(temp.path))
        throw ImportError(platform::errorText(rc));
    // The report is written before the database gets its name, so whoever finds a finished
    // database can find its report too.
    if (intoCache)
        writeReport(out + ".report", report);
    if (const int rc = platform::renameNoReplace(temp.path, out))
        throw ImportError(platform::errorText(rc));
    // Disarms the guard. Until here any exception deletes the temporary.
    temp.path.clear();
    // Syncs the folder so that the new name itself lasts. The result is ignored because the file
    // is already in place.
    platform::syncPath(parentOf(out));
    if (progress)
        progress(1.0, report.isEmpty() ? rowsText(rows)
                                        : rowsText(rows) + QStringLiteral(" · ") + report.split(QLatin1Char('\n')).join(QStringLiteral(" · ")));
    return outURL;
}

} // namespace vostrel::DumpImport
