#pragma once

// Capacity of the volume that holds a folder.

#include <QByteArray>
#include <QString>

#include <optional>

namespace vostrel::platform {

struct VolumeSpace
{
    QString name;        // the volume's label; empty when it has none
    qint64 available = 0; // bytes an unprivileged user may still write
    qint64 total = 0;     // bytes of the whole file system
};

// Nothing when the volume cannot be asked. Blocks as long as the file system does (a hung
// network mount hangs it), so call it away from the main thread.
std::optional<VolumeSpace> volumeSpace(const QByteArray &path);

} // namespace vostrel::platform
