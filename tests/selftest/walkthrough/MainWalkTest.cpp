// The main tour, as CI sees it: three lines, eighteen pictures of the right windows and sizes,
// and nothing copied into beta.

#include "TestSupport.h"
#include "WalkSupport.h"
#include "platform/AppIdentity.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace vostrel::test;

TEST(MainWalk, PrintsItsLinesTakesEighteenPicturesAndLeavesBetaAlone)
{
    const QString out = pictureFolder(QStringLiteral("main"));
    const QString alpha = QDir::tempPath() + QStringLiteral("/vsr-ui/alpha");
    const ChildRun run = runProgram({ { "VSR_UITEST", out } }, 150000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    const QString &object = kObjectPattern;
    const QString &rect = kRectPattern;
    const QString message = compareLines(run.lines,
        { QStringLiteral("TERM frame=") + rect + QStringLiteral(" super=") + object + QStringLiteral(" win=") + object
                + QStringLiteral(" test=") + QRegularExpression::escape(alpha),
            QString(), QStringLiteral(R"(TERM isHidden=false alpha=1\.0)"),
            QStringLiteral(R"(DIALOG after cancel: nil, windows: 1)") });
    EXPECT_TRUE(message.isEmpty()) << message.toStdString() << describe(run);

    // Which windows each picture holds: the main window alone, and the tool windows as they
    // open one after the other until all but the main window are closed.
    QStringList want;
    const QStringList mainOnly
        = { "01-initial", "02-cmdline", "03-quicksearch", "04-marks", "05-copy-dialog", "06-progress", "07-quickview",
              "08-thumbs", "09-terminal", "15-quickconnect", "16-connections", "17-selectgroup" };
    for (const QString &name : mainOnly)
        want.append(name + QStringLiteral("-0.png"));
    const QList<std::pair<QString, int>> withTools = { { "10-diff", 2 }, { "11-sync-open", 3 }, { "12-multirename", 4 },
        { "13-search", 5 }, { "14-skimmet", 6 }, { "18-settings", 2 } };
    for (const auto &[name, count] : withTools) {
        for (int i = 0; i < count; ++i)
            want.append(name + u'-' + QString::number(i) + QStringLiteral(".png"));
    }
    want.sort();
    ASSERT_EQ(pngNames(out), want);

    const std::optional<QSize> main = pngSize(out + QStringLiteral("/01-initial-0.png"));
    ASSERT_TRUE(main.has_value());
    EXPECT_GE(main->width(), 980);
    for (const QString &name : want) {
        const std::optional<QSize> size = pngSize(out + u'/' + name);
        ASSERT_TRUE(size.has_value()) << name.toStdString();
        if (name.endsWith(QLatin1String("-0.png"))) {
            EXPECT_EQ(*size, *main) << name.toStdString();
        }
    }
    // The viewer covers the main window less its margin; the settings window keeps its size.
    EXPECT_EQ(pngSize(out + QStringLiteral("/14-skimmet-5.png")), main->shrunkBy(QMargins(14, 14, 14, 14)));
    EXPECT_EQ(pngSize(out + QStringLiteral("/18-settings-1.png")), QSize(640, 480));

    // The copy was paused and cancelled: beta holds what it held.
    const QStringList beta = QDir(QDir::tempPath() + QStringLiteral("/vsr-ui/beta"))
                                 .entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(beta, QStringList({ QStringLiteral("beta-only.txt"), QStringLiteral("diff.txt") }));
}

// The tour sets the preferences it needs for itself: a user who turned the copy dialog off still
// gets the dialog in the tour (and no real copy), and the user's settings file stays as it was.
TEST(MainWalk, UsesItsOwnPreferencesAndLeavesTheUsersFileAlone)
{
    const QString conf = vostrel::platform::configDir() + QStringLiteral("/Vostrel.conf");
    const QByteArray users = "[General]\nconfirmCopy=false\nconfirmDelete=false\nshowHidden=false\nseparateExt=true\n";
    {
        QFile file(conf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(users);
    }
    const QString out = pictureFolder(QStringLiteral("main-own-settings"));
    const ChildRun run = runProgram({ { "VSR_UITEST", out } }, 150000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/05-copy-dialog-0.png")));
    const QStringList beta = QDir(QDir::tempPath() + QStringLiteral("/vsr-ui/beta"))
                                 .entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(beta, QStringList({ QStringLiteral("beta-only.txt"), QStringLiteral("diff.txt") }));
    QFile file(conf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    for (const char *line : { "confirmCopy=false", "confirmDelete=false", "showHidden=false", "separateExt=true" })
        EXPECT_TRUE(after.contains(line)) << line << "\n" << after.toStdString();
}
