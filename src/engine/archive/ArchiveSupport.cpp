#include "engine/archive/ArchiveSupport.h"

#include "platform/Paths.h"

#include <QByteArray>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::ArchiveSupport {

const QSet<QString> &exts()
{
    static const QSet<QString> set {
        QStringLiteral("zip"),
        QStringLiteral("tar"),
        QStringLiteral("tgz"),
        QStringLiteral("gz"),
        QStringLiteral("bz2"),
        QStringLiteral("tbz"),
        QStringLiteral("tbz2"),
        QStringLiteral("xz"),
        QStringLiteral("txz"),
        QStringLiteral("7z"),
        QStringLiteral("rar"),
        QStringLiteral("jar"),
        QStringLiteral("cpio"),
        QStringLiteral("iso"),
        QStringLiteral("war"),
        QStringLiteral("apk"),
        QStringLiteral("whl"),
        QStringLiteral("lz4"),
        QStringLiteral("zst"),
    };
    return set;
}

namespace {

// Signatures at offset 0, in the order they are tried.
const QByteArray kSignatures[] = {
    QByteArray::fromHex("504B0304"), // zip, local file header
    QByteArray::fromHex("504B0506"), // zip, end of central directory (an empty zip)
    QByteArray::fromHex("1F8B"), // gzip
    QByteArray("BZh"), // bzip2
    QByteArray::fromHex("FD377A585A00"), // xz
    QByteArray::fromHex("377ABCAF271C"), // 7z
    QByteArray::fromHex("526172211A07"), // RAR
    QByteArray::fromHex("28B52FFD"), // zstd frame
    QByteArray::fromHex("04224D18"), // LZ4 frame
    QByteArray("070701"), // cpio, new ASCII form
    QByteArray("070707"), // cpio, old portable ASCII form
    QByteArray::fromHex("C771"), // cpio, old binary form (little-endian)
};

bool matches(const QByteArray &head)
{
    for (const QByteArray &sig : kSignatures) {
        if (head.startsWith(sig))
            return true;
    }
    return head.size() >= 262 && head.mid(257, 5) == "ustar";
}

} // namespace

bool looksLikeArchive(const QUrl &url)
{
    const QByteArray path = platform::nativePath(url);
    // Non-blocking so that a FIFO cannot hold us at open; only regular files are read.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    bool yes = false;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        QByteArray head(512, '\0');
        const ssize_t n = ::pread(fd, head.data(), size_t(head.size()), 0);
        head.truncate(n > 0 ? n : 0);
        yes = matches(head);
        if (!yes) {
            // ISO 9660: the volume descriptor of sector 16.
            char cd[5];
            yes = ::pread(fd, cd, sizeof cd, 32769) == ssize_t(sizeof cd) && QByteArray(cd, 5) == "CD001";
        }
    }
    ::close(fd);
    return yes;
}

} // namespace vostrel::ArchiveSupport
