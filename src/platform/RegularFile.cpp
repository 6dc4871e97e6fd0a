#include "platform/RegularFile.h"

#include <cerrno>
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

std::unique_ptr<RegularFile> openRegularFile(const QByteArray &path)
{
    struct stat before;
    if (path.isEmpty() || ::stat(path.constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return nullptr;
    // O_NONBLOCK: should the path turn into a FIFO between the check and the open, the open
    // returns at once instead of waiting for a writer; fstat below then refuses it.
    int fd;
    do {
        fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
        ::close(fd);
        return nullptr;
    }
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

std::optional<QByteArray> readRegularFile(const QByteArray &path, qint64 maxBytes)
{
    auto file = openRegularFile(path);
    if (!file)
        return std::nullopt;
    QByteArray data;
    data.resize(qMax<qint64>(0, qMin(maxBytes, file->size())));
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
