/*
 * Supplies a fixed folder and the label of whatever is mounted at the root.
 */
#include "platform/Places.h"

#include "platform/Mounts.h"

namespace vostrel::platform {

QByteArray applicationsFolder()
{
    return QByteArrayLiteral("/usr/share/applications");
}

std::optional<QString> rootVolumeLabel()
{
    QByteArray source;
    for (const MountEntry &entry : readMountTable()) {
        // No break here: when several entries name "/", the last one wins.
        if (entry.mountPoint == "/")
            source = entry.source;
    }
    return volumeLabel(source);
}

} // namespace vostrel::platform
