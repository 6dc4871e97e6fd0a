#include "platform/RegularFile.h"

#include "platform/WorkPool.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

namespace {

FileKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::regular;
    if (S_ISDIR(mode))
        return FileKind::directory;
    if (S_ISFIFO(mode))
        return FileKind::fifo;
    if (S_ISCHR(mode))
        return FileKind::charDevice;
    if (S_ISBLK(mode))
        return FileKind::blockDevice;
    if (S_ISSOCK(mode))
        return FileKind::socket;
    return FileKind::other;
}

QDateTime modifiedOf(const struct stat &st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

} // namespace

FileFacts fileFacts(const QByteArray &path)
{
    FileFacts facts;
    struct stat st;
    if (path.isEmpty() || ::lstat(path.constData(), &st) != 0)
        return facts;
    facts.isSymlink = S_ISLNK(st.st_mode);
    if (facts.isSymlink) {
        struct stat target;
        if (::stat(path.constData(), &target) != 0) {
            facts.kind = FileKind::other;
            facts.modified = modifiedOf(st);
            return facts;
        }
        st = target;
    }
    facts.kind = kindOf(st.st_mode);
    facts.size = facts.kind == FileKind::regular ? qint64(st.st_size) : 0;
    facts.modified = modifiedOf(st);
    return facts;
}

qint64 RegularFile::readData(char *data, qint64 maxSize)
{
    // Unbuffered, so pos() is the descriptor's own offset.
    const qint64 left = m_limit - pos();
    if (left <= 0)
        return 0;
    return QFile::readData(data, qMin(maxSize, left));
}

namespace {

// Opens the entry when it is still the regular file (device, inode) a status read a moment
// ago described, so that nothing swapped in between is read. O_NONBLOCK: should it have turned
// into a FIFO since, the open returns at once instead of waiting for a writer, and the fstat
// refuses it; on a regular file the flag changes nothing. -1 otherwise; st holds the open
// file's status.
int openStillRegular(int folder, const char *name, int flags, quint64 device, quint64 inode, struct stat &st)
{
    int fd;
    do {
        fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || quint64(st.st_dev) != device || quint64(st.st_ino) != inode) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A descriptor on path only when it is a regular file: checked before the open, so that no
// device or FIFO is ever opened, and again on the descriptor, so that nothing swapped in
// between is read. -1 otherwise; st holds the open file's status.
int openRegularDescriptor(const QByteArray &path, struct stat &st)
{
    struct stat before;
    if (path.isEmpty() || ::stat(path.constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return -1;
    return openStillRegular(AT_FDCWD, path.constData(), 0, quint64(before.st_dev), quint64(before.st_ino), st);
}

} // namespace

std::unique_ptr<RegularFile> openRegularFile(const QByteArray &path)
{
    struct stat st;
    const int fd = openRegularDescriptor(path, st);
    if (fd < 0)
        return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    auto file = std::unique_ptr<RegularFile>(new RegularFile);
    file->m_limit = st.st_size;
    if (!file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

std::optional<qint64> regularFileSize(const QByteArray &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return qint64(st.st_size);
}

std::unique_ptr<RegularReader> RegularReader::adopt(int fd, qint64 size)
{
    auto reader = std::unique_ptr<RegularReader>(new RegularReader);
    reader->m_fd = fd;
    reader->m_limit = size;
    return reader;
}

std::unique_ptr<RegularReader> RegularReader::open(const QByteArray &path)
{
    struct stat st;
    const int fd = openRegularDescriptor(path, st);
    return fd < 0 ? nullptr : adopt(fd, st.st_size);
}

std::unique_ptr<RegularReader> RegularReader::openAt(const Directory &dir, const char *name, const FileStat &entry)
{
    return openAt(dir.descriptor(), name, entry);
}

std::unique_ptr<RegularReader> RegularReader::openAt(int dirFd, const char *name, const FileStat &entry)
{
    if (dirFd < 0 || !entry.isRegular())
        return nullptr;
    struct stat st;
    const int fd = openStillRegular(dirFd, name, O_NOFOLLOW, entry.device, entry.inode, st);
    return fd < 0 ? nullptr : adopt(fd, st.st_size);
}

std::unique_ptr<RegularReader> RegularReader::openFollowingAt(int dirFd, const char *name, const FileStat &target)
{
    if (dirFd < 0 || !target.isRegular())
        return nullptr;
    struct stat st;
    const int fd = openStillRegular(dirFd, name, 0, target.device, target.inode, st);
    return fd < 0 ? nullptr : adopt(fd, st.st_size);
}

RegularReader::~RegularReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 RegularReader::read(char *data, qint64 maxSize)
{
    const qint64 want = qMin(maxSize, m_limit - m_pos);
    if (want <= 0)
        return 0;
    ssize_t n;
    do {
        n = ::read(m_fd, data, size_t(want));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        m_error = errno;
        return -1;
    }
    m_pos += n;
    return n;
}

QString RegularReader::errorString() const
{
    return QString::fromLocal8Bit(std::strerror(m_error));
}

std::optional<QByteArray> readRegularFile(const QByteArray &path, qint64 maxBytes)
{
    auto file = openRegularFile(path);
    if (!file)
        return std::nullopt;
    QByteArray data(qMax<qint64>(0, qMin(maxBytes, file->size())), Qt::Uninitialized);
    adviseLargePages(data.data(), data.size());
    qint64 got = 0;
    while (got < data.size()) {
        const qint64 n = file->read(data.data() + got, data.size() - got);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    data.truncate(got);
    return data;
}

bool readThrough(const QByteArray &path, qint64 chunkSize)
{
    auto file = openRegularFile(path);
    if (!file)
        return false;
    QByteArray chunk(qMax<qint64>(1, chunkSize), Qt::Uninitialized);
    while (file->read(chunk.data(), chunk.size()) > 0) { }
    return true;
}

} // namespace vostrel::platform
