// The file-tool dialogs, one picture each, over a fixture of links; nothing is confirmed.

#include "TestSupport.h"
#include "WalkSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vostrel::test;

// The walk must exit with 0 and print nothing. Its fixture is still in the shared temporary folder
// after the child has ended, so names, link targets, contents and sizes are read from there.
TEST(ToolsWalk, PicturesTheMainWindowSevenTimesAndChangesNothingOnDisk)
{
    const QString out = pictureFolder(QStringLiteral("tools"));
    const ChildRun run = runProgram({ { "VSR_UITEST7", out } }, 90000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.lines, QStringList()) << describe(run);
    const QStringList want = { "70-links-0.png", "71-checksum-0.png", "72-attributes-0.png", "73-makelink-0.png",
        "74-split-0.png", "75-branch-0.png", "76-favtabs-0.png" };
    // The names are written in sorted order, as pngNames returns them. Each ends in -0, so a
    // picture of a second window would be an extra name and fail.
    ASSERT_EQ(pngNames(out), want);
    const std::optional<QSize> main = pngSize(out + u'/' + want.first());
    ASSERT_TRUE(main.has_value());
    // A picture that cannot be read gives an empty optional, which differs from the main size and
    // fails.
    for (const QString &name : want)
        EXPECT_EQ(pngSize(out + u'/' + name), main) << name.toStdString();

    const QString root = QDir::tempPath() + QStringLiteral("/vsr-ui7");
    // QDir::System is needed for the listing to include a link whose target does not exist.
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        QStringList({ "a-hard.txt", "a.txt", "big.bin", "broken-link", "docs", "docs-link", "link-to-a" }));
    EXPECT_EQ(QFile::symLinkTarget(root + QStringLiteral("/link-to-a")), root + QStringLiteral("/a.txt"));
    EXPECT_EQ(QFile(root + QStringLiteral("/broken-link")).symLinkTarget(), QStringLiteral("/nope/missing"));
    EXPECT_EQ(readFile(QFile::encodeName(root + QStringLiteral("/a.txt"))), QByteArray("hello world"));
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/big.bin")).size(), 3000000);
    struct stat a, hard;
    ASSERT_EQ(::stat(QFile::encodeName(root + QStringLiteral("/a.txt")).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(root + QStringLiteral("/a-hard.txt")).constData(), &hard), 0);
    // One inode with two names: had a.txt been replaced by a copy, the inodes would differ and the
    // count would be 1.
    EXPECT_EQ(a.st_ino, hard.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(QDir(root + QStringLiteral("/docs")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList({ "inner" }));
}
