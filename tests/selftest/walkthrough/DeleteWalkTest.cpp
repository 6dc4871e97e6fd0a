// The delete question's focus and the pane table's layout; the permanent delete it confirms
// reaches the fixture's own file and nothing else.

#include "TestSupport.h"
#include "WalkSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace vostrel::test;

// Runs the program as a child, compares its lines and pictures, and then looks at what is left of
// the fixture folder on disk.
TEST(DeleteWalk, ReportsFocusAndLayoutAndDeletesOnlyItsOwnFile)
{
    const QString out = pictureFolder(QStringLiteral("delete"));
    const ChildRun run = runProgram({ { "VSR_UITEST2", out } }, 90000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    const QString &object = kObjectPattern;
    const QString &rect = kRectPattern;
    // The delete line has two accepted forms: the file still exists and the dialog is open, or the
    // file is gone and the dialog closed. A mixed pair, such as a deleted file with an open
    // dialog, does not match.
    const QString message = compareLines(run.lines,
        { QStringLiteral("RESULT fr-immediately: ") + object,
            QStringLiteral(R"(RESULT state: active=true key=Optional\(".*"\) fr=)") + object,
            QStringLiteral(R"(RESULT delete: del-1 exists = (true; dialog=Optional\(delete\)|false; dialog=nil))"),
            QStringLiteral(
                R"(RESULT home: insets=NSEdgeInsets\(top: \d+\.0, left: \d+\.0, bottom: \d+\.0, right: \d+\.0\) auto=false header=Optional\()")
                + rect + QStringLiteral(R"(\) clip=)") + rect + QStringLiteral(" vis=") + rect
                + QStringLiteral(R"( row0=\(0\.0, 0\.0, \d+\.0, \d+\.0\) hdrOnTop=\(0\.0, 0\.0\))"),
            QStringLiteral("RESULT esc: dialog=nil"),
            QStringLiteral(R"(RESULT scroll: row=66 rect=)") + rect + QStringLiteral(" visible=") + rect
                + QStringLiteral(" fully=true") });
    EXPECT_TRUE(message.isEmpty()) << message.toStdString() << describe(run);
    // The complete list of pictures, so an extra window or a missing step shows up as well.
    EXPECT_EQ(pngNames(out),
        QStringList({ "20-delete-dialog-0.png", "21-delete-tab-0.png", "22-after-up-0.png", "23-home-0.png" }));

    // Only del-1.txt may be gone.
    const QString root = QDir::tempPath() + QStringLiteral("/vsr-ui2");
    // Dropping del-1.txt from the list makes the count the same whether or not it was still there:
    // 75 or 74 entries both come to 74.
    QStringList left = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    left.removeAll(QStringLiteral("del-1.txt"));
    EXPECT_EQ(left.size(), 74);
    // The count alone does not say which files survived, so the siblings of the deleted file are
    // checked by name.
    for (int i = 2; i <= 5; ++i)
        EXPECT_TRUE(QFile::exists(root + QStringLiteral("/del-%1.txt").arg(i)));
}

TEST(DeleteWalk, AFixtureNamePlantedAsALinkIsRefusedAndNothingThereIsDeleted)
{
    // The target holds names the fixture uses, del-1.txt and folder-01, so a walkthrough that
    // followed the link would find something to delete. keep.txt stands for foreign data.
    const QString victim = tempPath(QStringLiteral("victim"));
    QDir().mkpath(victim + QStringLiteral("/folder-01"));
    for (const char *name : { "del-1.txt", "keep.txt" }) {
        QFile file(victim + u'/' + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    const QString root = QDir::tempPath() + QStringLiteral("/vsr-ui2");
    // An earlier walkthrough may have left a real folder here, and symlink() fails when the name
    // is taken.
    QDir(root).removeRecursively();
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(root).constData()), 0);

    const ChildRun run = runProgram({ { "VSR_UITEST2", pictureFolder(QStringLiteral("planted")) } }, 90000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 1) << describe(run);
    // The refusal is the only line, so the walkthrough stopped before it reported anything else.
    EXPECT_EQ(run.lines, QStringList({ QStringLiteral("RESULT fixture refused: ") + root })) << describe(run);
    EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
        QStringList({ "del-1.txt", "folder-01", "keep.txt" }));
    // The link has to survive too: refusing must not mean removing it and making a real folder in
    // its place.
    EXPECT_TRUE(QFileInfo(root).isSymLink());
}

TEST(DeleteWalk, WithoutItsOwnFileListedTheDeleteIsNeverAsked)
{
    VSR_RUN_IN_MOUNT_NAMESPACE();
    // A fixture folder the walkthrough cannot write: it lists other files, and row 1 is one of
    // them. The walkthrough must stop before any delete rather than pick that row.
    const QString root = QDir::tempPath() + QStringLiteral("/vsr-ui2");
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root));
    // Neither name is one the walkthrough deletes, and both sort after the ".." row, so row 1 is a
    // file that must survive.
    for (const char *name : { "a-keep.txt", "b-keep.txt" }) {
        QFile file(root + u'/' + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // The first mount turns the folder into a mount point of its own; only then can it be made
    // read-only without touching the rest of the file system. Unlike permission bits, this also
    // holds for root.
    ASSERT_EQ(sh(QStringLiteral("mount --bind '%1' '%1' && mount -o remount,bind,ro '%1'").arg(root)), 0);

    const ChildRun run = runProgram({ { "VSR_UITEST2", pictureFolder(QStringLiteral("unlisted")) } }, 90000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.lines, QStringList({ QStringLiteral("RESULT delete: fixture not listed") })) << describe(run);
    // Both files are still there and no fixture file was added.
    EXPECT_EQ(QDir(root).entryList(QDir::Files, QDir::Name), QStringList({ "a-keep.txt", "b-keep.txt" }));
    sh(QStringLiteral("umount '%1'").arg(root));
}
