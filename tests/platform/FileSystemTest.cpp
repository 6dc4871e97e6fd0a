/*
 * Runs the file system layer on real files: renames that must not replace anything, moves of whole
 * trees between volumes, the network or local verdict on a volume, and error texts. The renaming
 * calls return 0 or an errno value, which the tests compare directly. Moves between volumes take
 * their target from otherVolumeName and are skipped when it is empty. That target lies outside the
 * temporary folder, so these tests remove it themselves.
 */
#include "TestSupport.h"

#include "platform/FileSystem.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

TEST(FileSystem, LinkingFallbackNeverReplacesEither)
{
    TempDir dir;
    dir.write("a", "first");
    dir.write("b", "second");
    dir.mkdir("d1");
    dir.mkdir("d2");
    EXPECT_EQ(platform::renameByLinking(dir.file("a"), dir.file("b")), EEXIST);
    // Both folders are empty on purpose: a plain rename would replace an empty folder without an
    // error, and here that has to fail as well.
    EXPECT_EQ(platform::renameByLinking(dir.file("d1"), dir.file("d2")), EEXIST);
    EXPECT_EQ(readFile(dir.file("a")), "first");
    EXPECT_EQ(readFile(dir.file("b")), "second");

    EXPECT_EQ(platform::renameByLinking(dir.file("a"), dir.file("c")), 0);
    // Linux allows no hard links to folders, so this case cannot succeed by linking alone.
    EXPECT_EQ(platform::renameByLinking(dir.file("d1"), dir.file("d3")), 0);
    EXPECT_FALSE(exists(dir.file("a")));
    EXPECT_EQ(readFile(dir.file("c")), "first");
    EXPECT_TRUE(exists(dir.file("d3")));
}

// A fresh name on another volume than the folder: /dev/shm is a separate tmpfs on the machines
// we test on; elsewhere there is no second volume and the name is empty.
static QByteArray otherVolumeName(const TempDir &dir, const char *prefix)
{
    const QByteArray other = "/dev/shm";
    // On one device a move is a plain rename, which would prove nothing about copying.
    if (!platform::status(other) || platform::sameDevice(dir.path(), other))
        return {};
    // The process id keeps runs at the same time apart. Nothing is created here; the caller gets a
    // name that it can move to.
    return other + "/" + prefix + QByteArray::number(getpid());
}

TEST(FileSystem, MovesTreesAcrossVolumesByCopying)
{
    TempDir dir;
    const QByteArray target = otherVolumeName(dir, "vsr-move-");
    if (target.isEmpty())
        GTEST_SKIP() << "no second writable volume";
    dir.write("tree/sub/file", "content");
    dir.write("tree/.hidden", "h");
    dir.write("outside", "keep");
    // The link points out of the tree, so following it would copy or touch the wrong file. The
    // pipe has no writer, and a copy that opened it for reading in the ordinary way would wait
    // forever.
    ASSERT_EQ(sh(QStringLiteral("cd '%1' && ln -s ../outside tree/link && chmod 750 tree/sub && mkfifo tree/pipe && "
                                "touch -d '2020-02-02 10:00:00' tree/sub/file")
                      .arg(dir.qpath())),
        0);

    ASSERT_EQ(platform::renameNoReplace(dir.file("tree"), target), 0);
    EXPECT_FALSE(exists(dir.file("tree")));
    EXPECT_EQ(readFile(target + "/sub/file"), "content");
    EXPECT_EQ(readFile(target + "/.hidden"), "h");
    EXPECT_TRUE(platform::linkStatus(target + "/link")->isSymlink());
    EXPECT_EQ((platform::linkStatus(target + "/pipe")->mode & S_IFMT), unsigned(S_IFIFO));
    EXPECT_EQ(platform::status(target + "/sub")->mode & 07777, 0750u);
    // Both touch and this QDateTime take the time as local, so the seconds agree in whatever time
    // zone the test runs.
    EXPECT_EQ(platform::status(target + "/sub/file")->mtimeSec,
        QDateTime(QDate(2020, 2, 2), QTime(10, 0)).toSecsSinceEpoch());
    // Removing the old tree has to take away the link and not the file it points to.
    EXPECT_EQ(readFile(dir.file("outside")), "keep");

    // Back again onto an existing name: refused, and both sides stay as they were.
    dir.write("tree/other", "mine");
    EXPECT_EQ(platform::renameNoReplace(target, dir.file("tree")), EEXIST);
    EXPECT_EQ(readFile(dir.file("tree/other")), "mine");
    EXPECT_EQ(readFile(target + "/sub/file"), "content");
    EXPECT_EQ(platform::removeTree(target), 0);
    EXPECT_EQ(readFile(dir.file("outside")), "keep");
}

TEST(FileSystem, NetworkFileSystemTypes)
{
    for (const char *type : { "nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "fuse.rclone", "9p" })
        EXPECT_TRUE(platform::isNetworkFileSystemType(type)) << type;
    // The prefix fuse does not decide it: fuse.sshfs counts as network, while fuseblk and
    // fuse.ntfs-3g do not. An empty type is not network either.
    for (const char *type : { "ext4", "btrfs", "tmpfs", "fuseblk", "fuse.ntfs-3g", "vfat", "overlay", "" })
        EXPECT_FALSE(platform::isNetworkFileSystemType(type)) << type;
    TempDir dir;
    EXPECT_TRUE(platform::isLocalVolume(dir.path()));
    // A path that does not exist still gets an answer.
    EXPECT_TRUE(platform::isLocalVolume(dir.file("missing")));
}

TEST(FileSystem, ErrorTextIsTheSystemsOwn)
{
    EXPECT_EQ(platform::errorText(ENOENT), QString::fromLocal8Bit(strerror(ENOENT)));
}

// A move across volumes that cannot read its source fails as a whole: the source stays, no
// partial copy is left, and a destination that was there already is never touched.
TEST(FileSystem, FailedCrossVolumeMoveLeavesBothSidesAsTheyWere)
{
    // Root reads files whatever their mode, so the chmod below would not make the move fail. The
    // test then runs again without privileges and takes over that result; the child check keeps it
    // from starting itself over and over.
    if (getuid() == 0 && !isUnprivilegedChild()) {
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    TempDir dir;
    const QByteArray target = otherVolumeName(dir, "vsr-fail-");
    if (target.isEmpty())
        GTEST_SKIP() << "no second writable volume";
    dir.write("secret", "s");
    dir.write("tree/ok", "fine");
    dir.write("tree/z/secret", "s");
    // Mode 0 blocks reading the content but not renaming, which needs rights on the folder alone.
    // The failure can therefore come from the copying step.
    ASSERT_EQ(::chmod(dir.file("secret").constData(), 0), 0);
    ASSERT_EQ(::chmod(dir.file("tree/z/secret").constData(), 0), 0);

    ASSERT_EQ(platform::makePath(target), 0);
    EXPECT_EQ(platform::renameNoReplace(dir.file("secret"), target + "/existing"), EACCES);
    EXPECT_FALSE(exists(target + "/existing"));
    {
        FILE *f = fopen((target + "/existing").constData(), "w");
        ASSERT_TRUE(f);
        fputs("theirs", f);
        fclose(f);
    }
    // The name is now taken too, yet the unreadable source is what gets reported. Cleaning up
    // after the failed copy must not delete this file, which the move did not create.
    EXPECT_EQ(platform::renameNoReplace(dir.file("secret"), target + "/existing"), EACCES);
    EXPECT_EQ(readFile(target + "/existing"), "theirs");

    // The unreadable file sits deep in the tree, so tree/ok may have been copied before the
    // failure; that part has to be gone again.
    EXPECT_EQ(platform::renameNoReplace(dir.file("tree"), target + "/tree"), EACCES);
    EXPECT_FALSE(exists(target + "/tree"));
    EXPECT_EQ(readFile(dir.file("tree/ok")), "fine");
    EXPECT_TRUE(exists(dir.file("tree/z/secret")));
    EXPECT_TRUE(exists(dir.file("secret")));
    EXPECT_EQ(platform::removeTree(target), 0);
}
