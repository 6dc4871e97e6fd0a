// The preview panel stepped through seven kinds of file, and its copy chord.

#include "TestSupport.h"
#include "WalkSupport.h"

#include <QDir>
#include <QImageReader>
#include <gtest/gtest.h>

using namespace vostrel::test;

// The output must be ten lines in a fixed order: the folder listing, the screen, one line for each
// of the seven files, then the copy result. compareLines pairs lines and patterns by index, so a
// file that is skipped or shown twice fails just like one out of order.
TEST(QuickLookWalk, StepsThroughTheSevenFilesInOrderAndCopiesTheLastOne)
{
    const ChildRun run = runProgram({ { "VSR_UITEST_QL", QString() } }, 90000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    const QStringList files
        = { "a-big.jpg", "b-small.jpg", "c-phone.jpg", "d-big.jpg", "e-unknown.xyz", "f-doc.pdf", "g-notes.txt" };
    QStringList want = { QStringLiteral(R"(RESULT4 items=\["\.\.", "a-big\.jpg", "b-small\.jpg", "c-phone\.jpg", )"
                                        R"("d-big\.jpg", "e-unknown\.xyz", "f-doc\.pdf", "g-notes\.txt"\])"),
        QStringLiteral(R"(RESULT4 screen visible=\(0\.0, 0\.0, 1920\.0, 1080\.0\))") };
    // Names are escaped because their dots would otherwise match any character. Both centred
    // values may be true or false, so only their form is checked, not the centring.
    for (const QString &name : files)
        want.append(QStringLiteral("RESULT4 ") + QRegularExpression::escape(name) + QStringLiteral(" frame=")
            + kRectPattern + QStringLiteral(" centredX=(true|false) centredY=(true|false)"));
    // The optional groups let text/uri-list stand first, last or between other types.
    want.append(QStringLiteral(R"(RESULT4 cmdC: types=\[(.*, )?"text/uri-list"(, .*)?\] image=\(\d+\.0, \d+\.0\))"));
    const QString message = compareLines(run.lines, want);
    EXPECT_TRUE(message.isEmpty()) << message.toStdString() << describe(run);

    // The turned picture keeps its pixels; only its metadata says how to show it.
    const QString root = QDir::tempPath() + QStringLiteral("/vsr-ui4");
    // size() gives the stored size before rotation; turned by 90 degrees the picture would show as
    // 3000 x 4000.
    QImageReader phone(root + QStringLiteral("/c-phone.jpg"));
    EXPECT_EQ(phone.size(), QSize(4000, 3000));
    EXPECT_EQ(phone.transformation(), QImageIOHandler::TransformationRotate90);
    QImageReader big(root + QStringLiteral("/a-big.jpg"));
    EXPECT_EQ(big.size(), QSize(6000, 4000));
    EXPECT_EQ(big.transformation(), QImageIOHandler::TransformationNone);
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/g-notes.txt")).size(), 600);
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/e-unknown.xyz")).size(), 5000);
}
