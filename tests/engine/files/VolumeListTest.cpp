// The volume list follows the mount table it reads.

#include "engine/files/VolumeList.h"

#include "platform/Paths.h"

#include "TestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace vostrel;

TEST(VolumeList, ListsTheRootAndTheUserVolumesOfItsTable)
{
    test::TempDir dir;
    dir.write("mountinfo",
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 0:5 / /sys rw - sysfs sysfs rw\n"
        "3 1 8:17 / /media/ann/STICK rw - vfat /dev/sdb1 rw\n");
    VolumeList list(dir.file("mountinfo"));
    ASSERT_TRUE(test::waitUntil([&] { return !list.urls().isEmpty(); }));
    EXPECT_EQ(list.urls(),
        (QList<QUrl> { platform::localURL(QByteArray("/")), platform::localURL(QByteArray("/media/ann/STICK")) }));

    // The stick goes, a network share arrives: the next refresh shows it.
    dir.write("mountinfo",
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "4 1 0:60 / /mnt/share rw - cifs //srv/share rw\n");
    QSignalSpy changed(&list, &VolumeList::urlsChanged);
    test::await(list.refresh());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(list.urls(),
        (QList<QUrl> { platform::localURL(QByteArray("/")), platform::localURL(QByteArray("/mnt/share")) }));
    // A refresh that finds the same volumes changes nothing.
    test::await(list.refresh());
    EXPECT_EQ(changed.count(), 1);
}

TEST(VolumeList, TheSharedListReadsTheSystemTable)
{
    ASSERT_TRUE(test::waitUntil([] { return !VolumeList::shared().urls().isEmpty(); }));
    EXPECT_EQ(VolumeList::shared().urls().first(), platform::localURL(QByteArray("/")));
}

TEST(VolumeList, FollowsMountsAsTheyComeAndGo)
{
    // Mounting needs a mount namespace of its own, so that nothing changes outside the test:
    // the test runs again in one.
    VSR_RUN_IN_MOUNT_NAMESPACE();
    // A fresh /media, seen only here, takes the stick's mount point.
    ASSERT_EQ(test::sh(QStringLiteral("mount -t tmpfs vsr-media /media && mkdir -p /media/u/STICK")), 0);
    VolumeList &list = VolumeList::shared();
    const QUrl stick = platform::localURL(QByteArray("/media/u/STICK"));
    ASSERT_TRUE(test::waitUntil([&] { return !list.urls().isEmpty(); }));
    EXPECT_FALSE(list.urls().contains(stick));
    ASSERT_EQ(test::sh(QStringLiteral("mount -t tmpfs vsr-stick /media/u/STICK")), 0);
    EXPECT_TRUE(test::waitUntil([&] { return list.urls().contains(stick); }));
    ASSERT_EQ(test::sh(QStringLiteral("umount /media/u/STICK")), 0);
    EXPECT_TRUE(test::waitUntil([&] { return !list.urls().contains(stick); }));
}
