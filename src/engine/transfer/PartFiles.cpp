#include "engine/transfer/PartFiles.h"

#include "platform/AppIdentity.h"
#include "platform/FileSystem.h"
#include "platform/OpenFolder.h"
#include "platform/Paths.h"

#include <QFile>
#include <QHash>
#include <QUuid>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace vostrel::PartFiles {

namespace {

// Released lines may fill this much of the file before it is written again, besides as much as
// is pending.
constexpr qint64 kSlack = 64 * 1024;

// The record stays open for the life of the process. New paths are appended, one write per
// group; a released path stays in the file until the file has grown to about twice what is
// still pending, when the pending lines are written again from offset 0 in one write padded
// with line feeds over the old content (then the file is cut short). A process killed at any
// moment leaves every pending path in the file: at worst also paths released since, whose
// unique names exist no more, and blank lines, which mean nothing. So the cost per file stays
// the same however many are pending.
struct Record
{
    std::mutex lock;
    int fd = -1;
    QString path;
    qint64 end = 0; // where the next line goes
    // Each path's line as stored, in the order given out; a released one is emptied and its
    // place found by the path.
    std::vector<QByteArray> lines;
    QHash<QByteArray, size_t> at;
    qint64 pendingBytes = 0;
    bool loaded = false;
    bool stale = false; // the file still holds paths released since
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

void add(Record &r, const QByteArray &path, QByteArray line)
{
    r.pendingBytes += line.size();
    r.at.insert(path, r.lines.size());
    r.lines.push_back(std::move(line));
}

void clear(Record &r)
{
    r.lines.clear();
    r.at.clear();
    r.pendingBytes = 0;
    r.stale = false;
}

// Opens the record and reads what is on disk (another process's leftovers included).
void load(Record &r)
{
    if (r.fd < 0) {
        r.path = recordPath();
        r.fd = ::open(QFile::encodeName(r.path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    clear(r);
    if (r.fd >= 0) {
        const QByteArray text = readAll(r.fd);
        r.end = text.size();
        for (const QByteArray &p : parse(text))
            add(r, p, p.toPercentEncoding("/") + '\n');
    }
    r.loaded = true;
}

// Writes the pending lines over the whole file.
void store(Record &r)
{
    if (r.fd < 0)
        return;
    QByteArray text;
    text.reserve(std::max(r.pendingBytes, r.end));
    std::vector<QByteArray> kept;
    kept.reserve(r.at.size());
    for (QByteArray &line : r.lines) {
        if (line.isEmpty())
            continue;
        text += line;
        kept.push_back(std::move(line));
    }
    r.lines = std::move(kept);
    r.at.clear();
    for (size_t i = 0; i < r.lines.size(); ++i)
        r.at.insert(QByteArray::fromPercentEncoding(r.lines[i].chopped(1)), i);
    const qint64 size = text.size();
    if (size < r.end)
        text.append(QByteArray(r.end - size, '\n'));
    if (pwrite(r.fd, text.constData(), size_t(text.size()), 0) != ssize_t(text.size()))
        return;
    r.stale = false;
    r.end = ftruncate(r.fd, size) == 0 ? size : text.size();
}

void append(Record &r, const QByteArray &lines)
{
    if (r.fd < 0)
        return;
    if (pwrite(r.fd, lines.constData(), size_t(lines.size()), r.end) == ssize_t(lines.size()))
        r.end += lines.size();
    else
        store(r);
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
    return beginMany({ target }).constFirst();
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
    QByteArray lines;
    Record &r = record();
    std::lock_guard lock(r.lock);
    if (!r.loaded)
        load(r);
    for (const QByteArray &path : std::as_const(paths)) {
        QByteArray line = path.toPercentEncoding("/") + '\n';
        lines += line;
        add(r, path, std::move(line));
    }
    append(r, lines);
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
    const auto found = r.at.constFind(path);
    if (found != r.at.cend()) {
        QByteArray &line = r.lines[*found];
        r.pendingBytes -= line.size();
        line.clear();
        r.at.erase(found);
        r.stale = true;
    }
    // Released lines are written away now when asked, and otherwise once they fill about half
    // the file.
    if (now || (r.stale && r.end > 2 * r.pendingBytes + kSlack))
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
    for (const auto &line : r.lines) {
        const QByteArray path = QByteArray::fromPercentEncoding(line.chopped(1));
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
    clear(r);
    if (r.fd >= 0 && ftruncate(r.fd, 0) == 0)
        r.end = 0;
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
