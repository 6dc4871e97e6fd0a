/*
 * Exercises the database browser against SQLite files built in a temporary directory for each
 * test: first the model alone (schema text, tabs, foreign key jumps, the limit on open
 * connections), then the widget through key presses and clicks. Loading goes on after the calls
 * return, so checks on rows wait for loading() to turn false or for the expected result to show. A
 * change of tab replaces the content widget, which is why the tests fetch content() again after
 * each one. The last test counts worker threads to see that closing the view ends a running
 * statement.
 */
#include "tests/engine/database/DBTestSupport.h"

#include "engine/database/SQLiteDB.h"
#include "ui/database/CellPicture.h"
#include "ui/database/DBBrowserView.h"
#include "ui/database/DBGridView.h"
#include "ui/database/DBReadOnlyText.h"
#include "ui/database/DBTableContent.h"

#include "RunningLoop.h"

#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

using Tab = DBBrowserModel::Tab;

// A timeout is recorded as a failure but does not stop the test, since ASSERT_TRUE cannot be used
// in a function that returns a value; the caller then gets a model that is still loading.
std::unique_ptr<DBBrowserModel> loaded(const QByteArray &db)
{
    auto model = std::make_unique<DBBrowserModel>(db);
    EXPECT_TRUE(waitUntil([&] { return !model->loading(); }, 20000));
    return model;
}

// Threads of this process with the given name (the connections' workers are named).
int threadsNamed(const QByteArray &name)
{
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Linux lists each thread as a directory here, with its name and a newline in "comm", hence
    // the trimming. The kernel cuts names to 15 characters, so a longer one would never match.
    for (const QString &t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (readFile(QFile::encodeName(tasks.filePath(t) + QStringLiteral("/comm"))).trimmed() == name)
            ++n;
    }
    return n;
}

} // namespace

TEST(DBBrowserModel, SchemaTextAndObjectList)
{
    TempDir dir;
    const QByteArray db = dir.file("s.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE t(a);"));
    auto model = loaded(db);
    // The version comes from the linked library, so an SQLite update does not break the check. The
    // two pages are the one with the schema and the root page of the empty table t.
    EXPECT_EQ(model->schemaText(), QStringLiteral("SQLite ") + QString::fromLatin1(sqlite3_libversion())
            + QStringLiteral(" \u00B7 page size 4096 \u00D7 2 pages \u00B7 encoding UTF-8 \u00B7 journal delete \u00B7 "
                             "user_version 0\n\n-- table t\nCREATE TABLE t(a);\n\n"));
    EXPECT_EQ(model->selected(), Tab::object("t"));
    EXPECT_EQ(model->querySQL(), u"SELECT * FROM \"t\"");

    const QByteArray many = dir.file("m.db");
    // The names are edge cases. "SQLiteData" is a user's table, though a LIKE pattern 'sqlite_%'
    // would match it, because "_" stands for any character and case is ignored. AUTOINCREMENT
    // makes SQLite add its own sqlite_sequence, which must stay out of the schema text. The third
    // name contains a double quote.
    ASSERT_TRUE(sqlite(many, "CREATE TABLE zeta(a); CREATE VIEW alpha AS SELECT 1; CREATE TABLE SQLiteData(a); "
                             "CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO seq VALUES(NULL); "
                             "CREATE TABLE \"a\"\"b\"(x); CREATE INDEX zi ON zeta(a);"));
    auto m = loaded(many);
    QStringList names;
    for (const auto &o : m->objects())
        names << o.name + (o.isView ? QStringLiteral(" (view)") : QString());
    // Tables come before views, so "alpha" is last. Within the tables capitals sort before small
    // letters: "SQLiteData" precedes "a\"b", which an order that ignores case would put first.
    EXPECT_EQ(names, (QStringList{"SQLiteData", "a\"b", "seq", "zeta", "alpha (view)"}));
    EXPECT_TRUE(m->schemaText().contains(u"-- index zi\nCREATE INDEX zi ON zeta(a);"));
    EXPECT_FALSE(m->schemaText().contains(u"sqlite_sequence"));
    EXPECT_EQ(m->querySQL(), u"SELECT * FROM \"SQLiteData\"");

    const QByteArray empty = dir.file("e.db");
    // Setting user_version makes SQLite write a header, so this is a valid database without any
    // objects. The browser then opens on the schema tab, and the query falls back to
    // sqlite_master.
    ASSERT_TRUE(sqlite(empty, "PRAGMA user_version = 1;"));
    auto e = loaded(empty);
    EXPECT_EQ(e->tabs(), (QList<Tab>{Tab::sql(), Tab::schema()}));
    EXPECT_EQ(e->selected(), Tab::schema());
    EXPECT_EQ(e->querySQL(), u"SELECT * FROM sqlite_master");
    // Steps stop at the ends and do not wrap: from the schema tab -1 reaches the SQL tab, another
    // -1 stays there, and +5 goes no further than the last tab.
    e->step(-1);
    EXPECT_EQ(e->selected(), Tab::sql());
    e->step(-1);
    EXPECT_EQ(e->selected(), Tab::sql());
    e->step(+5);
    EXPECT_EQ(e->selected(), Tab::schema());

    // 2048 bytes of 0x01 lack the header SQLite looks for, so loading ends with an error, not with
    // an empty schema.
    auto bad = loaded(dir.write("bad.db", QByteArray(2048, '\x01')));
    EXPECT_EQ(bad->error(), u"file is not a database");
}

TEST(DBBrowserModel, JumpsFollowTheWholeValueAndGoBack)
{
    TempDir dir;
    const QByteArray db = dir.file("j.db");
    // The quote is doubled because the key is pasted into SQL text. The stored value is 350 + 1 +
    // 7 = 358 characters long.
    const QByteArray longKey = QByteArray(350, 'k') + "\nO''Brien"; // as an SQL literal
    ASSERT_TRUE(sqlite(db, "CREATE TABLE person(name TEXT PRIMARY KEY, n INTEGER); "
                           "INSERT INTO person VALUES('O''Brien', 1), ('" + longKey + "', 2), ('x', 3); "
                           "CREATE TABLE orders(id INTEGER PRIMARY KEY, who TEXT REFERENCES person(name), num REFERENCES person(n)); "
                           "INSERT INTO orders VALUES(1, 'O''Brien', 3), (2, '" + longKey + "', 2);"));
    auto m = loaded(db);
    ASSERT_EQ(m->selected(), Tab::object("orders"));
    DBTableModel *orders = m->model(QStringLiteral("orders"));
    ASSERT_TRUE(waitUntil([&] { return !orders->loading(); }));
    // Row 0, column 1 is "who", which refers to person(name). The apostrophe in the value has to
    // be doubled again in the filter, or the condition would not be valid SQL.
    orders->followJump(0, 1);
    EXPECT_EQ(m->selected(), Tab::object("person"));
    DBTableModel *person = m->model(QStringLiteral("person"));
    EXPECT_EQ(person->filter(), u"name = 'O''Brien'");
    ASSERT_TRUE(waitUntil([&] { return !person->loading(); }));
    EXPECT_EQ(person->rowCount(), 1);
    EXPECT_TRUE(m->canGoBack());
    // A key cut for the grid and shown on one line is looked up by its whole value.
    m->setSelected(Tab::object("orders"));
    orders->followJump(1, 1);
    // Unlike the first jump, this one may finish after the call returns, as the whole key has to
    // be at hand before the filter can be built.
    ASSERT_TRUE(waitUntil([&] { return m->selected() == Tab::object("person"); }));
    // The previous filter also left one row in person, so the row count alone could pass on old
    // rows. Only the new key contains a newline, which tells the two filters apart.
    ASSERT_TRUE(waitUntil([&] { return !person->loading() && person->appliedFilter().contains(u'\n'); }));
    EXPECT_EQ(person->rowCount(), 1);
    EXPECT_EQ(person->value(0, 1)->text, u"2");
    orders->followJump(0, 2); // an integer key
    EXPECT_EQ(person->filter(), u"n = 3");
    // Three jumps were followed, so three steps back return to the start; the plain setSelected()
    // in between needs no step of its own. A fourth goBack() with nothing left changes nothing.
    m->goBack();
    m->goBack();
    m->goBack();
    EXPECT_EQ(m->selected(), Tab::object("orders"));
    EXPECT_FALSE(m->canGoBack());
    m->goBack();
    EXPECT_EQ(m->selected(), Tab::object("orders"));
}

TEST(DBBrowserModel, OnlyTheLastShownTablesKeepConnections)
{
    TempDir dir;
    const QByteArray db = dir.file("l.db");
    QByteArray sql;
    // Creates t10 to t21. Twelve tables have to be more than kLiveModels, or none would lose its
    // connections and the check on the first one would fail.
    for (int i = 0; i < 12; ++i)
        sql += "CREATE TABLE t" + QByteArray::number(10 + i) + "(a); INSERT INTO t" + QByteArray::number(10 + i) + " VALUES(1);";
    ASSERT_TRUE(sqlite(db, sql));
    auto m = loaded(db);
    QList<DBTableModel *> models;
    for (int i = 0; i < 12; ++i) {
        m->setSelected(Tab::object(QStringLiteral("t%1").arg(10 + i)));
        models << m->model(QStringLiteral("t%1").arg(10 + i));
        // Each table finishes loading before the next is shown, so t10 is clearly the one shown
        // longest ago and the first to give up its connections. Its model object stays, and the
        // pointers in the list remain usable.
        ASSERT_TRUE(waitUntil([&] { return !models.last()->loading(); }));
    }
    int live = 0;
    for (auto *model : models)
        live += model->hasConnections() ? 1 : 0;
    EXPECT_EQ(live, DBBrowserModel::kLiveModels);
    EXPECT_FALSE(models.first()->hasConnections());
    // Shown again, a sleeping table reads its rows anew.
    m->setSelected(Tab::object(QStringLiteral("t10")));
    m->model(QStringLiteral("t10"));
    ASSERT_TRUE(waitUntil([&] { return models.first()->hasConnections() && !models.first()->loading(); }));
    EXPECT_EQ(models.first()->rowCount(), 1);
    // Waking t10 leaves t11 asleep.
    EXPECT_FALSE(models[1]->hasConnections());
}

TEST(DBBrowserView, ShowsTheErrorCardForAFileThatIsNotADatabase)
{
    TempDir dir;
    // The factory returns a browser even for a file that is no database; the failure shows only in
    // the error text, once loading has ended.
    auto *view = makeDatabaseBrowser(dir.write("enc.db", QByteArray(8192, '\x7f')));
    auto *browser = qobject_cast<DBBrowserView *>(view);
    ASSERT_TRUE(browser);
    browser->resize(900, 600);
    browser->show();
    ASSERT_TRUE(waitUntil([&] { return !browser->model()->loading(); }));
    EXPECT_TRUE(browser->errorText()->isVisible());
    EXPECT_EQ(browser->errorText()->text(), u"file is not a database");
    delete view;
}

TEST(DBBrowserView, TabsKeysGridAndExport)
{
    TempDir dir;
    const QByteArray db = dir.file("b.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT); "
                           "INSERT INTO customers VALUES(1, 'Ann'), (2, 'Bob'); "
                           "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id), total REAL); "
                           "INSERT INTO orders VALUES(10, 2, 5.5), (11, 1, 7.0);"));
    DBBrowserView view(db);
    view.resize(1000, 700);
    view.show();
    view.activateWindow();
    // A widget gets the keyboard focus only while its window is active, so the focus and key steps
    // below depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<DBTableContent *>(view.content()) != nullptr; }));
    // Two tables plus the SQL and schema tabs.
    EXPECT_EQ(view.tabButtons().size(), 4);
    auto *content = qobject_cast<DBTableContent *>(view.content());
    EXPECT_EQ(content->model()->source().text, u"customers");
    // Ctrl+PageDown steps to the next tab.
    content->grid()->setFocus();
    QTest::keyClick(content->grid(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(view.model()->selected(), Tab::object("orders"));
    // The tab change has put another widget in place, so the earlier pointer must not be used any
    // more.
    content = qobject_cast<DBTableContent *>(view.content());
    ASSERT_TRUE(content);
    DBGridView *grid = content->grid();
    ASSERT_TRUE(waitUntil([&] { return grid->model()->rowCount() == 2 && !grid->model()->loading(); }));
    EXPECT_EQ(grid->model()->columns().size(), 3);
    // grid->model() gives the table model, so the view's own adapter needs the qualified call. The
    // adapter has the row numbers in section 0, which shifts the data by one: section 2 is data
    // column 1, customer_id.
    const auto *adapter = grid->QTableView::model();
    EXPECT_EQ(adapter->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("customer_id \u2197"));
    EXPECT_EQ(adapter->headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(),
        QStringLiteral("customer_id \u2014 INTEGER\nforeign key \u2192 customers.id  (select a cell and press Return to jump)"));
    EXPECT_EQ(adapter->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("id \u2014 INTEGER (primary key)"));
    grid->setFocus();
    grid->selectRow(0);
    EXPECT_EQ(grid->currentColumn(), 0);
    QTest::keyClick(grid, Qt::Key_Left);
    EXPECT_EQ(grid->currentColumn(), 0); // never the row-number column
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(grid->currentColumn(), 1);
    EXPECT_EQ(grid->model()->inspector().title, QStringLiteral("Row 1 \u00B7 customer_id \u00B7 INTEGER"));
    // Two presses from column 1 of 0 to 2: the first reaches the last column, the second has no
    // effect. The Left below returns to customer_id, the cell Return has to act on.
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(grid->currentColumn(), 2);
    QTest::keyClick(grid, Qt::Key_Left);
    // Return on customer_id = 2 opens customers filtered to Bob, with a way back.
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(view.model()->selected(), Tab::object("customers"));
    content = qobject_cast<DBTableContent *>(view.content());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->filterField()->text(), u"id = 2");
    EXPECT_TRUE(content->backButton()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !content->model()->loading(); }));
    EXPECT_EQ(content->model()->rowCount(), 1);
    EXPECT_EQ(content->statusLabel()->text(), QStringLiteral("1 rows \u00B7 2 columns"));
    // A filter that matches nothing shows its notice.
    QTest::keyClicks(content->filterField(), QStringLiteral("x"));
    ASSERT_TRUE(waitUntil([&] { return content->notice()->isVisible(); }, 3000));
    EXPECT_EQ(content->notice()->text(), u"No rows match the filter");
    EXPECT_EQ(content->suggestedExportName(), u"customers.csv");
    // Answers the question for a target file with a path in the temporary directory, so the export
    // needs no user.
    content->askExportFile = [&](const QString &name) { return QString::fromUtf8(dir.file(name.toUtf8())); };
    content->filterField()->clear();
    // The field is empty at once, but the rows follow later. The export is expected to hold both
    // Ann and Bob, so it starts only when the empty filter is applied and loaded.
    ASSERT_TRUE(waitUntil([&] { return content->model()->appliedFilter().isEmpty() && !content->model()->loading(); }, 3000));
    content->exportCSV();
    ASSERT_TRUE(waitUntil([&] { return exists(dir.file("customers.csv")); }, 5000));
    EXPECT_EQ(readFile(dir.file("customers.csv")), "id,name\n1,Ann\n2,Bob\n");
    content->backButton()->click();
    EXPECT_EQ(view.model()->selected(), Tab::object("orders"));
    // The inspector pane follows its switch.
    content = qobject_cast<DBTableContent *>(view.content());
    content->inspectorToggle()->click();
    EXPECT_FALSE(content->inspectorPane()->isVisible());
    // Double click opens the full value, Escape closes it.
    content->grid()->selectRow(0);
    // The sheet is opened through the model's flag, the same state that Escape has to clear.
    content->model()->setInspectorModal(true);
    ASSERT_TRUE(content->sheet());
    QTest::keyClick(content->sheet(), Qt::Key_Escape);
    EXPECT_FALSE(content->model()->inspectorModal());
    // The SQL tab: Ctrl+Return runs the editor's text.
    view.model()->setSelected(Tab::sql());
    auto *query = qobject_cast<DBQueryView *>(view.content());
    ASSERT_TRUE(query);
    // The text ends in a line comment on purpose of the check: anything added behind it on the
    // same line, such as a closing bracket around the statement, would be swallowed by the
    // comment.
    query->editor()->setPlainText(QStringLiteral("SELECT total FROM orders ORDER BY total -- cheapest first"));
    QTest::keyClick(query->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(query->result());
    ASSERT_TRUE(waitUntil([&] { return !query->result()->model()->loading(); }));
    EXPECT_EQ(query->result()->model()->value(0, 0)->text, u"5.5");
    EXPECT_EQ(query->result()->suggestedExportName(), u"Query.csv");
    view.model()->setSelected(Tab::schema());
    EXPECT_TRUE(qobject_cast<DBReadOnlyText *>(view.content())->toPlainText().contains(u"-- table orders"));
}

// Widths a user gave the columns are there again when the table comes back, and the inspector
// shows the row that is current, also one whose page was not loaded when it became current.
TEST(DBBrowserView, ColumnWidthsStayAndTheInspectorFollowsTheRow)
{
    TempDir dir;
    const QByteArray db = dir.file("w.db");
    // 20000 rows, generated by a recursive query, are enough that the last one is not among the
    // pages loaded at first.
    ASSERT_TRUE(sqlite(db, "CREATE TABLE big(id INTEGER PRIMARY KEY, name TEXT); "
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                           "INSERT INTO big SELECT i, 'name ' || i FROM n; "
                           "CREATE TABLE other(a TEXT); INSERT INTO other VALUES('x');"));
    DBBrowserView view(db);
    view.resize(1000, 700);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto table = [&] { return qobject_cast<DBTableContent *>(view.content()); };
    // The first cell's value is part of the condition because the row count can be known before
    // any page of rows is there.
    auto settled = [&](const char *name, int rows) {
        return table() && table()->model()->source().text == QLatin1String(name) && table()->isVisible()
            && !table()->model()->loading() && table()->model()->rowCount() == rows && table()->model()->value(0, 0);
    };
    ASSERT_TRUE(waitRunning([&] { return settled("big", 20000); }, 20000));
    // Turns null when the widget is destroyed. Waiting for that below proves that the second view
    // of "big" is a new widget, so its widths were remembered outside the old one.
    QPointer<DBTableContent> first = table();
    DBGridView *grid = first->grid();
    grid->horizontalHeader()->resizeSection(2, 333);
    grid->horizontalHeader()->resizeSection(1, 41);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_PageDown, Qt::ControlModifier);
    ASSERT_TRUE(waitRunning([&] { return settled("other", 1) && !first; }));
    table()->grid()->setFocus();
    QTest::keyClick(table()->grid(), Qt::Key_PageUp, Qt::ControlModifier);
    ASSERT_TRUE(waitRunning([&] { return settled("big", 20000); }));
    grid = table()->grid();
    EXPECT_EQ(grid->columnWidth(1), 41);
    EXPECT_EQ(grid->columnWidth(2), 333);
    // Ctrl+End goes to the last row, far past the loaded pages; the inspector follows it.
    grid->setFocus();
    grid->selectRow(0);
    QTest::keyClick(grid, Qt::Key_Right);
    ASSERT_TRUE(waitRunning([&] { return table()->inspectorTitle()->text() == u"Row 1 \u00B7 name \u00B7 TEXT"; }));
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    // Rows count from 0 here and from 1 in the title: 19999 is "Row 20000". The title is waited
    // for, as that row's page must first be loaded.
    EXPECT_EQ(grid->selectedRow(), 19999);
    EXPECT_TRUE(waitRunning([&] { return table()->inspectorTitle()->text() == u"Row 20000 \u00B7 name \u00B7 TEXT"; }))
        << table()->inspectorTitle()->text().toStdString();
    EXPECT_EQ(table()->inspectorText()->toPlainText(), u"name 20000");
    EXPECT_EQ(grid->columnWidth(2), 333); // the new page sized nothing
}

// A HEIC picture in a cell is drawn in the inspector like the other kinds; the file is made by
// libheif's own encoder from a picture with a red and a blue half.
TEST(DBBrowserView, HeicPictureInACellIsDrawn)
{
    TempDir dir;
    QImage halves(32, 16, QImage::Format_RGB32);
    halves.fill(Qt::red);
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 32; ++x)
            halves.setPixel(x, y, qRgb(0, 0, 255));
    ASSERT_TRUE(halves.save(QString::fromUtf8(dir.file("halves.png"))));
    // Needs the heif-enc program on the machine; without it the shell returns a non-zero status
    // and the test stops here.
    ASSERT_EQ(sh(QStringLiteral("heif-enc -q 95 -o ") + shellQuote(dir.file("halves.heic")) + u' '
                 + shellQuote(dir.file("halves.png")) + QStringLiteral(" >/dev/null")),
              0);
    const QByteArray heic = readFile(dir.file("halves.heic"));
    ASSERT_EQ(SQLiteDB::sniffImage(heic), QStringLiteral("HEIC"));
    const QImage decoded = cellPicture(heic);
    ASSERT_EQ(decoded.size(), QSize(32, 16));
    // Lossy coding blurs the colours near the border at x = 16, so the samples lie well away from
    // it, at 4 and 27, and the limits leave room around pure red and blue.
    const QColor left = decoded.pixelColor(4, 8), right = decoded.pixelColor(27, 8);
    EXPECT_TRUE(left.red() > 200 && left.blue() < 60) << left.name().toStdString();
    EXPECT_TRUE(right.blue() > 200 && right.red() < 60) << right.name().toStdString();
    EXPECT_TRUE(cellPicture(heic.left(heic.size() / 2)).isNull()); // a cut file draws nothing

    const QByteArray db = dir.file("pics.db");
    // readfile() belongs to the sqlite3 command-line shell, not to the library, so this statement
    // has to run through the shell.
    ASSERT_TRUE(sqlite(db, "CREATE TABLE pics(name TEXT, pic BLOB); INSERT INTO pics VALUES('halves', readfile("
                           + shellQuote(dir.file("halves.heic")).toUtf8() + "));"));
    DBBrowserView view(db);
    view.resize(1000, 700);
    view.show();
    auto table = [&] { return qobject_cast<DBTableContent *>(view.content()); };
    ASSERT_TRUE(waitRunning([&] { return table() && !table()->model()->loading() && table()->model()->rowCount() == 1; }));
    DBGridView *grid = table()->grid();
    grid->setFocus();
    grid->selectRow(0);
    QTest::keyClick(grid, Qt::Key_Right);
    ASSERT_TRUE(waitRunning([&] { return table()->inspectorImage()->isVisible(); }))
        << table()->inspectorTitle()->text().toStdString();
    EXPECT_TRUE(table()->inspectorTitle()->text().contains(u"HEIC image")) << table()->inspectorTitle()->text().toStdString();
    const QImage shown = table()->inspectorImage()->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    // The inspector may scale the picture, so the points are fractions of its width: at 32 pixels
    // they would be x = 4 in the red half and x = 28 in the blue.
    EXPECT_GT(shown.pixelColor(shown.width() / 8, shown.height() / 2).red(), 200);
    EXPECT_GT(shown.pixelColor(shown.width() * 7 / 8, shown.height() / 2).blue(), 200);
}

TEST(DBBrowserView, ClosingStopsAnEndlessStatement)
{
    TempDir dir;
    const QByteArray db = dir.file("loop.db");
    // The recursion has no end and counts up from 1, so "i < 0" never holds: the statement runs on
    // without returning a single row.
    ASSERT_TRUE(sqlite(db, "CREATE VIEW endless AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) "
                           "SELECT i FROM c WHERE i < 0;"));
    // Connections of earlier tests in this process may still be on their way out.
    QCoreApplication::processEvents();
    const int before = threadsNamed("sqlite.page");
    auto view = std::make_unique<DBBrowserView>(db);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<DBTableContent *>(view->content()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return threadsNamed("sqlite.page") > before; }));
    // Gives the statement time to be really under way, so that closing meets a running query and
    // not one about to start.
    QTest::qWait(200);
    EXPECT_TRUE(qobject_cast<DBTableContent *>(view->content())->model()->loading());
    view.reset();
    // The statement would not end by itself, so the thread can only go away if closing interrupts
    // it. "<=" allows for threads of earlier tests that end in the meantime.
    EXPECT_TRUE(waitUntil([&] { return threadsNamed("sqlite.page") <= before; }, 10000));
}
