#include "engine/tools/AttributeEngine.h"

#include "TestSupport.h"
#include "engine/transfer/TransferTypes.h"
#include "platform/FileSystem.h"
#include "platform/InodeAttributes.h"
#include "platform/Paths.h"

#include <QDir>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

QList<QUrl> urls(const TempDir &dir, const QList<QByteArray> &names)
{
    QList<QUrl> out;
    for (const QByteArray &n : names)
        out.append(platform::localURL(dir.file(n)));
    return out;
}

int modeOf(const QByteArray &path)
{
    struct stat st;
    return lstat(path.constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The flag letters lsattr shows for one entry, "" when it cannot read them.
QByteArray lsattr(const QByteArray &path)
{
    QProcess p;
    p.start(QStringLiteral("lsattr"), { QStringLiteral("-d"), QStringLiteral("--"), QString::fromLocal8Bit(path) });
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput().split(' ').value(0);
}

// `stat -c %y`: the modification time to the nanosecond, as the system prints it.
QByteArray statTime(const QByteArray &path, const char *format = "%y")
{
    QProcess p;
    p.start(QStringLiteral("stat"), { QStringLiteral("-c"), QString::fromLatin1(format), QString::fromLocal8Bit(path) });
    p.waitForFinished(30000);
    return p.readAllStandardOutput().trimmed();
}

// Clears the immutable flag throughout, so the temporary folder can be removed.
void unlockAll(const QByteArray &root)
{
    sh(QStringLiteral("chattr -R -i -- '%1' 2>/dev/null").arg(QString::fromLocal8Bit(root)));
}

AttributeEngine::Change modeChange(std::initializer_list<std::pair<quint16, bool>> bits)
{
    AttributeEngine::Change c;
    for (const auto &[bit, on] : bits)
        c.modeBits.insert(bit, on);
    return c;
}

} // namespace

TEST(AttributeEngine, ModesAndCounting)
{
    TempDir dir;
    dir.write("gw", "x");
    dir.write("plain", "x");
    ::chmod(dir.file("gw").constData(), 0664);
    ::chmod(dir.file("plain").constData(), 0644);
    ASSERT_EQ(::symlink("plain", dir.file("link").constData()), 0);

    // Nothing asked: nothing changes, every existing entry counts.
    auto r = AttributeEngine::apply({}, urls(dir, { "gw", "plain" }));
    EXPECT_EQ(r.changed, 2);
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(AttributeEngine::apply({}, {}).changed, 0);

    // Only the bits asked for change; the others stay per item.
    r = AttributeEngine::apply(modeChange({ { 0100, true }, { 04, false } }), urls(dir, { "gw", "plain", "link" }));
    EXPECT_EQ(r.changed, 3);
    EXPECT_EQ(modeOf(dir.file("gw")), 0760);
    EXPECT_EQ(modeOf(dir.file("plain")), 0740); // the link was counted, its target not changed twice
    // A missing entry is reported and not counted; the others are still handled.
    r = AttributeEngine::apply(modeChange({ { 02, true } }), urls(dir, { "gw", "missing", "plain" }));
    EXPECT_EQ(r.changed, 2);
    EXPECT_EQ(r.errors, QStringList { "missing: " + platform::errorText(ENOENT) });
    EXPECT_EQ(modeOf(dir.file("plain")), 0742);
}

// Esc while a large tree is still being listed stops the listing itself: no entry is changed
// and the handling never starts.
TEST(AttributeEngine, CancelIsHeardWhileTheTreeIsListed)
{
    TempDir dir;
    for (int d = 0; d < 20; ++d) {
        const QByteArray folder = "tree/d" + QByteArray::number(d);
        for (int f = 0; f < 100; ++f)
            dir.write(folder + "/f" + QByteArray::number(f), "x");
    }
    Flag cancel;
    qint64 largestTotal = 0;
    AttributeEngine::Change change = modeChange({ { 0100, true } });
    change.recursive = true;
    const auto r = AttributeEngine::apply(change, urls(dir, { "tree" }), &cancel, [&](qint64, qint64 total) {
        largestTotal = std::max(largestTotal, total);
        cancel.set(true);
    });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.changed, 0);
    EXPECT_EQ(largestTotal, 0) << "the whole tree was listed before the cancel was heard";
    EXPECT_EQ(modeOf(dir.file("tree/d0/f0")) & 0100, 0);
}

// A folder reached through a link (/bin on this system) holds entries like any other: the
// links of the folder part are followed, the entry's own name never.
TEST(AttributeEngine, ChangesEntriesOfALinkedFolder)
{
    TempDir dir;
    dir.write("real/f.txt", "x");
    dir.write("real/sub/g", "x");
    ::chmod(dir.file("real/f.txt").constData(), 0644);
    ASSERT_EQ(::symlink("real", dir.file("via").constData()), 0);
    ASSERT_EQ(::symlink("f.txt", dir.file("real/flink").constData()), 0);
    AttributeEngine::Change c = modeChange({ { 0100, true } });
    auto r = AttributeEngine::apply(c, urls(dir, { "via/f.txt", "via/flink" }));
    EXPECT_TRUE(r.errors.isEmpty()) << qPrintable(r.errors.join('\n'));
    EXPECT_EQ(r.changed, 2);
    EXPECT_EQ(modeOf(dir.file("real/f.txt")), 0744);
    c.recursive = true;
    c.modeBits = { { 01, true } };
    r = AttributeEngine::apply(c, urls(dir, { "via/sub" }));
    EXPECT_TRUE(r.errors.isEmpty()) << qPrintable(r.errors.join('\n'));
    EXPECT_EQ(modeOf(dir.file("real/sub/g")) & 01, 01);
    // The link itself as the chosen entry is not followed: its target keeps its bits.
    r = AttributeEngine::apply(modeChange({ { 02, true } }), urls(dir, { "via" }));
    EXPECT_EQ(modeOf(dir.file("real")) & 02, 0);
}

// A failure gives the system's reason, not a guess.
TEST(AttributeEngine, ErrorsGiveTheSystemsReason)
{
    if (!isUnprivilegedChild()) {
        if (getuid() != 0)
            GTEST_SKIP() << "an entry of another user needs root to make";
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().constData(), 0755), 0);
        dir.write("closed/f.txt", "x");
        ASSERT_EQ(::chmod(dir.file("closed").constData(), 0700), 0);
        dir.write("open/theirs", "x");
        ::setenv("VSR_ATTR_DIR", dir.path().constData(), 1);
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    const QByteArray root = qgetenv("VSR_ATTR_DIR");
    ASSERT_FALSE(root.isEmpty());
    const auto r = AttributeEngine::apply(modeChange({ { 02, true } }),
        { platform::localURL(root + "/closed/f.txt"), platform::localURL(root + "/open/theirs") });
    EXPECT_EQ(r.errors, QStringList({ "f.txt: " + platform::errorText(EACCES), "theirs: " + platform::errorText(EPERM) }));
}

TEST(AttributeEngine, RecursiveNeverFollowsLinks)
{
    TempDir dir;
    TempDir outside;
    dir.write("top/a", "x");
    dir.write("top/.hidden", "x");
    dir.write("top/sub/b", "x");
    outside.write("victim", "x");
    ::chmod(outside.file("victim").constData(), 0600);
    const int outsideMode = modeOf(outside.path());
    ASSERT_EQ(::symlink(outside.path().constData(), dir.file("top/sub/out").constData()), 0);
    ASSERT_EQ(::symlink(outside.path().constData(), dir.file("dirlink").constData()), 0);

    AttributeEngine::Change c = modeChange({ { 04, true }, { 01, true } });
    c.recursive = true;
    const auto r = AttributeEngine::apply(c, urls(dir, { "top", "dirlink" }));
    EXPECT_TRUE(r.errors.isEmpty()) << qPrintable(r.errors.join('\n'));
    EXPECT_EQ(r.changed, 7); // top, a, .hidden, sub, b, out, dirlink
    EXPECT_EQ(modeOf(dir.file("top/.hidden")) & 05, 05);
    EXPECT_EQ(modeOf(dir.file("top/sub/b")) & 05, 05);
    EXPECT_EQ(modeOf(outside.file("victim")), 0600);
    EXPECT_EQ(modeOf(outside.path()), outsideMode);
}

// Modified lands to the millisecond, the access time stays, and a link's own time changes
// while its target's does not.
TEST(AttributeEngine, ModifiedDateIsExact)
{
    TempDir dir;
    dir.write("f", "x");
    dir.write("target", "x");
    ASSERT_EQ(::symlink("target", dir.file("link").constData()), 0);
    qputenv("TZ", "UTC");
    const QByteArray accessBefore = statTime(dir.file("f"), "%x");
    const QByteArray targetBefore = statTime(dir.file("target"));

    AttributeEngine::Change c;
    c.modified = QDateTime(QDate(2021, 6, 5), QTime(4, 3, 2, 789), QTimeZone::utc());
    const auto r = AttributeEngine::apply(c, urls(dir, { "f", "link" }));
    EXPECT_TRUE(r.errors.isEmpty()) << qPrintable(r.errors.join('\n'));
    const QByteArray want = "2021-06-05 04:03:02.789000000 +0000";
    EXPECT_EQ(statTime(dir.file("f")), want);
    EXPECT_EQ(statTime(dir.file("link")), want);
    EXPECT_EQ(statTime(dir.file("f"), "%x"), accessBefore);
    EXPECT_EQ(statTime(dir.file("target")), targetBefore);
    qunsetenv("TZ");
}

// Hidden and created cannot be set here: each entry gets a line with the system's text,
// never a silent success. Asking for the state an entry already has is no change at all.
TEST(AttributeEngine, HiddenAndCreatedAreRefused)
{
    TempDir dir;
    dir.write("shown", "x");
    dir.write(".dotted", "x");
    const QString unsupported = platform::errorText(EOPNOTSUPP);
    AttributeEngine::Change hide;
    hide.hidden = true;
    auto r = AttributeEngine::apply(hide, urls(dir, { "shown", ".dotted" }));
    EXPECT_EQ(r.changed, 1);
    EXPECT_EQ(r.errors, QStringList { "shown: " + unsupported });

    AttributeEngine::Change born;
    born.created = QDateTime::currentDateTime();
    r = AttributeEngine::apply(born, urls(dir, { "shown" }));
    EXPECT_EQ(r.changed, 0);
    EXPECT_EQ(r.errors, QStringList { "shown: " + unsupported });
}

// Without CAP_LINUX_IMMUTABLE a lock is refused with the system's text; the file stays as it was.
TEST(AttributeEngine, LockWithoutTheRight)
{
    if (getuid() == 0 && !isUnprivilegedChild()) {
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    ASSERT_FALSE(platform::canChangeImmutable());
    TempDir dir;
    dir.write("mine", "x");
    AttributeEngine::Change lock;
    lock.locked = true;
    const auto r = AttributeEngine::apply(lock, urls(dir, { "mine" }));
    EXPECT_EQ(r.changed, 0);
    EXPECT_EQ(r.errors, QStringList { "mine: " + platform::errorText(EPERM) });
    EXPECT_EQ(r.errors.value(0), "mine: Operation not permitted");
}

namespace {

// The immutable cases on the file system that holds `root`.
void immutableCases(const QByteArray &root)
{
    auto file = [&](const QByteArray &rel) { return root + '/' + rel; };
    auto url = [&](const QByteArray &rel) { return platform::localURL(file(rel)); };
    for (const char *d : { "tree", "tree/sub" })
        ASSERT_EQ(platform::makePath(file(d)), 0);
    for (const char *f : { "tree/a", "tree/sub/b", "tree/.h", "single", "keepd" }) {
        FILE *out = fopen(file(f).constData(), "w");
        ASSERT_TRUE(out);
        fclose(out);
    }
    ASSERT_EQ(sh(QStringLiteral("chattr +d -- '%1'").arg(QString::fromLocal8Bit(file("keepd")))), 0);

    // A recursive lock with a mode change: contents first, each gets its mode before its lock.
    AttributeEngine::Change lock = modeChange({ { 0100, true } });
    lock.locked = true;
    lock.recursive = true;
    auto r = AttributeEngine::apply(lock, { url("tree") });
    EXPECT_TRUE(r.errors.isEmpty()) << qPrintable(r.errors.join('\n'));
    EXPECT_EQ(r.changed, 5);
    for (const char *f : { "tree", "tree/a", "tree/sub", "tree/sub/b", "tree/.h" }) {
        EXPECT_TRUE(lsattr(file(f)).contains('i')) << f;
        EXPECT_TRUE(modeOf(file(f)) & 0100) << f;
        EXPECT_TRUE(platform::entryAttributes(file(f))->immutable) << f;
    }
    // Unlock and chmod of a locked file in one apply: the unlock comes first.
    AttributeEngine::Change unlock = modeChange({ { 0200, false } });
    unlock.locked = false;
    r = AttributeEngine::apply(unlock, { url("tree/a") });
    EXPECT_TRUE(r.errors.isEmpty()) << qPrintable(r.errors.join('\n'));
    EXPECT_FALSE(lsattr(file("tree/a")).contains('i'));
    EXPECT_EQ(modeOf(file("tree/a")) & 0200, 0);

    // The rest of the flag word survives a lock and an unlock.
    AttributeEngine::Change only;
    only.locked = true;
    EXPECT_TRUE(AttributeEngine::apply(only, { url("keepd") }).errors.isEmpty());
    EXPECT_EQ(lsattr(file("keepd")).count('d'), 1);
    EXPECT_TRUE(lsattr(file("keepd")).contains('i'));
    only.locked = false;
    EXPECT_TRUE(AttributeEngine::apply(only, { url("keepd") }).errors.isEmpty());
    EXPECT_EQ(lsattr(file("keepd")).count('d'), 1);
    EXPECT_FALSE(lsattr(file("keepd")).contains('i'));

    // Links, FIFOs and devices are never opened for the flag: each gets an error line.
    ASSERT_EQ(::symlink("single", file("link").constData()), 0);
    ASSERT_EQ(::mkfifo(file("fifo").constData(), 0644), 0);
    const bool device = ::mknod(file("null").constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    only.locked = true;
    QList<QUrl> odd = { url("link"), url("fifo") };
    if (device)
        odd.append(url("null"));
    r = AttributeEngine::apply(only, odd);
    EXPECT_EQ(r.changed, 0);
    EXPECT_EQ(r.errors.size(), odd.size());
    for (const QString &line : r.errors)
        EXPECT_TRUE(line.endsWith(platform::errorText(EOPNOTSUPP))) << qPrintable(line);
    EXPECT_FALSE(lsattr(file("single")).contains('i'));
    unlockAll(root);
}

// Whether the flag can be set on this file system here; the reason when it cannot.
QString immutableUnavailable(const QByteArray &root)
{
    if (!platform::canChangeImmutable())
        return QStringLiteral("this process lacks CAP_LINUX_IMMUTABLE");
    const QByteArray probe = root + "/probe";
    FILE *out = fopen(probe.constData(), "w");
    if (out)
        fclose(out);
    const int rc = sh(QStringLiteral("chattr +i -- '%1' 2>/dev/null").arg(QString::fromLocal8Bit(probe)));
    unlockAll(probe);
    ::unlink(probe.constData());
    return rc == 0 ? QString() : QStringLiteral("chattr +i does not work on this file system");
}

} // namespace

TEST(AttributeEngine, ImmutableOnDisk)
{
    TempDir dir;
    if (const QString reason = immutableUnavailable(dir.path()); !reason.isEmpty())
        GTEST_SKIP() << qPrintable(reason);
    immutableCases(dir.path());
}

TEST(AttributeEngine, ImmutableOnTmpfs)
{
    VSR_RUN_IN_MOUNT_NAMESPACE();
    TempDir dir;
    ASSERT_EQ(sh(QStringLiteral("mount -t tmpfs vsr-attr '%1'").arg(dir.qpath())), 0);
    if (const QString reason = immutableUnavailable(dir.path()); !reason.isEmpty()) {
        sh(QStringLiteral("umount '%1'").arg(dir.qpath()));
        GTEST_SKIP() << qPrintable(reason);
    }
    immutableCases(dir.path());
    sh(QStringLiteral("umount '%1'").arg(dir.qpath()));
}
