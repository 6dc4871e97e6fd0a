// Moving entries to the trash by the freedesktop.org rules, in real trash folders: the home
// trash for entries on its mount, the trash at the top of another mount, names that do not fit
// beside the info file's ending, and steps that fail or are cancelled, each ending at once with
// the entry where it was.

#include "platform/FileSystem.h"
#include "platform/Trash.h"

#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace trash_test {

// The info file of a trashed entry: its Path value, decoded; empty when it is not well formed.
QByteArray infoPath(const QByteArray &infoFile)
{
    const QByteArray text = readFile(infoFile);
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() != 4 || lines[0] != "[Trash Info]" || !lines[1].startsWith("Path=")
        || !lines[2].startsWith("DeletionDate=") || !lines[3].isEmpty())
        return {};
    static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));
    if (!date.match(QString::fromLatin1(lines[2].mid(13))).hasMatch())
        return {};
    return QByteArray::fromPercentEncoding(lines[1].mid(5));
}

QStringList namesIn(const QByteArray &folder)
{
    QStringList names = QDir(QString::fromUtf8(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Points the home trash into the folder for the test.
class HomeTrash
{
public:
    explicit HomeTrash(const TempDir &dir)
        : m_kept(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", dir.file("data"));
    }
    ~HomeTrash() { qputenv("XDG_DATA_HOME", m_kept); }

private:
    QByteArray m_kept;
};

} // namespace trash_test

using namespace trash_test;

// Entries on the home trash's mount go there under their own names, a second of the same name
// numbered; a link goes as itself; the info file names where each came from, whatever its bytes.
TEST(Trash, HomeTrashTakesEntriesOfItsMountWithInfoFiles)
{
    TempDir dir;
    const HomeTrash home(dir);
    const QByteArray trash = dir.file("data/Trash");
    EXPECT_EQ(platform::homeTrash(), trash);
    const QByteArray odd = "r\xc3\xa9sum\xc3\xa9 100% a+b #1.txt";
    dir.write("work/" + odd, "odd");
    dir.write("work/tree/in/deep.txt", "deep");
    dir.write("target.txt", "target");
    ASSERT_EQ(::symlink(dir.file("target.txt").constData(), dir.file("work/link").constData()), 0);
    dir.write("work/a.txt", "first");
    dir.write("other/a.txt", "second");

    struct Case
    {
        QByteArray path;
        QByteArray trashedName;
    } cases[] = {
        { dir.file("work/" + odd), odd },
        { dir.file("work/tree"), "tree" },
        { dir.file("work/link"), "link" },
        { dir.file("work/a.txt"), "a.txt" },
        { dir.file("other/a.txt"), "a (2).txt" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QByteArray trashedAs;
        ASSERT_EQ(platform::moveToTrash(c.path, {}, &trashedAs), 0);
        EXPECT_EQ(trashedAs, trash + "/files/" + c.trashedName);
        EXPECT_FALSE(platform::linkStatus(c.path));
        EXPECT_TRUE(platform::linkStatus(trashedAs));
        EXPECT_EQ(infoPath(trash + "/info/" + c.trashedName + ".trashinfo"), c.path);
    }
    EXPECT_EQ(readFile(trash + "/files/tree/in/deep.txt"), "deep");
    EXPECT_EQ(readFile(trash + "/files/a (2).txt"), "second");
    EXPECT_TRUE(platform::linkStatus(trash + "/files/link")->isSymlink());
    EXPECT_EQ(readFile(dir.file("target.txt")), "target");
    // The trash the program made is its owner's alone.
    for (const QByteArray &folder : { trash, trash + "/files", trash + "/info" })
        EXPECT_EQ(platform::linkStatus(folder)->mode & 0777, 0700u) << folder.toStdString();
}

// A name whose info file would pass the longest name the folder holds (from 246 bytes on, with
// ".trashinfo") is refused at once, and the entry, the trash and its info folder stay as they
// were; a name that just fits goes. Cancelled before its step, nothing moves.
TEST(Trash, LongNamesAndCancelEndAtOnceAndLeaveTheEntry)
{
    TempDir dir;
    const HomeTrash home(dir);
    const QByteArray trash = dir.file("data/Trash");
    for (const int length : { 245, 246, 250, 255 }) {
        SCOPED_TRACE(length);
        const QByteArray name = QByteArray(length - 4, 'n') + ".txt";
        const QByteArray path = dir.write("work/" + name, "long");
        const int rc = platform::moveToTrash(path);
        if (length + 10 <= 255) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(readFile(trash + "/files/" + name), "long");
            EXPECT_FALSE(exists(path));
        } else {
            EXPECT_EQ(rc, ENAMETOOLONG);
            EXPECT_EQ(readFile(path), "long");
        }
    }
    EXPECT_EQ(namesIn(trash + "/info").size(), 1);
    EXPECT_EQ(namesIn(trash + "/files").size(), 1);

    const QByteArray kept = dir.write("work/kept.txt", "kept");
    int asked = 0;
    EXPECT_EQ(platform::moveToTrash(kept, [&] { return ++asked > 0; }), ECANCELED);
    EXPECT_GT(asked, 0);
    EXPECT_EQ(readFile(kept), "kept");
    EXPECT_EQ(namesIn(trash + "/info").size(), 1);
}

// An entry on another mount goes to the trash at that mount's top: $top/.Trash/<uid> where
// $top/.Trash is a real folder with the sticky bit, else $top/.Trash-<uid>; the info file gives
// its place from the top. A .Trash that is a link, or lacks the sticky bit, is passed over; a
// trash folder of another user is never used.
TEST(Trash, OtherMountsUseTheTrashAtTheirTop)
{
    VSR_RUN_IN_MOUNT_NAMESPACE();
    TempDir dir;
    const HomeTrash home(dir);
    const QByteArray top = dir.mkdir("vol");
    ASSERT_EQ(sh(QStringLiteral("mount -t tmpfs vsr-trash '%1'").arg(QString::fromUtf8(top))), 0);
    const QByteArray uid = QByteArray::number(::geteuid());

    dir.write("vol/sub/one.txt", "one");
    QByteArray trashedAs;
    ASSERT_EQ(platform::moveToTrash(top + "/sub/one.txt", {}, &trashedAs), 0);
    EXPECT_EQ(trashedAs, top + "/.Trash-" + uid + "/files/one.txt");
    EXPECT_EQ(infoPath(top + "/.Trash-" + uid + "/info/one.txt.trashinfo"), "sub/one.txt");
    EXPECT_FALSE(exists(dir.file("data/Trash")));

    // Passed over: a link named .Trash, then a .Trash without the sticky bit.
    dir.mkdir("elsewhere");
    ASSERT_EQ(::symlink(dir.file("elsewhere").constData(), (top + "/.Trash").constData()), 0);
    dir.write("vol/two.txt", "two");
    ASSERT_EQ(platform::moveToTrash(top + "/two.txt", {}, &trashedAs), 0);
    EXPECT_EQ(trashedAs, top + "/.Trash-" + uid + "/files/two.txt");
    EXPECT_EQ(namesIn(dir.file("elsewhere")), QStringList());
    ASSERT_EQ(::unlink((top + "/.Trash").constData()), 0);
    ASSERT_EQ(::mkdir((top + "/.Trash").constData(), 0777), 0);
    ASSERT_EQ(::chmod((top + "/.Trash").constData(), 0777), 0);
    dir.write("vol/three.txt", "three");
    ASSERT_EQ(platform::moveToTrash(top + "/three.txt", {}, &trashedAs), 0);
    EXPECT_EQ(trashedAs, top + "/.Trash-" + uid + "/files/three.txt");

    // The administrator's shared trash, with the sticky bit.
    ASSERT_EQ(::chmod((top + "/.Trash").constData(), 01777), 0);
    dir.write("vol/four.txt", "four");
    ASSERT_EQ(platform::moveToTrash(top + "/four.txt", {}, &trashedAs), 0);
    EXPECT_EQ(trashedAs, top + "/.Trash/" + uid + "/files/four.txt");
    EXPECT_EQ(infoPath(top + "/.Trash/" + uid + "/info/four.txt.trashinfo"), "four.txt");
    EXPECT_EQ(platform::linkStatus(top + "/.Trash/" + uid)->mode & 0777, 0700u);

    // Trash folders of another user: neither is used, and the entry stays.
    ASSERT_EQ(sh(QStringLiteral("chown -R 65534 '%1/.Trash/%2' '%1/.Trash-%2'").arg(QString::fromUtf8(top), QString::fromLatin1(uid))), 0);
    dir.write("vol/five.txt", "five");
    QByteArray failedTrash;
    EXPECT_EQ(platform::moveToTrash(top + "/five.txt", {}, nullptr, &failedTrash), EACCES);
    EXPECT_EQ(failedTrash, top + "/.Trash-" + uid);
    EXPECT_EQ(readFile(top + "/five.txt"), "five");
    sh(QStringLiteral("umount '%1'").arg(QString::fromUtf8(top)));
}

// A trash whose info folder cannot be written ends the step with the refusal, once, and the
// entry stays (run as a user that permissions bind).
TEST(Trash, AnInfoFolderThatRefusesEndsTheStep)
{
    if (::getuid() == 0 && !isUnprivilegedChild()) {
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    TempDir dir;
    const HomeTrash home(dir);
    const QByteArray trash = dir.file("data/Trash");
    ASSERT_EQ(platform::moveToTrash(dir.write("work/first.txt", "1")), 0);
    ASSERT_EQ(::chmod((trash + "/info").constData(), 0500), 0);
    const QByteArray second = dir.write("work/second.txt", "2");
    QByteArray failedTrash;
    EXPECT_EQ(platform::moveToTrash(second, {}, nullptr, &failedTrash), EACCES);
    EXPECT_EQ(failedTrash, trash);
    EXPECT_EQ(readFile(second), "2");
    ASSERT_EQ(::chmod((trash + "/info").constData(), 0700), 0);
    ASSERT_EQ(::chmod((trash + "/files").constData(), 0500), 0);
    EXPECT_EQ(platform::moveToTrash(second), EACCES);
    EXPECT_EQ(readFile(second), "2");
    EXPECT_EQ(namesIn(trash + "/info"), QStringList { "first.txt.trashinfo" });
    ASSERT_EQ(::chmod((trash + "/files").constData(), 0700), 0);
}
