// Keys in the tool windows: a PDF in the viewer, the settings window, the database browser.

#include "TestSupport.h"
#include "WalkSupport.h"

#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <gtest/gtest.h>

using namespace vostrel::test;

namespace {

// Draws one line of text on each side of newPage(), which gives the two pages that the walk
// reports as pages=2. The path is the same on each call, so an earlier file is overwritten.
QString twoPagePdf()
{
    const QString path = tempPath(QStringLiteral("two.pdf"));
    QPdfWriter writer(path);
    // The layout is set before the painter starts, so that it holds from the first page on.
    writer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(595, 842), QPageSize::Point), QPageLayout::Portrait, QMarginsF()));
    QPainter painter(&writer);
    painter.drawText(QPointF(100, 100), QStringLiteral("page one"));
    writer.newPage();
    painter.drawText(QPointF(100, 100), QStringLiteral("page two"));
    // Ending the painter completes the PDF, which the child opens by path.
    painter.end();
    return path;
}

// Returns the rest of each line that starts with the prefix, in order; other lines are skipped.
// The prefix is plain text, not a pattern: "size=(640.0, 480.0)" with the prefix "size=" gives
// "(640.0, 480.0)".
QStringList valuesAfter(const QStringList &lines, const QString &prefix)
{
    QStringList out;
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            out.append(line.mid(prefix.size()));
    }
    return out;
}

} // namespace

TEST(ViewerWalk, PdfKeysMoveThroughTheTwoPages)
{
    const ChildRun run = runProgram({ { "VSR_UITEST4", twoPagePdf() } }, 90000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    // The captured numbers are not compared with each other. Where this pattern stands on both
    // sides of a step, only the form of the line is checked.
    const QString pos = QStringLiteral(R"(page (\d) y=(\d+))");
    // Pages count from 0, so the second one is page 1. The firm claims are that down scrolls
    // within page 0 to a y above 0, that end reaches page 1, and that home goes from there back to
    // the very top.
    const QString message = compareLines(run.lines,
        { QStringLiteral(R"(RESULT4 fr=Optional\(vostrel::KeyPdfView\(0x[0-9a-f]+\)\) isPDF=true  pages=2)"),
            QStringLiteral("RESULT4 down: page 0 y=0 -> page 0 y=[1-9][0-9]*"),
            QStringLiteral("RESULT4 pagedown: ") + pos + QStringLiteral(" -> ") + pos,
            QStringLiteral("RESULT4 pagedown: ") + pos + QStringLiteral(" -> ") + pos,
            QStringLiteral("RESULT4 up: ") + pos + QStringLiteral(" -> ") + pos,
            QStringLiteral("RESULT4 pageup: ") + pos + QStringLiteral(" -> ") + pos,
            QStringLiteral("RESULT4 end: ") + pos + QStringLiteral(" -> page 1 y=") + QStringLiteral(R"(\d+)"),
            QStringLiteral("RESULT4 home: page 1 y=") + QStringLiteral(R"(\d+)") + QStringLiteral(" -> page 0 y=0") });
    EXPECT_TRUE(message.isEmpty()) << message.toStdString() << describe(run);
}

// Both inputs must end the program by itself with status 1 and exactly one line, which tells a
// file that is no PDF from a path that does not exist.
TEST(ViewerWalk, PdfKeysRefuseATextFileAndAMissingPath)
{
    const QString text = tempPath(QStringLiteral("plain.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a pdf\n");
    file.close();
    struct Case
    {
        QString path;
        QString line;
    };
    // tempPath only builds a name, so missing.pdf is not created here.
    for (const Case &c : { Case { text, QStringLiteral("RESULT4 no pdf view") },
             Case { tempPath(QStringLiteral("missing.pdf")), QStringLiteral("RESULT4 no file") } }) {
        const ChildRun run = runProgram({ { "VSR_UITEST4", c.path } }, 90000);
        ASSERT_TRUE(run.exited) << describe(run);
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_EQ(run.lines, QStringList({ c.line })) << describe(run);
    }
}

TEST(ViewerWalk, SettingsWindowClosesOnEscape)
{
    const QString out = pictureFolder(QStringLiteral("settings"));
    const ChildRun run = runProgram({ { "VSR_UITEST5", out } }, 90000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    const QString message = compareLines(run.lines,
        { QStringLiteral(R"(RESULT5 settings open: key=Settings size=\(\d+\.0, \d+\.0\))"),
            QStringLiteral("RESULT5 after Esc: settings visible=false") });
    EXPECT_TRUE(message.isEmpty()) << message.toStdString() << describe(run);
    // The settings step has two pictures and the toolbar step one, so the second window must have
    // been open when the settings were pictured.
    EXPECT_EQ(pngNames(out), QStringList({ "30-toolbar-0.png", "31-settings-0.png", "31-settings-1.png" }));
    const QStringList size = valuesAfter(run.lines, QStringLiteral("RESULT5 settings open: key=Settings size="));
    // Fatal, because first() below needs an entry.
    ASSERT_EQ(size.size(), 1);
    const std::optional<QSize> picture = pngSize(out + QStringLiteral("/31-settings-1.png"));
    ASSERT_TRUE(picture.has_value());
    // The printed size must equal the picture's, for example "(640.0, 480.0)" for 640 x 480
    // pixels. This works without scaling because the screen has a device pixel ratio of 1.
    EXPECT_EQ(size.first(), QStringLiteral("(%1.0, %2.0)").arg(picture->width()).arg(picture->height()));
}

// Builds a database with two tables of 120 rows each, then checks the pictures of the walk, since
// its one printed line tells only about the focus.
TEST(ViewerWalk, DatabaseBrowserTakesItsKeysAndStepsToTheNextTable)
{
    const QString db = tempPath(QStringLiteral("walk.sqlite"));
    QString sql = QStringLiteral("create table users(id integer primary key, name text, mail text, age int);"
                                 "create table orders(id integer primary key, user int, total real);");
    // Each arg() fills the lowest marker left, in all its places, so the order is row number, age,
    // total. Row 1 gets age 21 and total 1.5; row 120 gets age 20 + 120 % 50 = 40 and total 180.
    for (int i = 1; i <= 120; ++i)
        sql += QStringLiteral("insert into users values(%1,'user%1','u%1@example.org',%2);"
                              "insert into orders values(%1,%1,%3);")
                   .arg(i)
                   .arg(20 + i % 50)
                   .arg(i * 1.5);
    QFile script(tempPath(QStringLiteral("walk.sql")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(sql.toUtf8());
    // Closing writes out buffered text before sqlite3 reads the script.
    script.close();
    ASSERT_EQ(sh(QStringLiteral("sqlite3 '%1' < '%2'").arg(db, script.fileName())), 0);

    const QString out = pictureFolder(QStringLiteral("sqlite"));
    // The variable holds the picture folder and the database path, joined by a colon.
    const ChildRun run = runProgram({ { "VSR_UITEST6", out + u':' + db } }, 90000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    const QString message = compareLines(
        run.lines, { QStringLiteral(R"(RESULT6 key window: Optional\("View"\) first responder: )") + kObjectPattern });
    EXPECT_TRUE(message.isEmpty()) << message.toStdString() << describe(run);
    QStringList want;
    for (const char *name :
        { "40-sqlite", "40b-sqlite-users", "41-sqlite-cell", "42-sqlite-pagedown", "43-sqlite-tab2" })
        want << QLatin1String(name) + QStringLiteral("-0.png") << QLatin1String(name) + QStringLiteral("-1.png");
    want.sort();
    // Fatal, because the comparisons below read these pictures by name; two missing files would
    // tell nothing about the key.
    ASSERT_EQ(pngNames(out), want);
    const std::optional<QSize> main = pngSize(out + QStringLiteral("/40-sqlite-0.png"));
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(pngSize(out + QStringLiteral("/40-sqlite-1.png")), main->shrunkBy(QMargins(14, 14, 14, 14)));
    // The next-table key changed what the viewer shows.
    EXPECT_NE(readFile(QFile::encodeName(out + QStringLiteral("/40-sqlite-1.png"))),
        readFile(QFile::encodeName(out + QStringLiteral("/40b-sqlite-users-1.png"))));
}

// Neither value yields a database path. The program must then say so and exit with 1; if it stayed
// open instead, it would be killed at the limit and exited would be false.
TEST(ViewerWalk, DatabaseBrowserWithoutADatabasePathEndsAtOnce)
{
    for (const QString &value : { QStringLiteral("::folder"), QStringLiteral("folder:") }) {
        const ChildRun run = runProgram({ { "VSR_UITEST6", value } }, 90000);
        ASSERT_TRUE(run.exited) << describe(run);
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_EQ(run.lines, QStringList({ QStringLiteral("RESULT6 no file") })) << describe(run);
    }
}
