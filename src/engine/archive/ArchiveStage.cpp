/*
 * Unpacks chosen archive members through a bsdtar child process into private cache folders.
 * stageNow groups the requested URLs by archive, looks their members up in the archive's index,
 * has extractNow unpack them into a fresh folder, and checks what arrived before it maps URL to
 * file. extractNow passes the names in list files and calls runArchiver, which reads the child's
 * output until both pipes close or mustEnd kills the process group. Failures travel as exceptions,
 * with bsdtar's error text condensed by archiverFailure. The coroutines run these blocking
 * functions on the work pool.
 */
#include "engine/archive/ArchiveSupport.h"

#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "platform/AppIdentity.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"
#include "platform/WorkPool.h"
#include "engine/archive/ArchiveIndexCache.h"
#include "engine/archive/ArchiveURL.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::ArchiveSupport {

namespace {

QString newUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// An existing path is an error too (EEXIST), so a folder made here is new and empty. errno is
// saved first because making the message may change it.
void makeFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0) {
        const int e = errno;
        throw VFSError(platform::errorText(e), e);
    }
}

// Callers append ".list" to the result: with "/x/y/" that would name a file inside the folder,
// with "/x/y" it names one beside it. A lone "/" stays as it is.
QByteArray withoutTrailingSlash(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace

void writeListFile(const QByteArray &path, const QByteArray &content)
{
    // O_EXCL makes an entry already at this path an error, so a leftover list is never reused or
    // overwritten.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int e = errno;
        throw VFSError(platform::errorText(e), e);
    }
    qsizetype done = 0;
    // write may take fewer bytes than asked, so the loop goes on from what was accepted; an
    // interrupted call is simply repeated.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved before close and unlink, which may set errno themselves. The half-written list
            // is removed, since a shortened one would select the wrong members.
            const int e = errno;
            ::close(fd);
            ::unlink(path.constData());
            throw VFSError(platform::errorText(e), e);
        }
        done += n;
    }
    ::close(fd);
}

// True means that the child ran to its end, not that it succeeded: the caller still has to look at
// status.
bool runArchiver(const QList<QByteArray> &args, int &status, QByteArray &err)
{
    int error = 0;
    platform::SpawnedChild child = platform::spawnChild(tarPath(), args, platform::mergedEnvironment(env()),
                                                        std::nullopt, error, true);
    if (child.pid < 0) {
        status = error;
        err = platform::systemErrorText(error).toUtf8();
        return false;
    }
    ChildWatch watch(ChildWatch::Kind::stall, childLimitMs(kArchiverStallMs));
    // A running total of the bytes received. It keeps growing although the buffers are emptied or
    // trimmed, so the watch can tell a talking child from a silent one.
    qint64 heard = 0;
    std::optional<ChildWatch::Verdict> stopped;
    bool wroteOut = false;
    QByteArray out;
    while (child.outFd >= 0 || child.errFd >= 0) {
        // Unlike out, err is kept from turn to turn, so just its growth is counted. Taking the
        // size anew each time also keeps the trimming below out of the sum: 65,000 bytes growing
        // to 66,000 add 1,000, and after the cut to 65,536 the next turn counts from there.
        const qsizetype errBefore = err.size();
        platform::waitForOutput(child, out, err, ChildWatch::kTickMs);
        heard += out.size() + (err.size() - errBefore);
        // An extraction says nothing on standard output: whatever comes there is no bsdtar.
        wroteOut = wroteOut || !out.isEmpty();
        out.clear();
        // Keeps the last 64 KiB, so a child that complains without end cannot fill the memory.
        if (err.size() > (64 << 10))
            err = err.right(64 << 10);
        if (mustEnd(watch, child.pid, heard, wroteOut, stopped))
            break;
    }
    platform::closeChildFds(child);
    // The child is reaped before anything below can throw, so a killed one does not stay behind as
    // a zombie.
    status = platform::reapChild(child.pid);
    // A verdict from the watch is reported ahead of the output check. A run killed for its output
    // has no verdict here and gets its error from the next test.
    watch.raise(stopped.value_or(ChildWatch::Verdict::go), QStringLiteral("bsdtar"));
    if (wroteOut)
        throw VFSError(QStringLiteral("bsdtar wrote output an extraction never writes"));
    return true;
}

// Sends the kill but does not wait: the caller must still close the pipes and reap the child.
bool mustEnd(ChildWatch &watch, pid_t child, qint64 heard, bool invalid, std::optional<ChildWatch::Verdict> &stopped)
{
    // Invalid output settles the matter without asking the watch, and stopped then stays empty;
    // that is how the caller tells the two causes apart.
    const ChildWatch::Verdict verdict = invalid ? ChildWatch::Verdict::go : watch.check({ child }, heard);
    if (!invalid && verdict == ChildWatch::Verdict::go)
        return false;
    if (!invalid)
        stopped = verdict;
    platform::signalChildGroup(child, platform::ChildSignal::Kill);
    return true;
}

// One changeable instance for the whole process, without a lock. tarPath reads it at each call, so
// a new path counts from the next run on.
Programs &programs()
{
    static Programs paths;
    return paths;
}

QByteArray tarPath()
{
    return programs().tar;
}

// The fixed locale also keeps bsdtar's messages untranslated, which the English phrases searched
// for in archiverFailure and isArchiverWarning depend on. LC_ALL outranks any other LC_ variable
// of the user.
QList<std::pair<QByteArray, QByteArray>> env()
{
    return {{"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}};
}

QString cacheRoot()
{
    const QString root = platform::cacheDir() + QStringLiteral("/archives");
    platform::ensurePrivateDir(root);
    return root;
}

// Builds the path itself because cacheRoot would first create the folder. The result of the
// removal is dropped.
void clearCache()
{
    (void)platform::removeTree(platform::argumentBytes(platform::cacheDir() + QStringLiteral("/archives")));
}

// Puts a backslash before each pattern character: "a[1]*.txt" becomes "a\[1\]\*.txt". The
// backslash itself is escaped too, or it would swallow the character after it.
QByteArray escapeGlob(const QByteArray &name)
{
    QByteArray out;
    out.reserve(name.size() + 8);
    for (char c : name) {
        if (c == '\\' || c == '[' || c == ']' || c == '*' || c == '?')
            out += '\\';
        out += c;
    }
    return out;
}

QList<QByteArray> specialMembers(const QUrl &archive)
{
    return specialMembers(*ArchiveIndexCache::shared().indexNow(archive));
}

QList<QByteArray> specialMembers(const ArchiveIndex &index)
{
    QSet<QByteArray> special;
    QList<const ArchiveEntry *> hardLinks;
    for (const ArchiveEntry &entry : index.entries) {
        // The first letter of the mode string gives the kind: b and c are devices, p a FIFO, s a
        // socket, h a hard link. An entry without attributes matches none of them and counts as
        // ordinary.
        const QChar type = entry.attr.isEmpty() ? QChar() : entry.attr.front();
        if (type == u'b' || type == u'c' || type == u'p' || type == u's')
            special.insert(entry.raw);
        else if (type == u'h')
            hardLinks.append(&entry);
    }
    // A hard link to a member left out cannot be made either (bsdtar fails on it), so it is
    // left out and named too; a link may lead to another link.
    for (bool grew = !special.isEmpty(); grew;) {
        // Repeats until a pass adds nothing. With FIFO p, link a to p and link b to a, listed as
        // b, a: the first pass adds a, the second b, the third ends the loop. Links that lead to
        // each other cannot keep it going, as a name is added once.
        grew = false;
        for (const ArchiveEntry *link : std::as_const(hardLinks)) {
            if (!special.contains(link->raw) && special.contains(link->linkTarget)) {
                special.insert(link->raw);
                grew = true;
            }
        }
    }
    QList<QByteArray> out(special.begin(), special.end());
    // A QSet has no order, and stageNow searches this list with binary_search, which needs it
    // sorted by the same byte comparison.
    std::sort(out.begin(), out.end());
    return out;
}

bool isArchiverWarning(QByteArrayView line)
{
    // The last two come from the copy an unpacking reads the archive through: a member it
    // cannot hold is left out and named, a name it cannot turn into UTF-8 is kept as bytes.
    return line.contains("Removing leading") || line.contains("Ignoring unknown extended header")
        || line.contains(" cannot archive ") || line.contains("Can't translate ");
}

namespace {

// bsdtar's complaint about one member ("x/../z.txt: Path contains '..': Unknown error -1"),
// said with the member's name and why in our words; nothing for any other line.
std::optional<QString> memberRefusal(const QByteArray &line)
{
    static const struct
    {
        const char *said;
        const char *why;
    } known[] = {
        { ": Path contains '..'", "its name leads out of the destination (\u201c..\u201d)" },
        { ": Cannot extract through symlink ", "it lies behind a link the archive makes" },
        { ": Path is absolute", "its name is an absolute path" },
    };
    for (const auto &k : known) {
        // The last occurrence counts, so a member whose own name holds the phrase keeps its full
        // name. In "x/../z.txt: Path contains '..'" it is found at 10, and the 10 bytes before it
        // are the name. At 0 there would be no name to report.
        const qsizetype at = line.lastIndexOf(k.said);
        if (at <= 0)
            continue;
        // Both values go into one arg call, so a "%2" inside a member name is not taken for a
        // placeholder. simplified turns line breaks in the name into spaces and keeps the message
        // on one line.
        return QStringLiteral("Cannot unpack \u201c%1\u201d: %2")
            .arg(platform::displayPath(line.left(at)).simplified(), QString::fromUtf8(k.why));
    }
    return std::nullopt;
}

} // namespace

// The tests run from the most telling cause to the least: encryption, a cut archive, refused
// members, then the first other line. The first two search the whole text, as their signs may
// stand in lines that the loop below skips.
QString archiverFailure(const QByteArray &err, const QUrl &archive)
{
    const QString name = QString::fromUtf8(platform::lastComponent(archive));
    // Without a terminal bsdtar asks for a passphrase again and again on one line.
    if (err.contains("Enter passphrase") || err.contains("Encrypted entry") || err.contains("passphrase"))
        return name + QStringLiteral(" is encrypted");
    // A cut archive makes each reader say it in its own words, some of them with no text at
    // all ("bsdtar: (null)").
    static const QRegularExpression cut(QStringLiteral("truncated (\\w+ )?(input|archive)|unexpected end of|premature end"),
        QRegularExpression::CaseInsensitiveOption);
    if (cut.match(QString::fromUtf8(err)).hasMatch())
        return name + QStringLiteral(" ends early: the archive is cut off or damaged");
    QString first;
    QStringList refused;
    for (const QByteArray &raw : err.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || isArchiverWarning(line) || line.endsWith("(null)")
            || line.endsWith("Error exit delayed from previous errors."))
            continue;
        if (const auto refusal = memberRefusal(line))
            refused.append(*refusal);
        else if (first.isEmpty())
            first = QString::fromUtf8(line.left(500));
    }
    // Refused members win over another complaint even when that came earlier. Three refusals give
    // the first one and "(and 2 more members)".
    if (!refused.isEmpty()) {
        QString text = refused.first();
        if (refused.size() > 1)
            text += QStringLiteral(" (and %1 more members)").arg(refused.size() - 1);
        return text;
    }
    return first.isEmpty() ? QStringLiteral("tar failed") : first;
}

// Names at most five members: seven left out give five names and " and 2 more".
QString leftOutNote(const QList<QByteArray> &leftOut)
{
    if (leftOut.isEmpty())
        return {};
    QStringList names;
    for (const QByteArray &raw : leftOut.mid(0, 5))
        names.append(platform::displayPath(raw).simplified());
    QString note = QStringLiteral("Left out (not a file, folder or link): ") + names.join(QStringLiteral(", "));
    if (leftOut.size() > 5)
        note += QStringLiteral(" and %1 more").arg(leftOut.size() - 5);
    return note;
}

QList<QByteArray> exclusionArgs(const QList<QByteArray> &leftOut, const QByteArray &listPath)
{
    // bsdtar reads exclusion files by lines: names with a line break go as arguments (an
    // option's value, never read as an option or an archive).
    QList<QByteArray> args;
    QByteArray lines;
    for (const QByteArray &raw : leftOut) {
        // A carriage return is treated like a line feed here, so neither can split a name into two
        // patterns.
        if (raw.contains('\n') || raw.contains('\r')) {
            args += {"--exclude", escapeGlob(raw)};
        } else {
            lines += escapeGlob(raw);
            lines += '\n';
        }
    }
    // With nothing to list no file is made and -X is not passed, so listPath may not exist
    // afterwards.
    if (!lines.isEmpty()) {
        writeListFile(listPath, lines);
        args += {"-X", listPath};
    }
    return args;
}

// The folder must exist already. The two lists are written beside it, so its parent must be
// writable, and they never mix with the extracted members.
void extractNow(const QList<QByteArray> &members, const QUrl &from, const QUrl &to, const QList<QByteArray> &leftOut)
{
    const QByteArray dest = withoutTrailingSlash(platform::nativePath(to));
    const QByteArray listPath = dest + ".list";
    const QByteArray excludePath = dest + ".exclude";
    QByteArray list;
    for (const QByteArray &member : members) {
        // bsdtar takes the listed names as patterns; unescaped, "a*" would also extract "ab". The
        // NUL after each name lets names hold line breaks.
        list += escapeGlob(member);
        list += '\0';
    }
    // Stands before the try block: if the list cannot be created because the path is taken, the
    // entry found there is not deleted.
    writeListFile(listPath, list);
    int status = 0;
    QByteArray err;
    // Never -P: bsdtar then refuses "..", absolute names and writing through links, so
    // nothing lands outside the destination. Owners, set-id bits and the archive's modes
    // beyond our umask are not taken over, even when we run as root. Names come only from
    // the NUL-separated list, never as arguments, so none is read as an option or as
    // "@archive".
    QList<QByteArray> args {"-x", "--no-same-owner", "--no-same-permissions", "-f", platform::nativePath(from),
                            "-C", dest};
    bool started = false;
    try {
        args += exclusionArgs(leftOut, excludePath);
        // --null belongs to the member list. The exclusion list is split by lines, and its
        // arguments are placed ahead.
        args += {"--null", "-T", listPath};
        started = runArchiver(args, status, err);
    } catch (...) {
        ::unlink(listPath.constData());
        ::unlink(excludePath.constData());
        throw;
    }
    ::unlink(listPath.constData());
    ::unlink(excludePath.constData());
    if (!started)
        throw VFSError(QStringLiteral("Cannot start bsdtar: ") + QString::fromUtf8(err), status);
    // Any exit status but 0 fails the call, even when part of the members was extracted; what is
    // already in the folder is left to the caller.
    if (status != 0)
        throw VFSError(archiverFailure(err, from));
}

QCoro::Task<void> extract(QList<QByteArray> members, QUrl from, QUrl to)
{
    // Bound to a name: GCC 12 destroys temporaries of a co_await expression twice.
    QFuture<void> work
        = QtConcurrent::run(&platform::workPool(), [members, from, to] { extractNow(members, from, to); });
    co_await work;
}

Staged stageNow(const QList<QUrl> &urls)
{
    const QByteArray root = platform::argumentBytes(cacheRoot()) + "/stage-" + newUUID().toLatin1();
    makeFolder(root);
    Staged staged;
    staged.root = platform::localURL(root);
    try {
        // Keeps the archives in the order they were first requested, which the hash of groups does
        // not.
        QList<QUrl> archives;
        QHash<QUrl, QList<std::pair<QUrl, QString>>> groups;
        for (const QUrl &url : urls) {
            const auto parts = ArchiveURL::parse(url);
            if (!parts)
                continue;
            if (!groups.contains(parts->archive))
                archives.append(parts->archive);
            groups[parts->archive].append({url, parts->inner});
        }
        for (const QUrl &archive : archives) {
            const auto index = ArchiveIndexCache::shared().indexNow(archive);
            // A folder per archive keeps equal member names of two archives apart. The lists
            // extractNow writes beside it land in the staging root.
            const QByteArray folder = root + '/' + newUUID().toLatin1();
            makeFolder(folder);
            QList<QByteArray> names;
            for (const auto &[url, inner] : groups.value(archive)) {
                auto it = index->entries.constFind(inner);
                if (it == index->entries.constEnd())
                    throw VFSError(inner + QStringLiteral(": not found in archive"));
                // bsdtar must get the name as stored in the archive, which may differ from the
                // decoded inner path used for the lookup.
                names.append(it->raw);
            }
            const QList<QByteArray> leftOut = specialMembers(archive);
            for (const auto &[url, inner] : groups.value(archive)) {
                // A special member asked for by name is an error, raised before anything of this
                // archive is unpacked. One that merely lies in a requested folder is left out
                // quietly by extractNow.
                if (std::binary_search(leftOut.begin(), leftOut.end(), index->entries.value(inner).raw))
                    throw VFSError(inner + QStringLiteral(": not a file, folder or link"));
            }
            extractNow(names, archive, platform::localURL(folder), leftOut);
            for (const auto &[url, inner] : groups.value(archive)) {
                const QByteArray local = folder + '/' + platform::argumentBytes(inner);
                // A member below a link the archive made resolves outside the folder: not ours.
                const QByteArray parent = platform::cleanPath(local + "/..");
                // The parent is resolved, not the member, so a requested member that is itself a
                // link is accepted wherever it points.
                const QByteArray inside = platform::resolvedPath(parent);
                const QByteArray base = platform::resolvedPath(folder);
                const auto st = platform::linkStatus(local);
                // The added slash keeps a sibling from passing as inside: "/c/ab" starts with
                // "/c/a" but not with "/c/a/".
                if (!st || (inside != base && !inside.startsWith(base + '/')))
                    throw VFSError(inner + QStringLiteral(": could not be extracted"));
                // A folder that came out with fewer members than the archive lists would be
                // copied on as if whole.
                if (st->isDirectory()) {
                    // Members left out on purpose are not expected: of 10 descendants with 2
                    // special ones, 8 must be found. Finding 7 is an error, finding more than 8 is
                    // not.
                    qsizetype expected = 0;
                    for (const ArchiveEntry &entry : index->descendants(inner))
                        expected += std::binary_search(leftOut.begin(), leftOut.end(), entry.raw) ? 0 : 1;
                    qsizetype found = 0;
                    platform::walkTree(local, [&](const platform::WalkEntry &) {
                        ++found;
                        return platform::WalkStep::proceed;
                    });
                    if (found < expected)
                        throw VFSError(inner + QStringLiteral(": only %1 of its %2 members could be extracted")
                                                   .arg(found)
                                                   .arg(expected));
                }
                staged.map.insert(url, platform::localURL(local));
            }
        }
    } catch (...) {
        (void)platform::removeTree(root);
        // Removing the root also drops the archives unpacked before the failure, so a caller gets
        // everything it asked for or nothing.
        throw;
    }
    // When no URL named an archive member, the map is empty but the staging folder still exists
    // and has to be removed by the caller.
    return staged;
}

// The URLs are taken by value and copied into the task, so the caller's list may go away while the
// work runs.
QCoro::Task<Staged> stage(QList<QUrl> urls)
{
    QFuture<Staged> work = QtConcurrent::run(&platform::workPool(), [urls] { return stageNow(urls); });
    Staged staged = co_await work;
    co_return staged;
}

} // namespace vostrel::ArchiveSupport
