// A delete job to the trash in a real home trash: an item whose name the trash cannot hold gets
// one line that says what to do instead, and the items after it still go.

#include "TransferSupport.h"

#include "engine/transfer/TransferJob.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

TEST(TrashJob, NamesTooLongForTheTrashGetALineAndTheJobGoesOn)
{
    TempDir dir;
    const QByteArray kept = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.mkdir("data"));
    const QByteArray trash = dir.file("data/Trash");
    const QByteArray fits = QByteArray(245, 'f');
    const QByteArray over = QByteArray(246, 'o');
    const QByteArray longest = QByteArray(251, 'l') + ".txt";
    QList<TransferItem> items;
    for (const QByteArray &name : { fits, over, longest, QByteArray("after.txt") })
        items.append({ platform::localURL(dir.write("work/" + name, name.left(8))), {} });
    auto job = std::make_shared<TransferJob>(TransferKind::delete_, items, QStringLiteral("t"), true);
    job->start();
    // The old library call looped for ever on the long name; the bound only ends a failing run.
    ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }, 60000));
    const QString why = QStringLiteral(": The name is too long for the trash; delete it permanently with Shift+F8");
    EXPECT_EQ(job->errors(), QStringList({ QString::fromLatin1(over) + why, QString::fromLatin1(longest) + why }));
    EXPECT_EQ(job->totalFraction(), 1.0);
    EXPECT_EQ(readFile(dir.file("work/" + over)), over.left(8));
    EXPECT_EQ(readFile(dir.file("work/" + longest)), longest.left(8));
    EXPECT_EQ(readFile(trash + "/files/" + fits), fits.left(8));
    EXPECT_EQ(readFile(trash + "/files/after.txt"), "after.tx");
    EXPECT_TRUE(exists(trash + "/info/" + fits + ".trashinfo"));
    EXPECT_TRUE(exists(trash + "/info/after.txt.trashinfo"));
    EXPECT_FALSE(exists(dir.file("work/" + fits)));
    EXPECT_FALSE(exists(dir.file("work/after.txt")));
    qputenv("XDG_DATA_HOME", kept);
}
