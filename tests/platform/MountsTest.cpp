// The mount table: reading its lines, choosing the user's volumes, labels.

#include "platform/Mounts.h"

#include "TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::platform;

namespace {

// Eleven lines, nine of them readable: one has too few fields, and the last lacks the lone dash.
// The number of optional fields varies, so type and device have to be found from that dash and not
// by position. The mount point is the fifth field, with special characters as octal escapes: \040
// is a blank and \134 a backslash.
const QByteArray kTable = QByteArrayLiteral(
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    // No optional fields at all, and a name with a blank and a backslash.
    "40 22 8:17 / /media/ann/My\\040Stick\\134x rw - vfat /dev/sdb1 rw\n"
    // Several optional fields.
    "41 22 0:50 / /run/media/bob/net rw shared:7 master:3 propagate_from:2 - nfs4 server:/export rw\n"
    "42 22 0:51 / /mnt rw - autofs systemd-1 rw\n"
    "43 22 0:52 / /mnt/data rw - ext4 /dev/sdc1 rw\n"
    "44 22 0:53 / /media rw - tmpfs tmpfs rw\n"
    "45 22 0:54 / /mediafiles/x rw - ext4 /dev/sdd1 rw\n"
    "46 40 0:55 / /media/ann/My\\040Stick\\134x rw - vfat /dev/sdb2 rw\n"
    "broken line\n"
    "47 22 0:56 / /no/dash rw shared:1 ext4 /dev/x rw\n");

} // namespace

TEST(Mounts, TableLinesAreReadWithTheirEscapes)
{
    const QList<MountEntry> entries = parseMountTable(kTable);
    ASSERT_EQ(entries.size(), 9);
    EXPECT_EQ(entries[0], (MountEntry { "/", "ext4", "/dev/sda1" }));
    EXPECT_EQ(entries[2], (MountEntry { "/media/ann/My Stick\\x", "vfat", "/dev/sdb1" }));
    EXPECT_EQ(entries[3], (MountEntry { "/run/media/bob/net", "nfs4", "server:/export" }));
    EXPECT_EQ(entries[4].fsType, "autofs");
}

TEST(Mounts, VolumesAreTheRootAndTheMountsOfTheMediaAndMountFolders)
{
    // The folder /mnt is itself a volume here, unlike /media. The stick's mount point appears
    // twice in the table, for sdb1 and sdb2, and gives one entry at its first place.
    const QList<QByteArray> points = volumeMountPoints(parseMountTable(kTable));
    // Table order, each mount point once; /proc, /media itself and /mediafiles are not volumes.
    EXPECT_EQ(points, (QList<QByteArray> { "/", "/media/ann/My Stick\\x", "/run/media/bob/net", "/mnt", "/mnt/data" }));
}

TEST(Mounts, TheTableFileIsReadToItsEnd)
{
    test::TempDir dir;
    QByteArray big;
    // This makes a table of over 100 KB, so a reader that stops after its first buffer would lose
    // the last entries.
    for (int i = 0; i < 2000; ++i)
        big += "50 22 0:60 / /media/u/v" + QByteArray::number(i) + " rw - ext4 /dev/loop" + QByteArray::number(i)
            + " rw\n";
    dir.write("mountinfo", big);
    const QList<MountEntry> entries = readMountTable(dir.file("mountinfo"));
    ASSERT_EQ(entries.size(), 2000);
    EXPECT_EQ(entries.last().mountPoint, "/media/u/v1999");
    // A file that cannot be read gives an empty list, the same as an empty table.
    EXPECT_TRUE(readMountTable(dir.file("missing")).isEmpty());
    // The system's own table names the root.
    bool root = false;
    for (const MountEntry &entry : readMountTable())
        root = root || entry.mountPoint == "/";
    EXPECT_TRUE(root);
}

TEST(Mounts, LabelsComeFromTheDeviceLinks)
{
    test::TempDir dir;
    // Plain files take the place of devices, as the label is found through where the links lead.
    // No real block device is needed.
    dir.write("dev/sdb1");
    dir.write("dev/sdb2");
    dir.mkdir("by-label");
    // The label is the link's name, in which \x20 stands for a blank. This link is relative and
    // the next one absolute; both have to resolve to the device asked for.
    ASSERT_EQ(test::sh(QStringLiteral("ln -s ../dev/sdb1 '%1/by-label/My\\x20Stick'").arg(dir.qpath())), 0);
    ASSERT_EQ(test::sh(QStringLiteral("ln -s %1/dev/sdb2 %1/by-label/OTHER").arg(dir.qpath())), 0);
    EXPECT_EQ(volumeLabel(dir.file("dev/sdb1"), dir.file("by-label")), QStringLiteral("My Stick"));
    EXPECT_EQ(volumeLabel(dir.file("dev/sdb2"), dir.file("by-label")), QStringLiteral("OTHER"));
    EXPECT_FALSE(volumeLabel(dir.file("dev/sdc1"), dir.file("by-label")));
    // A network source is not a device path, and gives no label instead of an error.
    EXPECT_FALSE(volumeLabel("server:/export", dir.file("by-label")));
}

namespace {
bool isMounted(const QByteArray &point)
{
    // Read anew at each call, so the answer follows a mount or unmount made a moment before.
    for (const MountEntry &entry : readMountTable()) {
        if (entry.mountPoint == point)
            return true;
    }
    return false;
}
} // namespace

TEST(Mounts, UnmountingAVolume)
{
    test::TempDir dir;
    // The result is the reason for a failure; an empty optional means success.
    const auto failure = unmountAndEject(dir.path());
    ASSERT_TRUE(failure); // not mounted
    EXPECT_FALSE(failure->isEmpty());

    // Real mounts, in a mount namespace of the test's own.
    VSR_RUN_IN_MOUNT_NAMESPACE();
    const QByteArray volume = dir.mkdir("volume");
    ASSERT_EQ(test::sh(QStringLiteral("mount -t tmpfs vsr-volume '%1'").arg(QString::fromUtf8(volume))), 0);
    ASSERT_TRUE(isMounted(volume));
    // A program working inside keeps it busy: the failure says why.
    QProcess shell;
    shell.setWorkingDirectory(QString::fromUtf8(volume));
    shell.start(QStringLiteral("/bin/sleep"), { QStringLiteral("30") });
    // The child has to be running inside the volume before the unmount is tried, or the unmount
    // could succeed.
    ASSERT_TRUE(shell.waitForStarted());
    const auto busy = unmountAndEject(volume);
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy->contains(QStringLiteral("busy"))) << qPrintable(*busy);
    shell.kill();
    // The kill merely sends a signal. The working directory is held until the process has ended,
    // so the second unmount has to wait for that.
    shell.waitForFinished();
    EXPECT_EQ(unmountAndEject(volume), std::nullopt);
    EXPECT_FALSE(isMounted(volume));
}
