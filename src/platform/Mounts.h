#pragma once

// The mounted file systems: the kernel's mount table (/proc/self/mountinfo), its change
// notifications, volume labels and unmounting. Reading the table never touches a mount, so a
// dead network mount cannot hold anything up.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class QSocketNotifier;

namespace vostrel::platform {

// One line of the mount table.
struct MountEntry
{
    QByteArray mountPoint; // unescaped
    QByteArray fsType; // "ext4", "fuse.sshfs", "autofs"
    QByteArray source; // "/dev/sdb1", "server:/export"; unescaped

    bool operator==(const MountEntry &) const = default;
};

// The system's mount table file.
QByteArray mountTablePath();

// The entries of a mount table in its order; malformed lines are skipped.
QList<MountEntry> parseMountTable(const QByteArray &content);
// The entries of the table file; empty when it cannot be read.
QList<MountEntry> readMountTable(const QByteArray &path = mountTablePath());

// The mount points that hold the user's volumes: the root file system and whatever is
// mounted below /media, /run/media and /mnt (removable media and the user's own mounts), in
// table order, each once.
QList<QByteArray> volumeMountPoints(const QList<MountEntry> &entries);

// The label of the file system mounted from a device, found among the system's by-label
// device links; nothing when it has none.
std::optional<QString> volumeLabel(const QByteArray &source, const QByteArray &byLabelDir = "/dev/disk/by-label");

// Unmounts the file system at the mount point and, for a device, powers its drive off so it
// can be removed: through udisks (udisksctl) where present, else umount. Nothing on success,
// else the tool's error text. Blocks while the tools run: call it away from the main thread.
std::optional<QString> unmountAndEject(const QByteArray &mountPoint);

// Tells when the mount table changes (the kernel flags the open table file).
class MountWatcher : public QObject
{
    Q_OBJECT
public:
    explicit MountWatcher(QObject *parent = nullptr);
    ~MountWatcher() override;

Q_SIGNALS:
    void changed();

private:
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace vostrel::platform
