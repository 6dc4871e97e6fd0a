#include "platform/FreeSpace.h"

#include "platform/Paths.h"

#include <QStorageInfo>

#include <sys/statvfs.h>

namespace vostrel::platform {

namespace {

QString volumeName(QByteArray path)
{
    // The label lookup takes text; a folder above a name that is not valid UTF-8 lies on the
    // same volume (or on the one it is mounted in).
    while (QString::fromUtf8(path).toUtf8() != path && path != "/")
        path = nativePath(parentURL(localURL(path)));
    const QStorageInfo info(QString::fromUtf8(path));
    return info.isValid() ? info.name() : QString();
}

} // namespace

std::optional<VolumeSpace> volumeSpace(const QByteArray &path)
{
    struct statvfs st;
    if (::statvfs(path.constData(), &st) != 0)
        return std::nullopt;
    // Block counts are in fragment units; f_bsize is only the preferred I/O size.
    const qint64 unit = st.f_frsize ? qint64(st.f_frsize) : qint64(st.f_bsize);
    VolumeSpace space;
    space.available = qint64(st.f_bavail) * unit;
    space.total = qint64(st.f_blocks) * unit;
    space.name = volumeName(path);
    return space;
}

} // namespace vostrel::platform
