#include "engine/remote/SFTPVFS.h"

#include "engine/remote/SFTPRequests.h"
#include "engine/remote/SSHClient.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"

#include <algorithm>
#include <optional>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace vostrel {

namespace {

// The listing script. GNU stat prints NUL-terminated records in one call fed by xargs (a
// shell loop that grows "$@" would cost quadratic time on big folders); BSD stat cannot print
// a NUL, so each entry gets its own. An entry that goes away between the glob and the stat
// does not fail the listing; one that is there and cannot be stat'ed does.
const char kListScript[] =
    "if stat -c %n . >/dev/null 2>&1; then g=1; else g=; fi; "
    "names() { for f in .[!.]* ..?* *; do [ -e \"$f\" ] && printf '%s\\0' \"$f\"; done; }; "
    "st() { if [ -n \"$g\" ]; then xargs -0 -r stat -L --printf '%A|%s|%Y|%n\\0' --; "
    "else xargs -0 -n 64 sh -c 'for f; do stat -n -L -f \"%Sp|%z|%m|\" -- \"$f\" && printf \"%s\\0\" \"$f\"; done' sh; fi; }; "
    "lst() { if [ -n \"$g\" ]; then stat --printf '%A|%s|%Y|%n\\0' -- \"$1\"; "
    "else stat -n -f '%Sp|%z|%m|' -- \"$1\" && printf '%s\\0' \"$1\"; fi; }; "
    "rc=0; names | st || rc=$?; "
    "if [ $rc -ne 0 ]; then for f in .[!.]* ..?* *; do [ -e \"$f\" ] || continue; stat -L -- \"$f\" >/dev/null || exit $rc; done; rc=0; fi; "
    "for f in .[!.]* ..?* *; do [ -h \"$f\" ] || continue; [ -e \"$f\" ] || lst \"$f\" 2>/dev/null; "
    "printf '>%s\\0%s\\0' \"$f\" \"$(readlink -- \"$f\")\"; done; exit $rc";

// One entry: 3 when its folder cannot be entered, 4 when it does not exist (a link whose
// target is missing counts as missing). Parameter expansion, not dirname/basename, which
// would drop trailing line breaks of a name.
const char kFileScript[] =
    "d=${p%/*}; b=${p##*/}; [ -n \"$d\" ] || d=/; cd -- \"$d\" 2>/dev/null || exit 3; [ -e \"$b\" ] || exit 4; "
    "if stat -c %n . >/dev/null 2>&1; then stat -L --printf '%A|%s|%Y|%n\\0' -- \"$b\"; "
    "else stat -n -L -f '%Sp|%z|%m|' -- \"$b\" && printf '%s\\0' \"$b\"; fi";

QString shWrapped(const QString &script)
{
    return QStringLiteral("sh -c ") + SSHClient::quote(script);
}

// A listed size, or nothing for one no honest listing prints: negative, or beyond what a file
// can hold (far past any disk, and past what a double, in which sizes are summed, counts
// exactly). A field that is not a number (a device's "5,") counts as 0.
std::optional<qint64> listedSize(QStringView field)
{
    constexpr qint64 kLargestFile = qint64(1) << 53;
    bool ok = false;
    const qint64 size = field.toLongLong(&ok);
    if (!ok) {
        const bool digits = !field.isEmpty()
            && std::all_of(field.begin(), field.end(), [](QChar c) { return c.isDigit() || c == u'-' || c == u'+'; });
        return digits ? std::nullopt : std::optional<qint64>(0);
    }
    if (size < 0 || size > kLargestFile)
        return std::nullopt;
    return size;
}

bool knownType(QChar c)
{
    return QStringView(u"-dlcbps").contains(c);
}

QDateTime localFromString(const QString &text, const QString &format)
{
    QDateTime when = QLocale::c().toDateTime(text, format);
    if (when.isValid())
        when.setTimeZone(QTimeZone::systemTimeZone());
    return when;
}

// Fields separated by runs of blanks and tabs; the rest begins after exactly one separator.
std::optional<std::pair<QStringList, QString>> fields(const QString &line, int n)
{
    QStringList out;
    qsizetype i = 0;
    auto sep = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (out.size() < n) {
        while (i < line.size() && sep(line[i]))
            ++i;
        if (i >= line.size())
            return std::nullopt;
        const qsizetype start = i;
        while (i < line.size() && !sep(line[i]))
            ++i;
        out.append(line.mid(start, i - start));
    }
    const QString rest = i < line.size() ? line.mid(i + 1) : QString();
    return std::make_pair(out, rest);
}

FileItem makeItem(const QUrl &base, const QByteArray &nameBytes, const QString &mode, qint64 size,
                  const QDateTime &date, const std::optional<QString> &forceName)
{
    const bool dir = mode.startsWith(u'd');
    const QString name = forceName ? *forceName : platform::pathIdentity(nameBytes);
    const QUrl url = forceName ? SFTPVFS::appending(base, platform::argumentBytes(*forceName))
                               : SFTPVFS::appending(base, nameBytes);
    return FileItem(url, name, dir ? 0 : size, date, dir, false, mode.startsWith(u'l'), mode, 1);
}

// A mode as stat's %A prints it ("drwxr-sr-x"); nothing for a kind of entry it has no letter for.
std::optional<QString> modeText(std::uint32_t mode)
{
    QString text;
    switch (mode & 0170000) {
    case 0100000:
        text += u'-';
        break;
    case 0040000:
        text += u'd';
        break;
    case 0120000:
        text += u'l';
        break;
    case 0020000:
        text += u'c';
        break;
    case 0060000:
        text += u'b';
        break;
    case 0010000:
        text += u'p';
        break;
    case 0140000:
        text += u's';
        break;
    default:
        return std::nullopt;
    }
    const auto triple = [&](int shift, std::uint32_t special, QChar set, QChar setAlone) {
        const std::uint32_t bits = (mode >> shift) & 7;
        text += (bits & 4) ? u'r' : u'-';
        text += (bits & 2) ? u'w' : u'-';
        if (mode & special)
            text += (bits & 1) ? set : setAlone;
        else
            text += (bits & 1) ? u'x' : u'-';
    };
    triple(6, 04000, u's', u'S');
    triple(3, 02000, u's', u'S');
    triple(0, 01000, u't', u'T');
    return text;
}

// The replies to a batch, or nothing when the host gives no SFTP subsystem (a forced command
// that runs only shell lines) or has hidden names to be swept first: the caller then asks in a
// shell. A connection that fails is an error, as it is for a shell command, and so is an
// answer that cannot be one (a shell that talks at start-up, a forged packet): the exchange
// ends at its first wrong byte, with what was wrong.
std::optional<QList<SFTPRequests::Reply>> sftpReplies(SSHClient &client, const SFTPRequests &requests)
{
    const auto judge = [&](const QByteArray &out) {
        switch (requests.parse(out).state) {
        case SFTPRequests::Reading::complete:
            return FeedState::answered;
        case SFTPRequests::Reading::invalid:
            return FeedState::invalid;
        case SFTPRequests::Reading::more:
            break;
        }
        return FeedState::more;
    };
    const std::optional<ProcessResult> result = client.sftpSync(requests.bytes(), judge);
    if (!result)
        return std::nullopt;
    SFTPRequests::Reading reading = requests.parse(result->out);
    if (reading.state == SFTPRequests::Reading::complete)
        return std::move(reading.replies);
    if (reading.state == SFTPRequests::Reading::invalid)
        throw VFSError(reading.why);
    if (result->status == 255) {
        const QString err = result->errString();
        throw VFSError(err.isEmpty() ? QStringLiteral("ssh: command failed (255)") : err);
    }
    // Part of an answer and then the end: a server that broke off, not one that is missing.
    if (!result->out.isEmpty())
        throw VFSError(QStringLiteral("The host's SFTP server broke off its answer"));
    return std::nullopt;
}

} // namespace

// --- Paths ----------------------------------------------------------------------------------

QByteArray SFTPVFS::remoteBytes(const QUrl &url)
{
    QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty())
        bytes = "/";
    return bytes;
}

QString SFTPVFS::remoteText(const QUrl &url)
{
    return platform::pathIdentity(remoteBytes(url));
}

QUrl SFTPVFS::appending(const QUrl &folder, const QByteArray &name)
{
    QByteArray path = folder.path(QUrl::FullyEncoded).toLatin1();
    if (!path.endsWith('/'))
        path += '/';
    path += name.toPercentEncoding();
    QUrl url = folder;
    url.setPath(QString::fromLatin1(path), QUrl::TolerantMode);
    return url;
}

std::shared_ptr<SSHClient> SFTPVFS::clientFor(const QUrl &url) const
{
    if (m_client)
        return m_client;
    const auto target = SSHTarget::fromURL(url);
    if (!target)
        throw VFSError(QStringLiteral("No host in %1").arg(url.toDisplayString()));
    return SSHClient::shared(*target);
}

QString SFTPVFS::statCommand(const QUrl &dir)
{
    return shWrapped(QStringLiteral("cd -- ") + SSHClient::quote(remoteText(dir)) + QStringLiteral(" || exit 3; ")
                     + QString::fromLatin1(kListScript));
}

QString SFTPVFS::statFileCommand(const QUrl &file)
{
    return shWrapped(QStringLiteral("p=") + SSHClient::quote(remoteText(file)) + QStringLiteral("; ")
                     + QString::fromLatin1(kFileScript));
}

// --- Readers --------------------------------------------------------------------------------

QList<FileItem> SFTPVFS::parseStat(const QByteArray &out, const QUrl &base, const std::optional<QString> &forceName)
{
    const QList<QByteArray> records = out.split('\0');
    QHash<QByteArray, QByteArray> links;
    QList<FileItem> items;
    QList<QByteArray> itemNames;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QByteArray &rec = records[i];
        if (rec.startsWith('>')) {
            links.insert(rec.mid(1), i + 1 < records.size() ? records[i + 1] : QByteArray());
            ++i;
            continue;
        }
        const qsizetype a = rec.indexOf('|');
        const qsizetype b = a < 0 ? -1 : rec.indexOf('|', a + 1);
        const qsizetype c = b < 0 ? -1 : rec.indexOf('|', b + 1);
        if (c < 0 || a == 0 || !knownType(QChar(rec[0])))
            continue;
        const QString mode = QString::fromUtf8(rec.left(a));
        const auto size = listedSize(QString::fromLatin1(rec.mid(a + 1, b - a - 1)));
        if (!size)
            continue;
        bool ok = false;
        qint64 secs = rec.mid(b + 1, c - b - 1).toLongLong(&ok);
        if (!ok)
            secs = 0;
        QByteArray name = rec.mid(c + 1);
        if (!forceName && name.startsWith("./"))
            name = name.mid(2);
        if (!forceName && (name.isEmpty() || name == "." || name == ".."))
            continue;
        // stat prints a name as the glob gave it, which never holds "/": a record that does
        // was forged, and "x/.." would later name the folder above a copy's target.
        if (name.contains('/'))
            continue;
        items.append(makeItem(base, name, mode, *size, QDateTime::fromSecsSinceEpoch(secs), forceName));
        itemNames.append(name);
    }
    if (!links.isEmpty()) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            const auto it = links.constFind(itemNames[i]);
            if (it == links.constEnd())
                continue;
            items[i].setIsSymlink(true);
            items[i].setLinkTarget(platform::pathIdentity(*it));
            items[i].setLinkBroken(items[i].attr().startsWith(u'l'));
        }
    }
    return items;
}

QList<FileItem> SFTPVFS::parse(const QString &out, const QUrl &base, const std::optional<QString> &forceName)
{
    QList<FileItem> items;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("total ")) || !knownType(line[0]))
            continue;
        const auto six = fields(line, 6);
        if (!six)
            continue;
        const QStringList &f = six->first;
        const auto listed = listedSize(f[4]);
        if (!listed)
            continue;
        const qint64 size = *listed;
        QDateTime date = QDateTime::currentDateTime();
        QString name;
        const QString &word = f[5];
        if (word.size() == 10 && word.contains(u'-')) {
            const auto more = fields(six->second, 1);
            if (!more)
                continue;
            name = more->second;
            const QDateTime d = localFromString(word + u' ' + more->first[0], QStringLiteral("yyyy-MM-dd HH:mm"));
            if (d.isValid())
                date = d;
        } else {
            // Four words ("MMM d HH:mm:ss yyyy", ls -T) or the three of plain ls: month, day, and
            // the time of this year or the year.
            const auto three = fields(six->second, 2);
            if (!three)
                continue;
            const QString rest = three->second;
            const auto four = fields(rest, 1);
            QDateTime d;
            if (four && four->first[0].size() == 4 && four->first[0].toInt() > 0 && three->first[1].contains(u':')) {
                d = localFromString(QStringList {word, three->first[0], three->first[1], four->first[0]}.join(u' '),
                                    QStringLiteral("MMM d HH:mm:ss yyyy"));
                name = four->second;
            } else {
                name = rest;
                const QString when = three->first[1];
                if (when.contains(u':')) {
                    const int year = QDate::currentDate().year();
                    d = localFromString(QStringList {word, three->first[0], when, QString::number(year)}.join(u' '),
                                        QStringLiteral("MMM d HH:mm yyyy"));
                    if (d.isValid() && d > QDateTime::currentDateTime().addDays(1))
                        d = d.addYears(-1);
                } else {
                    d = localFromString(QStringList {word, three->first[0], when}.join(u' '),
                                        QStringLiteral("MMM d yyyy"));
                }
            }
            if (d.isValid())
                date = d;
        }
        if (name.endsWith(u'\r'))
            name.chop(1);
        if (forceName)
            name = *forceName;
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/'))
            continue;
        items.append(makeItem(base, name.toUtf8(), f[0], size, date, forceName));
    }
    return items;
}

// --- Operations -----------------------------------------------------------------------------

QCoro::Task<QList<FileItem>> SFTPVFS::list(QUrl url)
{
    const std::shared_ptr<SSHClient> client = clientFor(url);
    const ProcessResult result = co_await client->run(statCommand(url));
    if (result.status == 0)
        co_return parseStat(result.out, url);
    const QString err = result.errString();
    if (err.contains(QLatin1String("stat")) && (result.status == 127 || err.contains(QLatin1String("not found")))) {
        // No stat on the host. "-q" shows unprintable characters as "?", so a line break in a
        // name cannot forge a row.
        const QString out = co_await client->exec(
            QStringLiteral("cd -- ") + SSHClient::quote(remoteText(url))
            + QStringLiteral(" && (LC_ALL=C ls -lAqL --time-style=long-iso 2>/dev/null || LC_ALL=C ls -lAqL)"));
        co_return parse(out, url);
    }
    throw VFSError(err.isEmpty() ? QStringLiteral("Cannot list %1 (exit %2)").arg(url.path(), QString::number(result.status))
                                 : err);
}

QCoro::Task<std::optional<FileItem>> SFTPVFS::fileInfo(QUrl url)
{
    const std::shared_ptr<SSHClient> client = clientFor(url);
    co_return infoFrom(co_await client->run(statFileCommand(url)), url);
}

std::optional<FileItem> SFTPVFS::fileInfoSync(const QUrl &url, const std::optional<QUrl> &makeFolder) const
{
    const std::shared_ptr<SSHClient> client = clientFor(url);
    SFTPRequests requests;
    if (makeFolder) {
        // mkdir -p: each folder on the way, from the top; those already there refuse harmlessly.
        const QByteArray folder = remoteBytes(*makeFolder);
        for (qsizetype slash = folder.indexOf('/', 1); slash >= 0; slash = folder.indexOf('/', slash + 1)) {
            if (folder[slash - 1] != '/')
                requests.makeFolder(folder.left(slash));
        }
        if (!folder.endsWith('/'))
            requests.makeFolder(folder);
    }
    const QByteArray path = remoteBytes(url);
    requests.lookUp(path);
    if (const auto replies = sftpReplies(*client, requests))
        return infoFrom(replies->constLast(), url);
    QString command = statFileCommand(url);
    if (makeFolder)
        command = QStringLiteral("mkdir -p -- ") + SSHClient::quote(remoteText(*makeFolder))
            + QStringLiteral(" 2>/dev/null; ") + command;
    return infoFrom(client->runSync(command), url);
}

std::optional<FileItem> SFTPVFS::infoFrom(const SFTPRequests::Reply &reply, const QUrl &url)
{
    if (reply.status == SFTPRequests::noSuchFile || reply.status == SFTPRequests::permissionDenied)
        return std::nullopt;
    if (!reply.attributes) {
        throw VFSError(reply.message.isEmpty() ? QStringLiteral("Cannot look up %1").arg(remoteText(url))
                                               : QString::fromUtf8(reply.message));
    }
    // Read by the rules of the shell's look-up: an entry of no known kind or of a size no
    // file has is not taken.
    const SFTPRequests::Attributes &attributes = *reply.attributes;
    const std::optional<QString> mode = attributes.permissions ? modeText(*attributes.permissions) : std::nullopt;
    constexpr std::uint64_t kLargestFile = std::uint64_t(1) << 53;
    if (!mode || attributes.size.value_or(0) > kLargestFile)
        return std::nullopt;
    const QByteArray path = remoteBytes(url);
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    FileItem item = makeItem(platform::parentURL(url), name, *mode, qint64(attributes.size.value_or(0)),
        QDateTime::fromSecsSinceEpoch(attributes.mtime.value_or(0)), platform::pathIdentity(name));
    item.setUrl(url);
    item.setId(FileItem::makeID(url));
    return item;
}

bool SFTPVFS::renameReplacingSync(const QUrl &from, const QUrl &to) const
{
    SFTPRequests requests;
    requests.renameReplacing(remoteBytes(from), remoteBytes(to));
    // In the same round trip: what stands at the target afterwards, and whether the source
    // is gone. A host may say "done" for a rename it did not do (a folder in the way).
    requests.lookUp(remoteBytes(to));
    requests.lookUp(remoteBytes(from));
    const auto replies = sftpReplies(*clientFor(from), requests);
    if (!replies || replies->at(0).status != SFTPRequests::ok)
        return false;
    const std::optional<SFTPRequests::Attributes> &target = replies->at(1).attributes;
    const bool placed = target && target->permissions && (*target->permissions & 0170000) != 0040000
        && replies->at(2).status == SFTPRequests::noSuchFile;
    return placed;
}

std::optional<FileItem> SFTPVFS::infoFrom(const ProcessResult &result, const QUrl &url)
{
    if (result.status == 3 || result.status == 4)
        return std::nullopt;
    if (result.status != 0) {
        // Not an answer about the entry (a dropped connection, a refused login): say so.
        const QString err = result.errString();
        throw VFSError(err.isEmpty() ? QStringLiteral("ssh: command failed (%1)").arg(result.status) : err);
    }
    const QByteArray path = remoteBytes(url);
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const QList<FileItem> items = parseStat(result.out, platform::parentURL(url), platform::pathIdentity(name));
    if (items.isEmpty())
        return std::nullopt;
    FileItem item = items.first();
    item.setUrl(url);
    item.setId(FileItem::makeID(url));
    return item;
}

QCoro::Task<void> SFTPVFS::mkdir(QUrl url)
{
    co_await clientFor(url)->exec(QStringLiteral("mkdir -p -- ") + SSHClient::quote(remoteText(url)));
}

QCoro::Task<void> SFTPVFS::remove(QUrl url)
{
    const QString command = removeCommand(url);
    co_await clientFor(url)->exec(command, SSHClient::kLongCommandLimitMs);
}

void SFTPVFS::removeSync(const QUrl &url) const
{
    clientFor(url)->execSync(removeCommand(url), SSHClient::kLongCommandLimitMs);
}

QString SFTPVFS::removeCommand(const QUrl &url)
{
    const QString path = remoteText(url);
    if (path == QLatin1String("/"))
        throw VFSError(QStringLiteral("Refusing to delete the root folder"));
    return QStringLiteral("rm -rf -- ") + SSHClient::quote(path);
}

QCoro::Task<void> SFTPVFS::rename(QUrl from, QUrl to)
{
    const QString dst = SSHClient::quote(remoteText(to));
    // mv would replace a file or move into a folder of that name; a rename never replaces.
    co_await clientFor(from)->exec(QStringLiteral("if [ -e %1 ] || [ -h %1 ]; then echo 'File exists' >&2; exit 1; fi; mv -- %2 %1")
                                       .arg(dst, SSHClient::quote(remoteText(from))));
}

QCoro::Task<void> SFTPVFS::chmod(QUrl url, int mode)
{
    co_await clientFor(url)->exec(QStringLiteral("chmod %1 ").arg(mode, 0, 8) + SSHClient::quote(remoteText(url)));
}

QCoro::Task<qint64> SFTPVFS::directorySize(QUrl url)
{
    co_return sizeFrom(co_await clientFor(url)->exec(sizeCommand(url), SSHClient::kLongCommandLimitMs));
}

qint64 SFTPVFS::directorySizeSync(const QUrl &url) const
{
    return sizeFrom(clientFor(url)->execSync(sizeCommand(url), SSHClient::kLongCommandLimitMs));
}

QString SFTPVFS::sizeCommand(const QUrl &url)
{
    return QStringLiteral("du -sk -- ") + SSHClient::quote(remoteText(url)) + QStringLiteral(" | cut -f1");
}

qint64 SFTPVFS::sizeFrom(const QString &duOutput)
{
    bool ok = false;
    const qint64 kib = duOutput.trimmed().toLongLong(&ok);
    return ok ? kib * 1024 : 0;
}

} // namespace vostrel
