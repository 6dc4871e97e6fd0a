/*
 * Lists one folder with the kind of each entry, taken from the directory read itself where
 * possible. listFolder opens a path and listOpenFolder duplicates a descriptor; both hand theirs
 * to readListing, which closes it whatever happens. A failure is stored in the listing's error.
 */
#include "platform/FolderScan.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

namespace {

EntryKind kindOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return EntryKind::directory;
    if (S_ISREG(mode))
        return EntryKind::regular;
    if (S_ISLNK(mode))
        return EntryKind::symlink;
    return EntryKind::other;
}

} // namespace

namespace {

// Reads the folder the descriptor holds (taking it over) into `out`.
void readListing(int fd, FolderListing &out)
{
    struct stat st {};
    // The identity is read from the open descriptor, so it belongs to the very folder that is
    // listed.
    if (::fstat(fd, &st) == 0) {
        out.device = quint64(st.st_dev);
        out.inode = quint64(st.st_ino);
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        out.error = errno;
        ::close(fd);
        return;
    }
    // A duplicate shares the offset of its original.
    ::rewinddir(dir);
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (!e) {
            // errno was cleared before the call, so this is 0 at the end; after a failure the
            // entries read so far stay in the listing.
            out.error = errno;
            break;
        }
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        FolderEntry entry;
        entry.name = QByteArray(n);
        switch (e->d_type) {
        case DT_DIR: entry.kind = EntryKind::directory; break;
        case DT_REG: entry.kind = EntryKind::regular; break;
        case DT_LNK: entry.kind = EntryKind::symlink; break;
        case DT_UNKNOWN: {
            struct stat es {};
            // If this read fails too, the entry is still listed, with its kind left unknown.
            if (::fstatat(::dirfd(dir), n, &es, AT_SYMLINK_NOFOLLOW) == 0)
                entry.kind = kindOfMode(es.st_mode);
            break;
        }
        default: entry.kind = EntryKind::other; break;
        }
        out.entries.append(std::move(entry));
    }
    ::closedir(dir);
}

} // namespace

FolderListing listFolder(const QByteArray &path, bool followLink)
{
    FolderListing out;
    const int fd
        = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    readListing(fd, out);
    return out;
}

FolderListing listOpenFolder(int folderFd)
{
    FolderListing out;
    // readListing closes what it is given, so it gets a duplicate and the caller's descriptor
    // stays open, though its read position moves.
    const int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    readListing(fd, out);
    return out;
}

} // namespace vostrel::platform
