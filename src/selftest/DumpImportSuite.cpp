// The "dump import" group: a small MySQL dump and a semicolon CSV file through the table
// importer, each read back through a read-only connection. The dump holds what splits
// statements wrongly when mishandled (a quoted semicolon, escapes, a COMMENT, a trigger body in
// a DELIMITER block); the CSV file what type inference gets wrong (leading zeros, mixed numbers).

#include "engine/database/DumpImport.h"
#include "engine/database/SQLiteDB.h"
#include "platform/Paths.h"
#include "selftest/Fixture.h"
#include "selftest/ReportText.h"
#include "selftest/SelfTest.h"

namespace vostrel {

namespace {

// Each text constant is written to a file, converted into an SQLite file and opened, and the
// wanted rows are copied out before any check looks at them. The checks then find cells by number,
// so the column order of a SELECT and the numbers passed to cell() have to change together. A
// position that is not there compares unequal to any expected text and so fails its check. An
// exception on the way becomes one failed check, and the other import still runs.
const char *const kDump = "-- MySQL dump 10.13\n"
                          "/*!40101 SET NAMES utf8mb4 */;\n"
                          "DROP TABLE IF EXISTS `users`;\n"
                          "CREATE TABLE `users` (\n"
                          "  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
                          "  `name` varchar(50) DEFAULT NULL COMMENT 'a;b, (c)',\n"
                          "  `bio` text,\n"
                          "  `price` decimal(10,2) DEFAULT NULL,\n"
                          "  `pic` blob,\n"
                          "  PRIMARY KEY (`id`),\n"
                          "  KEY `idx_name` (`name`)\n"
                          ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
                          "CREATE TABLE `orders` (\n"
                          "  `id` int NOT NULL,\n"
                          "  `user_id` int NOT NULL,\n"
                          "  PRIMARY KEY (`id`),\n"
                          "  CONSTRAINT `fk_u` FOREIGN KEY (`user_id`) REFERENCES `users` (`id`) ON DELETE CASCADE\n"
                          ") ENGINE=InnoDB;\n"
                          "LOCK TABLES `users` WRITE;\n"
                          "INSERT INTO `users` VALUES (1,'O\\'Brien; Jr','line1\\nline2',12.50,0x89504E47),"
                          "(2,NULL,'it''s',-3,_binary 'ab'),(3,'\xC8\x9B \xC3\xBCn\xC3\xAF','x',1e3,NULL);\n"
                          "INSERT INTO `orders` (`id`,`user_id`) VALUES (10,1),(11,3);\n"
                          "UNLOCK TABLES;\n"
                          "DELIMITER ;;\n"
                          "CREATE TRIGGER t BEFORE INSERT ON users FOR EACH ROW BEGIN INSERT INTO users VALUES "
                          "(99,'bad',NULL,0,NULL); END ;;\n"
                          "DELIMITER ;";

// Under the header come three rows. In qty, 10 and 3 are whole but 2.5 is not, so the column has
// to become real; in code, 007 would turn into 7 as a number, so the column has to become text.
// The last row ends in a semicolon and thus has an empty third cell.
const char *const kCsv = "name;qty;code\n"
                         "\"Smith; John\";10;007\n"
                         "\"say \"\"hi\"\"\";2.5;12\n"
                         "plain;3;\n";

constexpr int kCellBytes = 300;

// A cell by position; nothing when the import gave fewer rows or cells.
std::optional<QString> cell(const SQLiteDB::Rows &rows, qsizetype row, qsizetype column)
{
    // The row test must come first: rows[row] is evaluated only once the row is known to exist.
    // Just the upper bounds are tested, so callers pass positions from 0 up.
    if (row >= rows.size() || column >= rows[row].size())
        return std::nullopt;
    // The position exists here, so the result holds a value even when the text is empty.
    return rows[row][column].text;
}

// Used for messages only; the checks compare the optional itself, so a cell that really reads
// "nil" is not confused with an absent one.
QString shown(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("nil");
}

// The cast works on a pointer, so another exception type gives null instead of throwing and falls
// through to errorText.
QString describe(const std::exception &error)
{
    if (const auto *import = dynamic_cast<const ImportError *>(&error))
        return import->message;
    return errorText(error);
}

struct DumpRows
{
    SQLiteDB::Rows users, orders, keys;
};

// The shared pointer is taken by value: the coroutine's own copy keeps the connection alive while
// it is suspended.
QCoro::Task<DumpRows> readDump(std::shared_ptr<SQLiteDB> db)
{
    co_return co_await db->run([](SQLiteDB &c) {
        // Sorting by id fixes the row numbers: row 0 is id 1. typeof and length describe how pic
        // is stored, without handing binary data to a text comparison.
        return DumpRows{
            c.query("SELECT id, name, bio, price, typeof(pic), length(pic) FROM users ORDER BY id", {}, kCellBytes),
            c.query("SELECT id, user_id FROM orders ORDER BY id", {}, kCellBytes),
            c.query("PRAGMA foreign_key_list(orders)", {}, kCellBytes)};
    });
}

void dumpChecks(const DumpRows &d)
{
    const auto name0 = cell(d.users, 0, 1);
    const auto bio0 = cell(d.users, 0, 2);
    // The trigger body holds an INSERT with id 99; taking it for data would show up as a fourth
    // user.
    SelfTest::check(d.users.size() == 3,
                    QStringLiteral("dump: 3 users (trigger body ignored), got ") + QString::number(d.users.size()));
    SelfTest::check(name0 == QStringLiteral("O'Brien; Jr"), QStringLiteral("dump: escaped quote + semicolon: ") + shown(name0));
    // The character between the two words is left open; what counts is that both survive and no
    // backslash does.
    SelfTest::check(bio0 && bio0->contains(QStringLiteral("line1")) && bio0->contains(QStringLiteral("line2"))
                        && !bio0->contains(u'\\'),
                    QStringLiteral("dump: backslash-n unescaped: ") + shown(bio0));
    SelfTest::check(cell(d.users, 1, 2) == QStringLiteral("it's"), QStringLiteral("dump: doubled quote"));
    // The dump spells these letters as UTF-8 bytes and the expected text as code points: C8 9B
    // must come back as U+021B.
    SelfTest::check(cell(d.users, 2, 1) == QStringLiteral("\u021B \u00FCn\u00EF"), QStringLiteral("dump: utf8"));
    // 0x89504E47 has eight hex digits, hence 4 bytes; kept as text it would have length 10.
    SelfTest::check(cell(d.users, 0, 4) == QStringLiteral("blob") && cell(d.users, 0, 5) == QStringLiteral("4"),
                    QStringLiteral("dump: hex literal is a blob"));
    SelfTest::check(d.orders.size() == 2, QStringLiteral("dump: orders rows"));
    QStringList key;
    // first() needs a non-empty list. The whole row goes into the message, to show what the import
    // made of the key.
    if (!d.keys.isEmpty())
        for (const DBValue &v : d.keys.first())
            key.append(v.text);
    SelfTest::check(cell(d.keys, 0, 2) == QStringLiteral("users"),
                    QStringLiteral("dump: foreign key kept (") + selftest::listText(key) + u')');
}

void csvChecks(const SQLiteDB::Rows &rows)
{
    SelfTest::check(rows.size() == 3, QStringLiteral("csv: 3 rows, got ") + QString::number(rows.size()));
    SelfTest::check(cell(rows, 0, 0) == QStringLiteral("Smith; John"), QStringLiteral("csv: quoted delimiter"));
    SelfTest::check(cell(rows, 1, 0) == QStringLiteral("say \"hi\""), QStringLiteral("csv: doubled quotes"));
    // typeof tells the storage class of one value. Row 0 holds 10, so "real" there shows that 2.5
    // in the next row decided the type for the whole column.
    const auto qty = cell(rows, 0, 3);
    const auto code = cell(rows, 0, 4);
    SelfTest::check(qty == QStringLiteral("real") && code == QStringLiteral("text"),
                    QStringLiteral("csv: types inferred (") + shown(qty) + QStringLiteral(", ") + shown(code) + u')');
    SelfTest::check(cell(rows, 0, 2) == QStringLiteral("007"), QStringLiteral("csv: leading zeros kept"));
}

// The converted file, opened read-only.
std::shared_ptr<SQLiteDB> convert(const QString &source, DumpKind kind, const QString &dest, const QString &label)
{
    ImportControl control;
    // The importer returns the URL of its result, and that one is opened rather than the requested
    // path. Progress is of no interest here, hence the empty callback.
    const QUrl converted = DumpImport::convert(platform::localURL(source), kind, control, platform::localURL(dest),
                                               [](double, const QString &) {});
    return SQLiteDB::open(platform::nativePath(converted), label);
}

} // namespace

QCoro::Task<void> SelfTest::dumpImportTests(QString root)
{
    const QString dir = root + QStringLiteral("/dumps");
    selftest::makePath(dir);
    selftest::writeText(dir + QStringLiteral("/d.sql"), QString::fromUtf8(kDump));
    // An error ends the part with one failed check; its rows are read only when none came.
    std::optional<DumpRows> dump;
    try {
        const auto db = convert(dir + QStringLiteral("/d.sql"), DumpKind::mysql, dir + QStringLiteral("/d.sqlite"),
                                QStringLiteral("dump"));
        dump = co_await readDump(db);
    } catch (const std::exception &error) {
        check(false, QStringLiteral("dump import failed: ") + describe(error));
    }
    if (dump)
        dumpChecks(*dump);

    selftest::writeText(dir + QStringLiteral("/d.csv"), QString::fromUtf8(kCsv));
    std::optional<SQLiteDB::Rows> csv;
    try {
        // The target is c.sqlite because d.sqlite already holds the converted dump.
        const auto db = convert(dir + QStringLiteral("/d.csv"), DumpKind::csv, dir + QStringLiteral("/c.sqlite"),
                                QStringLiteral("csv"));
        // The query relies on the importer naming the table of a CSV file "data"; rowid order is
        // expected to be the order of the lines.
        csv = co_await db->run([](SQLiteDB &c) {
            return c.query("SELECT name, qty, code, typeof(qty), typeof(code) FROM data ORDER BY rowid", {}, kCellBytes);
        });
    } catch (const std::exception &error) {
        check(false, QStringLiteral("csv import failed: ") + describe(error));
    }
    if (csv)
        csvChecks(*csv);
}

} // namespace vostrel
