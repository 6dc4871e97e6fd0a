#include "engine/transfer/PartFiles.h"

#include "platform/AppIdentity.h"
#include "platform/FileSystem.h"
#include "platform/OpenFolder.h"
#include "platform/Paths.h"

#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace vostrel::PartFiles {

namespace {

// The record stays open for the life of the process. Each change rewrites it from offset 0 in
// a single write, padded with line feeds up to its longest length so far: a process killed at
// any moment leaves either the old or the new list, and blank lines mean nothing.
struct Record
{
    std::mutex lock;
    int fd = -1;
    QString path;
    qint64 written = 0;
    QList<QByteArray> paths;
    QList<QByteArray> lines; // each path's line as stored, made once
    bool loaded = false;
    bool stale = false; // the stored list still holds paths released since
};

Record &record()
{
    static Record r;
    return r;
}

QList<QByteArray> parse(const QByteArray &text)
{
    QList<QByteArray> out;
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            out.append(QByteArray::fromPercentEncoding(trimmed));
    }
    return out;
}

QByteArray readAll(int fd)
{
    QByteArray out;
    char buffer[4096];
    qint64 offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0)
            break;
        out.append(buffer, n);
        offset += n;
    }
    return out;
}

// Opens the record and reads what is on disk (another process's leftovers included).
void load(Record &r)
{
    if (r.fd < 0) {
        r.path = recordPath();
        r.fd = ::open(QFile::encodeName(r.path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (r.fd >= 0) {
        const QByteArray text = readAll(r.fd);
        r.written = text.size();
        r.paths = parse(text);
        r.lines.clear();
        for (const QByteArray &p : std::as_const(r.paths))
            r.lines.append(p.toPercentEncoding("/") + '\n');
    }
    r.loaded = true;
}

void store(Record &r)
{
    if (r.fd < 0)
        return;
    r.stale = false;
    QByteArray text;
    for (const QByteArray &line : std::as_const(r.lines))
        text += line;
    if (text.size() < r.written)
        text.append(QByteArray(r.written - text.size(), '\n'));
    if (pwrite(r.fd, text.constData(), size_t(text.size()), 0) == ssize_t(text.size()))
        r.written = std::max<qint64>(r.written, text.size());
}

} // namespace

QString recordPath()
{
    return platform::appDataDir() + QStringLiteral("/pending-part-files");
}

bool isPartName(const QByteArray &name)
{
    return name.startsWith(".vsr-") && name.endsWith(".part");
}

QUrl begin(const QUrl &target)
{
    return beginMany({target}).constFirst();
}

QList<QUrl> beginMany(const QList<QUrl> &targets)
{
    QList<QUrl> parts;
    QList<QByteArray> paths;
    for (const QUrl &target : targets) {
        const QByteArray name
            = ".vsr-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".part";
        parts.append(platform::appendingName(platform::parentURL(target), name));
        paths.append(platform::nativePath(parts.constLast()));
    }
    Record &r = record();
    std::lock_guard lock(r.lock);
    if (!r.loaded)
        load(r);
    for (const QByteArray &path : std::as_const(paths)) {
        r.paths.append(path);
        r.lines.append(path.toPercentEncoding("/") + '\n');
    }
    store(r);
    return parts;
}

namespace {

void forget(const QUrl &part, bool now)
{
    const QByteArray path = platform::nativePath(part);
    Record &r = record();
    std::lock_guard lock(r.lock);
    if (!r.loaded)
        load(r);
    const qsizetype at = r.paths.indexOf(path);
    if (at >= 0) {
        r.paths.removeAt(at);
        r.lines.removeAt(at);
        r.stale = true;
    }
    if (now)
        store(r);
}

} // namespace

void end(const QUrl &part)
{
    forget(part, true);
}

void endLater(const QUrl &part)
{
    forget(part, false);
}

void flush()
{
    Record &r = record();
    std::lock_guard lock(r.lock);
    if (r.loaded && r.stale)
        store(r);
}

void removeLeftovers()
{
    Record &r = record();
    std::lock_guard lock(r.lock);
    load(r);
    for (const QByteArray &path : std::as_const(r.paths)) {
        const qsizetype slash = path.lastIndexOf('/');
        // Only absolute paths to names we hand out: a record that was tampered with or torn
        // never deletes anything else.
        if (!path.startsWith('/') || !isPartName(path.mid(slash + 1)))
            continue;
        // Opened a stretch at a time: a partial file deep in a copied tree lies past the
        // longest path the system takes in one call.
        QByteArray name;
        if (const auto holder = platform::OpenFolder::openHolder(path, &name))
            platform::removeTreeAt(holder->at(name));
    }
    r.paths.clear();
    r.lines.clear();
    r.stale = false;
    if (r.fd >= 0 && ftruncate(r.fd, 0) == 0)
        r.written = 0;
}

QList<QByteArray> pending()
{
    Record &r = record();
    std::lock_guard lock(r.lock);
    if (r.fd < 0) {
        r.path = recordPath();
        r.fd = ::open(QFile::encodeName(r.path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (r.fd < 0)
        return {};
    return parse(readAll(r.fd));
}

} // namespace vostrel::PartFiles
