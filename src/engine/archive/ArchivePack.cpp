// Writing archives with bsdtar and zip, and unpacking whole archives.

#include "engine/archive/ArchiveSupport.h"

#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "platform/FileSync.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"
#include "platform/WorkPool.h"
#include "engine/transfer/PartFiles.h"

#include <QElapsedTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <fcntl.h>
#include <unistd.h>

namespace vostrel::ArchiveSupport {

namespace {

// How long a tool may take to end after it was asked to, before its group is killed.
constexpr qint64 kTerminateGraceMs = 2000;

// Wraps a word in single quotes, inside which sh gives no character but the quote itself a
// meaning. A quote in the word closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'. An empty word becomes '' and so still counts as an argument.
QByteArray shellQuoted(const QByteArray &word)
{
    QByteArray out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + '\'';
}

// Plain tar, like any format not named here, gives an empty flag, which runPacker must leave out:
// passed on, it would be an empty argument.
QByteArray tarCreateFlag(PackFormat format)
{
    switch (format) {
    case PackFormat::tgz:
        return "-z";
    case PackFormat::tbz:
        return "-j";
    case PackFormat::txz:
        return "-J";
    default:
        return {};
    }
}

// Puts the separator after every name, the last one included, so an empty list makes an empty
// file. Returns the file's path, and the caller must unlink it; on failure the path is empty and
// error is set. The random name keeps packs that run at the same time apart.
QByteArray writeNameList(const QList<QByteArray> &names, int &error, char separator = '\0')
{
    const QByteArray path = platform::argumentBytes(cacheRoot()) + "/pack-"
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + ".list";
    QByteArray content;
    for (const QByteArray &name : names) {
        content += name;
        content += separator;
    }
    try {
        writeListFile(path, content);
    } catch (const VFSError &e) {
        // An exception without a code becomes EIO, so a failure never reports error 0.
        error = e.code ? e.code : EIO;
        return {};
    }
    return path;
}

// The trimming also takes the indent before a packer's line, without which the prefix tests of
// handleLine would not match.
QByteArray stripped(QByteArray line)
{
    // The echo of the end of input that script(1) writes.
    static const QByteArray eofEcho = QByteArray("^D\b\b");
    line.replace(eofEcho, QByteArray());
    return line.trimmed();
}

} // namespace

const QList<PackFormat> &allPackFormats()
{
    static const QList<PackFormat> formats { PackFormat::zip, PackFormat::tgz, PackFormat::tbz, PackFormat::txz,
                                             PackFormat::tar };
    return formats;
}

// Goes by the name's ending alone, in any case: "Backup.TAR.GZ" gives tgz. "x.gz" gives nothing,
// since a lone compressed file is no archive here.
std::optional<PackFormat> writableFormat(const QUrl &url)
{
    const QString name = QString::fromUtf8(platform::lastComponent(url)).toLower();
    const auto endsWith = [&name](std::initializer_list<const char *> suffixes) {
        for (const char *suffix : suffixes) {
            if (name.endsWith(QLatin1String(suffix)))
                return true;
        }
        return false;
    };
    if (endsWith({".zip"}))
        return PackFormat::zip;
    if (endsWith({".tar.gz", ".tgz"}))
        return PackFormat::tgz;
    if (endsWith({".tar.bz2", ".tbz", ".tbz2"}))
        return PackFormat::tbz;
    if (endsWith({".tar.xz", ".txz"}))
        return PackFormat::txz;
    if (endsWith({".tar"}))
        return PackFormat::tar;
    return std::nullopt;
}

QByteArray zipPath()
{
    return programs().zip;
}

QByteArray scriptPath()
{
    return programs().script;
}

// --- Output of the packers ----------------------------------------------------------------------

PackOutput::PackOutput(std::function<void(const QByteArray &)> onEntry)
    : m_onEntry(std::move(onEntry))
{
}

// Hands over complete lines and keeps the unfinished tail for the next chunk: "a fo" and then
// "o\na b" reports foo and holds back "a b". A carriage return ends a line too; the empty line
// that "\r\n" yields is dropped by handleLine.
void PackOutput::feed(const QByteArray &chunk)
{
    m_buffer += chunk;
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_buffer.size(); ++i) {
        const char c = m_buffer.at(i);
        if (c == '\n' || c == '\r') {
            handleLine(m_buffer.mid(start, i - start));
            start = i + 1;
        }
    }
    m_buffer.remove(0, start);
}

// Call it once the output has ended, or a last line without a line end is lost. The buffer is
// emptied first, so a second call does nothing.
void PackOutput::finish()
{
    const QByteArray rest = m_buffer;
    m_buffer.clear();
    if (!rest.isEmpty())
        handleLine(rest);
}

void PackOutput::handleLine(QByteArray line)
{
    line = stripped(line);
    if (line.isEmpty())
        return;
    QByteArray name;
    if (line.startsWith("adding: ") || line.startsWith("updating: ")) {
        // The first colon is the one after the verb, so colons within the name survive.
        name = line.mid(line.indexOf(':') + 1).trimmed();
        // Cuts only the last bracketed note: "docs/a (1).txt (deflated 40%)" becomes "docs/a
        // (1).txt".
        const qsizetype note = name.lastIndexOf(" (");
        if (note >= 0)
            name.truncate(note);
    } else if (line.startsWith("a ")) {
        name = line.mid(2);
    } else if (line.startsWith("tar:") || line.startsWith("bsdtar:") || line.startsWith("zip ")
               || line.startsWith("zip:")) {
        m_messages.append(QString::fromUtf8(line));
        return;
    } else {
        // A line of no known form counts as a name and is not kept among the messages.
        name = line;
    }
    if (m_onEntry && !name.isEmpty())
        m_onEntry(name);
}

// --- Running a packer ---------------------------------------------------------------------------

PackOutcome runPacker(const QList<QByteArray> &names, const QByteArray &dir, const QByteArray &archive,
                      PackFormat format, const std::function<void(const QByteArray &)> &onEntry,
                      const std::function<bool()> &cancelled)
{
    // Failures come back in the outcome instead of being thrown: started is false, with the error
    // code in status, when the name list or the child could not be made; stopped holds the reason
    // when the tool was killed for bad output or a stall.
    PackOutcome outcome;
    QByteArray program;
    QList<QByteArray> args;
    QByteArray listPath;
    auto environment = env();
    if (format == PackFormat::zip) {
        // zip only runs on a terminal here, so it gets one from script(1), which hands the
        // whole command to /bin/sh: every word single-quoted, wildcards off. The names come
        // one per line on standard input ("-@"), so that any number fits; the rare name that
        // holds a line break goes after "--" instead, where no name is read as an option.
        QList<QByteArray> listed;
        QList<QByteArray> odd;
        for (const QByteArray &name : names)
            (name.contains('\n') || name.contains('\r') ? odd : listed).append(name);
        int error = 0;
        listPath = writeNameList(listed, error, '\n');
        if (listPath.isEmpty()) {
            outcome.started = false;
            outcome.status = error;
            return outcome;
        }
        QByteArray command = shellQuoted(zipPath()) + " '-r' '-y' '-nw' " + shellQuoted(archive) + " '-@' '--'";
        for (const QByteArray &name : odd)
            command += ' ' + shellQuoted(name);
        // The "<" stays outside the quotes so that the shell acts on it; only the path is quoted.
        command += " < " + shellQuoted(listPath);
        program = scriptPath();
        // "-e" makes script end with the command's own exit status, on which the check for failure
        // rests. "-q" keeps script's own notices out of the output, and /dev/null takes the
        // transcript.
        args = { "-q", "-e", "-c", command, "/dev/null" };
        // script starts the command with the shell named in SHELL; the quoting above is written
        // for sh, and a user's login shell may read it differently.
        environment.append(std::pair<QByteArray, QByteArray>("SHELL", "/bin/sh"));
    } else {
        // Names only through the NUL list: as arguments bsdtar would read "-x" as an option
        // and "@x.tar" as an archive to copy in, even after "--".
        int error = 0;
        listPath = writeNameList(names, error);
        if (listPath.isEmpty()) {
            outcome.started = false;
            outcome.status = error;
            return outcome;
        }
        program = tarPath();
        args = { "-c", "-v" };
        if (const QByteArray flag = tarCreateFlag(format); !flag.isEmpty())
            args.append(flag);
        args += { "-f", archive, "--null", "-T", listPath };
    }

    int error = 0;
    platform::SpawnedChild child
        = platform::spawnChild(program, args, platform::mergedEnvironment(environment), dir, error, true);
    if (child.pid < 0) {
        // The removal after the loop is not reached from here.
        if (!listPath.isEmpty())
            ::unlink(listPath.constData());
        outcome.started = false;
        outcome.status = error;
        return outcome;
    }
    // One parser for each stream, so that half a line from one never joins half a line from the
    // other.
    PackOutput outLines(onEntry);
    PackOutput errLines(onEntry);
    QElapsedTimer sinceTerminate;
    // For zip the program started is script, but messages should name zip.
    const QString tool = QString::fromUtf8(platform::lastComponent(platform::localURL(format == PackFormat::zip ? zipPath() : program)));
    ChildWatch watch(ChildWatch::Kind::stall, childLimitMs(kArchiverStallMs), cancelled);
    qint64 heard = 0;
    while (child.outFd >= 0 || child.errFd >= 0) {
        QByteArray out;
        QByteArray err;
        platform::waitForOutput(child, out, err, ChildWatch::kTickMs);
        heard += out.size() + err.size();
        // No name a packer reports and no line it writes holds a NUL byte.
        if (outcome.stopped.isEmpty() && !outcome.cancelled && (out.contains('\0') || err.contains('\0'))) {
            outcome.stopped = tool + QStringLiteral(" wrote what no packer writes");
            platform::signalChildGroup(child.pid, platform::ChildSignal::Kill);
            break;
        }
        if (!out.isEmpty() || !err.isEmpty())
            watch.progressed();
        if (!out.isEmpty())
            outLines.feed(out);
        if (!err.isEmpty())
            errLines.feed(err);
        // Once the run is cancelled the watch is no longer asked: the request to end is sent once,
        // and from then on only the grace period counts.
        const ChildWatch::Verdict verdict
            = outcome.cancelled || !outcome.stopped.isEmpty() ? ChildWatch::Verdict::go : watch.check({ child.pid }, heard);
        if (verdict == ChildWatch::Verdict::timedOut) {
            outcome.stopped = watch.timeoutMessage(tool);
            platform::signalChildGroup(child.pid, platform::ChildSignal::Kill);
            break;
        }
        if (verdict == ChildWatch::Verdict::cancelled) {
            // No break here: the loop goes on reading, so a tool that is winding down does not
            // block on a full pipe. It ends when both pipes close, or with a kill after more than
            // 2000 ms.
            outcome.cancelled = true;
            platform::signalChildGroup(child.pid, platform::ChildSignal::Terminate);
            sinceTerminate.start();
        } else if (outcome.cancelled && sinceTerminate.elapsed() > kTerminateGraceMs) {
            platform::signalChildGroup(child.pid, platform::ChildSignal::Kill);
            break;
        }
    }
    platform::closeChildFds(child);
    outcome.status = platform::reapChild(child.pid);
    // Only now, after the child has been reaped, is the list no longer needed.
    if (!listPath.isEmpty())
        ::unlink(listPath.constData());
    outLines.finish();
    errLines.finish();
    // Error output comes first, because packFailure takes the first line that is no warning.
    outcome.messages = errLines.messages() + outLines.messages();
    return outcome;
}

// Expects a failed outcome that was not cancelled; packNow tests for cancelling before it calls
// this. The reason for a kill goes before the tool's messages, which may say nothing of it.
QString packFailure(const PackOutcome &outcome, PackFormat format)
{
    if (!outcome.started)
        return QStringLiteral("Cannot start ")
            + QString::fromUtf8(format == PackFormat::zip ? scriptPath() : tarPath());
    if (!outcome.stopped.isEmpty())
        return outcome.stopped;
    // The first line that tells why: bsdtar warns first of what it did on its own.
    for (const QString &line : outcome.messages) {
        if (!isArchiverWarning(line.toUtf8()))
            return line;
    }
    // With nothing but warnings, the first of them still tells more than an exit number.
    if (!outcome.messages.isEmpty())
        return outcome.messages.first();
    return QStringLiteral("pack failed (exit %1)").arg(outcome.status);
}

// --- Whole-archive operations -------------------------------------------------------------------

void packNow(const QStringList &names, const QUrl &inDir, const QUrl &to, PackFormat format)
{
    QList<QByteArray> raw;
    for (const QString &name : names)
        raw.append(platform::argumentBytes(name));
    // The archive grows under the part name and gets its real name only by the rename at the end,
    // so a failed run leaves no half-written archive at the target. Each begin is matched by one
    // end, on success and on failure.
    const QUrl part = PartFiles::begin(to);
    const QByteArray partPath = platform::nativePath(part);
    const QByteArray target = platform::nativePath(to);
    try {
        const PackOutcome outcome = runPacker(raw, platform::nativePath(inDir), partPath, format, {}, {});
        if (outcome.cancelled)
            throw CancelledError();
        if (!outcome.started || outcome.status != 0 || !outcome.stopped.isEmpty())
            throw VFSError(packFailure(outcome, format));
        // Synced before the rename, so that after a crash the final name does not stand for data
        // that never reached the disk.
        if (const int rc = platform::syncFileAndFolder(partPath))
            throw VFSError(platform::errorText(rc), rc);
        // Something may have taken the target's name while the packer ran. It is then left alone,
        // and the new archive is discarded with the part file.
        if (const int rc = platform::renameNoReplace(partPath, target)) {
            throw VFSError(rc == EEXIST ? QString::fromUtf8(platform::lastComponent(to)) + QStringLiteral(" already exists")
                                        : platform::errorText(rc),
                           rc);
        }
    } catch (...) {
        (void)platform::removeTree(partPath);
        PartFiles::end(part);
        throw;
    }
    PartFiles::end(part);
}

// Takes its arguments by value, and the lambda copies them again: the work runs on a pool thread
// and must not depend on the caller's objects.
QCoro::Task<void> pack(QStringList names, QUrl inDir, QUrl to, PackFormat format)
{
    // The future has a name for the reason given in ArchiveIndexCache::index; keep it out of the
    // co_await expression.
    QFuture<void> work
        = QtConcurrent::run(&platform::workPool(), [names, inDir, to, format] { packNow(names, inDir, to, format); });
    co_await work;
}

} // namespace vostrel::ArchiveSupport
