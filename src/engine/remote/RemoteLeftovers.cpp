#include "engine/remote/RemoteLeftovers.h"

#include "platform/AppIdentity.h"
#include "platform/Paths.h"
#include "engine/remote/SSHClient.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <mutex>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vostrel::RemoteLeftovers {

namespace {

std::mutex &lock()
{
    static std::mutex m;
    return m;
}

// Targets whose leftovers of earlier runs are removed, or on their way out, in this run.
QSet<QString> &sweeping()
{
    static QSet<QString> set;
    return set;
}

QString filePath()
{
    return platform::appDataDir() + QStringLiteral("/remote-leftovers");
}

bool isHiddenPath(const QByteArray &path)
{
    return path.startsWith('/') && isHiddenName(path.mid(path.lastIndexOf('/') + 1));
}

struct Entry
{
    QString key;
    QByteArray path;
    QByteArray run;
};

// This run of the program, told apart from every earlier one.
const QByteArray &runId()
{
    static const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    return id;
}

// One line per entry: the target key, the run that made it and the path percent-encoded,
// separated by tabs.
QList<Entry> load()
{
    QList<Entry> entries;
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : file.read(1 << 20).split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 3 || fields[0].isEmpty())
            continue;
        const QByteArray path = QByteArray::fromPercentEncoding(fields[2]);
        if (isHiddenPath(path))
            entries.append({QString::fromUtf8(QByteArray::fromPercentEncoding(fields[0])), path, fields[1]});
    }
    return entries;
}

// Written to a private file beside the list and renamed over it, so the list is never seen
// half written. Not flushed to the disk: the list is written twice around every upload, and
// a flush there waits for all the data written before it, the upload's own included (half a
// second for a large file). A list lost to a power cut only leaves a hidden name on a host.
void save(const QList<Entry> &entries)
{
    QByteArray text;
    for (const Entry &entry : entries)
        text += entry.key.toUtf8().toPercentEncoding(":@[]") + '\t' + entry.run + '\t'
            + entry.path.toPercentEncoding("/") + '\n';
    const QByteArray path = QFile::encodeName(filePath());
    const QByteArray temp = path + ".new-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    if (::close(fd) != 0 || done != text.size() || ::rename(temp.constData(), path.constData()) != 0)
        ::unlink(temp.constData());
}

void strikeOff(const QString &key, const QList<QByteArray> &paths)
{
    auto entries = load();
    const qsizetype before = entries.size();
    entries.removeIf([&](const Entry &entry) { return entry.key == key && paths.contains(entry.path); });
    if (entries.size() != before)
        save(entries);
}

} // namespace

bool isHiddenName(const QByteArray &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\.vsr-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.part$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

void add(const QString &key, const QByteArray &path)
{
    if (!isHiddenPath(path))
        return;
    std::lock_guard guard(lock());
    auto entries = load();
    entries.append({key, path, runId()});
    save(entries);
}

void remove(const QString &key, const QByteArray &path)
{
    std::lock_guard guard(lock());
    strikeOff(key, {path});
}

QList<QByteArray> pending(const QString &key)
{
    std::lock_guard guard(lock());
    QList<QByteArray> out;
    for (const Entry &entry : load()) {
        if (entry.key == key)
            out.append(entry.path);
    }
    return out;
}

Sweep beginSweep(const QString &key)
{
    std::lock_guard guard(lock());
    Sweep sweep;
    if (sweeping().contains(key))
        return sweep;
    for (const Entry &entry : load()) {
        if (entry.key == key && entry.run != runId()) {
            sweep.prefix += u' ' + SSHClient::quote(platform::pathIdentity(entry.path));
            sweep.paths.append(entry.path);
        }
    }
    sweeping().insert(key);
    if (!sweep.paths.isEmpty())
        sweep.prefix = QStringLiteral("rm -rf --") + sweep.prefix + QStringLiteral(" 2>/dev/null; ");
    return sweep;
}

void endSweep(const QString &key, const Sweep &sweep, bool ran)
{
    if (sweep.paths.isEmpty())
        return;
    std::lock_guard guard(lock());
    if (ran)
        strikeOff(key, sweep.paths);
    else
        sweeping().remove(key);
}


} // namespace vostrel::RemoteLeftovers
