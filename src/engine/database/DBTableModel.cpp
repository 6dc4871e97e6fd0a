/*
 * Takes a data source from a file path to cached rows and a row total. start() opens two
 * connections on the worker pool and reads the schema, then reload() resets the state of the
 * generation and launches the count and page 0 side by side. From there value() drives the
 * reading: a miss, or a row near a page's edge, passes through ensure() and readPage() into
 * store(). After a wait, the coroutines compare their token or generation with the current one
 * before they touch the model. Count and first page may finish in either order, so store() and
 * countTask() settle the total between them.
 */
#include "engine/database/DBTableModel.h"
#include "platform/WorkPool.h"

#include <QHash>
#include <QPointer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <cstdlib>
#include <limits>

namespace vostrel {

namespace {

// Filled on a worker and handed back by value, so that readSchema() never touches the model. For a
// query the two hashes stay empty and rowid stays false.
struct Schema
{
    QStringList names;
    QHash<QString, std::pair<QString, bool>> types; // name → (declared type, part of the key)
    QHash<QString, DBFK> fks;
    bool rowid = false;
    QByteArray querySQL;
};

// Column name, declared type and key position of a table, its name bound rather than spliced.
SQLiteDB::Rows tableInfo(SQLiteDB &db, const QString &table)
{
    return db.query("SELECT name, type, pk FROM pragma_table_info(?)", {table}, DBTableModel::kCellBytes);
}

Schema readSchema(SQLiteDB &db, const DBTableModel::Source &source, const QByteArray &from)
{
    Schema s;
    if (source.isQuery) {
        s.querySQL = db.checkedQuery(source.text.toUtf8());
        // The line breaks keep a trailing "--" comment in the query from swallowing the closing
        // bracket. LIMIT 0 gives the column names without fetching a row.
        s.names = db.columnNames("SELECT * FROM (\n" + s.querySQL + "\n) LIMIT 0");
        return s;
    }
    s.names = db.columnNames("SELECT * FROM " + from + " LIMIT 0");
    // pk is 0 outside the key and otherwise the column's position in it, counted from 1, so
    // anything but "0" marks a key column.
    for (const auto &row : tableInfo(db, source.text))
        s.types.insert(row[0].text, {row[1].kind == DBValue::Kind::Null ? QString() : row[1].text, row[2].text != u"0"});
    if (source.isView)
        return s; // a view's rowid is NULL: no use as a tie-break, and views have no foreign keys
    try {
        // A probe: on a table made WITHOUT ROWID this statement fails, and rowid stays false.
        db.columnNames("SELECT rowid FROM " + from + " LIMIT 0");
        s.rowid = true;
    } catch (const std::exception &) {
    }
    SQLiteDB::Rows fkRows;
    try {
        // If the list cannot be read, the table still opens, only without jumps.
        fkRows = db.query("SELECT \"table\", \"from\", \"to\", seq FROM pragma_foreign_key_list(?)", {source.text},
            DBTableModel::kCellBytes);
    } catch (const std::exception &) {
    }
    for (const auto &row : fkRows) {
        QString target = row[2].kind == DBValue::Kind::Null ? QString() : row[2].text;
        if (target.isEmpty()) {
            // An implicit reference names the parent's key; the n-th child column of a composite
            // key goes to the n-th key column.
            SQLiteDB::Rows parent;
            try {
                parent = tableInfo(db, row[0].text);
            } catch (const std::exception &) {
            }
            // seq counts from 0 and pk from 1, so a child column with seq 1 looks for the parent
            // column whose pk is "2".
            const QString wanted = QString::number(row[3].text.toInt() + 1);
            for (const auto &p : parent) {
                if (p[2].text == wanted) {
                    target = p[0].text;
                    break;
                }
            }
        }
        // A reference whose parent column cannot be found is left out, so the cell offers no jump.
        if (!target.isEmpty())
            s.fks.insert(row[1].text, DBFK{row[0].text, target});
    }
    return s;
}

} // namespace

DBTableModel::DBTableModel(const QByteArray &path, Source source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_path(path)
{
    if (m_source.isQuery) {
        QByteArray text = m_source.text.trimmed().toUtf8();
        // The statement is later wrapped in brackets as a subquery, where a closing semicolon
        // would be a syntax error: "SELECT 1;;" becomes "SELECT 1".
        while (text.endsWith(';'))
            text.chop(1);
        m_querySQL = text;
    }
    m_filterTimer.setSingleShot(true);
    m_filterTimer.setInterval(350);
    connect(&m_filterTimer, &QTimer::timeout, this, [this] {
        // Text that was changed and changed back before the timer fires causes no reload.
        if (m_filter != m_appliedFilter) {
            m_appliedFilter = m_filter;
            reload();
        }
    });
    m_exportClear.setSingleShot(true);
    m_exportClear.setInterval(8000);
    connect(&m_exportClear, &QTimer::timeout, this, [this] {
        // A new export may begin within the eight seconds after the last one; its progress must
        // survive the old timer.
        if (m_exportStatus && !m_exportStatus->startsWith(u"Exporting"))
            setExportStatus(std::nullopt);
    });
}

// Running jobs hold their connections through shared pointers and would outlive the model, so they
// are told to stop. The export is included here, unlike in interruptAll().
DBTableModel::~DBTableModel()
{
    interruptAll();
    if (auto db = m_exportDB.lock())
        db->interrupt();
}

void DBTableModel::interruptAll()
{
    if (m_pageDB)
        m_pageDB->interrupt();
    if (m_countDB)
        m_countDB->interrupt();
}

QByteArray DBTableModel::fromSQL() const
{
    if (m_source.isQuery)
        return "(\n" + m_querySQL + "\n)";
    return sqlIdent(m_source.text);
}

void DBTableModel::start()
{
    m_starting = true;
    startTask();
}

QCoro::Task<void> DBTableModel::startTask()
{
    QPointer<DBTableModel> self(this);
    // hibernate() raises this number as well, so a start overtaken by sleep or by a newer start
    // recognises itself as stale.
    const int token = ++m_startToken;
    const QByteArray path = m_path;
    const Source source = m_source;
    const QByteArray from = fromSQL();
    std::optional<QString> failure;
    std::shared_ptr<SQLiteDB> pageDB, countDB;
    Schema schema;
    try {
        // Jobs are bound to names before they are awaited: GCC 12 destroys the captures of a
        // temporary lambda inside a co_await expression once too often.
        auto opening = QtConcurrent::run(&platform::workPool(), [path, query = source.isQuery] {
            auto page = SQLiteDB::open(path, QStringLiteral("page"));
            auto count = SQLiteDB::open(path, QStringLiteral("count"));
            if (query) {
                // Both connections are restricted before either is given the user's SQL.
                page->restrictToReading();
                count->restrictToReading();
            }
            return std::make_pair(page, count);
        });
        auto pair = co_await opening;
        pageDB = pair.first;
        countDB = pair.second;
        // Tested between the two waits as well, so a stale start reads no schema and lets go of
        // its fresh connections.
        if (!self || token != m_startToken)
            co_return;
        auto job = pageDB->run([source, from](SQLiteDB &db) { return readSchema(db, source, from); });
        schema = co_await std::move(job);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // A stale start must leave before m_starting is cleared, because the flag may by now belong to
    // a newer one.
    if (!self || token != m_startToken)
        co_return;
    m_starting = false;
    if (failure) {
        // The members keep no connection after a failure, which is how the next reload() knows to
        // start again.
        m_loading = false;
        m_error = failure;
        Q_EMIT changed();
        co_return;
    }
    m_pageDB = pageDB;
    m_countDB = countDB;
    m_hasRowid = schema.rowid;
    if (source.isQuery)
        m_querySQL = schema.querySQL;
    QList<DBColumn> columns;
    for (const QString &name : schema.names) {
        DBColumn c;
        c.name = name;
        if (auto it = schema.types.constFind(name); it != schema.types.constEnd()) {
            c.type = it->first;
            c.pk = it->second;
        }
        if (auto it = schema.fks.constFind(name); it != schema.fks.constEnd())
            c.fk = *it;
        columns.append(c);
    }
    m_columns = columns;
    m_started = true;
    reload();
}

void DBTableModel::reload()
{
    if (!m_pageDB) {
        // A start that failed (or a model put to sleep) has no connections: try again rather
        // than wait for a page that can never come.
        if (!m_starting) {
            // Reached only when no start is under way. A running start ends in reload() itself, so
            // calls made in the meantime need nothing more.
            m_hibernating = false;
            m_loading = true;
            m_error.reset();
            Q_EMIT changed();
            start();
        }
        return;
    }
    // Raised before the interrupts, so that whatever the stopped jobs still deliver carries an old
    // generation and is dropped.
    ++m_generation;
    interruptAll();
    m_pages.clear();
    m_inflight.clear();
    ++m_version;
    m_rowCount = 0;
    m_counting = false;
    m_countStarted = false;
    m_countFailure.reset();
    m_generationCount.reset();
    m_loading = true;
    m_error.reset();
    m_inspector = {};
    ++m_inspectToken; // a full value still on its way belongs to the old order
    m_lastPage = 0;
    Q_EMIT changed();
    // The count runs beside the first page, on its own connection, rather than after it. It
    // starts first, since a page that is read at once is stored before ensure() returns.
    startCount(m_generation);
    ensure(0, true);
}

// Columns and row count are kept while connections and pages go. Raising both counters makes
// running work stale, and since stale reads no longer take their page out of m_inflight, it is
// emptied here.
void DBTableModel::hibernate()
{
    if (m_hibernating)
        return;
    m_hibernating = true;
    ++m_startToken;
    ++m_generation;
    interruptAll();
    m_pageDB.reset();
    m_countDB.reset();
    m_pages.clear();
    m_inflight.clear();
    m_starting = false;
    m_counting = false;
}

void DBTableModel::wake()
{
    if (!m_hibernating)
        return;
    m_hibernating = false;
    m_loading = true;
    Q_EMIT changed();
    start();
}

// A negative page is a normal request, since value() asks for the page before page 0. With a count
// of 1000, page 2 would begin at row 1000 and is not read, but page 0 is exempt, so an empty
// result still finishes loading.
void DBTableModel::ensure(int page, bool retry)
{
    if (page < 0 || m_pages.contains(page) || m_inflight.contains(page) || !m_pageDB)
        return;
    // Past the counted end there is nothing to read.
    if (page > 0 && m_generationCount && qint64(page) * kPageSize >= *m_generationCount)
        return;
    // Entered before the read begins, because a read that completes without waiting removes the
    // entry before readPage() returns.
    m_inflight.insert(page);
    readPage(page, retry, m_generation, pageSQL());
}

QCoro::Task<void> DBTableModel::readPage(int page, bool retry, int gen, Statement stmt)
{
    QPointer<DBTableModel> self(this);
    auto db = m_pageDB;
    // The product is taken in 64 bits: from page 4294968 on, 500 rows a page no longer fit an int.
    const QByteArray sql = stmt.sql + " LIMIT " + QByteArray::number(kPageSize) + " OFFSET "
        + QByteArray::number(qint64(page) * kPageSize);
    SQLiteDB::Rows rows;
    bool interrupted = false;
    std::optional<QString> failure;
    try {
        auto job = db->run([sql, binds = stmt.binds](SQLiteDB &d) { return d.query(sql, binds, kCellBytes); });
        rows = co_await std::move(job);
    } catch (const DBInterrupted &) {
        interrupted = true;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // A stale read leaves m_inflight alone, as the same page number may stand there for the new
    // generation.
    if (!self || gen != m_generation)
        co_return;
    m_inflight.remove(page);
    if (interrupted) {
        // Interrupted although its generation still stands, the page is asked for once more.
        // Passing false keeps repeated interrupts from looping.
        if (retry)
            ensure(page, false);
        co_return;
    }
    if (failure) {
        // Only page 0 ends the loading state; a later page that fails just reports its error.
        if (page == 0)
            m_loading = false;
        m_error = failure;
        Q_EMIT changed();
        co_return;
    }
    store(page, std::move(rows));
}

void DBTableModel::store(int page, SQLiteDB::Rows rows)
{
    const int n = int(rows.size());
    m_pages.insert(page, std::move(rows));
    // The page farthest from the last one looked at goes first: with pages 10 to 70 held and the
    // view at 70, page 10 is dropped.
    if (m_pages.size() > kCacheLimit) {
        int far = -1, farDist = -1;
        for (auto it = m_pages.constBegin(); it != m_pages.constEnd(); ++it) {
            const int d = std::abs(it.key() - m_lastPage);
            if (d > farDist) {
                far = it.key();
                farDist = d;
            }
        }
        // The page just stored stays even if it is the farthest, because onPage is about to
        // announce its rows; the cache may then remain above its limit.
        if (far != page)
            m_pages.remove(far);
    }
    if (page == 0) {
        m_loading = false;
        // A count that failed before this page arrived left its error waiting, and it is shown
        // now.
        if (m_countFailure)
            m_error = std::exchange(m_countFailure, std::nullopt);
        if (!m_countStarted) {
            m_rowCount = n;
            if (n >= kPageSize)
                startCount(m_generation);
        } else if (!m_generationCount) {
            m_rowCount = std::max(m_rowCount, n);
            // A short first page holds every row: the count still running has nothing to add.
            if (n < kPageSize && m_counting) {
                // Clearing the flag also makes countTask() discard its answer. A first page of 120
                // rows fixes the total at 120 at once.
                m_counting = false;
                m_generationCount = n;
            }
        }
        Q_EMIT changed();
    }
    // Called for each stored page, whereas changed() is emitted only for page 0. Page 3 with 200
    // rows is announced as 1500 to 1700.
    if (onPage)
        onPage(page * kPageSize, page * kPageSize + n);
}

void DBTableModel::startCount(int gen)
{
    if (!m_countDB)
        return;
    m_counting = true;
    m_countStarted = true;
    // The count uses the same source and filter as the pages, or the total would not match the
    // rows shown.
    Statement where = whereClause();
    where.sql = "SELECT COUNT(*) FROM " + fromSQL() + where.sql;
    countTask(gen, std::move(where));
}

QCoro::Task<void> DBTableModel::countTask(int gen, Statement stmt)
{
    QPointer<DBTableModel> self(this);
    auto db = m_countDB;
    std::optional<qint64> count;
    std::optional<QString> failure;
    bool interrupted = false;
    try {
        auto job = db->run([stmt](SQLiteDB &d) { return d.scalar(stmt.sql, stmt.binds); });
        auto cell = co_await std::move(job);
        bool ok = false;
        const qint64 n = cell ? cell->text.toLongLong(&ok) : 0;
        // A missing or non-numeric answer counts as zero rows.
        count = ok ? n : 0;
    } catch (const DBInterrupted &) {
        interrupted = true;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // A short first page has counted the rows already.
    if (!self || gen != m_generation || !m_counting)
        co_return;
    m_counting = false;
    if (count) {
        // Row numbers are ints in this class, so a count of 3000000000 is held at 2147483647.
        m_generationCount = int(std::min<qint64>(*count, std::numeric_limits<int>::max()));
        m_rowCount = std::max(m_rowCount, *m_generationCount);
    } else if (failure && !interrupted) {
        // A damaged page met by the count is a fault of the file, not "500 rows". Before the
        // first page is in, that page's own outcome speaks first.
        if (m_loading)
            m_countFailure = failure;
        else
            m_error = failure;
    }
    // Also emitted after an interrupted count: the number stays as it was, but the counting note
    // has to disappear.
    Q_EMIT changed();
}

std::optional<DBValue> DBTableModel::value(int row, int col)
{
    // Row 1203 is entry 203 of page 2. The page is remembered even on a miss, because store()
    // measures distance from it when it evicts.
    const int p = row / kPageSize;
    m_lastPage = p;
    auto it = m_pages.constFind(p);
    if (it == m_pages.constEnd()) {
        ensure(p, true);
        return std::nullopt;
    }
    const int i = row % kPageSize;
    if (i < it->size() && col >= 0 && col < it->at(i).size()) {
        // Copied before the neighbours are requested: a read that finishes at once changes
        // m_pages, and the iterator would no longer be valid.
        DBValue v = it->at(i).at(col);
        // The last 124 rows of a page ask for the next one and the first 125 for the previous one,
        // so scrolling usually finds its rows loaded.
        if (i >= 376)
            ensure(p + 1, true);
        if (i <= 124)
            ensure(p - 1, true);
        return v;
    }
    // A position outside the loaded page gives a default value rather than nothing, since nothing
    // tells the caller that a read is under way.
    return DBValue{};
}

void DBTableModel::setInspectorModal(bool on)
{
    if (m_inspectorModal == on)
        return;
    m_inspectorModal = on;
    Q_EMIT changed();
}

void DBTableModel::setSort(std::optional<Sort> sort)
{
    // Only records the order. The loaded pages keep the old one until reload() is called.
    m_sort = sort;
    Q_EMIT changed();
}

void DBTableModel::setFilter(const QString &text)
{
    if (m_filter == text)
        return;
    // This is the pending text; the rows still match m_appliedFilter until that is updated and a
    // reload follows.
    m_filter = text;
    Q_EMIT changed();
}

void DBTableModel::setExportStatus(std::optional<QString> text)
{
    m_exportStatus = std::move(text);
    Q_EMIT changed();
}

} // namespace vostrel
