// What an import of a dump keeps when statements name a table in other letter case, when the
// dump holds several databases, when its text is written in another character set, when a
// number has more digits than SQLite keeps, and when a statement is longer than the import
// holds at once. Read back with the sqlite3 program; every file passes its integrity check.

#include "ImportTestSupport.h"
#include "platform/Paths.h"

#include "Fuzz.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vostrel::importtest {

namespace {

// Converts through the driver; the last progress text (rows and report) is kept.
QByteArray namesConvert(const TempDir &dir, const QByteArray &dump, QString &finalText)
{
    const QByteArray src = dir.write("in.sql", dump);
    const QByteArray out = dir.file("out.sqlite");
    ImportControl ctl;
    try {
        DumpImport::convert(platform::localURL(src), DumpKind::mysql, ctl, platform::localURL(out),
                            [&finalText](double, const QString &text) { finalText = text; });
    } catch (const ImportError &e) {
        finalText = QStringLiteral("error: ") + e.message;
    }
    EXPECT_EQ(integrity(out), QStringList{QStringLiteral("t:ok")});
    return out;
}

// The head mariadb-dump writes, with the character set it was given.
QByteArray mariadbHead(const QByteArray &names)
{
    return "-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n--\n"
           "-- Host: localhost    Database: \n-- ------------------------------------------------------\n"
           "-- Server version\t10.11.6-MariaDB-0+deb12u1\n\n"
           "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
           "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;\n"
           "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;\n"
           "/*!40101 SET NAMES "
        + names
        + " */;\n/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\n/*!40103 SET TIME_ZONE='+00:00' */;\n"
          "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
          "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
          "/*M!100616 SET @OLD_NOTE_VERBOSITY=@@NOTE_VERBOSITY, NOTE_VERBOSITY=0 */;\n";
}

// What --databases writes before the tables of one database.
QByteArray mariadbDatabase(const QByteArray &name)
{
    return "\n--\n-- Current Database: `" + name + "`\n--\n\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ `" + name
        + "` /*!40100 DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci */;\n\nUSE `" + name + "`;\n";
}

// One table, structure and data; the structure is written in utf8 whatever the dump's set.
QByteArray mariadbTable(const QByteArray &name, const QByteArray &columns, const QByteArray &inserts,
                        const QByteArray &charset = "utf8mb4")
{
    return "\n--\n-- Table structure for table `" + name + "`\n--\n\nDROP TABLE IF EXISTS `" + name + "`;\n"
        + "/*!40101 SET @saved_cs_client     = @@character_set_client */;\n"
          "/*!40101 SET character_set_client = utf8 */;\nCREATE TABLE `"
        + name + "` (\n" + columns + "\n) ENGINE=InnoDB DEFAULT CHARSET=" + charset
        + ";\n/*!40101 SET character_set_client = @saved_cs_client */;\n\n--\n-- Dumping data for table `" + name
        + "`\n--\n\nLOCK TABLES `" + name + "` WRITE;\n/*!40000 ALTER TABLE `" + name + "` DISABLE KEYS */;\n" + inserts
        + "/*!40000 ALTER TABLE `" + name + "` ENABLE KEYS */;\nUNLOCK TABLES;\n";
}

} // namespace

// A statement names the table of exactly its name, else the first whose name differs only in
// case; only a second CREATE makes a second table.
TEST(ImportDumpNames, LaterStatementsFindTheirTableWhateverTheCase)
{
    struct Case
    {
        QByteArray dump;
        QByteArray commands;
        std::string expected;
        qint64 rows;
    };
    const QList<Case> cases = {
        {"CREATE TABLE `Album` (AlbumId INT, Title VARCHAR(160), PRIMARY KEY (AlbumId));\n"
         "INSERT INTO album VALUES (1,'a');\nINSERT INTO `ALBUM` (albumid,title) VALUES (2,'b');\n"
         "INSERT INTO Album VALUES (3,'c');\n",
         "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;\nSELECT * FROM \"Album\" ORDER BY 1;\n",
         "Album\n1|a\n2|b\n3|c\n", 3},
        {"CREATE TABLE Foo (id int);\nCREATE TABLE foo (id int, x int);\nINSERT INTO Foo VALUES (1);\n"
         "INSERT INTO foo VALUES (2,20);\nINSERT INTO FOO VALUES (3);\nINSERT INTO `foo` (ID) VALUES (4);\n"
         "INSERT INTO FOO_2 (id) VALUES (9);\n",
         "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;\nSELECT * FROM \"Foo\" ORDER BY 1;\n"
         "SELECT * FROM \"foo_2\" ORDER BY 1;\n",
         "Foo\nfoo_2\n1\n3\n2|20\n4|\n", 4},
        // A table that only INSERTs make, and a key added by an ALTER in other case.
        {"INSERT INTO t VALUES (1,'a');\nINSERT INTO T VALUES (2,'b');\nINSERT INTO `t` (c2) VALUES ('c');\n"
         "CREATE TABLE `Pic` (id int, v text);\nINSERT INTO PIC VALUES (5,'x');\nALTER TABLE pic ADD PRIMARY KEY (id);\n",
         "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name;\nSELECT * FROM t ORDER BY rowid;\n"
         "SELECT * FROM \"Pic\";\n",
         "Pic|CREATE TABLE \"Pic\" (\"id\" int, \"v\" text, PRIMARY KEY (\"id\"))\nt|CREATE TABLE \"t\" (\"c1\", \"c2\")\n"
         "1|a\n2|b\n|c\n5|x\n",
         4},
    };
    for (const Case &c : cases) {
        TempDir dir;
        QString finalText;
        const QByteArray db = namesConvert(dir, c.dump, finalText);
        EXPECT_EQ(sqlite3Program(db, c.commands), c.expected) << c.dump.toStdString();
        EXPECT_TRUE(finalText.startsWith(QString::number(c.rows) + QStringLiteral(" rows"))) << finalText.toStdString();
    }
}

// mariadb-dump --databases a b with an `items` in each: the file holds one table of that name,
// the later; the counts say what it holds and the report names the table replaced.
TEST(ImportDumpNames, SeveralDatabasesKeepTheLaterTableAndSaySo)
{
    const QByteArray columns = "  `id` int(11) NOT NULL,\n  `name` varchar(20) DEFAULT NULL,\n  PRIMARY KEY (`id`)";
    const QByteArray dump = mariadbHead("utf8mb4") + mariadbDatabase("a")
        + mariadbTable("items", columns, "INSERT INTO `items` VALUES\n(1,'a one'),\n(2,'a two');\n")
        + mariadbTable("only_a", "  `x` int(11)", "INSERT INTO `only_a` VALUES\n(7);\n") + mariadbDatabase("b")
        + mariadbTable("items", columns, "INSERT INTO `items` VALUES\n(1,'b one');\n");
    TempDir dir;
    QString finalText;
    const QByteArray db = namesConvert(dir, dump, finalText);
    EXPECT_EQ(sqlite3Program(db, "SELECT * FROM items;\nSELECT * FROM only_a;\n"), "1|b one\n7\n");
    EXPECT_TRUE(finalText.startsWith(QStringLiteral("2 rows"))) << finalText.toStdString();
    EXPECT_TRUE(finalText.contains(
        QStringLiteral("Table a.items is replaced by the later b.items of the same name; its 2 rows are not in the file")))
        << finalText.toStdString();

    const Result r = importBytes(dir, DumpKind::mysql, dump);
    EXPECT_EQ(r.rows, 2);
    EXPECT_EQ(r.notes.size(), 1);
}

// String literals are read in the set the dump names (SET NAMES, also inside a version comment,
// and a literal's own introducer); bytes of binary columns stay bytes.
TEST(ImportDumpNames, StringsAreReadInTheDumpsCharacterSet)
{
    const QByteArray dump = mariadbHead("latin1")
        + mariadbTable("caf\xC3\xA9s",
                       "  `id` int(11) NOT NULL,\n  `name` varchar(20) DEFAULT NULL,\n  `raw` blob,\n  `note` text,\n"
                       "  PRIMARY KEY (`id`)",
                       "INSERT INTO `caf\xE9s` VALUES (1,'caf\xE9','\xE9\x80',_utf8mb4'\xC3\xA9'),"
                       "(2,'na\xEFve \x80?',_binary '\xE9',_latin1'\xE9'),(3,N'\xE9',X'E9','a\\'\xE9\\\\');\n",
                       "latin1");
    TempDir dir;
    QString finalText;
    const QByteArray db = namesConvert(dir, dump, finalText);
    EXPECT_EQ(sqlite3Program(db, "SELECT id, name, typeof(raw), hex(raw), note FROM \"caf\xC3\xA9s\" ORDER BY id;\n"),
              "1|caf\xC3\xA9|blob|E980|\xC3\xA9\n"
              "2|na\xC3\xAFve \xE2\x82\xAC?|blob|E9|\xC3\xA9\n"
              "3|\xC3\xA9|blob|E9|a'\xC3\xA9\\\n");

    struct Case
    {
        QByteArray names;
        QByteArray literal;
        QString text;
    };
    const QList<Case> cases = {
        {"/*!40101 SET NAMES latin1 */;", "caf\xE9 \x80\x81\x8D\x9F\xA0\xFF", QStringLiteral("café €\u0081\u008DŸ\u00A0ÿ")},
        {"SET NAMES cp1252;", "\x93x\x94 \x85", QStringLiteral("“x” …")},
        {"SET NAMES 'utf8';", "caf\xC3\xA9", QStringLiteral("café")},
        {"/*!40101 SET NAMES utf8mb4 COLLATE utf8mb4_unicode_ci */;", "\xF0\x9F\x98\x80", QStringLiteral("\U0001F600")},
        {"SET NAMES binary;", "caf\xC3\xA9", QStringLiteral("café")},
        {"/*!40101 SET NAMES latin1 */;\n/*!40101 SET NAMES utf8mb4 */;", "caf\xC3\xA9", QStringLiteral("café")},
        {"set names LATIN1;", "`\xE9`", QStringLiteral("`é`")},
    };
    for (const Case &c : cases) {
        const Result r = importBytes(dir, DumpKind::mysql,
                                     c.names + "\nCREATE TABLE t (v varchar(20));\nINSERT INTO t VALUES ('" + c.literal + "');\n");
        EXPECT_EQ(r.content.value(1), QStringLiteral("t:") + c.text) << c.names.toStdString();
    }
}

// A DECIMAL(30,10) value of more digits than a double keeps is stored as its text; the column
// is then declared without the type that would round it, so the file is sound.
TEST(ImportDumpNames, NumbersTooLongForSQLiteKeepTheirDigitsInASoundFile)
{
    const QByteArray dump = mariadbHead("utf8mb4")
        + mariadbTable("kinds",
                       "  `id` int(11) NOT NULL,\n  `dc` decimal(30,10) DEFAULT NULL,\n  `d2` decimal(10,2) DEFAULT NULL,\n"
                       "  `b` bigint(20) unsigned DEFAULT NULL,\n  `f` float DEFAULT NULL,\n  PRIMARY KEY (`id`)",
                       "INSERT INTO `kinds` VALUES (1,12345678901234567890.1234567890,1.50,18446744073709551615,1.5),"
                       "(2,0.5000000000,2.25,7,' 2');\n");
    TempDir dir;
    QString finalText;
    const QByteArray db = namesConvert(dir, dump, finalText);
    EXPECT_EQ(sqlite3Program(db, ".schema kinds\nSELECT typeof(dc), dc, typeof(d2), d2, typeof(b), b, typeof(f), f FROM kinds "
                             "ORDER BY id;\nPRAGMA integrity_check;\n"),
              "CREATE TABLE IF NOT EXISTS \"kinds\" (\"id\" int(11), \"dc\" /* decimal(30,10) */, \"d2\" decimal(10,2), "
              "\"b\" /* bigint(20) */, \"f\" /* float */, PRIMARY KEY (\"id\"));\n"
              "text|12345678901234567890.1234567890|real|1.5|text|18446744073709551615|real|1.5\n"
              "real|0.5|real|2.25|integer|7|text| 2\n"
              "ok\n");
    EXPECT_TRUE(finalText.contains(QStringLiteral("Column kinds.dc holds numbers with more digits than SQLite keeps")))
        << finalText.toStdString();

    // Which texts SQLite itself turns into numbers in a column that asks for one.
    sqlite3 *mem = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &mem), SQLITE_OK);
    sqlite3_exec(mem, "CREATE TABLE n (v NUMERIC)", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_stmt *type = nullptr;
    sqlite3_prepare_v2(mem, "INSERT INTO n VALUES (?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(mem, "SELECT typeof(v) FROM n", -1, &type, nullptr);
    const QList<QByteArray> texts = {"12", " 12 ", "+1", "-1.", ".5", ".", "-", "1e5", "1E-5", "1e", "1e+", "1e+5 ", "\t7\n",
                                     "\v3\f", "1 2", "0x10", "1,5", "", " ", "12abc", "--1", "1.2.3", "9e999", "-0",
                                     QByteArray("1\0", 2), "\xEF\xBC\x91", "12345678901234567890123", "1..", "+.e1",
                                     "0.1000000000", "00012", "e5", " +.5e-3 "};
    for (const QByteArray &t : texts) {
        sqlite3_exec(mem, "DELETE FROM n", nullptr, nullptr, nullptr);
        sqlite3_reset(ins);
        sqlite3_bind_text(ins, 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
        sqlite3_reset(type);
        ASSERT_EQ(sqlite3_step(type), SQLITE_ROW);
        const bool converted = std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(type, 0)), "text") != 0;
        EXPECT_EQ(importReadsAsNumber(t), converted) << '"' << t.toStdString() << '"';
    }
    sqlite3_finalize(ins);
    sqlite3_finalize(type);
    sqlite3_close(mem);
}

// A statement longer than the import holds at once: the rows of an INSERT are written as they
// stream past, a statement the import ignores is only scanned for its end, and a single row past
// the limit is skipped; however the input is cut, the result is the same.
TEST(ImportDumpNames, LongStatementsStreamPast)
{
    constexpr qint64 limit = 4096;
    constexpr qint64 stream = 1024;
    QByteArray many = "INSERT INTO t VALUES ";
    QStringList manyRows;
    for (int k = 0; k < 200; ++k) {
        many += (k ? "," : "") + QByteArray("(") + QByteArray::number(k) + ",'row " + QByteArray::number(k) + " of many; (x)')";
        manyRows << QStringLiteral("i:%1|t:row %1 of many; (x)").arg(k);
    }
    const QByteArray pad(5000, 'z');
    const QByteArray dump = "CREATE TABLE t (id int, v text);\n" + many + ";\n"
        + "SET @ignored = '" + pad + "';\n"
        + "INSERT INTO t VALUES (300,'before'),(301,'" + pad + "'),(302,'lost with the long row');\n"
        + "INSERT INTO t VALUES (303,'after');\n";
    TempDir dir;
    const Result whole = importBytes(dir, DumpKind::mysql, dump, {}, limit, stream);
    ASSERT_TRUE(whole.error.isEmpty()) << whole.error.toStdString();
    const QStringList around{QStringLiteral("i:300|t:before"), QStringLiteral("i:303|t:after")};
    EXPECT_EQ(whole.content.mid(1), manyRows + around);
    EXPECT_EQ(whole.rows, 202);
    EXPECT_EQ(whole.skipped, 1);
    EXPECT_EQ(whole.firstSkipLine, 4);
    EXPECT_EQ(whole.firstSkipReason, QStringLiteral("a row is longer than 4096 bytes; the rows before it are kept"));
    // The long row is held to the limit and never past it.
    EXPECT_LE(whole.peakBuffer, limit + 1);
    for (qsizetype cut = 1; cut < dump.size(); cut += 97) {
        const Result r = importBytes(dir, DumpKind::mysql, dump, {cut, std::min(cut + 1, dump.size())}, limit, stream);
        EXPECT_EQ(r.content, whole.content) << "cut " << cut;
        EXPECT_EQ(r.skipped, whole.skipped) << "cut " << cut;
    }

    // Without a long row, nothing longer than the threshold and one row is ever held.
    const Result rows = importBytes(dir, DumpKind::mysql,
                                    "CREATE TABLE t (id int, v text);\n" + many + ";\nSET @x = '" + pad.left(3000) + "';\n",
                                    {}, limit, stream);
    EXPECT_EQ(rows.content.mid(1), manyRows);
    EXPECT_EQ(rows.skipped, 0);
    EXPECT_LE(rows.peakBuffer, stream + 3000 + 64);
    // A statement set aside while its long delimiter is half read still ends there.
    const QByteArray dollars(80, '$');
    const Result longDelimiter = importBytes(dir, DumpKind::mysql,
                                             "CREATE TABLE t (id int);\nDELIMITER " + dollars + "\nSET @x = '"
                                                 + QByteArray(939, 'a') + "'" + dollars + "\nINSERT INTO t VALUES (1)"
                                                 + dollars + "\n",
                                             {}, limit, stream);
    EXPECT_EQ(longDelimiter.content.mid(1), QStringList{QStringLiteral("i:1")});
}

// Truncations and seeded mutations of dumps that switch character sets and databases, name
// tables in other case, keep long numbers as text and stream long statements: every run ends,
// none crashes, and every file passes SQLite's integrity check.
TEST(ImportDumpNames, HostileDumpsNeverCrashAndStaySound)
{
    TempDir dir;
    const QList<QByteArray> fixtures = {
        "/*!40101 SET NAMES latin1 */;\nUSE `a`;\nCREATE TABLE `Ab` (id int, d decimal(30,10), b blob, PRIMARY KEY (id));\n"
        "INSERT INTO ab VALUES (1,12345678901234567890.1234567890,'\xE9'),(2,' 3',_latin1'\xE9');\nUSE b;\n"
        "CREATE TABLE Ab (x float);\nINSERT INTO AB (X) VALUES (1e400),('\x80');\n",
        "SET NAMES cp1252;\nINSERT INTO `n\xE9` VALUES (1,N'\x93'),(2,_utf8'\xC3\xA9'),(3,'" + QByteArray(90, 'q')
            + "'),(4,5),(6,7);\n/*M!100616 SET NAMES binary */;\nCREATE TABLE IF NOT EXISTS `N\xC3\xA9` (a bigint);\n"
              "REPLACE INTO `N\xE9` VALUES (18446744073709551616,2);\nSET @x='" + QByteArray(80, 's') + "';\n",
    };
    int runs = 0;
    std::mt19937 random(5811);
    test::fuzzInputs(fixtures, 2500, 58, [&](const QByteArray &input) {
        ++runs;
        const qsizetype cut = input.size() > 2 ? 1 + qsizetype(random() % quint32(input.size() - 1)) : 0;
        importBytes(dir, DumpKind::mysql, input, cut ? QList<qsizetype>{cut} : QList<qsizetype>{}, 200, 48);
    });
    EXPECT_GT(runs, 2500);
}

} // namespace vostrel::importtest
