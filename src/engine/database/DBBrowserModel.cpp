/*
 * Loads a database's schema on a worker pool and then serves the browser's state from the main
 * thread. The constructor starts the load, which publishes either an error or the object list,
 * schema text and first tab, and then signals the change. Table models are made on first request
 * and kept by name, while a most-recent-first list decides which of them stay awake. A foreign-key
 * jump writes a filter in the table model's own filter language, remembers the tab it left and
 * selects the target.
 */
#include "engine/database/DBBrowserModel.h"
#include "platform/WorkPool.h"

#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace vostrel {

namespace {

// Carries the finished result out of the database job as plain values, so nothing in it refers to
// the connection.
struct SchemaRead
{
    QList<DBObject> objects;
    QString text;
};

SchemaRead readSchema(SQLiteDB &db)
{
    // Only names that begin with "sqlite_" are reserved; "_" is escaped so that user tables
    // such as "SQLiteData" are listed.
    const auto rows = db.query("SELECT type, name, tbl_name, sql FROM sqlite_master "
                               "WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                               "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'view' THEN 1 ELSE 2 END, name",
        {}, 65536);
    SchemaRead r;
    // Only tables and views become objects with a tab; indexes and triggers appear in the schema
    // text alone.
    for (const auto &row : rows) {
        if (row[0].text == u"table" || row[0].text == u"view")
            r.objects.append({row[1].text, row[0].text == u"view"});
    }
    // A failing query costs only its own entry, shown as "?", and the rest of the schema is still
    // read.
    auto header = [&](const QByteArray &sql) {
        try {
            if (auto v = db.scalar(sql, {}))
                return v->text;
        } catch (const std::exception &) {
        }
        return QStringLiteral("?");
    };
    const QString dot = QStringLiteral(" \u00B7 ");
    r.text = QStringLiteral("SQLite ") + header("SELECT sqlite_version()") + dot + QStringLiteral("page size ")
        + header("PRAGMA page_size") + QStringLiteral(" \u00D7 ") + header("PRAGMA page_count") + QStringLiteral(" pages")
        + dot + QStringLiteral("encoding ") + header("PRAGMA encoding") + dot + QStringLiteral("journal ")
        + header("PRAGMA journal_mode") + dot + QStringLiteral("user_version ") + header("PRAGMA user_version");
    if (db.isSnapshot())
        r.text += QStringLiteral("\nOpened as a read-only snapshot (changes still in the -wal file are not shown).");
    r.text += QStringLiteral("\n\n");
    for (const auto &row : rows) {
        if (row[3].kind == DBValue::Kind::Null || row[3].text.isEmpty())
            continue;
        r.text += QStringLiteral("-- ") + row[0].text + u' ' + row[1].text + u'\n' + row[3].text + QStringLiteral(";\n\n");
    }
    return r;
}

} // namespace

// The load runs as a coroutine up to its first wait and finishes later from the event loop, so a
// new object normally reports loading() until changed() arrives.
DBBrowserModel::DBBrowserModel(const QByteArray &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
    load();
}

DBBrowserModel::~DBBrowserModel() = default;

QCoro::Task<void> DBBrowserModel::load()
{
    // The model can be destroyed while a job is awaited. The jobs therefore use a copy of the
    // path, the results stay in locals, and no member is touched after a wait until this pointer
    // has been checked.
    QPointer<DBBrowserModel> self(this);
    const QByteArray path = m_path;
    std::optional<SchemaRead> read;
    QString failure;
    try {
        // Every job is bound to a name before it is awaited: GCC 12 destroys the captures of a
        // temporary lambda inside a co_await expression once too often.
        auto opening = QtConcurrent::run(
            &platform::workPool(), [path] { return SQLiteDB::open(path, QStringLiteral("schema")); });
        auto db = co_await opening;
        auto job = db->run([](SQLiteDB &d) { return readSchema(d); });
        read = co_await std::move(job);
    } catch (const VFSError &e) {
        failure = e.message;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    // Without a result the object list stays empty and the SQL and schema tabs remain. The error
    // is stored before changed() goes out, so listeners see the final state.
    if (!read) {
        m_error = failure;
        m_loading = false;
        Q_EMIT changed();
        co_return;
    }
    m_objects = read->objects;
    m_schemaText = read->text;
    if (!m_objects.isEmpty()) {
        m_selected = Tab::object(m_objects.first().name);
        m_querySQL = QStringLiteral("SELECT * FROM ") + QString::fromUtf8(sqlIdent(m_objects.first().name));
    } else {
        m_selected = Tab::schema();
        m_querySQL = QStringLiteral("SELECT * FROM sqlite_master");
    }
    m_loading = false;
    if (m_selected.kind == Tab::Kind::Object)
        touch(m_selected.name);
    Q_EMIT changed();
    Q_EMIT selectedChanged();
}

// Objects come first, in schema order, then the two fixed tabs. step() walks this order and relies
// on the list never being empty.
QList<DBBrowserModel::Tab> DBBrowserModel::tabs() const
{
    QList<Tab> t;
    for (const auto &o : m_objects)
        t.append(Tab::object(o.name));
    t.append(Tab::sql());
    t.append(Tab::schema());
    return t;
}

void DBBrowserModel::setSelected(const Tab &tab)
{
    if (m_selected == tab)
        return;
    m_selected = tab;
    if (tab.kind == Tab::Kind::Object)
        touch(tab.name);
    Q_EMIT selectedChanged();
}

void DBBrowserModel::setQuerySQL(const QString &text)
{
    m_querySQL = text;
}

// The map owns the model and hibernating does not remove it, so the returned pointer stays good
// for later calls with the same name.
DBTableModel *DBBrowserModel::model(const QString &table)
{
    auto it = m_tableModels.find(table);
    if (it != m_tableModels.end()) {
        it->second->wake();
        touch(table);
        return it->second.get();
    }
    bool isView = false;
    for (const auto &o : m_objects) {
        if (o.name == table) {
            isView = o.isView;
            break;
        }
    }
    auto model = std::make_unique<DBTableModel>(m_path, DBTableModel::Source::table(table, isView));
    QPointer<DBBrowserModel> self(this);
    // The callback holds a guarded pointer, so a jump requested after this browser is gone does
    // nothing.
    model->onJump = [self](const QString &t, const QString &c, const DBValue &v) {
        if (self)
            self->jump(t, c, v);
    };
    model->start();
    DBTableModel *raw = model.get();
    m_tableModels.emplace(table, std::move(model));
    touch(table);
    return raw;
}

// Keeps the models shown last awake; older ones close their connections and drop their pages,
// so that a file with hundreds of tables cannot use up the process's file descriptors.
void DBBrowserModel::touch(const QString &table)
{
    // Removing the name first keeps it in the list once. A duplicate would take up a slot and
    // could put a table to sleep that is also near the front. With a limit of 8, showing a ninth
    // table hibernates the one shown longest ago.
    m_recent.removeAll(table);
    m_recent.prepend(table);
    while (m_recent.size() > kLiveModels) {
        const QString old = m_recent.takeLast();
        // A name may have no model yet, because selecting a tab records it before model() is
        // called.
        if (auto it = m_tableModels.find(old); it != m_tableModels.end())
            it->second->hibernate();
    }
}

// Shows the rows of a table whose column equals the value, by composing filter text that
// structuredWhere() can parse. Column "order id" and text O'Brien give "order id" = 'O''Brien'. An
// unknown table leaves everything as it was, including the back stack.
void DBBrowserModel::jump(const QString &table, const QString &column, const DBValue &value)
{
    bool known = false;
    for (const auto &o : m_objects)
        known = known || o.name == table;
    if (!known)
        return;
    QString literal;
    if (value.kind == DBValue::Kind::Int || value.kind == DBValue::Kind::Real) {
        literal = value.text;
    } else {
        QString t = value.text;
        // The quotes also keep an " and " inside the value from being split into two conditions.
        literal = u'\'' + t.replace(u'\'', QStringLiteral("''")) + u'\'';
    }
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const QString col = bare.match(column).hasMatch() ? column : QString::fromUtf8(sqlIdent(column));
    m_backStack.append(m_selected);
    DBTableModel *target = model(table);
    // The filter is set before the tab is selected, so listeners to selectedChanged() find it in
    // place.
    target->setFilterNow(col + QStringLiteral(" = ") + literal);
    setSelected(Tab::object(table));
    // Needed even when the jump stays in the same table: setSelected() then emits nothing, though
    // the back stack has grown.
    Q_EMIT changed();
}

// Restores the tab only; a filter set by the jump stays on its table. The tab being left is not
// remembered.
void DBBrowserModel::goBack()
{
    if (m_backStack.isEmpty())
        return;
    const Tab tab = m_backStack.takeLast();
    setSelected(tab);
    Q_EMIT changed();
}

void DBBrowserModel::runQuery()
{
    const QString text = m_querySQL.trimmed();
    if (text.isEmpty())
        return;
    auto model = std::make_unique<DBTableModel>(m_path, DBTableModel::Source::query(text));
    model->start();
    // The old result's view lets go of it before it goes.
    auto old = std::exchange(m_queryModel, std::move(model));
    Q_EMIT queryModelChanged();
    old.reset();
}

// Moves along tabs() and stops at either end. With 5 tabs, index 4 and delta 1 give 5, clamped to
// 4, which setSelected() ignores as unchanged.
void DBBrowserModel::step(int delta)
{
    const QList<Tab> t = tabs();
    const qsizetype i = t.indexOf(m_selected);
    if (i < 0)
        return;
    setSelected(t[std::clamp<qsizetype>(i + delta, 0, t.size() - 1)]);
}

} // namespace vostrel
