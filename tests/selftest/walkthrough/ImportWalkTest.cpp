// The timed import of a large dump, then a CSV file in the viewer; the program keeps running.

#include "TestSupport.h"
#include "WalkSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace vostrel::test;

namespace {

constexpr int kRows = 200000;

void writeDump(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("-- generated for the walkthrough\n"
               "CREATE TABLE `big` (\n  `id` int NOT NULL,\n  `name` varchar(40) DEFAULT NULL,\n"
               "  `v` double DEFAULT NULL,\n  PRIMARY KEY (`id`)\n) ENGINE=InnoDB;\n");
    for (int start = 1; start <= kRows; start += 1000) {
        QByteArray line = "INSERT INTO `big` VALUES ";
        for (int i = start; i < start + 1000; ++i) {
            if (i > start)
                line += ',';
            line += "(" + QByteArray::number(i) + ",'name " + QByteArray::number(i) + "',"
                + QByteArray::number(i * 0.25) + ")";
        }
        file.write(line + ";\n");
    }
}

} // namespace

TEST(ImportWalk, ImportsTheWholeDumpThenShowsTheCsvAndKeepsRunning)
{
    const QString data = QDir::tempPath() + QStringLiteral("/vsr-ui8");
    QDir().mkpath(data);
    writeDump(data + QStringLiteral("/big.sql"));
    QFile csv(data + QStringLiteral("/demo.csv"));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("name;city;age\nAda;London;36\nLinus;Helsinki;54\n");
    csv.close();
    // Left from an earlier run: the walkthrough removes it and imports again in full.
    QFile stale(data + QStringLiteral("/big.sqlite"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("not a database");
    stale.close();

    const QString out = pictureFolder(QStringLiteral("import"));
    const QString picture = out + QStringLiteral("/80-csv-0.png");
    // Still running a second after its last picture: the end of the walkthrough is where a
    // double-freed capture used to crash it.
    const ChildRun run = runProgram(
        { { "VSR_UITEST8", out } }, 240000,
        [&picture](const ChildRun &so) {
            return !so.lines.isEmpty() && QFile::exists(picture)
                && QFile::exists(QString(picture).replace("-0.png", "-1.png"));
        },
        1000);
    EXPECT_FALSE(run.exited) << describe(run);
    const QString message
        = compareLines(run.lines, { QStringLiteral(R"(DIFF8 big import ok in \d+(\.\d+)?(e[-+]?\d+)?s)") });
    EXPECT_TRUE(message.isEmpty()) << message.toStdString() << describe(run);
    const std::optional<QSize> main = pngSize(picture);
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(pngSize(out + QStringLiteral("/80-csv-1.png")), main->shrunkBy(QMargins(14, 14, 14, 14)));

    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
        { data + QStringLiteral("/big.sqlite"), QStringLiteral("select count(*), sum(id) from big;") });
    ASSERT_TRUE(sqlite.waitForFinished(60000));
    EXPECT_EQ(sqlite.readAllStandardOutput().trimmed(),
        QByteArray::number(kRows) + "|" + QByteArray::number(qint64(kRows) * (kRows + 1) / 2));
}
