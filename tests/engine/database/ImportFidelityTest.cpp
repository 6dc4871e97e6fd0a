// What an import keeps: table definitions SQLite takes, keys added after the table, numbers
// exactly as written, every field of wide records, and text in any line-end style or UTF-16.

#include "DBTestSupport.h"
#include "ImportTestSupport.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QStringDecoder>
#include <QStringEncoder>

namespace vostrel::importtest {

namespace {

// The sqlite3 program's reading of the finished file.
std::string sqliteShell(const QByteArray &db, const QString &commands)
{
    // Commands reach the program as UTF-8 in one string, so dot commands such as .schema and SQL
    // can be mixed, and the output comes back in the order they are given.
    return sqlite3Program(db, commands.toUtf8());
}

// Imports into a file kept for the sqlite3 program; returns its path.
QByteArray importFile(const TempDir &dir, DumpKind kind, const QByteArray &bytes, Result &r)
{
    // The names of the source and of the result depend on the kind alone. One directory can
    // therefore hold a CSV import and a dump import side by side, while a second call of the same
    // kind uses the same two paths again.
    const QByteArray src = dir.write(kind == DumpKind::csv ? "in.csv" : "in.sql", bytes);
    const QByteArray out = dir.file(kind == DumpKind::csv ? "csv.sqlite" : "sql.sqlite");
    ImportControl ctl;
    // An ImportError becomes text in r.error, so the calling test decides whether a failure was
    // expected. Cancelling is a separate exception that this helper does not catch, and nothing
    // here cancels ctl.
    try {
        DumpImport::convert(platform::localURL(src), kind, ctl, platform::localURL(out), {});
    } catch (const ImportError &e) {
        r.error = e.message;
    }
    // Of the Result, this helper fills error and content; rows and the skip fields keep their
    // initial values. Tests that check those go through importBytes instead.
    r.content = dumpAll(out);
    if (r.error.isEmpty()) {
        EXPECT_EQ(integrity(out), QStringList{QStringLiteral("t:ok")});
    }
    return out;
}

} // namespace

// SET is a reserved word in SQLite, so the type must be written in quotes or the CREATE TABLE is a
// syntax error. NOT NULL, defaults and the names of constraints are dropped, while the keys
// themselves stay.
TEST(ImportFidelity, SetColumnsKeysAndForeignKeysSurvive)
{
    TempDir dir;
    const QByteArray dump = "CREATE TABLE `parent` (`id` int NOT NULL, `tags` set('a','b','c') DEFAULT NULL,\n"
                            "  CONSTRAINT `pk_parent` PRIMARY KEY (`id`)) ENGINE=InnoDB;\n"
                            "CREATE TABLE `child` (`id` int NOT NULL, `parent_id` int, PRIMARY KEY (`id`),\n"
                            "  CONSTRAINT `fk` FOREIGN KEY (`parent_id`) REFERENCES `parent` (`id`));\n"
                            "INSERT INTO `parent` VALUES (1,'a,b'),(2,'');\n"
                            "INSERT INTO `parent` (`id`,`tags`) VALUES (3,'c');\n"
                            "INSERT INTO `child` VALUES (10,1),(11,2);\n";
    Result r;
    const QByteArray db = importFile(dir, DumpKind::mysql, dump, r);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    // In the line for id, the 0 after INT says that NOT NULL is gone and the final 1 is its place
    // in the primary key. The row "2|" holds the empty set; the program prints an empty string and
    // NULL alike, so this output cannot tell them apart.
    EXPECT_EQ(sqliteShell(db, QStringLiteral(".schema parent\nSELECT * FROM pragma_table_info('parent');\n"
                                             "SELECT * FROM parent;\nSELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('child');\n"
                                             "PRAGMA integrity_check;\n")),
              std::string("CREATE TABLE IF NOT EXISTS \"parent\" (\"id\" int, \"tags\" \"SET\", PRIMARY KEY (\"id\"));\n"
                             "0|id|INT|0||1\n1|tags|SET|0||0\n"
                             "1|a,b\n2|\n3|c\n"
                             "parent|parent_id|id\n"
                             "ok\n"));
}

// Keys that a generated script adds after the rows: the table is built again with them.
TEST(ImportFidelity, KeysAddedByAlterTableAreApplied)
{
    TempDir dir;
    // The table dup holds 1 twice, so its later primary key cannot be met and the table must stay
    // as it was, with both rows. The last INSERT comes after the keys, which shows that orders
    // still takes rows once it has been built again.
    const QByteArray dump = "CREATE TABLE `users` (`id` int(11) NOT NULL, `name` varchar(20) NOT NULL);\n"
                            "CREATE TABLE `orders` (`id` int(11) NOT NULL, `user_id` int(11) NOT NULL, `total` decimal(10,2));\n"
                            "CREATE TABLE `dup` (`id` int NOT NULL);\n"
                            "INSERT INTO `users` VALUES (1,'ann'),(2,'bob');\n"
                            "INSERT INTO `orders` VALUES (7,1,12.50),(8,2,3);\n"
                            "INSERT INTO `dup` VALUES (1),(1);\n"
                            "ALTER TABLE `users`\n  ADD PRIMARY KEY (`id`),\n  ADD KEY `name` (`name`);\n"
                            "ALTER TABLE `orders`\n  ADD CONSTRAINT `pk_o` PRIMARY KEY (`id`),\n  ADD KEY `user_id` (`user_id`),\n"
                            "  MODIFY `id` int(11) NOT NULL AUTO_INCREMENT;\n"
                            "ALTER TABLE `orders`\n  ADD CONSTRAINT `fk_user` FOREIGN KEY (`user_id`) REFERENCES `users` (`id`) ON DELETE CASCADE;\n"
                            "ALTER TABLE `dup` ADD PRIMARY KEY (`id`);\n"
                            "INSERT INTO `orders` VALUES (9,2,1.25);\n";
    Result r;
    const QByteArray db = importFile(dir, DumpKind::mysql, dump, r);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    // dup is listed first because users and orders were built again after it. Plain keys, ON
    // DELETE CASCADE and MODIFY leave no trace in the definitions. The decimal column has numeric
    // affinity, so 12.50 reads back as 12.5 and 3 stays a whole number.
    EXPECT_EQ(sqliteShell(db, QStringLiteral(".schema\nSELECT * FROM users;\nSELECT * FROM orders;\nSELECT * FROM dup;\n"
                                             "SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('orders');\n"
                                             "PRAGMA integrity_check;\n")),
              std::string("CREATE TABLE IF NOT EXISTS \"dup\" (\"id\" int);\n"
                             "CREATE TABLE IF NOT EXISTS \"users\" (\"id\" int(11), \"name\" varchar(20), PRIMARY KEY (\"id\"));\n"
                             "CREATE TABLE IF NOT EXISTS \"orders\" (\"id\" int(11), \"user_id\" int(11), \"total\" decimal(10,2), "
                             "PRIMARY KEY (\"id\"), FOREIGN KEY (\"user_id\") REFERENCES \"users\" (\"id\"));\n"
                             "1|ann\n2|bob\n7|1|12.5\n8|2|3\n9|2|1.25\n1\n1\n"
                             "users|user_id|id\n"
                             "ok\n"));
}

TEST(ImportFidelity, AlterTableReportsWhatItCannotApply)
{
    TempDir dir;
    const Result r = importBytes(dir, DumpKind::mysql,
                                 "CREATE TABLE t (id int);\nINSERT INTO t VALUES (1),(1);\n"
                                 "ALTER TABLE t ADD PRIMARY KEY (id);\nALTER TABLE nope ADD PRIMARY KEY (id);\n"
                                 "ALTER TABLE t ADD COLUMN x int, DROP COLUMN y;\n");
    EXPECT_EQ(r.content, (QStringList{QStringLiteral("t:t|t:CREATE TABLE \"t\" (\"id\" int)"), QStringLiteral("i:1"), QStringLiteral("i:1")}));
    EXPECT_EQ(r.skipped, 2);
    EXPECT_EQ(r.firstSkipLine, 3);
    EXPECT_TRUE(r.firstSkipReason.contains(QStringLiteral("UNIQUE"))) << r.firstSkipReason.toStdString();
}

// A lone INTEGER primary key is the rowid: it stays one in the file, as SQLite would make it.
TEST(ImportFidelity, IntegerPrimaryKeyStaysTheRowid)
{
    TempDir dir;
    Result r;
    // SQLite makes a key the rowid when the declared type is exactly INTEGER, in any case; int
    // would get a separate index. Both ways of declaring the key are tried, after the columns and
    // on the column itself.
    const QByteArray db = importFile(dir, DumpKind::mysql,
                                     "CREATE TABLE a (id INTEGER NOT NULL, v text, PRIMARY KEY (id));\n"
                                     "CREATE TABLE b (id integer PRIMARY KEY, v int);\n"
                                     "INSERT INTO a VALUES (5,'x');\nINSERT INTO b VALUES (6,'7');\n",
                                     r);
    // The query for indexes prints nothing between the rows and ok, which proves that neither key
    // needed an automatic index. The quoted '7' becomes an integer through the int type of its
    // column.
    EXPECT_EQ(sqliteShell(db, QStringLiteral("SELECT rowid, id, v FROM a;\nSELECT rowid, id, typeof(v) FROM b;\n"
                                             "SELECT name FROM sqlite_master WHERE type = 'index';\nPRAGMA integrity_check;\n")),
              std::string("5|5|x\n6|6|integer\nok\n"));
}

// A number stays text when SQLite could not hold it exactly: 18446744073709551615 is above the
// signed 64-bit maximum 9223372036854775807, the long decimal has more digits than a double keeps,
// and 1e400 overflows a double. Left to its own conversion, a numeric column would turn the first
// of these into a rounded REAL. Zeros at the end don't count as a loss, so 12.50 may become 12.5,
// but in a varchar column it keeps its spelling.
TEST(ImportFidelity, MySQLNumbersAreKeptExactly)
{
    TempDir dir;
    Result r;
    const QByteArray db = importFile(
        dir, DumpKind::mysql,
        "CREATE TABLE n (u bigint(20) unsigned, d decimal(30,10), p decimal(10,2), f double, v varchar(10), x int, e float);\n"
        "INSERT INTO n VALUES (18446744073709551615,12345678901234567890.1234567890,12.50,0.1,12.50,'42',1e400),"
        "(-9223372036854775808,'0.1000000000',-3,1e3,7,TRUE,'x');\n",
        r);
    EXPECT_EQ(sqliteShell(db, QStringLiteral("SELECT typeof(u), u, typeof(d), d, typeof(p), p, typeof(f), f, typeof(v), v, "
                                             "typeof(x), x, typeof(e), e FROM n;\nPRAGMA integrity_check;\n")),
              std::string("text|18446744073709551615|text|12345678901234567890.1234567890|real|12.5|real|0.1|text|12.50|"
                             "integer|42|text|1e400\n"
                             "integer|-9223372036854775808|real|0.1|integer|-3|real|1000.0|text|7|integer|1|text|x\n"
                             "ok\n"));
}

TEST(ImportFidelity, CSVNumbersAfterTheSampleAreKeptExactly)
{
    TempDir dir;
    QByteArray csv = "i,r\n";
    // These 2000 plain records make i look like whole numbers and r like fractions. The awkward
    // values come after them, when the types have already been chosen.
    for (int k = 0; k < 2000; ++k)
        csv += QByteArray::number(k) + "," + QByteArray::number(k) + ".5\n";
    csv += "007,007\n12345678901234567890123,1e400\n+5,+5\n-0012,0.1\n1.5,3\n"
           "9007199254740993,9007199254740993\n";
    Result r;
    const QByteArray db = importFile(dir, DumpKind::csv, csv, r);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    // The finished columns have no types, since a declared INTEGER would turn 007 into 7. Values
    // that convert without loss are still numbers: 9007199254740993 fits a 64-bit integer in i,
    // but in r it would round to 9007199254740992 as a double, so there it stays text.
    EXPECT_EQ(sqliteShell(db, QStringLiteral(".schema\nSELECT typeof(i), i, typeof(r), r FROM data WHERE rowid > 2000;\n"
                                             "SELECT typeof(i), typeof(r) FROM data WHERE rowid = 2;\nPRAGMA integrity_check;\n")),
              std::string("CREATE TABLE IF NOT EXISTS \"data\" (\"i\", \"r\");\n"
                             "text|007|text|007\n"
                             "text|12345678901234567890123|text|1e400\n"
                             "text|+5|text|+5\n"
                             "text|-0012|real|0.1\n"
                             "real|1.5|real|3.0\n"
                             "integer|9007199254740993|text|9007199254740993\n"
                             "integer|real\n"
                             "ok\n"));
}

TEST(ImportFidelity, RecordsWiderThanTheSampleWidenTheTable)
{
    TempDir dir;
    QByteArray csv = "a,b\n";
    // The header has two fields and so do the first 2050 records; record 2050 then brings four and
    // record 2080 three. Neither may lose a field.
    for (int k = 0; k < 2100; ++k)
        csv += k == 2050 ? "x,y,z,w\n" : k == 2080 ? "p,q,r\n" : QByteArray::number(k) + ",v\n";
    Result r;
    const QByteArray db = importFile(dir, DumpKind::csv, csv, r);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    // The extra columns are named by position, col3 and col4. Earlier records have NULL there, so
    // the query finds just the two wide ones, and the three-field record ends in an empty col4.
    EXPECT_EQ(sqliteShell(db, QStringLiteral(".schema\nSELECT count(*) FROM data;\nSELECT * FROM data WHERE col3 IS NOT NULL;\n"
                                             "PRAGMA integrity_check;\n")),
              std::string("CREATE TABLE IF NOT EXISTS \"data\" (\"a\" INTEGER, \"b\" TEXT, \"col3\" TEXT, \"col4\" TEXT);\n"
                             "2100\nx|y|z|w\np|q|r|\nok\n"));
}

TEST(ImportFidelity, UTF16WithByteOrderMark)
{
    // The text holds a delimiter inside quotes, letters outside ASCII and a character that takes a
    // surrogate pair in UTF-16.
    const QString text = QStringLiteral("name;ort\r\n\"Zoë; B\";Köln \U0001F600\r\nx;y\r\n");
    for (const auto encoding : {QStringConverter::Utf16LE, QStringConverter::Utf16BE}) {
        // The encoder writes the byte order mark ahead of its first output, so each encoding needs
        // an encoder of its own.
        QStringEncoder encode(encoding, QStringConverter::Flag::WriteBom);
        const QByteArray bytes = encode(text);
        TempDir dir;
        // Detection is given the raw UTF-16 bytes, zero bytes and mark included, not decoded text.
        EXPECT_EQ(CSVImporter::detectDelimiter(bytes), ';');
        const Result whole = importBytes(dir, DumpKind::csv, bytes);
        EXPECT_EQ(whole.content, (QStringList{QStringLiteral("t:data|t:CREATE TABLE \"data\" (\"name\" TEXT, \"ort\" TEXT)"),
                                              QStringLiteral("t:Zoë; B|t:Köln \U0001F600"), QStringLiteral("t:x|t:y")}));
        // Cut anywhere, in the middle of a character or of a surrogate pair, the result is the same.
        for (qsizetype cut = 1; cut < bytes.size(); ++cut)
            EXPECT_EQ(importBytes(dir, DumpKind::csv, bytes, {cut}).content, whole.content) << cut;
    }
}

} // namespace vostrel::importtest
