// Import writer, CSV and MySQL dump importers and the conversion driver, on real SQLite files.

#include "ImportTestSupport.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QLocale>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <thread>

namespace vostrel::importtest {

// ---- writer ----

TEST(ImportWriter, CachesPreparedStatementsAndRefusesAnythingButTablesAndRows)
{
    // The writer keeps prepared statements by their SQL text, so preparing the same text twice
    // gives the same pointer. The cache owns them: the test resets and binds a statement but does
    // not finalize it.
    TempDir dir;
    SQLWriter w(dir.file("w.sqlite"));
    ASSERT_TRUE(w.exec("CREATE TABLE t (a)"));
    sqlite3_stmt *a = w.prepare("INSERT INTO t VALUES (?)");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(w.prepare("INSERT INTO t VALUES (?)"), a);
    // A failed prepare returns null, leaves SQLite's message in lastError and puts nothing into
    // the cache. The same text can thus be tried again later, for example once its table exists.
    EXPECT_EQ(w.prepare("INSERT INTO nope VALUES (?)"), nullptr);
    EXPECT_TRUE(w.lastError.contains(QStringLiteral("no such table")));
    EXPECT_FALSE(w.cache.contains("INSERT INTO nope VALUES (?)"));
    // One statement per call; attach, pragmas and reads never run.
    EXPECT_FALSE(w.exec("INSERT INTO t VALUES (1); DROP TABLE t"));
    const QByteArray other = dir.file("other.sqlite");
    EXPECT_FALSE(w.exec("ATTACH DATABASE '" + other + "' AS x"));
    EXPECT_FALSE(test::exists(other));
    EXPECT_FALSE(w.exec("PRAGMA journal_mode=WAL"));
    EXPECT_FALSE(w.exec("CREATE VIEW v AS SELECT 1"));
    EXPECT_FALSE(w.exec("CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END"));
    // Dropping and creating a table again is normal in a dump. The INSERT prepared below has the
    // same text as the one cached before the drop, and it must work on the new table.
    EXPECT_TRUE(w.exec("DROP TABLE IF EXISTS t"));
    EXPECT_TRUE(w.exec("CREATE TABLE t (a)"));
    sqlite3_stmt *ins = w.prepare("INSERT INTO t VALUES (?)");
    for (int i = 0; i < 3; ++i) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
        // comes first in each round.
        sqlite3_reset(ins);
        sqlite3_bind_int(ins, 1, i);
        EXPECT_TRUE(w.step(ins));
        // Committing after each row checks that a prepared statement outlives its transaction and
        // goes on working in the next one.
        w.commitAndBegin();
    }
    // The writer is closed before the file is read by other means, so all three rows must have
    // reached it by then.
    w.close();
    EXPECT_EQ(queryRows(dir.file("w.sqlite"), "SELECT count(*) FROM t"), QStringList{QStringLiteral("i:3")});
}

TEST(ImportWriter, FullDiskStopsTheImportInsteadOfTruncatingTheTable)
{
    TempDir dir;
    SQLWriter w(dir.file("w.sqlite"));
    ASSERT_TRUE(w.exec("CREATE TABLE t (a)"));
    // A page limit stands in for a full disk: SQLite reports SQLITE_FULL either way.
    sqlite3_set_authorizer(w.db, nullptr, nullptr);
    sqlite3_exec(w.db, "PRAGMA max_page_count=8", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = w.prepare("INSERT INTO t VALUES (?)");
    const QByteArray big(4000, 'x');
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) {
                sqlite3_reset(ins);
                // SQLITE_STATIC tells SQLite not to copy the text. This is allowed because big
                // outlives every step of the loop.
                sqlite3_bind_text(ins, 1, big.constData(), int(big.size()), SQLITE_STATIC);
                // A full database has to leave step as an ImportError. A plain false could pass
                // for one bad row, and the import would go on and end with a table cut short.
                w.step(ins);
            }
        },
        ImportError);
}

TEST(ImportWriter, CancelStaysSet)
{
    ImportControl ctl;
    EXPECT_FALSE(ctl.cancelled());
    ctl.cancel();
    // The flag is read twice because reading it must not clear it: an import may ask at several
    // points, and each must get the same answer.
    EXPECT_TRUE(ctl.cancelled());
    EXPECT_TRUE(ctl.cancelled());
}

// ---- CSV ----

TEST(CSVImport, MixedQuotingHeaderAndTypes)
{
    TempDir dir;
    const QByteArray csv = "name;qty;code\n\"Smith; John\";10;007\n\"say \"\"hi\"\"\";2.5;12\nplain;3;\n";
    // The name field "Smith; John" holds the delimiter inside quotes, which must not disturb the
    // choice.
    EXPECT_EQ(CSVImporter::detectDelimiter(csv), ';');
    const Result r = importBytes(dir, DumpKind::csv, csv);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.rows, 3);
    // One 2.5 makes the whole qty column REAL, so 10 becomes 10.0 and 3 becomes 3.0. The code 007
    // would lose its zeros as a number, which keeps its column TEXT, and 12 is stored there as
    // text too. The missing code of the last record is empty text, not NULL.
    EXPECT_EQ(r.content,
              (QStringList{QStringLiteral("t:data|t:CREATE TABLE \"data\" (\"name\" TEXT, \"qty\" REAL, \"code\" TEXT)"),
                           QStringLiteral("t:Smith; John|r:10.0|t:007"), QStringLiteral("t:say \"hi\"|r:2.5|t:12"),
                           QStringLiteral("t:plain|r:3.0|t:")}));
}

TEST(CSVImport, HeaderNamesTypesAndShapes)
{
    struct Case
    {
        const char *csv;
        // Holds the part of the definition that follows the table name, which is data for each
        // CSV.
        const char *schema;
        // Counts the data rows, without the record that was taken as header.
        int rows;
    };
    // The row count shows whether the first record was read as a header. In "a,a,b" a name repeats
    // exactly, so the record is data and both records count. " Name ,name,NAME" is still a header:
    // its names are trimmed, and those that differ only in case get their position as a suffix,
    // since SQLite would take them for one column. Blank lines are no records, but a line with
    // just a comma is one. A record with three fields under two headers adds col3.
    const Case cases[] = {
        {"a,b,c\n1,2,3\n", "(\"a\" INTEGER, \"b\" INTEGER, \"c\" INTEGER)", 1},
        {"1,2,3\n4,5,6\n", "(\"col1\" INTEGER, \"col2\" INTEGER, \"col3\" INTEGER)", 2},
        {"a,a,b\nx,y,z\n", "(\"col1\" TEXT, \"col2\" TEXT, \"col3\" TEXT)", 2},
        {"a,,b\nx,y,z\n", "(\"col1\" TEXT, \"col2\" TEXT, \"col3\" TEXT)", 2},
        // A header alone is an empty table with its columns; a lone record of numbers is a row.
        {"a,b,c\n", "(\"a\" TEXT, \"b\" TEXT, \"c\" TEXT)", 0},
        {"a,b,c", "(\"a\" TEXT, \"b\" TEXT, \"c\" TEXT)", 0},
        {"1,2,3\n", "(\"col1\" INTEGER, \"col2\" INTEGER, \"col3\" INTEGER)", 1},
        {"a,a\n", "(\"col1\" TEXT, \"col2\" TEXT)", 1},
        // CR alone ends a line as CR LF and LF do; a CR inside quotes is part of the field.
        {"a,b\r1,2\r3,4\r", "(\"a\" INTEGER, \"b\" INTEGER)", 2},
        {"a,b\r\n1,\"x\ry\"\r\n3,z\n", "(\"a\" INTEGER, \"b\" TEXT)", 2},
        {" Name ,name,NAME\n1,2,3\n", "(\"Name\" INTEGER, \"name_2\" INTEGER, \"NAME_3\" INTEGER)", 1},
        {"v\n1\n2\n3.5\n", "(\"v\" REAL)", 3},
        {"v\n1\n2\nx\n", "(\"v\" TEXT)", 3},
        // Too many digits for 64 bits: a double would lose some, so the column stays text.
        {"id\n12345678901234567890\n1\n", "(\"id\" TEXT)", 2},
        {"a\tb,c\n1\t2,3\n", "(\"a\" INTEGER, \"b,c\" TEXT)", 1},
        {"\"a,b\";c\n1;2\n", "(\"a,b\" INTEGER, \"c\" INTEGER)", 1},
        {"a,b\r\n1,2\r\n\r\n3,4\r\n", "(\"a\" INTEGER, \"b\" INTEGER)", 2},
        {"a,b\n1,2,3\n4\n,\n", "(\"a\" INTEGER, \"b\" INTEGER, \"col3\" INTEGER)", 3},
    };
    TempDir dir;
    for (const Case &c : cases) {
        const Result r = importBytes(dir, DumpKind::csv, c.csv);
        // The test stops here on an empty result, since first() below needs at least one entry.
        ASSERT_FALSE(r.content.isEmpty()) << c.csv;
        EXPECT_EQ(r.content.first(), QStringLiteral("t:data|t:CREATE TABLE \"data\" ") + QString::fromLatin1(c.schema)) << c.csv;
        EXPECT_EQ(r.rows, c.rows) << c.csv;
    }
    // Input without a record gives no table at all. A byte order mark followed by blank lines
    // counts as such.
    EXPECT_TRUE(importBytes(dir, DumpKind::csv, "").content.isEmpty());
    EXPECT_TRUE(importBytes(dir, DumpKind::csv, "\xEF\xBB\xBF\n\n").content.isEmpty());
}

TEST(CSVImport, LaterValuesKeepTheirOwnTypeAndLatin1IsRead)
{
    TempDir dir;
    QByteArray csv = "n,s\n";
    for (int i = 0; i < 2000; ++i)
        csv += QByteArray::number(i) + ",x\n";
    // The byte E9 followed by a line feed is not valid UTF-8, so it has to be read as Latin-1,
    // where it is é.
    csv += "1.5,caf\xE9\nabc,";
    // The length is passed because a plain C string would end at the zero byte and lose the b.
    csv += QByteArray("a\0b", 3);
    csv += "\n";
    const Result r = importBytes(dir, DumpKind::csv, csv);
    ASSERT_EQ(r.rows, 2002);
    // The column n stays INTEGER although 1.5 and abc arrive later. SQLite column types don't
    // force values: 1.5 is kept as a real and abc as text, so nothing is lost by leaving the type.
    EXPECT_EQ(r.content.first(), QStringLiteral("t:data|t:CREATE TABLE \"data\" (\"n\" INTEGER, \"s\" TEXT)"));
    EXPECT_EQ(r.content.mid(r.content.size() - 2),
              (QStringList{QStringLiteral("r:1.5|t:caf\u00e9"), QStringLiteral("t:abc|t:a") + QChar(0) + QStringLiteral("b")}));
}

TEST(CSVImport, MoreColumnsThanSQLiteTakesFailsWithItsMessage)
{
    TempDir dir;
    QByteArray line;
    // SQLite takes 2000 columns by default, and this record has 2100.
    for (int i = 0; i < 2100; ++i)
        line += (i ? "," : "") + QByteArray::number(i);
    // The record consists of numbers, so it is data and not a header. The failure must stop the
    // import and carry SQLite's own words, rather than count as a skipped record.
    const Result r = importBytes(dir, DumpKind::csv, line + "\n" + line + "\n");
    EXPECT_TRUE(r.error.contains(QStringLiteral("too many columns"))) << r.error.toStdString();
}

// ---- MySQL dumps ----

const QByteArray usersDump = R"(-- MySQL dump
/*!40101 SET NAMES utf8mb4 */;
CREATE TABLE users ( id int(11) NOT NULL AUTO_INCREMENT, name varchar(50) DEFAULT NULL COMMENT 'a;b, (c)', bio text, price decimal(10,2) DEFAULT NULL, pic blob, PRIMARY KEY (id), KEY idx_name (name) ) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE orders ( id int NOT NULL, user_id int NOT NULL, PRIMARY KEY (id), CONSTRAINT fk_u FOREIGN KEY (user_id) REFERENCES users (id) ON DELETE CASCADE ) ENGINE=InnoDB;
LOCK TABLES `users` WRITE;
INSERT INTO users VALUES (1,'O\'Brien; Jr','line1\nline2',12.50,0x89504E47),(2,NULL,'it''s',-3,_binary 'ab'),(3,'ț ünï','x',1e3,NULL);
UNLOCK TABLES;
INSERT INTO orders (id,user_id) VALUES (10,1),(11,3);
)";

TEST(MySQLImport, TablesRowsAndValues)
{
    TempDir dir;
    const Result r = importBytes(dir, DumpKind::mysql, usersDump);
    ASSERT_TRUE(r.error.isEmpty());
    // Three rows of users and two of orders. The first INSERT has three rows in one statement, so
    // rows are counted and not statements.
    EXPECT_EQ(r.rows, 5);
    EXPECT_EQ(r.skipped, 0);
    // The entries of the schema come first, sorted by name, then the rows table by table. An
    // automatic index has no SQL of its own, hence the n: after its name; it is there because the
    // keys are int and not INTEGER. The named key idx_name makes no index. In the rows, 0x89504E47
    // and _binary 'ab' are blobs, and 1e3 in the decimal column is the whole number 1000.
    EXPECT_EQ(r.content,
              (QStringList{
                  QStringLiteral("t:orders|t:CREATE TABLE \"orders\" (\"id\" int, \"user_id\" int, PRIMARY KEY (\"id\"), "
                                 "FOREIGN KEY (\"user_id\") REFERENCES \"users\" (\"id\"))"),
                  QStringLiteral("t:sqlite_autoindex_orders_1|n:"),
                  QStringLiteral("t:sqlite_autoindex_users_1|n:"),
                  QStringLiteral("t:users|t:CREATE TABLE \"users\" (\"id\" int(11), \"name\" varchar(50), \"bio\" text, "
                                 "\"price\" decimal(10,2), \"pic\" blob, PRIMARY KEY (\"id\"))"),
                  QStringLiteral("i:10|i:1"), QStringLiteral("i:11|i:3"),
                  QStringLiteral("i:1|t:O'Brien; Jr|t:line1\nline2|r:12.5|b:89504e47"),
                  QStringLiteral("i:2|n:|t:it's|i:-3|b:6162"),
                  QStringLiteral("i:3|t:ț ünï|t:x|i:1000|n:")}));
}

TEST(MySQLImport, TableDefinitions)
{
    struct Case
    {
        // A full CREATE statement without its closing semicolon, as translateCreate takes it.
        const char *create;
        const char *sql; // empty: no table
    };
    // The first case shows what is left of a column: its name and the first word of its type, with
    // a length in brackets if there is one. So "double precision" gives double, "int unsigned"
    // gives int, and an enum loses its list of values. In "x 5" the 5 is no type, and the column
    // gets none.
    const Case cases[] = {
        {"CREATE TABLE t (flag enum('y','n') NOT NULL DEFAULT 'n', id int unsigned NOT NULL, d double precision, "
         "m decimal(10, 2), x 5)",
         "CREATE TABLE \"t\" (\"flag\" ENUM, \"id\" int, \"d\" double, \"m\" decimal(10, 2), \"x\")"},
        // Only a whole word marks a key; keyword and index_no are columns.
        {"CREATE TABLE t (id int, keyword varchar(9), index_no int, unique_code int, checksum int, KEY k (keyword), "
         "UNIQUE KEY u (unique_code), CHECK (id > 0), PRIMARY KEY (id))",
         "CREATE TABLE \"t\" (\"id\" int, \"keyword\" varchar(9), \"index_no\" int, \"unique_code\" int, \"checksum\" int, "
         "PRIMARY KEY (\"id\"))"},
        // Key words inside comments and defaults add no key.
        {"CREATE TABLE t (id int, note text COMMENT 'the primary key is id', PRIMARY KEY (id))",
         "CREATE TABLE \"t\" (\"id\" int, \"note\" text, PRIMARY KEY (\"id\"))"},
        {"CREATE TABLE t (id int COMMENT 'x' PRIMARY KEY)", "CREATE TABLE \"t\" (\"id\" int PRIMARY KEY)"},
        {"CREATE TABLE t (name varchar(20), id int, PRIMARY KEY (name(10) DESC, id))",
         "CREATE TABLE \"t\" (\"name\" varchar(20), \"id\" int, PRIMARY KEY (\"name\", \"id\"))"},
        {"CREATE TABLE t (id int, PRIMARY KEY (`id` DESC))", "CREATE TABLE \"t\" (\"id\" int, PRIMARY KEY (\"id\"))"},
        // Named keys keep their key; quotes inside quoted key names stay.
        {"CREATE TABLE t (id int, CONSTRAINT pk PRIMARY KEY (id))", "CREATE TABLE \"t\" (\"id\" int, PRIMARY KEY (\"id\"))"},
        {"CREATE TABLE t (`a``b` int, `c\"d` int, CONSTRAINT `p``k` PRIMARY KEY (`a``b`, `c\"d`), "
         "CONSTRAINT `f k` FOREIGN KEY `i x` (`c\"d`) REFERENCES `o``ther` (`x,y`))",
         "CREATE TABLE \"t\" (\"a`b\" int, \"c\"\"d\" int, PRIMARY KEY (\"a`b\", \"c\"\"d\"), "
         "FOREIGN KEY (\"c\"\"d\") REFERENCES \"o`ther\" (\"x,y\"))"},
        {"CREATE TABLE t (id int, CONSTRAINT u UNIQUE (id), CONSTRAINT c CHECK (id > 0), CONSTRAINT PRIMARY KEY (id))",
         "CREATE TABLE \"t\" (\"id\" int, PRIMARY KEY (\"id\"))"},
        // Every MySQL type word, SET among them, gives a definition SQLite takes.
        {"CREATE TABLE t (a SET('x','y') NOT NULL, b set('1'), c tinyint(1), d bigint(20) unsigned, e decimal(30,10), "
         "f float(7,4), g double, h bit(1), i bool, j serial, k date, l datetime(6), m timestamp, n time, o year, "
         "p char(3), q varchar(9), r binary(4), s varbinary(8), t2 tinyblob, u mediumblob, v longblob, w tinytext, "
         "x mediumtext, y longtext, z json, g1 geometry, g2 point, g3 linestring, g4 polygon, g5 multipoint, "
         "g6 multilinestring, g7 multipolygon, g8 geometrycollection, n1 national char(2), n2 nchar(2), "
         "n3 nvarchar(5), m1 mediumint, s1 smallint, i1 integer, r1 real, n4 numeric(5,2), d1 dec(4,1), "
         "f1 fixed(3,1), u1 uuid, i4 inet4, i6 inet6, l1 long varchar, e1 enum('a'), i8 int8, f8 float8)",
         "CREATE TABLE \"t\" (\"a\" \"SET\", \"b\" \"SET\", \"c\" tinyint(1), \"d\" bigint(20), \"e\" decimal(30,10), "
         "\"f\" float(7,4), \"g\" double, \"h\" bit(1), \"i\" bool, \"j\" serial, \"k\" date, \"l\" datetime(6), "
         "\"m\" timestamp, \"n\" time, \"o\" year, \"p\" char(3), \"q\" varchar(9), \"r\" binary(4), "
         "\"s\" varbinary(8), \"t2\" tinyblob, \"u\" mediumblob, \"v\" longblob, \"w\" tinytext, \"x\" mediumtext, "
         "\"y\" longtext, \"z\" json, \"g1\" geometry, \"g2\" point, \"g3\" linestring, \"g4\" polygon, "
         "\"g5\" multipoint, \"g6\" multilinestring, \"g7\" multipolygon, \"g8\" geometrycollection, "
         "\"n1\" national, \"n2\" nchar(2), \"n3\" nvarchar(5), \"m1\" mediumint, \"s1\" smallint, "
         "\"i1\" integer, \"r1\" real, \"n4\" numeric(5,2), \"d1\" dec(4,1), \"f1\" fixed(3,1), \"u1\" uuid, "
         "\"i4\" inet4, \"i6\" inet6, \"l1\" long, \"e1\" ENUM, \"i8\" int8, \"f8\" float8)"},
        {"CREATE TABLE t (PRIMARY KEY (id), KEY (a))", ""},
        {"CREATE TABLE t LIKE u", ""},
        {"CREATE VIEW v AS SELECT 1", ""},
        {"CREATE TABLE db.`t``x` (p int, FOREIGN KEY (p) REFERENCES db.parent (id) ON DELETE CASCADE)",
         "CREATE TABLE \"t`x\" (\"p\" int, FOREIGN KEY (\"p\") REFERENCES \"parent\" (\"id\"))"},
        {"CREATE TEMPORARY TABLE IF NOT EXISTS \"a\"\"b\" (`c d` text)", "CREATE TABLE \"a\"\"b\" (\"c d\" text)"},
    };
    // Referenced tables of the foreign keys exist, so that SQLite prepares every definition.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // The statement is prepared but not run, so no table is made and nearly every case can use the
    // name t. The result is an empty string on success, otherwise SQLite's message, which then
    // shows in the failed comparison. After a failed prepare st is null, and finalizing null does
    // nothing.
    auto prepares = [db](const QByteArray &sql) {
        sqlite3_stmt *st = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr);
        sqlite3_finalize(st);
        return rc == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
    };
    for (const Case &c : cases) {
        const auto def = MySQLDumpImporter::translateCreate(QString::fromUtf8(c.create));
        // An empty sql means that no definition may come back. This covers tables with keys but no
        // columns, CREATE TABLE LIKE, and views.
        if (!*c.sql) {
            EXPECT_FALSE(def.has_value()) << c.create;
            continue;
        }
        ASSERT_TRUE(def.has_value()) << c.create;
        EXPECT_EQ(def->sql.toStdString(), c.sql) << c.create;
        EXPECT_EQ(prepares(def->sql), QString()) << c.create;
        // The result carries two definitions. The first is compared word for word; the second,
        // storedSql, has only to be one that SQLite accepts.
        EXPECT_EQ(prepares(def->storedSql), QString()) << c.create;
    }
    sqlite3_close(db);
}

TEST(MySQLImport, ScannerDirectivesAndStatementKinds)
{
    TempDir dir;
    // The INSERT inside a stored routine body is code, not data.
    const Result proc = importBytes(dir, DumpKind::mysql,
                                    "CREATE TABLE t (a int, b text);\n"
                                    "DELIMITER ;;\n"
                                    "CREATE PROCEDURE p() BEGIN UPDATE t SET a = 1; INSERT INTO t VALUES (99,'x'); END ;;\n"
                                    "DELIMITER ;\n"
                                    "INSERT INTO t VALUES (1,'a');\n"
                                    "DELIMITER $$\nINSERT INTO t VALUES (2,'b;c')$$\nDELIMITER ;\nINSERT INTO t VALUES (3,'d');");
    // The schema entry is left out by mid(1). The row with 99 is missing because the semicolons
    // inside the procedure don't end it while the delimiter is ;;, so its INSERT is not seen as a
    // statement. Under $$ the semicolon in 'b;c' is plain text in the same way. The last INSERT
    // has no line break after it and still counts.
    EXPECT_EQ(proc.content.mid(1), (QStringList{QStringLiteral("i:1|t:a"), QStringLiteral("i:2|t:b;c"), QStringLiteral("i:3|t:d")}));

    // None of these tables is created first. An INSERT without a column list makes its table from
    // the number of values in its first row, so (1,2,3) gives c1 to c3. An INSERT that names
    // columns, as the one into u, makes no table.
    const Result values = importBytes(dir, DumpKind::mysql,
                                      "INSERT INTO t VALUES (1,2,3);\nINSERT INTO t VALUES (4,5,6,7);\n"
                                      "INSERT INTO u (a) VALUES (1);\n"
                                      "INSERT INTO n VALUES (12345678901234567890,-9223372036854775808,007,X'4A4B',0x,b'101',"
                                      "TRUE,NOW(),CURRENT_TIMESTAMP ,N'z');\n"
                                      "INSERT INTO v VALUES (1,@x),(2,3);");
    // For n, a number above 64 bits stays text, 007 is the number 7, X'4A4B' is a blob and a bare
    // 0x an empty one. b'101' is kept as its digits, TRUE is 1, and calls such as NOW() are stored
    // as the text written in the dump.
    EXPECT_EQ(values.content,
              (QStringList{QStringLiteral("t:n|t:CREATE TABLE \"n\" (\"c1\", \"c2\", \"c3\", \"c4\", \"c5\", \"c6\", \"c7\", \"c8\", \"c9\", \"c10\")"),
                           QStringLiteral("t:t|t:CREATE TABLE \"t\" (\"c1\", \"c2\", \"c3\")"),
                           QStringLiteral("t:v|t:CREATE TABLE \"v\" (\"c1\", \"c2\")"),
                           QStringLiteral("t:12345678901234567890|i:-9223372036854775808|i:7|b:4a4b|b:|t:101|i:1|t:NOW()|t:CURRENT_TIMESTAMP |t:z"),
                           QStringLiteral("i:1|i:2|i:3"), QStringLiteral("i:4|i:5|i:6"), QStringLiteral("i:1|n:")}));
    EXPECT_EQ(values.skipped, 1); // the INSERT into u, which has no table
    EXPECT_EQ(values.firstSkipLine, 3);
    EXPECT_TRUE(values.firstSkipReason.contains(QStringLiteral("no such table")));

    // Comments of all three styles, the versioned one included, create nothing.
    EXPECT_TRUE(importBytes(dir, DumpKind::mysql, "/*!40101 SET NAMES utf8 */;\n-- x\n# y\n").content.isEmpty());
}

TEST(MySQLImport, ExistingTablesReplacementsAndSkippedStatementsAreReported)
{
    TempDir dir;
    // REPLACE depends on the primary key of t: without it the old row would stay beside the new
    // one. The last INSERT breaks off inside a string and is counted as skipped.
    const Result r = importBytes(dir, DumpKind::mysql,
                                 "CREATE TABLE t (id int, v text, PRIMARY KEY (id));\n"
                                 "INSERT INTO t VALUES (1,'old');\n"
                                 "CREATE TABLE IF NOT EXISTS t (id int, v text, PRIMARY KEY (id));\n"
                                 "REPLACE INTO t VALUES (1,'new');\n"
                                 "\n  CREATE TABLE bad (a int, a int);\n"
                                 "INSERT INTO t VALUES (2,'open");
    // The first two entries, skipped by mid(2), are the table and the automatic index of its key.
    EXPECT_EQ(r.content.mid(2), (QStringList{QStringLiteral("i:1|t:new")}));
    EXPECT_EQ(r.skipped, 2);
    EXPECT_EQ(r.firstSkipLine, 6);
    EXPECT_TRUE(r.firstSkipReason.contains(QStringLiteral("duplicate column"))) << r.firstSkipReason.toStdString();
}

// Every cut of a small fixture gives the same database as the whole input.
TEST(ImportFuzz, ChunkSplitsGiveOneResult)
{
    TempDir dir;
    // The fixture puts a doubled quote, a delimiter and a CR LF into one quoted field, ends a line
    // with a lone CR, has the bytes of a byte order mark in the middle, one record wider than the
    // header, and a quote left open at the end.
    const QByteArray csv = "name;qty\n\"a;\"\"b\"\"\r\nc\";1\r\xEF\xBB\xBFx;2\r\n007;3;wide\n\"open";
    const QByteArray sql = "CREATE TABLE `t` (a int, b text);\nDELIMITER ;;\nINSERT INTO t VALUES (1,'x;y'),(2,\"q\\\"\");;\n"
                           "DELIMITER ;\n/* c; */ INSERT INTO t VALUES (3,_binary 'a\\0b'); -- end\nINSERT INTO t VALUES (4,'z')";
    for (const auto &[kind, bytes] : {std::pair{DumpKind::csv, csv}, std::pair{DumpKind::mysql, sql}}) {
        const Result whole = importBytes(dir, kind, bytes);
        // Without this check two empty results would be equal at each cut and the test would prove
        // nothing.
        ASSERT_FALSE(whole.content.isEmpty());
        // Every position between two bytes is tried. At cut 13 the first CSV chunk ends with the
        // first of two doubled quotes: the importer can't yet know whether the field ends there,
        // so that state has to be carried into the next chunk. Cuts inside CR LF, ;; or a
        // backslash escape need the same.
        for (qsizetype cut = 1; cut < bytes.size(); ++cut)
            EXPECT_EQ(importBytes(dir, kind, bytes, {cut}).content, whole.content) << int(kind) << " cut " << cut;
    }
}

// Truncations and seeded mutations of the fixtures: every run ends, none crashes.
TEST(ImportFuzz, HostileInputNeverCrashes)
{
    TempDir dir;
    // The mark FF FE stands for little-endian, which matches the memory of a little-endian
    // machine. The literal has 8 code units, so 16 bytes. Adding the two arrays makes a copy.
    const QByteArray utf16 = QByteArray("\xFF\xFE", 2) + QByteArray::fromRawData(reinterpret_cast<const char *>(u"a,b\n1,2\n"), 16);
    const QList<std::pair<DumpKind, QByteArray>> fixtures = {
        {DumpKind::mysql, usersDump},
        {DumpKind::mysql, "DELIMITER $$\nCREATE TABLE `a``b` (\"x\" int, PRIMARY KEY (x DESC))$$\nINSERT INTO `a``b` "
                          "VALUES ('\\'',''''),(0x4,X'zz') ON DUPLICATE KEY UPDATE x=1$$\n/*! unterminated"},
        {DumpKind::csv, "name;qty;code\n\"Smith; John\";10;007\n\"say \"\"hi\"\"\";2.5;12\nplain;3;\n"},
        {DumpKind::csv, utf16},
        {DumpKind::csv, QByteArray("a\x00,\xFF\xFE\n\"x\r\n", 10)},
        {DumpKind::mysql, "CREATE TABLE `p` (`id` int, `s` set('a','b'), CONSTRAINT `k``1` PRIMARY KEY (`id`));\n"
                          "CREATE TABLE c (id int, p int);\nINSERT INTO p VALUES (1,'a'),(2,18446744073709551615);\n"
                          "INSERT INTO c VALUES (1,1.5e400);\nALTER TABLE c ADD PRIMARY KEY (id), "
                          "ADD CONSTRAINT f FOREIGN KEY `x` (p) REFERENCES `p` (`id`);\nALTER TABLE p ADD PRIMARY KEY (id);\n"},
        {DumpKind::csv, "a;b\r007;1e400\r\"x\ry\";12345678901234567890123\r1;2;3;4\r"},
    };
    // The seed is fixed, so a failing run can be repeated with the same inputs.
    QRandomGenerator rng(20261217);
    // Characters that mean something to either importer, so that edits often hit its special
    // cases. The length is taken with sizeof, less the closing zero, because a string function
    // would stop at the zero byte inside and miss FF.
    const char specials[] = "'\"`\\;,()\n\r#-/*$xX0_ \t\x00\xFF";
    int runs = 0;
    for (const auto &[kind, bytes] : fixtures) {
        // Each prefix is tried, from the empty input up to and including the whole fixture.
        for (qsizetype n = 0; n <= bytes.size(); ++n, ++runs)
            importBytes(dir, kind, bytes.left(n));
        for (int i = 0; i < 250; ++i, ++runs) {
            QByteArray m = bytes;
            const int edits = 1 + int(rng.bounded(6));
            // Removals can shorten m, and bounded needs a size above zero, so the loop ends early
            // if no byte is left.
            for (int e = 0; e < edits && !m.isEmpty(); ++e) {
                const qsizetype at = rng.bounded(int(m.size()));
                // About half of the edits use a special character, the rest a byte of any value.
                const char c = rng.bounded(2) ? specials[rng.bounded(int(sizeof specials - 1))] : char(rng.bounded(256));
                switch (rng.bounded(3)) {
                case 0: m[at] = c; break;
                case 1: m.insert(at, c); break;
                default: m.remove(at, 1); break;
                }
            }
            QList<qsizetype> cuts;
            // With at least three bytes, one cut is placed from 1 to size minus 1, so neither
            // chunk is empty.
            if (m.size() > 2)
                cuts << 1 + rng.bounded(int(m.size() - 1));
            // The result is not looked at, since an error is as good an outcome as a database
            // here. The test is that the call comes back.
            importBytes(dir, kind, m, cuts);
        }
    }
    // The seven fixtures give 7 times 250, or 1750, mutated inputs, so the truncations must add
    // more than 250. This fails if the fixtures shrink to almost nothing.
    EXPECT_GT(runs, 2000);
}

// ---- driver and cache ----

TEST(DumpImportDriver, CacheKeyAndPath)
{
    TempDir dir;
    const QByteArray src = dir.write("d.sql", QByteArray(512, ' '));
    // A time with half a second shows that the key keeps fractions. Two files of equal size
    // written within one second can then still have different keys.
    ASSERT_EQ(test::sh(QStringLiteral("touch -d @17.5 ") + QString::fromUtf8(src)), 0);
    // The key joins path, size, modification time, kind and a version mark. A change in any of
    // them leads to another cache file, so an edited source is converted anew.
    EXPECT_EQ(DumpImport::cacheKey(platform::localURL(src), DumpKind::mysql), src + "|512|17.5|mysql|v1");
    ASSERT_EQ(test::sh(QStringLiteral("touch -d @1700000000 ") + QString::fromUtf8(src)), 0);
    EXPECT_EQ(DumpImport::cacheKey(platform::localURL(src), DumpKind::csv), src + "|512|1700000000.0|csv|v1");
    // A missing file gets zero for size and time instead of an error; it is convert that reports
    // the failure.
    EXPECT_EQ(DumpImport::cacheKey(platform::localURL(dir.file("missing")), DumpKind::csv), dir.file("missing") + "|0|0.0|csv|v1");
    const QByteArray cached = platform::nativePath(DumpImport::cachePath(platform::localURL(src), DumpKind::csv));
    EXPECT_TRUE(cached.endsWith(".sqlite"));
    EXPECT_TRUE(cached.contains("/Vostrel/tables/"));
    // The name has 24 characters, and ".sqlite" adds 7.
    EXPECT_EQ(cached.mid(cached.lastIndexOf('/') + 1).size(), 24 + 7);
}

TEST(DumpImportDriver, ConvertsOnceReusesAndReportsSkips)
{
    // English would group the number as 1,500, so the expected 1.500 shows that the reports don't
    // follow the default locale. The setting is for the whole process and stays after this test.
    QLocale::setDefault(QLocale(QLocale::English));
    TempDir dir;
    QByteArray dump = "CREATE TABLE a (x int);\nCREATE TABLE b (x int);\nCREATE TABLE c (x int, x int);\nCREATE TABLE c (x int);\n";
    for (int i = 0; i < 1500; ++i)
        dump += "INSERT INTO a VALUES (" + QByteArray::number(i) + ");\n";
    const QUrl src = platform::localURL(dir.write("d.sql", dump));
    ImportControl ctl;
    QList<std::pair<double, QString>> reports;
    // Without a destination the result goes into the cache, and its URL is returned.
    const QUrl out = DumpImport::convert(src, DumpKind::mysql, ctl, std::nullopt,
                                         [&](double f, const QString &s) { reports.append({f, s}); });
    ASSERT_GE(reports.size(), 2);
    EXPECT_EQ(reports.first().second, QStringLiteral("3 table(s) · 1.500 rows"));
    EXPECT_EQ(reports.last().first, 1.0);
    EXPECT_EQ(reports.last().second, QStringLiteral("1.500 rows · 1 skipped, first at line 3: duplicate column name: x"));
    // The report can be read back from the finished file, without the row count. A later run that
    // reuses the file can therefore still tell what was skipped.
    EXPECT_EQ(DumpImport::reportText(out), QStringLiteral("1 skipped, first at line 3: duplicate column name: x"));
    EXPECT_EQ(queryRows(platform::nativePath(out), "SELECT count(*) FROM a"), QStringList{QStringLiteral("i:1500")});

    reports.clear();
    // The source is unchanged, so its key and path are too. No progress call at all means that the
    // file was reused and not built again.
    EXPECT_EQ(DumpImport::convert(src, DumpKind::mysql, ctl, std::nullopt, [&](double f, const QString &s) { reports.append({f, s}); }), out);
    EXPECT_TRUE(reports.isEmpty());

    // A cached file that no longer opens is rebuilt.
    dir.write("junk", "not a database at all, just some text that fills the header and more.");
    // The text is copied over the cached file under the same name. Finding a file at the expected
    // path is then not enough; it has to be opened to see that it is no database.
    test::sh(QStringLiteral("cp ") + dir.qpath() + QStringLiteral("/junk ") + QString::fromUtf8(platform::nativePath(out)));
    // An empty progress function is allowed, and the rebuilt file has the same URL, since the path
    // depends on the source and not on what the cache held.
    EXPECT_EQ(DumpImport::convert(src, DumpKind::mysql, ctl, std::nullopt, {}), out);
    EXPECT_EQ(queryRows(platform::nativePath(out), "SELECT count(*) FROM a"), QStringList{QStringLiteral("i:1500")});
}

TEST(DumpImportDriver, FailuresAndCancelLeaveNothing)
{
    TempDir dir;
    ImportControl ctl;
    // This returns the exit status of grep, so 0 means that something was found and any other
    // value that the directory is empty. The option -A lists hidden files too, so temporary files
    // would show up.
    auto leftovers = [&] {
        return test::sh(QStringLiteral("ls -A ") + dir.qpath() + QStringLiteral("/out | grep -q ."));
    };
    dir.mkdir("out");
    const QUrl dest = platform::localURL(dir.file("out/t.sqlite"));
    // Gives the message of whichever exception ended the conversion, or an empty string on
    // success. The two kinds are caught separately because cancelling is not an ImportError.
    auto failure = [&](const QUrl &src, DumpKind kind, ImportControl &c, const DumpImport::Progress &p = {}) {
        try {
            DumpImport::convert(src, kind, c, dest, p);
        } catch (const ImportError &e) {
            return e.message;
        } catch (const ImportCancelled &) {
            return ImportCancelled::description();
        }
        return QString();
    };
    EXPECT_EQ(failure(platform::localURL(dir.write("e.sql", "-- only a comment\n")), DumpKind::mysql, ctl),
              QStringLiteral("No CREATE TABLE / INSERT statements found in this file"));
    EXPECT_EQ(failure(platform::localURL(dir.file("missing.csv")), DumpKind::csv, ctl), QStringLiteral("Cannot open the file"));
    EXPECT_NE(leftovers(), 0);

    // Cancel at the first progress report, in the middle of a file of several chunks.
    QByteArray csv = "a,b\n";
    while (csv.size() < 9 * 1024 * 1024)
        csv += "1234567,abcdefghijklmnop\n";
    const QUrl big = platform::localURL(dir.write("big.csv", csv));
    // Cancelling needs a control of its own: the flag stays set, and ctl is used again below for a
    // conversion that must succeed.
    ImportControl cancelling;
    int reports = 0;
    EXPECT_EQ(failure(big, DumpKind::csv, cancelling, [&](double, const QString &) { ++reports; cancelling.cancel(); }),
              QStringLiteral("Cancelled"));
    // After the cancel no further report may come, not even the closing one with 1.0.
    EXPECT_EQ(reports, 1);
    EXPECT_NE(leftovers(), 0);

    // An empty CSV is a database without tables.
    QList<std::pair<double, QString>> last;
    // An empty CSV succeeds, unlike a dump without statements, which fails above.
    DumpImport::convert(platform::localURL(dir.write("empty.csv")), DumpKind::csv, ctl, dest,
                        [&](double f, const QString &s) { last.append({f, s}); });
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last.last(), (std::pair{1.0, QStringLiteral("0 rows")}));
    EXPECT_TRUE(queryRows(dir.file("out/t.sqlite"), "SELECT name FROM sqlite_master").isEmpty());
}

TEST(DumpImportDriver, ASecondConversionWaitsForTheFirstAndReusesItsFile)
{
    TempDir dir;
    QByteArray csv = "a,b\n";
    while (csv.size() < 1024 * 1024)
        csv += "1234567,abcdefghijklmnop\n";
    const QUrl src = platform::localURL(dir.write("big.csv", csv));
    ImportControl ctl;
    // The flag is set on the pool's thread and read on this one, so it has to be atomic.
    std::atomic<bool> firstReported{false};
    std::atomic<int> secondReports{0};
    auto first = QtConcurrent::run([&] {
        return DumpImport::convert(src, DumpKind::csv, ctl, std::nullopt, [&](double, const QString &) {
            // exchange returns the old value, so just the first report sleeps and later ones pass
            // at once.
            if (!firstReported.exchange(true)) {
                // Hold the first conversion until the second has started waiting.
                QThread::msleep(300);
            }
        });
    });
    // Once this loop ends, the first conversion is known to be under way and held in its report,
    // so the second call below meets it unfinished.
    while (!firstReported)
        QThread::msleep(5);
    ImportControl ctl2;
    const QUrl second = DumpImport::convert(src, DumpKind::csv, ctl2, std::nullopt,
                                            [&](double, const QString &) { ++secondReports; });
    // result() waits for the first conversion, whose lambda refers to local variables of this
    // test. Equal URLs mean that both calls used one cache file.
    EXPECT_EQ(first.result(), second);
    // No report reached the second call, so it waited and took the finished file instead of
    // converting again.
    EXPECT_EQ(secondReports, 0);
    EXPECT_EQ(queryRows(platform::nativePath(second), "SELECT count(*) FROM data").first().startsWith(QStringLiteral("i:")), true);
}

TEST(DumpImportDriver, PruningRemovesOnlyOldCacheFiles)
{
    TempDir dir;
    const QByteArray cache = platform::nativePath(DumpImport::cacheDir());
    // Both names have the shape of cache files, 24 characters and ".sqlite"; notes.txt does not.
    const QByteArray old = cache + "/0123456789abcdef01234567.sqlite";
    const QByteArray fresh = cache + "/0123456789abcdef01234568.sqlite";
    const QByteArray foreign = cache + "/notes.txt";
    for (const QByteArray &p : {old, fresh, foreign})
        test::sh(QStringLiteral("touch ") + QString::fromUtf8(p));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Three days are 259200 seconds, so these two files are one second past that age. The text
    // file is just as old as the cache file, which leaves its name as the reason to keep it.
    test::sh(QStringLiteral("touch -d @%1 %2 %3").arg(now - 259201).arg(QString::fromUtf8(old), QString::fromUtf8(foreign)));
    // This one is 100 seconds short of three days, which leaves room for a slow run before pruning
    // looks at it.
    test::sh(QStringLiteral("touch -d @%1 %2").arg(now - 259100).arg(QString::fromUtf8(fresh)));
    ImportControl ctl;
    // Pruning is not called directly; it happens as part of a conversion into the cache.
    DumpImport::convert(platform::localURL(dir.write("x.csv", "a\n1\n")), DumpKind::csv, ctl, std::nullopt, {});
    EXPECT_FALSE(test::exists(old));
    EXPECT_TRUE(test::exists(fresh));
    EXPECT_TRUE(test::exists(foreign));
}

} // namespace vostrel::importtest
