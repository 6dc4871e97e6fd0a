/*
 * Checks how a filter text for a database table turns into SQL. A text that reads as conditions on
 * known columns becomes comparisons joined by AND; any other text becomes a LIKE search across the
 * columns. The fixture builds a small SQLite file and a model on it, and the tests set a filter
 * and look at the clause, its binds, the row count or the model's version. Loading runs in the
 * background, so row counts are read only after loading() has turned false. setFilterNow applies a
 * text at once, while setFilter with filterChanged waits for a pause in the typing.
 */
#include "DBTestSupport.h"

#include "engine/database/DBTableModel.h"

#include <QRandomGenerator>
#include <QTest>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// The prefix keeps the bind's type visible, because SQLite compares 5 and '5' differently: "u > 5"
// must bind "i:5", "n > 5" must bind "t:5".
QString bindText(const SQLiteDB::Bind &b)
{
    if (const auto *t = std::get_if<QString>(&b))
        return QStringLiteral("t:") + *t;
    if (const auto *i = std::get_if<qint64>(&b))
        return QStringLiteral("i:") + QString::number(*i);
    // std::get throws if the bind holds yet another type, so such a bind cannot pass unnoticed.
    return QStringLiteral("r:") + QString::number(std::get<double>(b));
}

QStringList bindTexts(const QList<SQLiteDB::Bind> &binds)
{
    QStringList out;
    for (const auto &b : binds)
        out << bindText(b);
    return out;
}

class DBFilter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db = dir.file("f.db");
        // The columns cover the cases the filter tells apart: integer, text, no declared type, a
        // name that needs quotes, real and blob. In u one row holds a number and the other a text.
        ASSERT_TRUE(sqlite(db, "CREATE TABLE t(pid INTEGER, n TEXT, u, \"a b\" TEXT, price REAL, data BLOB); "
                               "INSERT INTO t VALUES(1, 'x', 1, 'q', 2.5, x'00'), (2, 'O''Brien', '5', 'r', 3, NULL);"));
        model = std::make_unique<DBTableModel>(db, DBTableModel::Source::table(QStringLiteral("t"), false));
        model->start();
        ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
        ASSERT_EQ(model->columns().size(), 6);
    }
    TempDir dir;
    QByteArray db;
    // Declared last so that it is destroyed first, before the folder with its database goes away.
    std::unique_ptr<DBTableModel> model;
};

} // namespace

TEST_F(DBFilter, ConditionsBecomeBoundClauses)
{
    // The search over all columns uses one bind, ?1, for each of them. The blob column "data" is
    // not searched.
    const QString plain = QStringLiteral(" WHERE CAST(\"pid\" AS TEXT) LIKE ?1 ESCAPE '\\' OR CAST(\"n\" AS TEXT) LIKE ?1 "
                                         "ESCAPE '\\' OR CAST(\"u\" AS TEXT) LIKE ?1 ESCAPE '\\' OR CAST(\"a b\" AS TEXT) "
                                         "LIKE ?1 ESCAPE '\\' OR CAST(\"price\" AS TEXT) LIKE ?1 ESCAPE '\\'");
    // Follows the operators that build their own pattern, where % and _ in the value are escaped
    // to stand for themselves. A LIKE written by the user has no such clause, and its wildcards
    // stay active.
    const QString esc = QStringLiteral(" ESCAPE '\\'");
    struct Case
    {
        QString filter;
        QString sql;
        QStringList binds;
    };
    // Some cases worth tracing: "N $ _x" means "ends with" and binds "%\_x", with the column found
    // whatever its case. "pid = 1 &&" lacks its second condition, so the whole text is searched
    // for instead. The && inside 'a&&b' is part of the value and splits nothing. "u = 1" compares
    // as text because an untyped column may hold 1 or '1', while "u > 5" keeps the number.
    const QList<Case> cases = {
        {"pid = 2", " WHERE \"pid\" = ?", {"i:2"}},
        {"pid = 2 and n ~ z", " WHERE \"pid\" = ? AND CAST(\"n\" AS TEXT) LIKE ?" + esc, {"i:2", "t:%z%"}},
        {"pid = 2 && n ~ z", " WHERE \"pid\" = ? AND CAST(\"n\" AS TEXT) LIKE ?" + esc, {"i:2", "t:%z%"}},
        {"n like 'y%'", " WHERE CAST(\"n\" AS TEXT) LIKE ?", {"t:y%"}},
        {"n not like 'y'", " WHERE CAST(\"n\" AS TEXT) NOT LIKE ?", {"t:y"}},
        {"pid >= 2", " WHERE \"pid\" >= ?", {"i:2"}},
        {"nosuchcol = 1", plain, {"t:%nosuchcol = 1%"}},
        {"100%_", plain, {"t:%100\\%\\_%"}},
        {"n = 'O''Brien'", " WHERE \"n\" = ?", {"t:O'Brien"}},
        {"\"a b\" ^ x", " WHERE CAST(\"a b\" AS TEXT) LIKE ?" + esc, {"t:x%"}},
        {"N $ _x", " WHERE CAST(\"n\" AS TEXT) LIKE ?" + esc, {"t:%\\_x"}},
        {"n !~ q", " WHERE CAST(\"n\" AS TEXT) NOT LIKE ?" + esc, {"t:%q%"}},
        {"PID IS  NOT   NULL", " WHERE \"pid\" IS NOT NULL", {}},
        {"pid is null", " WHERE \"pid\" IS NULL", {}},
        {"n contains 'a&&b'", " WHERE CAST(\"n\" AS TEXT) LIKE ?" + esc, {"t:%a&&b%"}},
        {"pid = 1 &&", plain, {"t:%pid = 1 &&%"}},
        {"u = 1", " WHERE CAST(\"u\" AS TEXT) = ?", {"t:1"}},
        {"u > 5", " WHERE \"u\" > ?", {"i:5"}},
        {"n > 5", " WHERE \"n\" > ?", {"t:5"}},
        {"price <> 2.5", " WHERE \"price\" <> ?", {"r:2.5"}},
        {"price != abc", " WHERE \"price\" <> ?", {"t:abc"}},
        {"data = 1", " WHERE \"data\" = ?", {"t:1"}},
    };
    for (const auto &c : cases) {
        model->setFilterNow(c.filter);
        const auto where = model->whereClause();
        EXPECT_EQ(QString::fromUtf8(where.sql), c.sql) << c.filter.toStdString();
        EXPECT_EQ(bindTexts(where.binds), c.binds) << c.filter.toStdString();
    }
    // Equality with 2 finds the second row; the count follows the filter.
    model->setFilterNow(QStringLiteral("pid = 2"));
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_TRUE(model->filterIsStructured());
    // SQLite's LIKE ignores the case of ASCII letters, so this finds O'Brien.
    model->setFilterNow(QStringLiteral("brien"));
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_FALSE(model->filterIsStructured());
}

TEST_F(DBFilter, TypingAppliesOnceAfterAPause)
{
    // The version goes up by one for each filter applied, which lets the test count reloads.
    const int start = model->version();
    for (const char *text : {"x", "xy", "xyz"}) {
        model->setFilter(QString::fromLatin1(text));
        model->filterChanged();
        // Shorter than the pause the model waits for, so no text typed in this loop may be applied
        // yet.
        QTest::qWait(100);
    }
    EXPECT_EQ(model->version(), start);
    ASSERT_TRUE(waitUntil([&] { return model->version() != start; }, 2000));
    EXPECT_EQ(model->version(), start + 1);
    EXPECT_EQ(model->appliedFilter(), u"xyz");
    // Typed and taken back within the pause: nothing to reload.
    model->setFilter(QStringLiteral("xyzw"));
    model->filterChanged();
    model->setFilter(QStringLiteral("xyz"));
    model->filterChanged();
    // Long enough for the pause to run out; the text is again the one already applied, so the
    // version stays.
    QTest::qWait(600);
    EXPECT_EQ(model->version(), start + 1);
    // Setting a filter directly reloads even when the text is the same.
    model->setFilterNow(QStringLiteral("xyz"));
    EXPECT_EQ(model->version(), start + 2);
}

// Whatever the user types, values reach SQLite only as binds, and every statement prepares.
TEST_F(DBFilter, FuzzedFiltersNeverReachTheSQLText)
{
    const QStringList names = {"pid", "PID", "n", "\"a b\"", "u", "price", "data", "nosuch", "\"x\"\"y\""};
    const QStringList ops = {"=", "==", "!=", "<>", ">", "<", ">=", "<=", "~", "!~", "^", "$", "like", "not like",
        "contains", "is null", "is not null", "", "and", "&&"};
    // Stands where a value would go and occurs in no column name or keyword, so finding it in the
    // SQL means that typed text got in.
    const QString marker = QStringLiteral("ZQX");
    // Quotes, comment starts, wildcards, a semicolon and characters beyond ASCII: what could end a
    // literal early or confuse the splitting into conditions.
    const QString noise = QStringLiteral("'\"%_\\;-()?&*/ \t\n\u00e9\u4e2d0123456789.eE+");
    // A fixed seed gives the same filters on every run, so a failure can be repeated.
    QRandomGenerator rng(20261217);
    QList<DBTableModel::Statement> statements;
    for (int i = 0; i < 3000; ++i) {
        QString filter;
        const int parts = 1 + int(rng.bounded(3));
        for (int p = 0; p < parts; ++p) {
            if (p)
                filter += rng.bounded(2) ? QStringLiteral(" and ") : QStringLiteral("&&");
            filter += names[rng.bounded(names.size())] + u' ' + ops[rng.bounded(ops.size())] + u' ';
            filter += marker;
            const int extra = int(rng.bounded(8));
            for (int k = 0; k < extra; ++k)
                filter += noise[rng.bounded(noise.size())];
        }
        model->setFilterNow(filter);
        const auto page = model->pageSQL();
        ASSERT_FALSE(QString::fromUtf8(page.sql).contains(marker)) << filter.toStdString();
        // Kept with its binds and run later over a single connection.
        statements << page;
    }
    auto conn = SQLiteDB::open(db, QStringLiteral("page"));
    const int failures = await(conn->run([statements](SQLiteDB &d) {
        int failed = 0;
        for (const auto &s : statements) {
            // Caught for each statement, so one that fails is counted and the rest still run.
            try {
                // Running the query also checks that the binds fit the placeholders, and one row
                // is enough for that.
                d.query(s.sql + " LIMIT 1", s.binds, 300);
            } catch (const std::exception &) {
                ++failed;
            }
        }
        return failed;
    }));
    EXPECT_EQ(failures, 0);
}
