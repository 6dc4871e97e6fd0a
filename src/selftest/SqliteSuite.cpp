// The "sqlite" group: a database of 1.2 million rows built by the system's sqlite3 shell, then
// the browser's table model driven as its grid and inspector drive it: first page before the
// count, paging by offset, one-line cells, the inspector's readings, foreign keys, the filter
// language, CSV export, sorted paging, odd objects, a query source and the refusal of writes.

#include "engine/database/DBTableModel.h"
#include "engine/database/SQLiteDB.h"
#include "engine/files/Process.h"
#include "selftest/ReportText.h"
#include "selftest/SelfTest.h"

#include <QElapsedTimer>
#include <QFile>

namespace vostrel {

namespace {

// Row numbers in the checks are one below the ids here, since ids start at 1: the two-line note of
// id 7 is row 6, the JSON of id 8 row 7, the blob of id 9 row 8. Names repeat every 1000 rows, so
// each occurs 1200 times. The child table refers to parent without naming a column. Changing a row
// here means changing the numbers expected below.
const char *const kScript =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, val REAL, note TEXT, data BLOB);\n"
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 1200000)\n"
    "INSERT INTO t SELECT x, 'name ' || (x % 1000), x * 0.5, CASE WHEN x = 7 THEN 'line1' || char(10) || 'line2' "
    "WHEN x = 8 THEN '{\"a\":1,\"b\":[1,2]}' ELSE NULL END, CASE WHEN x = 9 THEN randomblob(100) END FROM c;\n"
    "CREATE TABLE small(a, b); INSERT INTO small VALUES (1,'x'),(2,'it''s 100%_ok');\n"
    "CREATE TABLE \"we ird\"\"name\"(k); CREATE TABLE nor(k PRIMARY KEY) WITHOUT ROWID; INSERT INTO nor VALUES "
    "('z'),('y');\n"
    "CREATE VIEW v AS SELECT id, name FROM t WHERE id <= 3;\n"
    "CREATE TABLE parent(id INTEGER PRIMARY KEY, label TEXT); INSERT INTO parent VALUES (1,'a, \"quoted\"'),"
    "(2,'b' || char(10) || 'line');\n"
    "CREATE TABLE child(id INTEGER PRIMARY KEY, pid INTEGER REFERENCES parent, n TEXT); INSERT INTO child VALUES "
    "(1,2,'x'),(2,1,'y'),(3,2,'z');\n"
    "CREATE TABLE pics(id INTEGER, pic BLOB); INSERT INTO pics VALUES (x'00112233445566778899aabbccddeeff', "
    "x'89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000b4944415478da6360000200000500"
    "01e9fadcd80000000049454e44ae426082'), (x'0000000000000102', NULL);";

// A field with a quote or a line break is put in quotes and its inner quotes are doubled; the
// header and plain fields stay bare. The last row ends with a line feed too.
const char *const kExport = "id,label\n1,\"a, \"\"quoted\"\"\"\n2,\"b\nline\"\n";

// 400 looks 25 ms apart give a condition about ten seconds.
constexpr int kSettleTries = 400;
constexpr int kSettleMs = 25;

// Returns in the same way whether the condition came true or time ran out, so a check has to test
// the state again afterwards. The condition is moved into the waiting coroutine and lives as long
// as the wait.
QCoro::Task<void> settle(std::function<bool()> condition)
{
    return SelfTest::waitUntil(std::move(condition), kSettleTries, kSettleMs);
}

// Empty while the model has no value for the cell, for instance before its page is in. Comparing
// that with a text gives false, so a missing page fails a check instead of crashing it.
std::optional<QString> text(DBTableModel &model, int row, int col)
{
    const auto v = model.value(row, col);
    return v ? std::optional<QString>(v->text) : std::nullopt;
}

QStringList columnNames(const DBTableModel &model)
{
    QStringList names;
    for (const DBColumn &c : model.columns())
        names.append(c.name);
    return names;
}

// The model comes back while it may still be loading; the caller has to settle before it reads
// rows or columns.
std::unique_ptr<DBTableModel> open(const QByteArray &path, DBTableModel::Source source)
{
    auto model = std::make_unique<DBTableModel>(path, std::move(source));
    model->start();
    return model;
}

QStringList bigColumns()
{
    return {"id", "name", "val", "note", "data"};
}

QStringList queryColumns()
{
    return {"name", "n"};
}

// What the model first published once page 0 was in.
struct FirstPage
{
    bool seen = false;
    int rowCount = 0;
    // Whether the row count was still being worked out at that moment, which shows that the page
    // did not wait for it.
    bool counting = false;
    qint64 ms = 0;
};

} // namespace

// Handed out by reference, so another path can be set before the suite runs; both runs of the
// shell read it.
QString &SelfTest::sqliteProgram()
{
    static QString path = QStringLiteral("/usr/bin/sqlite3");
    return path;
}

// The folder is taken by value because the coroutine outlives the call that starts it. The model
// "big" is used from first page to filter, and each step builds on the state the previous one
// left, so their order matters. The smaller tables get models of their own.
QCoro::Task<void> SelfTest::sqliteTests(QString root)
{
    const QString file = root + QStringLiteral("/big.sqlite");
    const QByteArray path = QFile::encodeName(file);
    // A file left from before would make the CREATE TABLE statements fail.
    QFile::remove(file);
    bool built = false;
    // An exception from the process and a non-zero status lead to the same end: one failed check
    // and no further ones, since the rest needs the database.
    try {
        QStringList args(file);
        args.append(QString::fromUtf8(kScript));
        const ProcessResult r = co_await runProcess(sqliteProgram(), args);
        built = r.status == 0;
    } catch (const std::exception &) {
    }
    if (!built) {
        check(false, QStringLiteral("sqlite3 create db"));
        co_return;
    }

    {
        QFile db(file);
        // An SQLite file begins with a header of 100 bytes. If the file cannot be opened the bytes
        // are empty and the check fails.
        const QByteArray head = db.open(QIODevice::ReadOnly) ? db.read(100) : QByteArray();
        check(SQLiteDB::isSQLite(head), QStringLiteral("sqlite header detected"));
    }

    // The handler below keeps references to these two, so they are declared before the model and
    // outlive it.
    FirstPage first;
    QElapsedTimer clock;
    auto big = std::make_unique<DBTableModel>(path, DBTableModel::Source::table(QStringLiteral("t"), false));
    // Connected before start(), so that the first published page cannot be missed. The handler
    // passes over changes while loading and keeps the first state after it.
    QObject::connect(big.get(), &DBTableModel::changed, big.get(), [&first, &clock, model = big.get()] {
        if (first.seen || model->loading())
            return;
        first = {true, model->rowCount(), model->counting(), clock.elapsed()};
    });
    clock.start();
    big->start();
    co_await settle([&] { return !big->loading(); });
    check(columnNames(*big) == bigColumns() && big->columns().first().pk,
          QStringLiteral("columns + pk"));
    // The page must not wait for the count: the first state without loading shows a full page
    // still being counted.
    check(first.seen && first.rowCount == DBTableModel::kPageSize && first.counting && clock.elapsed() < 10000
              && text(*big, 0, 0) == QStringLiteral("1"),
          QStringLiteral("first page fast (") + QString::number(first.seen ? first.ms : clock.elapsed()) + QStringLiteral(" ms)"));
    // A lower bound, because the count may have landed by now: 500 rows or the full number are
    // both right.
    check(big->rowCount() > 499, QStringLiteral("rows available right after first page"));
    // More than 500 rows means that the total has replaced the size of the first page.
    co_await settle([&] { return !big->counting() && big->rowCount() > 500; });
    check(big->rowCount() == 1200000, QStringLiteral("exact count ") + QString::number(big->rowCount()));
    // Asking for a value far outside the first page is what gets its page loaded. Row 1000000
    // holds id 1000001.
    big->value(1000000, 0);
    co_await settle([&] { return big->value(1000000, 0).has_value(); });
    check(text(*big, 1000000, 0) == QStringLiteral("1000001"), QStringLiteral("deep page via offset"));
    {
        // The line feed in the note of id 7 is shown as a return sign between blanks, and the
        // truncated flag tells that the cell holds more than the grid shows.
        const auto note = big->value(6, 3);
        check(note && note->truncated && note->text == QStringLiteral("line1 \u23CE line2"),
              QStringLiteral("multi-line cell is single-line + flagged"));
        const auto blob = big->value(8, 4);
        check(blob && blob->kind == DBValue::Kind::Blob, QStringLiteral("blob cell"));
    }
    // The stored JSON has no line feed, so waiting for one tells the formatted text from the raw
    // value. The blanks around the colon come from the formatting as well.
    big->select(7, 3);
    co_await settle([&] {
        return big->inspector().text.contains(QStringLiteral("\"a\"")) && big->inspector().text.contains(u'\n');
    });
    check(big->inspector().text.contains(QStringLiteral("\"a\" : 1")),
          QStringLiteral("inspector pretty-prints JSON: ") + selftest::escaped(big->inspector().text) + QStringLiteral(" / ")
              + big->inspector().title);
    // The inspector may still show the JSON of the cell selected before, so the wait is for the
    // exact new text, this time with the real line feed.
    big->select(6, 3);
    co_await settle([&] { return big->inspector().text == QStringLiteral("line1\nline2"); });
    check(big->inspector().text == QStringLiteral("line1\nline2"), QStringLiteral("inspector shows full multi-line text"));

    {
        auto pics = open(path, DBTableModel::Source::table(QStringLiteral("pics"), false));
        // The row count is part of the wait, as the cells of both rows are used below.
        co_await settle([&] { return !pics->loading() && pics->rowCount() == 2; });
        const auto label = text(*pics, 0, 1);
        check(label && label->startsWith(QStringLiteral("<PNG ")),
              QStringLiteral("png blob labelled in grid: ") + label.value_or(QStringLiteral("nil")));
        pics->select(0, 1);
        co_await settle([&] { return !pics->inspector().image.isNull(); });
        check(!pics->inspector().image.isNull(), QStringLiteral("png blob decoded for preview"));
        // The same inspector now reads a blob of 16 bytes, which it also offers as a UUID with the
        // bytes in their stored order.
        pics->select(0, 0);
        co_await settle([&] { return pics->inspector().text.contains(QStringLiteral("UUID")); });
        check(pics->inspector().text.contains(QStringLiteral("UUID  00112233-4455-6677-8899-aabbccddeeff")),
              QStringLiteral("16-byte id shown as uuid"));
        // The eight bytes end in 01 02, read big-endian as 1 * 256 + 2 = 258.
        pics->select(1, 0);
        co_await settle([&] { return pics->inspector().text.contains(QStringLiteral("as integer")); });
        check(pics->inspector().text.contains(QStringLiteral("big-endian 258")),
              QStringLiteral("8-byte id shown as integer: ") + pics->inspector().text.left(80));
    }

    {
        auto child = open(path, DBTableModel::Source::table(QStringLiteral("child"), false));
        co_await settle([&] { return !child->loading() && child->rowCount() == 3; });
        // The column of the foreign key is not written in the schema, so it has to be found as the
        // primary key of parent. The size is tested first because cols[1] is read next.
        const QList<DBColumn> &cols = child->columns();
        check(cols.size() > 1 && cols[1].fk && cols[1].fk->table == QStringLiteral("parent")
                  && cols[1].fk->column == QStringLiteral("id"),
              QStringLiteral("foreign key detected (implicit parent pk)"));
        // Row 0 of child has pid 2, and that value is what the jump looks for in parent.id.
        const auto jump = child->jumpTarget(0, 1);
        check(jump && jump->table == QStringLiteral("parent") && jump->column == QStringLiteral("id")
                  && jump->value.text == QStringLiteral("2"),
              QStringLiteral("jump target from cell"));
        check(!child->jumpTarget(0, 2), QStringLiteral("no jump on plain column"));

        // Waits for the expected number of rows, so a wrong result costs the full wait before its
        // check fails. The lambda given to settle() copies the pointer and the number, since the
        // parameters here are gone once the task is returned.
        const auto filtered = [&child](const QString &filter, int rows) {
            child->setFilterNow(filter);
            return settle([model = child.get(), rows] { return !model->loading() && model->rowCount() == rows; });
        };
        co_await filtered(QStringLiteral("pid = 2"), 2);
        check(child->rowCount() == 2 && child->filterIsStructured(), QStringLiteral("column filter pid = 2"));
        co_await filtered(QStringLiteral("pid = 2 and n ~ z"), 1);
        check(child->rowCount() == 1, QStringLiteral("two conditions with and"));
        // The filter before this one also left one row, the one with id 3, so the check looks at
        // the id as well as the count.
        co_await filtered(QStringLiteral("n like 'y'"), 1);
        check(child->rowCount() == 1 && text(*child, 0, 0) == QStringLiteral("2"), QStringLiteral("like filter"));
        co_await filtered(QStringLiteral("id >= 2"), 2);
        check(child->rowCount() == 2, QStringLiteral("numeric comparison"));
        // No row count is expected here; the point is that a condition on an unknown column is not
        // treated as an error.
        child->setFilterNow(QStringLiteral("nosuchcol = 1"));
        co_await settle([&] { return !child->loading(); });
        check(!child->filterIsStructured(), QStringLiteral("unknown column falls back to text search"));
    }

    {
        auto parent = open(path, DBTableModel::Source::table(QStringLiteral("parent"), false));
        co_await settle([&] { return !parent->loading() && parent->rowCount() == 2; });
        const QString csv = root + QStringLiteral("/parent.csv");
        parent->exportCSV(QFile::encodeName(csv));
        // The export runs beside the test, and a status that starts with "Exported" marks its end;
        // reading the file earlier could find it half written.
        co_await settle([&] {
            return parent->exportStatus() && parent->exportStatus()->startsWith(QStringLiteral("Exported"));
        });
        QFile out(csv);
        const QString written = out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()) : QString();
        check(written == QString::fromUtf8(kExport), QStringLiteral("csv export with quoting: ") + selftest::escaped(written));
    }

    // Column 0 descending. The wait asks for the new first value too, because rows of the old
    // order may still be there.
    big->setSort(DBTableModel::Sort{0, false});
    big->reload();
    co_await settle([&] { return !big->loading() && text(*big, 0, 0) == QStringLiteral("1200000"); });
    check(text(*big, 0, 0) == QStringLiteral("1200000"), QStringLiteral("sort desc by pk"));
    // Sorting by name puts 1200 equal names first, so rows 0, 499 and 500 all tie. Without a
    // second sort key, pages fetched by offset could repeat or skip rows among them.
    big->setSort(DBTableModel::Sort{1, true});
    big->reload();
    co_await settle([&] { return !big->loading() && big->value(0, 0).has_value(); });
    {
        const auto top = text(*big, 0, 0);
        const auto last = text(*big, 499, 0);
        // Row 500 is the first of the next page, so it has to be asked for and waited for.
        big->value(500, 0);
        co_await settle([&] { return big->value(500, 0).has_value(); });
        const auto next = text(*big, 500, 0);
        check(top && next != last && next != top, QStringLiteral("sorted paging has no repeats across pages (ties broken by rowid)"));
    }
    // The names end in 0 to 999, so "name 999" fits one name alone: 1200000 / 1000 = 1200 rows.
    big->setFilter(QStringLiteral("name 999"));
    big->filterChanged();
    co_await settle([&] { return big->rowCount() == 1200 && !big->counting(); });
    check(big->rowCount() == 1200, QStringLiteral("filter count ") + QString::number(big->rowCount()));

    {
        auto small = open(path, DBTableModel::Source::table(QStringLiteral("small"), false));
        co_await settle([&] { return !small->loading(); });
        // Two rows do not fill a page, so the page itself gives the total and no count may be
        // running once loading ends.
        check(small->rowCount() == 2 && !small->counting(), QStringLiteral("small table is exact without COUNT"));
        // In a LIKE pattern % and _ are wildcards; typed into the filter they have to find the row
        // that holds them as text.
        small->setFilter(QStringLiteral("100%_"));
        small->filterChanged();
        // The count runs beside the page and may land first.
        co_await settle([&] { return small->rowCount() == 1 && !small->loading() && small->value(0, 1).has_value(); });
        check(small->rowCount() == 1 && text(*small, 0, 1) == QStringLiteral("it's 100%_ok"),
              QStringLiteral("filter escapes % and _"));
    }

    struct Object
    {
        DBTableModel::Source source;
        int rows;
    };
    // The flag is true for the view and false for the tables. The three cases cover an object
    // without a key of its own, a name with a blank and a quote that is also an empty table, and a
    // table without a rowid.
    const QList<Object> objects{{DBTableModel::Source::table(QStringLiteral("v"), true), 3},
                                {DBTableModel::Source::table(QStringLiteral("we ird\"name"), false), 0},
                                {DBTableModel::Source::table(QStringLiteral("nor"), false), 2}};
    for (const auto &object : objects) {
        auto model = open(path, object.source);
        co_await settle([&] { return !model->loading(); });
        check(!model->error() && model->rowCount() == object.rows,
              QStringLiteral("open ") + object.source.text + QStringLiteral(" rows=") + QString::number(model->rowCount())
                  + QStringLiteral(" err=") + model->error().value_or(QStringLiteral("-")));
    }

    {
        auto query = open(path, DBTableModel::Source::query(QStringLiteral(
                                    "SELECT name, count(*) AS n FROM t GROUP BY name ORDER BY n DESC, name;")));
        co_await settle([&] { return !query->loading(); });
        // The wait ends with loading, so the count may or may not be in: 1000 names in total, or
        // the first page of 500 with the right columns. The semicolon at the end of the query must
        // be accepted.
        check(query->rowCount() == 1000 || (columnNames(*query) == queryColumns() && query->rowCount() == 500),
              QStringLiteral("query source"));
        // Success here is an error from the model; if none comes, the wait runs out and the check
        // fails.
        auto write = open(path, DBTableModel::Source::query(QStringLiteral("DELETE FROM t")));
        co_await settle([&] { return write->error().has_value(); });
        check(write->error().has_value(), QStringLiteral("write queries are rejected"));
    }

    // Counted by a separate sqlite3 process, so the answer does not depend on the model under
    // test. It comes last to cover the refused DELETE and all the steps before it. If the process
    // throws, the text stays empty and the check fails.
    QString count;
    try {
        QStringList args(file);
        args.append(QStringLiteral("SELECT count(*) FROM t"));
        count = (co_await runProcess(sqliteProgram(), args)).outString().trimmed();
    } catch (const std::exception &) {
    }
    check(count == QStringLiteral("1200000"), QStringLiteral("db untouched"));
}

} // namespace vostrel
