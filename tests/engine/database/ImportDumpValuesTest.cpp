// What an import of a dump as mysqldump writes it keeps: bytes of binary columns as blobs,
// statements and records of any size up to the limit (one past it is skipped, the rest kept),
// and tables whose names differ only in case side by side. Checked with the sqlite3 program.

#include "ImportTestSupport.h"
#include "platform/Paths.h"

#include "Fuzz.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

namespace vostrel::importtest {

namespace {

// A value as mysqldump writes it without --hex-blob (mysql_real_escape_string).
QByteArray escaped(const QByteArray &bytes)
{
    QByteArray out = "'";
    for (char c : bytes) {
        switch (c) {
        case '\0':
            out += "\\0";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\'':
            out += "\\'";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\x1a':
            out += "\\Z";
            break;
        default:
            out += c;
            break;
        }
    }
    return out + "'";
}

const QByteArray dumpHead = "-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n"
                            "--\n-- Host: localhost    Database: shop\n"
                            "-- ------------------------------------------------------\n"
                            "-- Server version\t10.11.6-MariaDB-0+deb12u1\n\n"
                            "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
                            "/*!40101 SET NAMES utf8mb4 */;\n"
                            "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n";

// One table of a dump: structure and data, as mysqldump writes them.
QByteArray dumpTable(const QByteArray &name, const QByteArray &columns, const QByteArray &inserts)
{
    return "\n--\n-- Table structure for table `" + name + "`\n--\n\nDROP TABLE IF EXISTS `" + name + "`;\n"
        + "/*!40101 SET @saved_cs_client     = @@character_set_client */;\n/*!40101 SET character_set_client = utf8 "
          "*/;\n"
        + "CREATE TABLE `" + name + "` (\n" + columns
        + "\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;\n"
        + "/*!40101 SET character_set_client = @saved_cs_client */;\n\n--\n-- Dumping data for table `" + name
        + "`\n--\n\nLOCK TABLES `" + name + "` WRITE;\n/*!40000 ALTER TABLE `" + name + "` DISABLE KEYS */;\n" + inserts
        + "/*!40000 ALTER TABLE `" + name + "` ENABLE KEYS */;\nUNLOCK TABLES;\n";
}

// Imports through the driver into a file the sqlite3 program then reads; the last progress
// text (which carries the report) is kept.
QByteArray convertDump(const TempDir &dir, const QByteArray &dump, QString &error, QString *finalText = nullptr)
{
    const QByteArray src = dir.write("in.sql", dump);
    const QByteArray out = dir.file("out.sqlite");
    ImportControl ctl;
    try {
        DumpImport::convert(platform::localURL(src), DumpKind::mysql, ctl, platform::localURL(out),
            [finalText](double, const QString &text) {
                if (finalText)
                    *finalText = text;
            });
    } catch (const ImportError &e) {
        error = e.message;
    }
    if (error.isEmpty()) {
        EXPECT_EQ(integrity(out), QStringList{QStringLiteral("t:ok")});
    }
    return out;
}

} // namespace

// BLOB, BINARY, VARBINARY and BIT values written as escaped strings are the bytes they were,
// stored as blobs; text columns keep text.
TEST(ImportDumpValues, BinaryColumnsOfADefaultDumpAreBlobs)
{
    struct Row
    {
        int id;
        QByteArray data, hash, code, flags, one, tiny, note;
    };
    const QList<Row> rows = {
        { 1, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff'\"\\", 20), QByteArray("\0\x01\xfe\xff;", 5),
            QByteArray("ab\0\0", 4), "\x81", "\x01", "", "caf\xc3\xa9" },
        { 2, QByteArray("GIF89a\0\x01", 8), "(x),", QByteArray("\0\0\0\0", 4), QByteArray(1, '\0'), QByteArray(1, '\0'),
            "\n", "it's" },
    };
    QByteArray inserts = "INSERT INTO `files` VALUES ";
    QByteArray expected;
    for (const Row &r : rows) {
        if (r.id > 1)
            inserts += ',';
        inserts += "(" + QByteArray::number(r.id);
        for (const QByteArray *v : { &r.data, &r.hash, &r.code, &r.flags, &r.one, &r.tiny, &r.note })
            inserts += "," + escaped(*v);
        inserts += ",NULL)";
        expected += QByteArray::number(r.id);
        for (const QByteArray *v : { &r.data, &r.hash, &r.code, &r.flags, &r.one, &r.tiny })
            expected += "|blob|" + v->toHex().toUpper();
        expected += "|text|" + r.note + "|null\n";
    }
    inserts += ";\n";
    const QByteArray dump = dumpHead
        + dumpTable("files",
            "  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `data` blob DEFAULT NULL,\n  `hash` varbinary(16) DEFAULT "
            "NULL,\n"
            "  `code` binary(4) NOT NULL,\n  `flags` bit(8) DEFAULT NULL,\n  `one` bit(1) DEFAULT NULL,\n"
            "  `tiny` tinyblob,\n  `note` varchar(20) DEFAULT NULL,\n  `big` longblob,\n  PRIMARY KEY (`id`)",
            inserts);
    TempDir dir;
    QString error;
    const QByteArray db = convertDump(dir, dump, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(sqlite3Program(db,
                  "SELECT id, typeof(data), hex(data), typeof(hash), hex(hash), typeof(code), hex(code), "
                  "typeof(flags), hex(flags), typeof(one), hex(one), typeof(tiny), hex(tiny), typeof(note), "
                  "note, typeof(big) FROM files ORDER BY id;\n"),
        expected.toStdString());
}

// A row with a 35 MiB blob in hex is a 70 MiB statement: it loads like any other.
TEST(ImportDumpValues, StatementLargerThan64MiBLoads)
{
    QByteArray blob(35 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < blob.size(); ++i)
        blob[i] = char((i * 2654435761u) >> 13);
    const QByteArray dump = dumpHead
        + dumpTable("big", "  `id` int(11) NOT NULL,\n  `b` longblob,\n  PRIMARY KEY (`id`)",
            "INSERT INTO `big` VALUES (1,0x" + blob.toHex() + "),(2,'after');\nINSERT INTO `big` VALUES (3,NULL);\n");
    TempDir dir;
    QString error;
    const QByteArray db = convertDump(dir, dump, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    auto sha3 = [](const QByteArray &bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha3_256).toHex().toUpper().toStdString();
    };
    EXPECT_EQ(sqlite3Program(db, "SELECT id, typeof(b), length(b), hex(sha3(b, 256)) FROM big ORDER BY id;\n"),
        "1|blob|36700160|" + sha3(blob) + "\n2|blob|5|" + sha3("after") + "\n3|null||\n");
}

// Past the limit a statement or record is skipped with one report line; everything around it
// is kept, whatever it holds (delimiters in strings, comments) and however the input is cut.
TEST(ImportDumpValues, OversizedStatementOrRecordIsSkippedAndTheRestKept)
{
    const QByteArray pad(300, 'z');
    const QByteArray sql = "CREATE TABLE `t` (`id` int, `v` blob);\n"
                           "INSERT INTO `t` VALUES (1,'a;b');\n"
                           "INSERT INTO `t` VALUES (2,'"
        + pad + ";\\';--'), /* ; */ (3,0x" + pad.toHex() + "); -- ;\n" + "DELIMITER ;;\nINSERT INTO `t` VALUES (4,\""
        + pad + "\");;\nINSERT INTO `t` VALUES (5,'d;;');;\nDELIMITER ;\n" + "INSERT INTO `t` VALUES (6,'e')";
    const QByteArray csv = "id,v\n1,a\n2,\"" + pad + "\n,\"\"\"\n3,b\n4," + pad + "\"" + pad + "\n5,\"c,\r\n\"\n6,"
        + pad + "," + QByteArray(300, ',') + "\n7,d";
    struct Case
    {
        DumpKind kind;
        QByteArray input;
        QStringList rows;
        QList<qint64> lines;
        QString reason;
    };
    const QList<Case> cases = {
        { DumpKind::mysql, sql, { "i:1|b:613b62", "i:5|b:643b3b", "i:6|b:65" }, { 3, 5 },
            "the statement is longer than 256 bytes" },
        { DumpKind::csv, csv, { "i:1|t:a", "i:3|t:b", "i:5|t:c,\r\n", "i:7|t:d" }, { 3, 6, 9 },
            "the record is longer than 256 bytes" },
    };
    TempDir dir;
    for (const Case &c : cases) {
        const Result whole = importBytes(dir, c.kind, c.input, {}, 256);
        ASSERT_TRUE(whole.error.isEmpty()) << whole.error.toStdString();
        EXPECT_EQ(whole.content.mid(whole.content.size() - c.rows.size()), c.rows);
        EXPECT_EQ(whole.skipped, c.lines.size());
        EXPECT_EQ(whole.firstSkipLine, c.lines.first());
        EXPECT_EQ(whole.firstSkipReason, c.reason);
        for (qsizetype cut = 1; cut < c.input.size(); cut += 7) {
            const Result r = importBytes(dir, c.kind, c.input, { cut, std::min(cut + 1, c.input.size()) }, 256);
            EXPECT_EQ(r.content, whole.content) << "cut " << cut;
            EXPECT_EQ(r.skipped, whole.skipped) << "cut " << cut;
        }
    }
}

// Foo and foo are two tables of MySQL but one name to SQLite: the second gets a name of its
// own, its rows go there, and the report says so.
TEST(ImportDumpValues, TablesWhoseNamesDifferOnlyInCaseStaySeparate)
{
    const QByteArray dump = dumpHead
        + dumpTable("Foo", "  `id` int(11) NOT NULL,\n  `name` varchar(10),\n  PRIMARY KEY (`id`)",
            "INSERT INTO `Foo` VALUES (1,'upper'),(2,'Upper');\n")
        + dumpTable("foo", "  `id` int(11) NOT NULL,\n  `size` int(11)", "INSERT INTO `foo` VALUES (7,70);\n")
        + dumpTable("foo_2", "  `x` int(11)", "INSERT INTO `foo_2` VALUES (9);\n")
        + "INSERT INTO `Foo` VALUES (3,'later');\nINSERT INTO `foo` VALUES (8,80);\n";
    TempDir dir;
    QString error;
    QString finalText;
    const QByteArray db = convertDump(dir, dump, error, &finalText);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(sqlite3Program(db,
                  ".headers on\nSELECT name FROM sqlite_master WHERE type='table' ORDER BY name;\n"
                  "SELECT * FROM \"Foo\" ORDER BY id;\nSELECT * FROM \"foo_2\" ORDER BY id;\n"
                  "SELECT * FROM \"foo_2_2\";\n"),
        "name\nFoo\nfoo_2\nfoo_2_2\n"
        "id|name\n1|upper\n2|Upper\n3|later\n"
        "id|size\n7|70\n8|80\n"
        "x\n9\n");
    EXPECT_TRUE(finalText.contains(
        QStringLiteral("Table foo is stored as foo_2, since SQLite does not tell its name from Foo")))
        << finalText.toStdString();
    EXPECT_TRUE(finalText.startsWith(QStringLiteral("6 rows"))) << finalText.toStdString();
}

// The skipping paths under hostile input: tiny limits, truncations and seeded mutations.
TEST(ImportDumpValues, HostileInputWithTinyLimitsNeverCrashes)
{
    TempDir dir;
    const QList<std::pair<DumpKind, QByteArray>> fixtures = {
        { DumpKind::mysql,
            "CREATE TABLE `Ab` (a blob, b bit(2));\nCREATE TABLE ab (x int);\nDELIMITER ;;\n"
            "INSERT INTO aB VALUES ('\\0\\'x',0x00ff);;\nDELIMITER ;\nINSERT INTO ab VALUES (1); /* x" },
        { DumpKind::csv, "a,b\n\"x\"\"y\",2\nlong,long,long,\"\n\"\n1,2" },
    };
    for (const auto &[kind, bytes] : fixtures) {
        const DumpKind k = kind;
        test::fuzzInputs({ bytes }, 800, 49, [&](const QByteArray &input) {
            for (qint64 limit : { 1, 24 })
                importBytes(dir, k, input,
                    input.size() > 3 ? QList<qsizetype> { input.size() / 2 } : QList<qsizetype> {}, limit);
        });
    }
}

} // namespace vostrel::importtest
