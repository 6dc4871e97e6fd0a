/*
 * Runs DBTableModel against small database files built for each test and checks rows, counts,
 * errors, status texts and CSV exports. The model works asynchronously: start(), a filter or a
 * reload() begins a load, and value() gives nothing for a row whose page is not there yet but
 * starts reading that page. So the tests act, wait with waitUntil() for loading() or counting() to
 * end, and only then compare. Rows come in pages of 500, which the row numbers chosen here depend
 * on. The TempDir is declared before the models, so it outlives them.
 */
#include "DBTestSupport.h"

#include "engine/database/DBTableModel.h"

#include <QDir>
#include <QSet>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Makes a table whose row index, id and note number agree: row 12250 has id 12250, note 'Order
// 12250' and v = 12250 % 7 = 0. The recursion stops at n - 1, but its first SELECT is
// unconditional, so even n = 0 gives one row.
QByteArray numbers(const TempDir &dir, int n, const QByteArray &name = "n.db")
{
    const QByteArray db = dir.file(name);
    EXPECT_TRUE(sqlite(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, note TEXT); "
                           "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < "
            + QByteArray::number(n - 1) + ") INSERT INTO t SELECT i, i % 7, 'Order ' || i FROM c;"));
    return db;
}

// Reads every row through the model, page by page, in the current order.
QList<QString> allRows(DBTableModel &m, int col)
{
    // A page that does not arrive within the timeout ends the loop early. The caller then gets a
    // short list rather than a hang, and its size check fails.
    QList<QString> out;
    for (int r = 0; r < m.rowCount(); ++r) {
        if (!waitUntil([&] { return m.value(r, col).has_value(); }, 10000))
            return out;
        out << m.value(r, col)->text;
    }
    return out;
}

} // namespace

TEST(DBTableModel, SmallTableNeedsNoCount)
{
    TempDir dir;
    const QByteArray db = numbers(dir, 120);
    DBTableModel model(db, DBTableModel::Source::table(QStringLiteral("t"), false));
    bool everCounting = false;
    // Connected before start(), so that even a count that begins and ends during the wait is
    // noticed. Checking counting() once afterwards would miss it.
    QObject::connect(&model, &DBTableModel::changed, [&] { everCounting = everCounting || model.counting(); });
    model.start();
    ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
    EXPECT_EQ(model.rowCount(), 120);
    EXPECT_FALSE(everCounting);
    EXPECT_EQ(model.statusText(), QStringLiteral("120 rows \u00B7 3 columns"));
    EXPECT_EQ(model.columns()[0], (DBColumn{"id", "INTEGER", true, std::nullopt}));
    // Past the last row of a loaded page: an empty cell, not "loading".
    EXPECT_EQ(model.value(300, 0), DBValue{});
}

TEST(DBTableModel, PagesStayBoundedAndPageZeroKeepsTheCount)
{
    TempDir dir;
    const QByteArray db = numbers(dir, 40000);
    DBTableModel model(db, DBTableModel::Source::table(QStringLiteral("t"), false));
    model.start();
    ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
    // The count runs beside the first page and may already be finished here, so both states are
    // accepted. While it runs, only the 500 rows of page 0 are known, hence the "500+" text.
    EXPECT_TRUE(model.counting() || model.rowCount() == 40000);
    if (model.counting()) {
        EXPECT_EQ(model.statusText(), QStringLiteral("500+ rows, counting\u2026"));
    }
    ASSERT_TRUE(waitUntil([&] { return !model.counting(); }));
    EXPECT_EQ(model.rowCount(), 40000);
    EXPECT_EQ(model.statusText(), QStringLiteral("40.000 rows \u00B7 3 columns"));
    // Reading row 12,345 starts page 24 only; near its ends the neighbours are read ahead.
    EXPECT_FALSE(model.value(12345, 0).has_value());
    // Row 12345 is at offset 345 of page 24, which covers rows 12000 to 12499. That is far enough
    // from both ends to leave pages 23 and 25 alone.
    EXPECT_TRUE(model.isInflight(24));
    EXPECT_FALSE(model.isInflight(23) || model.isInflight(25));
    ASSERT_TRUE(waitUntil([&] { return model.isCached(24); }));
    EXPECT_EQ(model.value(12250, 2)->text, u"Order 12250");
    EXPECT_FALSE(model.isInflight(23) || model.isInflight(25));
    // Offset 400 is near enough to the end of page 24 to request page 25, as offset 100 below
    // requests page 23. The read may finish at once, so a cached page counts as well as one in
    // flight.
    model.value(12400, 0);
    EXPECT_TRUE(model.isInflight(25) || model.isCached(25));
    model.value(12100, 0);
    EXPECT_TRUE(model.isInflight(23) || model.isCached(23));
    // Visits all 80 pages of the 40,000 rows at offset 250, where no neighbour is read ahead. That
    // is more than the cache may hold, so page 0, visited first, has been dropped by the end.
    for (int p = 0; p < 80; ++p) {
        const int row = p * 500 + 250;
        ASSERT_TRUE(waitUntil([&] { return model.value(row, 0).has_value(); }));
        EXPECT_LE(model.cachedPageCount(), 61);
    }
    EXPECT_FALSE(model.isCached(0));
    // Page 0 read again after it left the cache: the count of this generation stands.
    EXPECT_FALSE(model.value(0, 0).has_value());
    ASSERT_TRUE(waitUntil([&] { return model.isCached(0); }));
    EXPECT_EQ(model.rowCount(), 40000);
    EXPECT_FALSE(model.counting());
}

// The sqlite3 program answers the same question through a hand-written WHERE, so the filter
// language is checked against SQLite itself. Both the total and the ids of the first 500 rows must
// agree, in the same order.
TEST(DBTableModel, FilteredCountsAndFirstPagesAreWhatSqlite3Gives)
{
    TempDir dir;
    const QByteArray db = numbers(dir, 30000);
    struct Case
    {
        QString filter;
        QByteArray where; // the same rows for the sqlite3 program
    };
    // The operators map to LIKE patterns: ~ is contains, ^ is starts with, $ is ends with. Text
    // without an operator is looked for in every column, numbers included, hence the casts. As v
    // is i % 7, "v = 9" matches nothing and covers the empty result.
    const QList<Case> cases {
        { QString(), "1" },
        { "v = 3", "v = 3" },
        { "note ~ 12", "note LIKE '%12%'" },
        { "v > 4 and note ^ Order 2", "v > 4 AND note LIKE 'Order 2%'" },
        { "Order 29",
            "CAST(id AS TEXT) LIKE '%Order 29%' OR CAST(v AS TEXT) LIKE '%Order 29%' OR note LIKE '%Order 29%'" },
        { "note $ 777", "note LIKE '%777'" },
        { "v = 9", "v = 9" },
    };
    DBTableModel model(db, DBTableModel::Source::table(QStringLiteral("t"), false));
    model.start();
    ASSERT_TRUE(waitUntil([&] { return !model.loading() && !model.counting(); }, 20000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        // The wait that follows is useful only if loading() or counting() is already true when
        // this call returns. Otherwise the rows of the previous filter would be compared.
        model.setFilterNow(c.filter);
        ASSERT_TRUE(waitUntil([&] { return !model.loading() && !model.counting(); }, 20000));
        ASSERT_FALSE(model.error());
        const QByteArray sql
            = "SELECT count(*) FROM t WHERE " + c.where + "; SELECT id FROM t WHERE " + c.where + " LIMIT 500;";
        const QByteArray script = dir.write("q.sql", sql);
        // The quoted path in %2 is used twice. The shell joins the closing quote and .out into one
        // word, so the output lands beside the script.
        ASSERT_EQ(sh(QStringLiteral("sqlite3 %1 < %2 > %2.out").arg(shellQuote(db), shellQuote(script))), 0);
        QList<QByteArray> theirs = readFile(script + ".out").split('\n');
        // The output ends in a newline, so split() leaves an empty last piece. For "v = 9" the
        // output "0\n" becomes "0" and "", and after this only the count remains.
        theirs.removeLast();
        ASSERT_FALSE(theirs.isEmpty());
        EXPECT_EQ(QByteArray::number(model.rowCount()), theirs.takeFirst());
        QList<QByteArray> ours;
        // No wait is needed here: these rows all belong to page 0, which is in the cache once
        // loading has ended.
        for (int r = 0; r < std::min(model.rowCount(), 500); ++r) {
            const std::optional<DBValue> id = model.value(r, 0);
            ASSERT_TRUE(id);
            ours << id->text.toUtf8();
        }
        EXPECT_EQ(ours, theirs);
    }
}

// With no rowid to fall back on, sorting by grp alone leaves 500 keys tied in each group, and
// separately read pages could order the ties differently. 7919 and 1500 share no factor, so the
// keys are 1500 distinct values in scattered order: i = 1 gives k00419.
TEST(DBTableModel, SortedPagesNeitherRepeatNorSkipWithoutRowid)
{
    TempDir dir;
    const QByteArray db = dir.file("s.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE w(k TEXT PRIMARY KEY, grp INTEGER) WITHOUT ROWID; "
                           "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 1499) "
                           "INSERT INTO w SELECT printf('k%05d', (i * 7919) % 1500), i % 3 FROM c; "
                           "CREATE VIEW vw AS SELECT grp, k FROM w; "
                           "CREATE TABLE nokey(a, b); INSERT INTO nokey SELECT grp, k FROM w;"));
    struct Case
    {
        QString name;
        bool isView;
        int sortCol;
        int keyCol;
    };
    // The view lists the same two columns the other way round, so the sort and key positions swap.
    for (const Case &c : {Case{"w", false, 1, 0}, Case{"vw", true, 0, 1}}) {
        auto model = table(db, c.name, c.isView);
        ASSERT_FALSE(model->error());
        EXPECT_FALSE(model->hasRowid());
        // The new order is applied by the reload() below, and the wait covers both the first page
        // and the count.
        model->setSort(DBTableModel::Sort{c.sortCol, true});
        model->reload();
        ASSERT_TRUE(waitUntil([&] { return !model->loading() && !model->counting(); }));
        ASSERT_EQ(model->rowCount(), 1500);
        const auto keys = allRows(*model, c.keyCol);
        // Exactly 1500 rows are read, so one repeated or skipped key makes the set smaller than
        // 1500.
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), 1500) << c.name.toStdString();
        const QString sql = QString::fromUtf8(model->pageSQL().sql);
        EXPECT_TRUE(sql.endsWith(u" ORDER BY \"grp\" ASC, \"k\"")) << sql.toStdString();
    }
}

// A reference without a column means the parent's primary key, so pid resolves to parent.id. The
// composite key pairs by position, x with a and y with b. nokey has no primary key to point at, so
// nk gets no target.
TEST(DBTableModel, ForeignKeysResolveImplicitAndCompositeTargets)
{
    TempDir dir;
    const QByteArray db = dir.file("fk.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE parent(id INTEGER PRIMARY KEY); CREATE TABLE nokey(x); "
                           "CREATE TABLE p2(a, b, PRIMARY KEY(a, b)); "
                           "CREATE TABLE child(pid REFERENCES parent, nk REFERENCES nokey, x, y, z REFERENCES parent(id), "
                           "FOREIGN KEY(x, y) REFERENCES p2); "
                           "CREATE TABLE \"we\"\"ird\"(a);"));
    auto model = table(db, QStringLiteral("child"));
    const auto &cols = model->columns();
    ASSERT_EQ(cols.size(), 5);
    EXPECT_EQ(cols[0].fk, (DBFK{"parent", "id"}));
    EXPECT_FALSE(cols[1].fk);
    EXPECT_EQ(cols[2].fk, (DBFK{"p2", "a"}));
    EXPECT_EQ(cols[3].fk, (DBFK{"p2", "b"}));
    EXPECT_EQ(cols[4].fk, (DBFK{"parent", "id"}));
    // The plain name holds one quote character, which must be doubled inside a quoted SQL name.
    // Unescaped, it would end the name early and the table would not open.
    auto quoted = table(db, QStringLiteral("we\"ird"));
    EXPECT_FALSE(quoted->error());
    EXPECT_EQ(quoted->columns().size(), 1);
}

TEST(DBTableModel, QueryTabRunsOnlyOneReadingStatement)
{
    TempDir dir;
    const QByteArray db = numbers(dir, 10);
    // A real database for the ATTACH case, so its failure cannot come from a missing file.
    const QByteArray other = numbers(dir, 3, "other.db");
    struct Case
    {
        QString sql;
        int rows; // -1: fails
        // When left empty, a failing case needs only some error, whatever its text.
        QString error = {};
    };
    // The accepted cases end in comments or empty statements. A trailing "--" would swallow SQL
    // appended to the same line, so the text must survive being wrapped by the model.
    const QList<Case> cases = {
        {"SELECT * FROM t -- the whole table", 10},
        {"SELECT * FROM t;; ", 10},
        {"SELECT * FROM t; -- done", 10},
        {"WITH a AS (SELECT 1 AS x) SELECT * FROM a", 1},
        {"VALUES (1, 2), (3, 4)", 2},
        // A pragma that only reports may be read as a table; writes are named when refused.
        {"SELECT name FROM pragma_table_info('t')", 3},
        {"ATTACH '" + QString::fromUtf8(other) + "' AS o", -1, "The browser is read-only: ATTACH is not run"},
        {"PRAGMA table_info(t)", -1},
        {"DELETE FROM t", -1, "The browser is read-only: DELETE is not run"},
        {"WITH x AS (SELECT 1) UPDATE t SET id = 2", -1, "The browser is read-only: UPDATE is not run"},
        {"CREATE TEMP TABLE z(a)", -1, "The browser is read-only: CREATE TABLE is not run"},
        {"BEGIN", -1},
        {"SELECT * FROM t WHERE id = ?", -1},
        {"SELECT 1; SELECT 2", -1},
        {"SELECT load_extension('x')", -1},
    };
    for (const auto &c : cases) {
        auto model = started(db, DBTableModel::Source::query(c.sql));
        if (c.rows < 0) {
            EXPECT_TRUE(model->error().has_value()) << c.sql.toStdString();
            if (!c.error.isEmpty()) {
                EXPECT_EQ(model->error().value_or("").toStdString(), c.error.toStdString());
            }
            // A refused statement must also end the loading state, or the view would wait forever.
            EXPECT_FALSE(model->loading());
        } else {
            EXPECT_FALSE(model->error().has_value()) << c.sql.toStdString() << ": " << model->error().value_or("").toStdString();
            EXPECT_EQ(model->rowCount(), c.rows) << c.sql.toStdString();
        }
    }
    // A filter's bind never meets the user's text; duplicate names are sorted by position.
    auto model = started(db, DBTableModel::Source::query("SELECT id, note, id FROM t -- x"));
    // Among the ids 0 to 9 only the note of row 3 contains this text, hence one row.
    model->setFilterNow(QStringLiteral("Order 3"));
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    EXPECT_FALSE(model->error());
    EXPECT_EQ(model->rowCount(), 1);
    model->setFilterNow(QString());
    // Position 2 is the second of the two columns named id, sorted descending, so the first row is
    // 9. Sorting by name could not tell the two apart.
    model->setSort(DBTableModel::Sort{2, false});
    model->reload();
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    EXPECT_EQ(model->value(0, 0)->text, u"9");
}

TEST(DBTableModel, DamagedPagesShowSQLitesMessage)
{
    TempDir dir;
    const QByteArray db = dir.file("bad.db");
    // The page size is set before the first table is made, because it is fixed once the file has
    // content. It has to match the block size given to dd below.
    ASSERT_TRUE(sqlite(db, "PRAGMA page_size=4096; CREATE TABLE t(a, b); "
                           "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 19999) "
                           "INSERT INTO t SELECT i, printf('%.100c', 'x') FROM c;"));
    // Half the number of pages becomes the seek offset. conv=notrunc keeps what follows the zeroed
    // blocks; without it dd would cut the file off there.
    const qint64 size = readFile(db).size();
    // Zero twenty pages in the middle of the table.
    ASSERT_EQ(sh(QStringLiteral("dd if=/dev/zero of=%1 bs=4096 seek=%2 count=20 conv=notrunc status=none")
                     .arg(shellQuote(db))
                     .arg(size / 4096 / 2)),
        0);
    auto model = table(db, QStringLiteral("t"));
    // The first 500 rows lie before the damage, so table() may return with a good first page. The
    // error then arrives later, when the count reaches the zeroed pages.
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); }, 20000));
    EXPECT_EQ(model->statusText(), u"database disk image is malformed");
}

TEST(DBTableModel, ReloadAfterAFailedStartShowsTheErrorAgain)
{
    TempDir dir;
    // 4096 bytes of 'z' carry no SQLite header, so opening fails before any table is looked up.
    const QByteArray bad = dir.write("bad.db", QByteArray(4096, 'z'));
    auto model = table(bad, QStringLiteral("t"));
    EXPECT_EQ(model->error(), u"file is not a database");
    model->reload();
    // The error from the first start may still be set, so the part that matters is that loading
    // ends again after a reload that cannot succeed.
    EXPECT_TRUE(waitUntil([&] { return !model->loading() && model->error(); }));
    EXPECT_EQ(model->statusText(), u"file is not a database");
}

TEST(DBTableModel, ExportReplacesTheFileOnlyWhenComplete)
{
    TempDir dir;
    const QByteArray db = dir.file("x.db");
    // In the view, abs() of the smallest 64-bit integer has no result, so SQLite raises an error
    // from a = 30001 on. By then an export has already passed many good rows.
    ASSERT_TRUE(sqlite(db, "CREATE TABLE t(a INTEGER, b TEXT); "
                           "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 44999) "
                           "INSERT INTO t SELECT i, 'r' || i FROM c; "
                           "CREATE VIEW broken AS SELECT a, CASE WHEN a > 30000 THEN abs(-9223372036854775807 - 1) ELSE b END AS b FROM t;"));
    const QByteArray out = dir.mkdir("out");
    auto model = table(db, QStringLiteral("t"));
    QStringList statuses;
    QObject::connect(model.get(), &DBTableModel::changed, [&] {
        // changed is emitted for other reasons too, so a status is recorded only when it differs
        // from the last one.
        if (model->exportStatus() && (statuses.isEmpty() || statuses.last() != *model->exportStatus()))
            statuses << *model->exportStatus();
    });
    // The export follows the filter: 45,000 rows less the 5,000 below the bound leave 40,000,
    // starting at 5000.
    model->setFilterNow(QStringLiteral("a >= 5000"));
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    model->exportCSV(out + "/out.csv");
    model->exportCSV(out + "/second.csv"); // ignored while the first runs
    ASSERT_TRUE(waitUntil([&] { return model->exportStatus() && !model->exportStatus()->startsWith(u"Exporting"); }, 20000));
    EXPECT_EQ(statuses, (QStringList{"Exporting\u2026", "Exporting\u2026 20.000 rows", "Exporting\u2026 40.000 rows",
                            "Exported 40.000 rows to out.csv"}));
    const QByteArray csv = readFile(out + "/out.csv");
    EXPECT_TRUE(csv.startsWith("a,b\n5000,r5000\n"));
    // One header line and 40,000 rows.
    EXPECT_EQ(csv.count('\n'), 40001);
    EXPECT_FALSE(exists(out + "/second.csv"));

    // A failure halfway leaves the chosen file as it was, and no temporary behind.
    const QByteArray keep = dir.write("out/keep.csv", "precious\n");
    auto broken = table(db, QStringLiteral("broken"), true);
    broken->exportCSV(keep);
    ASSERT_TRUE(waitUntil([&] { return broken->exportStatus() && !broken->exportStatus()->startsWith(u"Exporting"); }, 20000));
    EXPECT_EQ(broken->exportStatus()->toStdString(), "Export failed: integer overflow");
    EXPECT_EQ(readFile(keep), "precious\n");
    // Hidden files are listed as well, so a leftover temporary with a leading dot would show up.
    EXPECT_EQ(QDir(QString::fromUtf8(out)).entryList(QDir::Files | QDir::Hidden), (QStringList{"keep.csv", "out.csv"}));
}

TEST(DBTableModel, ExportKeepsTheTargetsModeAndWritesThroughALink)
{
    TempDir dir;
    const QByteArray db = dir.file("x.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1), (2);"));
    const QByteArray secret = dir.write("secret.csv", "old\n");
    ASSERT_EQ(::chmod(secret.constData(), 0600), 0);
    const QByteArray link = dir.file("link.csv");
    // The link's target is relative and resolves in the link's own directory, so both paths lead
    // to the same file.
    ASSERT_EQ(::symlink("secret.csv", link.constData()), 0);
    auto model = table(db, QStringLiteral("t"));
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    for (const QByteArray &target : {secret, link}) {
        model->exportCSV(target);
        // The status changes before exportCSV() returns. In the second round this keeps the old
        // "Exported" text from satisfying the wait below.
        ASSERT_EQ(model->exportStatus(), QStringLiteral("Exporting\u2026"));
        ASSERT_TRUE(waitUntil([&] { return model->exportStatus() && model->exportStatus()->startsWith(u"Exported"); }, 20000));
        struct stat st {};
        // lstat() does not follow links, so below it also shows whether link.csv is still a link
        // or was replaced by a regular file. The mask drops the file type bits and leaves the
        // permissions.
        ASSERT_EQ(::lstat(secret.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << target.constData();
        EXPECT_EQ(readFile(secret), "a\n1\n2\n");
        ASSERT_EQ(::lstat(link.constData(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // Puts the old text back, so the round through the link has to prove its own write.
        dir.write("secret.csv", "old\n");
    }
}
