#include "engine/database/SQLiteSideFiles.h"

#include <QHash>

#include <mutex>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::SQLiteSideFiles {

namespace {

struct Entry
{
    int connections = 0;
    bool hadSideFiles = false;
};

// Never destroyed: the last connections may close while the process exits.
std::mutex &lock()
{
    static auto *m = new std::mutex;
    return *m;
}

QHash<QByteArray, Entry> &entries()
{
    static auto *e = new QHash<QByteArray, Entry>;
    return *e;
}

// SQLite names the side files after the file a link leads to.
QByteArray realPath(const QByteArray &path)
{
    char *real = ::realpath(path.constData(), nullptr);
    if (!real)
        return path;
    QByteArray out(real);
    ::free(real);
    return out;
}

bool present(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

bool lockRange(int fd, off_t start, off_t length)
{
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return ::fcntl(fd, F_SETLK, &fl) == 0;
}

struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd); // also drops the locks taken below
    }
};

// SQLite's own rule for removing the log: nobody holds the database (every connection to a
// database in this mode keeps a shared lock on it, and a new one must get that lock before it
// opens the -shm), nobody maps the -shm, and the log holds nothing.
void removeUnused(const QByteArray &db)
{
    constexpr off_t sharedFirst = 0x40000000 + 2; // SQLite's lock bytes for readers
    constexpr off_t sharedSize = 510;
    constexpr off_t shmDeadMansSwitch = 120 + 8; // every user of a -shm holds a read lock here
    const QByteArray wal = db + "-wal";
    const QByteArray shm = db + "-shm";
    Descriptor file{::open(db.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0 || !lockRange(file.fd, sharedFirst, sharedSize))
        return;
    struct stat st {};
    if (::lstat(wal.constData(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size != 0))
        return;
    Descriptor shared{::open(shm.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
    if (shared.fd >= 0 && !lockRange(shared.fd, shmDeadMansSwitch, 1))
        return;
    ::unlink(wal.constData());
    if (shared.fd >= 0)
        ::unlink(shm.constData());
}

} // namespace

QByteArray opening(const QByteArray &path)
{
    const QByteArray db = realPath(path);
    std::lock_guard guard(lock());
    Entry &e = entries()[db];
    if (e.connections++ == 0)
        e.hadSideFiles = present(db + "-wal") || present(db + "-shm");
    return db;
}

void closed(const QByteArray &db)
{
    std::lock_guard guard(lock());
    auto it = entries().find(db);
    if (it == entries().end() || --it->connections > 0)
        return;
    const bool had = it->hadSideFiles;
    entries().erase(it);
    if (!had)
        removeUnused(db);
}

} // namespace vostrel::SQLiteSideFiles
