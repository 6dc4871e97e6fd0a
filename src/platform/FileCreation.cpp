/*
 * Creates empty files and answers questions about single paths and users. The flag, owner and link
 * text queries look at a link itself, while mayWrite() follows it. Failures come back as an error
 * number, an empty or default value, or false.
 */
#include "platform/FileCreation.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

int createNewFile(const QByteArray &path)
{
    // O_EXCL reports an existing entry as EEXIST instead of opening it.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

InodeFlags inodeFlags(const QByteArray &path)
{
    struct statx st {};
    InodeFlags flags;
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0)
        return flags;
    // The mask names the attributes the file system supports; without its bit, the field keeps its
    // default.
    if (st.stx_attributes_mask & STATX_ATTR_IMMUTABLE)
        flags.immutable = (st.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
    if (st.stx_attributes_mask & STATX_ATTR_APPEND)
        flags.appendOnly = (st.stx_attributes & STATX_ATTR_APPEND) != 0;
    return flags;
}

std::optional<unsigned> ownerID(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    return unsigned(st.st_uid);
}

std::optional<QByteArray> linkText(const QByteArray &path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(path.constData(), buffer.data(), size_t(buffer.size()));
    if (n < 0)
        return std::nullopt;
    buffer.truncate(n);
    return buffer;
}

unsigned realUserID()
{
    return ::getuid();
}

QByteArray userName(unsigned uid)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    char buffer[4096];
    // A failed lookup and a number without an account both give an empty name.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return {};
    return QByteArray(found->pw_name);
}

bool mayWrite(const QByteArray &path)
{
    // access() checks against the real user ID, the one realUserID() returns, not the effective
    // one.
    return ::access(path.constData(), W_OK) == 0;
}

} // namespace vostrel::platform
