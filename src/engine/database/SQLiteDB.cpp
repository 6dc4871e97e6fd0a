/*
 * Opens a user's SQLite file read-only, runs statements on it and turns the results into display
 * cells, inspector text or CSV. The connection gets a thread of its own in the constructor, and
 * work reaches it through submit as queued jobs that run one after another. The statement methods
 * belong inside those jobs, because they share h and m_refused without a lock of their own. They
 * compile with prepare, step, copy what they need and finalize; a column's memory is gone after
 * that. Failures go through fail, which reads the connection's last error and, for a refused
 * statement, the name that the authorizer left in m_refused.
 */
#include "engine/database/SQLiteDB.h"

#include "engine/database/DBText.h"
#include "engine/database/SQLiteSideFiles.h"
#include "engine/files/Fmt.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QThread>

#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <unistd.h>

namespace vostrel {

namespace {

constexpr int kInterrupted = SQLITE_INTERRUPT;

// Opens one attempt; returns the handle or sets message and returns null.
sqlite3 *tryOpen(const QByteArray &uri, QString &message, int &extendedCode)
{
    sqlite3 *db = nullptr;
    // The handle is opened on the caller's thread, used on the worker's and interrupted from
    // others, hence FULLMUTEX. Without the URI flag, "?mode=ro" and "?immutable=1" would be taken
    // as part of the file name.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(uri.constData(), &db, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails. It carries the error text, so
    // message and code are read before it is closed.
    if (rc != SQLITE_OK || !db) {
        if (db) {
            message = QString::fromUtf8(sqlite3_errmsg(db));
            extendedCode = sqlite3_extended_errcode(db);
            sqlite3_close_v2(db);
        }
        return nullptr;
    }
    // A user's file is outside input: its schema may not call into the program, write through
    // shadow tables or load code.
    int ignored = 0;
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ignored);
    // A lock held by another program is waited for up to 2 seconds before a statement fails as
    // busy.
    sqlite3_busy_timeout(db, 2000);
    // sqlite3_open_v2 does not read the database yet. Counting the schema rows forces that, so a
    // file that is no database, or a log that cannot be opened, fails here, where open can still
    // choose the second attempt.
    sqlite3_stmt *probe = nullptr;
    bool ok = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr) == SQLITE_OK
        && probe && sqlite3_step(probe) == SQLITE_ROW;
    if (!ok) {
        message = QString::fromUtf8(sqlite3_errmsg(db));
        extendedCode = sqlite3_extended_errcode(db);
    }
    sqlite3_finalize(probe);
    if (!ok) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

// Only the write-ahead log's shared memory that cannot be made in a read-only folder is worth
// a snapshot; a busy writer or a hot journal would give torn or uncommitted data.
bool snapshotHelps(int extendedCode)
{
    switch (extendedCode) {
    case SQLITE_READONLY_CANTINIT:
    case SQLITE_READONLY_DIRECTORY:
    // The argument is an extended code, so this matches only the plain SQLITE_CANTOPEN; its
    // variants, such as SQLITE_CANTOPEN_ISDIR, are other numbers and get no snapshot.
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR_SHMOPEN:
    case SQLITE_IOERR_SHMSIZE:
    case SQLITE_IOERR_SHMMAP:
        return true;
    default:
        return false;
    }
}

// Pragmas that only report, which queries may read as tables (pragma_table_info(…)).
bool reportingPragma(const char *name)
{
    static const char *const names[] = {"table_info", "table_xinfo", "table_list", "index_list", "index_info",
                                        "index_xinfo", "foreign_key_list", "collation_list", "database_list",
                                        "function_list", "module_list", "pragma_list", "compile_options"};
    if (!name)
        return false;
    for (const char *n : names)
        if (sqlite3_stricmp(name, n) == 0)
            return true;
    return false;
}

// The kind of statement an action belongs to, as the user wrote it.
QString statementKind(int action, const char *arg1)
{
    switch (action) {
    case SQLITE_INSERT: return QStringLiteral("INSERT");
    case SQLITE_UPDATE: return QStringLiteral("UPDATE");
    case SQLITE_DELETE: return QStringLiteral("DELETE");
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE: return QStringLiteral("CREATE TABLE");
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TEMP_INDEX: return QStringLiteral("CREATE INDEX");
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW: return QStringLiteral("CREATE VIEW");
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER: return QStringLiteral("CREATE TRIGGER");
    case SQLITE_CREATE_VTABLE: return QStringLiteral("CREATE VIRTUAL TABLE");
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE: return QStringLiteral("DROP TABLE");
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX: return QStringLiteral("DROP INDEX");
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW: return QStringLiteral("DROP VIEW");
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER: return QStringLiteral("DROP TRIGGER");
    case SQLITE_DROP_VTABLE: return QStringLiteral("DROP VIRTUAL TABLE");
    case SQLITE_ALTER_TABLE: return QStringLiteral("ALTER TABLE");
    case SQLITE_PRAGMA: return QStringLiteral("PRAGMA ") + QString::fromUtf8(arg1 ? arg1 : "");
    case SQLITE_ATTACH: return QStringLiteral("ATTACH");
    case SQLITE_DETACH: return QStringLiteral("DETACH");
    case SQLITE_TRANSACTION: return QString::fromUtf8(arg1 ? arg1 : "BEGIN").toUpper();
    case SQLITE_SAVEPOINT: return QStringLiteral("SAVEPOINT");
    case SQLITE_REINDEX: return QStringLiteral("REINDEX");
    case SQLITE_ANALYZE: return QStringLiteral("ANALYZE");
    default: return QStringLiteral("this statement");
    }
}

} // namespace

// SQLite calls this while it compiles a statement, for one action at a time, and a single
// SQLITE_DENY makes the whole compile fail with SQLITE_AUTH. Actions not named in the switch land
// in default, so an action unknown here is refused.
int SQLiteDB::readOnlyAuthorizer(void *self, int action, const char *arg1, const char *, const char *, const char *)
{
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_PRAGMA:
        if (reportingPragma(arg1))
            return SQLITE_OK;
        [[fallthrough]];
    case SQLITE_UPDATE:
        // SQLite asks this of the schema table's columns whenever a pragma is read as a table;
        // the connection is read-only and query-only, so nothing can be written that way.
        if (action == SQLITE_UPDATE && arg1 && sqlite3_stricmp(arg1, "sqlite_master") == 0)
            return SQLITE_OK;
        [[fallthrough]];
    default: {
        // The schema table's own rows change under CREATE and DROP: the statement is named
        // by its text then.
        auto *db = static_cast<SQLiteDB *>(self);
        // "CREATE TABLE t(a)" first asks to INSERT into sqlite_master. Recording that would report
        // "INSERT" to a user who wrote CREATE, so m_refused stays empty and checkedQuery takes the
        // name from the text.
        const bool schemaRow = (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE) && arg1
            && sqlite3_strnicmp(arg1, "sqlite_", 7) == 0;
        // The first refusal is kept, and later ones do not replace it until checkedQuery clears
        // the field.
        if (db->m_refused.isEmpty() && !schemaRow)
            db->m_refused = statementKind(action, arg1);
        return SQLITE_DENY;
    }
    }
}

namespace {

// Decodes at most maxBytes bytes for display. truncated is set whenever the result differs from
// the stored text, whether by the cut or by replaced line breaks and tabs, so that the caller
// knows the whole value has to be fetched separately.
QString decodeText(const char *data, int n, int maxBytes, bool singleLine, bool &truncated)
{
    const int take = std::min(n, maxBytes);
    QString text = QString::fromUtf8(data, take);
    truncated = false;
    if (singleLine && (text.contains(u'\t') || text.contains(u'\n') || text.contains(u'\r'))) {
        const QString mark = QStringLiteral(" \u23CE ");
        // The pair goes first: "a\r\nb" must give one mark, and replacing the single characters
        // first would give two.
        text.replace(QStringLiteral("\r\n"), mark);
        text.replace(u'\n', mark);
        text.replace(u'\r', mark);
        text.replace(u'\t', u' ');
        truncated = true;
    }
    if (maxBytes < n) {
        text += QChar(0x2026);
        truncated = true;
    }
    return text;
}

} // namespace

std::optional<DBValue::Kind> DBValue::kindFromRaw(int raw)
{
    // The bounds are those of Kind, Null = 0 to Blob = 4; a new kind needs a new upper bound, or
    // its number is turned away here.
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return static_cast<Kind>(raw);
}

std::shared_ptr<SQLiteDB> SQLiteDB::open(const QByteArray &path, const QString &label)
{
    // Every byte that could read as URI syntax ("?", "#", "%") is encoded; there is no
    // fallback to the raw path.
    const QByteArray encoded = path.toPercentEncoding("/");
    QString message;
    int code = 0;
    // Called before SQLite touches the file. The key goes back to closed once the handle is gone:
    // a few lines below if opening fails, otherwise at the end of the destructor.
    const QByteArray sideFiles = SQLiteSideFiles::opening(path);
    sqlite3 *db = tryOpen("file:" + encoded + "?mode=ro", message, code);
    bool snapshot = false;
    // With immutable=1 SQLite takes the file as unchanging: it uses no locks and does not read the
    // write-ahead log, so changes still in the log are missing. isSnapshot tells callers that they
    // have such a view.
    if (!db && snapshotHelps(code)) {
        db = tryOpen("file:" + encoded + "?immutable=1", message, code);
        snapshot = db != nullptr;
    }
    if (!db) {
        SQLiteSideFiles::closed(sideFiles);
        // SQLite's own words ("attempt to write a readonly database") blame the reader.
        if (code == SQLITE_READONLY_ROLLBACK)
            throw VFSError(QStringLiteral("The database has an unfinished write by another program"));
        throw VFSError(message.isEmpty() ? QStringLiteral("Cannot open database") : message);
    }
    // No memory map: a file truncated by another program would kill the process with SIGBUS.
    sqlite3_exec(db, "PRAGMA query_only=1; PRAGMA mmap_size=0;", nullptr, nullptr, nullptr);
    // Paging with OFFSET walks the same leading pages again and again: that connection keeps a
    // large cache. A count or an export reads every page once, where a large cache only costs
    // (a COUNT(*) over a big table takes twice as long with it).
    if (label == u"page")
        sqlite3_exec(db, "PRAGMA cache_size=-32768;", nullptr, nullptr, nullptr);
    return std::shared_ptr<SQLiteDB>(new SQLiteDB(db, snapshot, label, sideFiles));
}

// Takes over the handle, which the destructor closes. The worker is an empty QObject whose only
// use is its thread: calls queued on it run in that thread's event loop. Both moveToThread calls
// have to be made here, since an object can only be moved away by the thread it lives in.
SQLiteDB::SQLiteDB(sqlite3 *handle, bool snapshot, const QString &label, QByteArray sideFilesKey)
    : h(handle)
    , m_isSnapshot(snapshot)
    , m_sideFilesKey(std::move(sideFilesKey))
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("sqlite.") + label);
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    // Opened on a pool thread: the thread object itself belongs with the application's.
    if (auto *app = QCoreApplication::instance())
        m_thread->moveToThread(app->thread());
    m_thread->start();
}

SQLiteDB::~SQLiteDB()
{
    if (QThread::currentThread() == m_thread) {
        // No application to hand the last reference to: let the thread end on its own.
        QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        m_thread->quit();
    } else {
        // The job that gave away the last reference may still be returning on the worker thread.
        // Waiting lets it end before the worker is deleted and the handle closed. A thread cannot
        // wait for itself, which is why the other branch exists.
        m_thread->quit();
        m_thread->wait();
        delete m_worker;
        delete m_thread;
    }
    sqlite3_close_v2(h);
    SQLiteSideFiles::closed(m_sideFilesKey);
}

void SQLiteDB::submit(std::function<void()> job)
{
    // Queued even when called from the worker thread itself, so a job never starts inside another
    // one and the jobs keep the order in which they were submitted.
    QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}

// The posted call does nothing; the reference it holds is dropped on the application's thread when
// the call is destroyed. Without an application, self ends here on the worker thread and the
// destructor takes its own-thread branch.
void SQLiteDB::releaseElsewhere(std::shared_ptr<SQLiteDB> self)
{
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [keep = std::move(self)] {}, Qt::QueuedConnection);
}

// The statement being stepped returns SQLITE_INTERRUPT, which fail turns into DBInterrupted. With
// nothing running the call has no effect on later statements. The caller must hold a reference,
// since h has to stay open during the call.
void SQLiteDB::interrupt() const
{
    sqlite3_interrupt(h);
}

// The authorizer acts at compile time, so a refused statement fails in prepare or checkedQuery and
// is never stepped. It gets a bare this, which lasts as long as the handle because the destructor
// closes h.
void SQLiteDB::restrictToReading()
{
    sqlite3_set_authorizer(h, readOnlyAuthorizer, this);
}

// Reads the error state of the connection, so no other statement may run between the failure and
// this call. Finalizing the failed statement first is fine, as that leaves its error in place.
void SQLiteDB::fail()
{
    if (sqlite3_errcode(h) == kInterrupted)
        throw DBInterrupted();
    if (sqlite3_errcode(h) == SQLITE_AUTH && !m_refused.isEmpty())
        throw VFSError(readOnlyText(m_refused));
    throw VFSError(QString::fromUtf8(sqlite3_errmsg(h)));
}

// The caller owns the returned statement and must finalize it. Binds go by position, binds[0] to
// the first parameter; a parameter without a bind reads as NULL.
sqlite3_stmt *SQLiteDB::prepare(const QByteArray &sql, const QList<Bind> &binds)
{
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(h, sql.constData(), int(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        if (rc == SQLITE_OK) // nothing but blanks or comments
            throw VFSError(QStringLiteral("The statement is empty"));
        fail();
    }
    for (int i = 0; i < binds.size(); ++i) {
        const Bind &b = binds[i];
        if (const auto *t = std::get_if<QString>(&b)) {
            // The UTF-8 copy dies at the end of this block, long before the statement is stepped.
            // SQLITE_TRANSIENT makes SQLite take its own copy.
            const QByteArray utf8 = t->toUtf8();
            sqlite3_bind_text(stmt, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else if (const auto *n = std::get_if<qint64>(&b)) {
            sqlite3_bind_int64(stmt, i + 1, *n);
        } else {
            sqlite3_bind_double(stmt, i + 1, std::get<double>(b));
        }
    }
    return stmt;
}

// Only compiles the statement and never steps it, so the names cost no reading of rows, however
// large the result would be.
QStringList SQLiteDB::columnNames(const QByteArray &sql)
{
    sqlite3_stmt *stmt = prepare(sql, {});
    QStringList names;
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i)
        names.append(QString::fromUtf8(sqlite3_column_name(stmt, i)));
    sqlite3_finalize(stmt);
    return names;
}

// std::to_chars gives the shortest digits that read back as the same value, and the rest only
// restores the look of a real: 100 becomes "100.0", while 100000 arrives as "1e+05" and leaves as
// "1.0e+05".
QString SQLiteDB::realText(double value)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    QString text = QString::fromLatin1(buf, int(res.ptr - buf));
    // Infinity and NaN leave before the ".0" is added, which would give "inf.0".
    if (!std::isfinite(value))
        return text;
    const qsizetype e = text.indexOf(u'e');
    QString mantissa = e < 0 ? text : text.left(e);
    if (!mantissa.contains(u'.'))
        mantissa += QStringLiteral(".0");
    if (e < 0)
        return mantissa;
    // The exponent carries its sign and at least two digits: 1.0e-05, 1.5e+20.
    QString exp = text.mid(e + 1);
    QChar sign = u'+';
    if (exp.startsWith(u'-') || exp.startsWith(u'+')) {
        sign = exp[0];
        exp = exp.mid(1);
    }
    if (exp.size() < 2)
        exp.prepend(u'0');
    return mantissa + u'e' + sign + exp;
}

// Turns the current row's column into a display cell without changing its stored type. maxBytes
// and singleLine apply to text only; a blob shows just its type and size, and is marked truncated
// so that its content is fetched on demand.
DBValue SQLiteDB::value(sqlite3_stmt *stmt, int column, int maxBytes, bool singleLine)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return {QString::number(sqlite3_column_int64(stmt, column)), DBValue::Kind::Int, false};
    case SQLITE_FLOAT:
        return {realText(sqlite3_column_double(stmt, column)), DBValue::Kind::Real, false};
    case SQLITE_NULL:
        return {QStringLiteral("NULL"), DBValue::Kind::Null, false};
    case SQLITE_BLOB: {
        const int n = sqlite3_column_bytes(stmt, column);
        QString label = QStringLiteral("BLOB");
        // The longest signature, "RIFF" with "WEBP" at offset 8, ends at byte 12. Shorter blobs
        // are not examined and stay "BLOB".
        if (n >= 12) {
            const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt, column));
            if (auto type = sniffImage(QByteArray(data, std::min(n, 16))))
                label = *type;
        }
        return {u'<' + label + u' ' + Fmt::bytes(n) + u'>', DBValue::Kind::Blob, true};
    }
    default: {
        // sqlite3_column_text yields UTF-8 even from a UTF-16 database, and sqlite3_column_bytes
        // then counts the bytes of that form.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        const int n = sqlite3_column_bytes(stmt, column);
        if (n == 0 || !data)
            return {QString(), DBValue::Kind::Text, false};
        bool truncated = false;
        QString text = decodeText(data, n, maxBytes, singleLine, truncated);
        // Text that looks like JSON is marked although it is complete, since fullCell can show it
        // indented.
        if (!truncated && (text.startsWith(u'{') || text.startsWith(u'[')))
            truncated = true;
        return {text, DBValue::Kind::Text, truncated};
    }
    }
}

// Collects the whole result in memory, with cells made single-line, so a limit on rows has to be
// in the SQL. If a step fails or is interrupted, the rows read so far are dropped and fail throws.
SQLiteDB::Rows SQLiteDB::query(const QByteArray &sql, const QList<Bind> &binds, int maxBytes)
{
    sqlite3_stmt *stmt = prepare(sql, binds);
    const int n = sqlite3_column_count(stmt);
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        QList<DBValue> row;
        row.reserve(n);
        for (int i = 0; i < n; ++i)
            row.append(value(stmt, i, maxBytes, true));
        rows.append(std::move(row));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        fail();
    return rows;
}

// An empty optional means no row, whereas an SQL NULL comes back as a value of Kind::Null. Text
// passes through query and so is cut at 4096 bytes and made single-line; rawText is the way to an
// exact value.
std::optional<DBValue> SQLiteDB::scalar(const QByteArray &sql, const QList<Bind> &binds)
{
    const Rows rows = query(sql, binds, 4096);
    if (rows.isEmpty() || rows.first().isEmpty())
        return std::nullopt;
    return rows.first().first();
}

// Only the first row is read. Text and blobs have limits of their own so that one huge cell cannot
// fill the memory, while the note gives the size of the whole value.
DBFullCell SQLiteDB::fullCell(const QByteArray &sql, const QList<Bind> &binds, int column)
{
    sqlite3_stmt *stmt = prepare(sql, binds);
    DBFullCell cell;
    if (sqlite3_step(stmt) != SQLITE_ROW || column < 0 || column >= sqlite3_column_count(stmt)) {
        sqlite3_finalize(stmt);
        return cell;
    }
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_TEXT: {
        const int n = sqlite3_column_bytes(stmt, column);
        cell.text = value(stmt, column, 4 * 1024 * 1024, false).text;
        cell.note = QString::number(n) + QStringLiteral(" bytes");
        const QString lead = cell.text.trimmed();
        // The whole value, not the possibly cut cell.text, goes to the JSON formatter, and only
        // below 1 MiB. If prettyJson gives nothing, the text stays as it was stored.
        if (n < 1024 * 1024 && (lead.startsWith(u'{') || lead.startsWith(u'['))) {
            const QByteArray raw(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)), n);
            if (auto pretty = prettyJson(raw)) {
                cell.text = *pretty;
                cell.note += QStringLiteral(", JSON");
            }
        }
        break;
    }
    case SQLITE_BLOB: {
        const int n = sqlite3_column_bytes(stmt, column);
        const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt, column));
        const QByteArray head = n > 0 ? QByteArray(data, std::min(n, 4096)) : QByteArray();
        const auto type = sniffImage(head);
        // Type, reading and dump come from the first 4096 bytes; the whole blob is copied only for
        // a recognized image of up to 32 MiB. A 10000-byte blob shows a dump of 4096 bytes and a
        // line for the other 5904.
        if (type && n <= 32 * 1024 * 1024)
            cell.image = QByteArray(data, n);
        if (auto reading = interpret(head, n))
            cell.text = *reading + QStringLiteral("\n\n");
        cell.text += hexDumpText(head);
        if (n > head.size())
            cell.text += QStringLiteral("\n\u2026 ") + Fmt::bytes(n - head.size()) + QStringLiteral(" more");
        cell.note = type ? *type + QStringLiteral(" image, ") + Fmt::bytes(n) : QStringLiteral("BLOB, ") + Fmt::bytes(n);
        break;
    }
    default:
        cell.text = value(stmt, column, 4096, false).text;
        break;
    }
    sqlite3_finalize(stmt);
    return cell;
}

namespace {

// Quotes a field only when it holds a comma, a quote or a line break, and doubles inner quotes:
// a"b,c is written as "a""b,c". Testing single bytes works in UTF-8 because these characters never
// occur inside a longer sequence.
void appendField(QByteArray &out, const char *data, int n)
{
    bool quote = false;
    for (int i = 0; i < n && !quote; ++i) {
        const char c = data[i];
        quote = c == '\n' || c == '\r' || c == '"' || c == ',';
    }
    if (!quote) {
        out.append(data, n);
        return;
    }
    out.append('"');
    for (int i = 0; i < n; ++i) {
        if (data[i] == '"')
            out.append('"');
        out.append(data[i]);
    }
    out.append('"');
}

// write may take only part of the data, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. On false, errno still holds the reason, which flush reads
// right away.
bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += w;
    }
    return true;
}

} // namespace

// Gathers rows in a buffer and writes it out at the end of the row that brings it to 1 MiB. The
// count leaves out the header line. When this throws, chunks already written stay in the file, and
// the descriptor is left open for the caller in either case.
qint64 SQLiteDB::exportCSV(const QByteArray &sql, const QList<Bind> &binds, const QStringList &header, int fd,
    const std::function<void(qint64)> &progress)
{
    constexpr qsizetype kFlush = 1024 * 1024;
    QByteArray out;
    out.reserve(kFlush + 64 * 1024);
    auto flush = [&] {
        if (!writeAll(fd, out))
            throw VFSError(QString::fromLocal8Bit(strerror(errno)));
        out.clear();
    };
    for (int i = 0; i < header.size(); ++i) {
        if (i)
            out.append(',');
        const QByteArray name = header[i].toUtf8();
        appendField(out, name.constData(), int(name.size()));
    }
    out.append('\n');
    sqlite3_stmt *stmt = prepare(sql, binds);
    const int n = sqlite3_column_count(stmt);
    qint64 count = 0;
    static const char hex[] = "0123456789abcdef";
    int rc;
    try {
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            for (int i = 0; i < n; ++i) {
                if (i)
                    out.append(',');
                switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_NULL:
                    // NULL leaves the field empty, so in the file it looks the same as an empty
                    // text.
                    break;
                case SQLITE_BLOB: {
                    const auto *b = static_cast<const unsigned char *>(sqlite3_column_blob(stmt, i));
                    const int len = sqlite3_column_bytes(stmt, i);
                    // Two lowercase digits for each byte: the bytes 1 and 255 become 0x01ff.
                    out.append("0x");
                    for (int k = 0; k < len; ++k) {
                        out.append(hex[b[k] >> 4]);
                        out.append(hex[b[k] & 15]);
                    }
                    break;
                }
                default: {
                    // Numbers also come this way, in SQLite's own text form and not in that of
                    // realText.
                    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
                    appendField(out, t ? t : "", sqlite3_column_bytes(stmt, i));
                    break;
                }
                }
            }
            out.append('\n');
            ++count;
            if (out.size() >= kFlush)
                flush();
            // Runs on the thread that is stepping, so a slow callback delays the export. It gets
            // 20000, 40000 and so on; the final total comes only as the return value.
            if (count % 20000 == 0 && progress)
                progress(count);
        }
        if (rc != SQLITE_DONE)
            fail();
        flush();
    } catch (...) {
        // fail, flush and the progress callback can all throw, and the statement has to be
        // finalized on those paths too.
        sqlite3_finalize(stmt);
        throw;
    }
    sqlite3_finalize(stmt);
    return count;
}

// Bound parameters can stand only for values, so table and column names have to go into the SQL
// text itself: a"b becomes "a""b".
QByteArray sqlIdent(const QString &name)
{
    QByteArray n = name.toUtf8();
    n.replace('"', "\"\"");
    return '"' + n + '"';
}

QString SQLiteDB::readOnlyText(const QString &kind)
{
    return QStringLiteral("The browser is read-only: ") + kind + QStringLiteral(" is not run");
}

// The leading keywords that say what a statement does: DELETE, CREATE TABLE, DROP VIEW …
QString SQLiteDB::kindFromText(const QByteArray &text)
{
    QStringList words;
    qsizetype p = 0;
    // CREATE, DROP and ALTER read on until the kind of object, other statements stop at their
    // first word. "create unique index i" collects CREATE, UNIQUE, INDEX and ends as "CREATE
    // INDEX". Text that starts with a comment gives no word and so "this statement".
    while (words.size() < 4) {
        while (p < text.size() && std::isspace(uchar(text[p])))
            ++p;
        const qsizetype start = p;
        while (p < text.size() && (std::isalpha(uchar(text[p])) || text[p] == '_'))
            ++p;
        if (p == start)
            break;
        words << QString::fromLatin1(text.mid(start, p - start)).toUpper();
        if (words.first() != u"CREATE" && words.first() != u"DROP" && words.first() != u"ALTER")
            break;
        if (words.last() == u"TABLE" || words.last() == u"INDEX" || words.last() == u"VIEW" || words.last() == u"TRIGGER")
            break;
    }
    words.removeAll(QStringLiteral("TEMP"));
    words.removeAll(QStringLiteral("TEMPORARY"));
    words.removeAll(QStringLiteral("UNIQUE"));
    return words.isEmpty() ? QStringLiteral("this statement") : words.join(u' ');
}

// Decides by compiling alone; nothing is stepped here. Each test has its own message, and their
// order sets which one the user sees when several apply.
QByteArray SQLiteDB::checkedQuery(const QByteArray &text)
{
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    // A name left from an earlier refusal would otherwise be reported for this text.
    m_refused.clear();
    const int rc = sqlite3_prepare_v2(h, text.constData(), int(text.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        if (rc == SQLITE_AUTH && m_refused.isEmpty())
            m_refused = kindFromText(text);
        fail();
    }
    if (!stmt)
        throw VFSError(QStringLiteral("The query is empty"));
    const bool readOnly = sqlite3_stmt_readonly(stmt);
    const int columns = sqlite3_column_count(stmt);
    const int params = sqlite3_bind_parameter_count(stmt);
    sqlite3_finalize(stmt);
    // tail points just past the first statement: "SELECT 1; SELECT 2" splits into "SELECT 1;" and
    // " SELECT 2".
    QByteArray statement(text.constData(), tail - text.constData());
    const QByteArray rest(tail, text.constData() + text.size() - tail);
    sqlite3_stmt *next = nullptr;
    // Blanks and comments compile to no statement and are accepted. A second statement is turned
    // away whether it compiles or not.
    const int restRc = sqlite3_prepare_v2(h, rest.constData(), int(rest.size()), &next, nullptr);
    sqlite3_finalize(next);
    if (restRc != SQLITE_OK || next)
        throw VFSError(QStringLiteral("Only one statement can run at a time"));
    if (!readOnly)
        throw VFSError(readOnlyText(kindFromText(statement)));
    // SQLite also counts statements such as BEGIN as read-only, since they do not write to the
    // file themselves. Having no result columns is what gives them away.
    if (columns == 0)
        throw VFSError(QStringLiteral("Only queries that read (SELECT, WITH or VALUES) can run here"));
    if (params > 0)
        throw VFSError(QStringLiteral("Queries with parameters cannot run here"));
    // The statement's text still includes its semicolon, and blanks may surround it, so both are
    // stripped in turn: "SELECT 1 ;" becomes "SELECT 1".
    for (;;) {
        const QByteArray trimmed = statement.trimmed();
        if (!trimmed.endsWith(';')) {
            statement = trimmed;
            break;
        }
        statement = trimmed.chopped(1);
    }
    return statement;
}

// Reads the first row only. An SQL NULL, a column out of range and a missing row all give an empty
// string, while a failed step throws.
QString SQLiteDB::rawText(const QByteArray &sql, const QList<Bind> &binds, int column)
{
    sqlite3_stmt *stmt = prepare(sql, binds);
    QString text;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && column >= 0 && column < sqlite3_column_count(stmt)) {
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        text = QString::fromUtf8(t, sqlite3_column_bytes(stmt, column));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail();
    return text;
}

bool SQLiteDB::isSQLite(const QByteArray &head)
{
    // The signature is 15 characters and a closing zero byte. The explicit length keeps that zero
    // in the comparison.
    return head.size() >= 16 && head.startsWith(QByteArray("SQLite format 3\0", 16));
}

// Compares fixed signatures in the first 16 bytes; data too short for one simply does not match
// it. The TIFF marks contain a zero byte, so their length is given explicitly.
std::optional<QString> SQLiteDB::sniffImage(const QByteArray &data)
{
    const QByteArray d = data.left(16);
    auto at = [&](int offset, const QByteArray &what) {
        return d.size() >= offset + what.size() && d.mid(offset, what.size()) == what;
    };
    if (at(0, QByteArray("\x89PNG", 4)))
        return QStringLiteral("PNG");
    if (at(0, QByteArray("\xFF\xD8\xFF", 3)))
        return QStringLiteral("JPEG");
    if (at(0, "GIF8"))
        return QStringLiteral("GIF");
    // RIFF also wraps other formats such as WAV, so the name at offset 8 has to match too.
    if (at(0, "RIFF") && at(8, "WEBP"))
        return QStringLiteral("WEBP");
    // Two letters are a weak sign, so a BMP must also be as long as its 14-byte file header.
    if (at(0, "BM") && d.size() >= 14)
        return QStringLiteral("BMP");
    if (at(0, QByteArray("II*\0", 4)) || at(0, QByteArray("MM\0*", 4)))
        return QStringLiteral("TIFF");
    if (at(4, "ftyp") && (at(8, "heic") || at(8, "heix") || at(8, "mif1")))
        return QStringLiteral("HEIC");
    return std::nullopt;
}

// Offers a likely meaning for blobs of telling sizes; total is the size of the blob and head its
// first bytes. The bytes FF FE read as 65534 big-endian and 65279 little-endian, which sign turns
// into -2 and -257.
std::optional<QString> SQLiteDB::interpret(const QByteArray &head, qint64 total)
{
    if ((total == 1 || total == 2 || total == 4 || total == 8) && head.size() >= total) {
        quint64 be = 0, le = 0;
        for (int i = 0; i < total; ++i) {
            const quint64 b = quint8(head[i]);
            be = (be << 8) | b;
            le |= b << (8 * i);
        }
        auto sign = [&](quint64 v) -> qint64 {
            // Eight bytes already fill the type, and the shift by 64 that the general formula
            // would need is undefined.
            if (total == 8)
                return qint64(v);
            const quint64 top = quint64(1) << (8 * total - 1);
            return (v & top) ? qint64(v) - qint64(quint64(1) << (8 * total)) : qint64(v);
        };
        return QStringLiteral("as integer  big-endian ") + QString::number(sign(be))
            + QStringLiteral("  \u00B7  little-endian ") + QString::number(sign(le));
    }
    // The size alone decides, so any 16-byte blob is shown this way, its hex digits grouped
    // 8-4-4-4-12.
    if (total == 16 && head.size() >= 16) {
        const QString x = QString::fromLatin1(head.left(16).toHex());
        return QStringLiteral("UUID  ") + x.mid(0, 8) + u'-' + x.mid(8, 4) + u'-' + x.mid(12, 4) + u'-'
            + x.mid(16, 4) + u'-' + x.mid(20, 12);
    }
    return std::nullopt;
}

} // namespace vostrel
