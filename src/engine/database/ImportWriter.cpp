/*
 * Writes an import into an SQLite file over one connection and converts text to values without
 * changing the numbers it spells. SQLWriter opens the file and a transaction, then runs statements
 * under an authorizer that limits them to tables, rows and transactions of the main database;
 * execOwn lifts that limit for its own statements. Prepared statements stay in a cache until close
 * or abandon finalizes them. close writes the declared CREATE texts into the schema, commits and
 * closes, while abandon closes without committing. The import functions choose how a value is
 * bound from its text and the column's affinity.
 */
#include "engine/database/ImportWriter.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace vostrel {

// Hands out the marker that makes SQLite take its own copy of bound bytes before the bind call
// returns.
void (*sqlTransient())(void *)
{
    return SQLITE_TRANSIENT;
}

namespace {

// SQLite calls this while it compiles a statement. A denial makes the prepare fail with a code
// that isFatal does not list, so it costs that one statement and not the whole import.
int importAuthorizer(void *, int action, const char *arg1, const char *, const char *database, const char *)
{
    const bool onMain = database == nullptr || std::strcmp(database, "main") == 0;
    switch (action) {
    // The index SQLite makes by itself for a primary key or unique column of a new table.
    case SQLITE_CREATE_INDEX:
    case SQLITE_DROP_INDEX:
        // The 17 characters compared are the prefix of SQLite's own index names. An explicit
        // CREATE INDEX under another name is refused.
        return onMain && arg1 && std::strncmp(arg1, "sqlite_autoindex_", 17) == 0 ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_CREATE_TABLE:
    case SQLITE_DROP_TABLE:
    case SQLITE_INSERT:
        return onMain ? SQLITE_OK : SQLITE_DENY;
    // Creating and dropping a table reads and rewrites the schema table and empties the table.
    case SQLITE_READ:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        return onMain ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_TRANSACTION:
        return SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

// Extended result codes are on, and the low byte holds the primary code: 778, a failed write,
// reduces to 10, SQLITE_IOERR. The listed codes concern the file or memory, so no later statement
// could do better; others, such as a constraint or syntax error, concern one statement.
bool isFatal(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return true;
    default:
        return false;
    }
}

} // namespace

SQLWriter::SQLWriter(const QByteArray &path)
{
    // One thread uses the connection: SQLite's own locking would only cost time.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        // A failed open may still leave a handle that has to be closed, and the destructor does
        // not run for a constructor that throws.
        sqlite3_close(db);
        db = nullptr;
        throw ImportError(QStringLiteral("Cannot create the temporary database"));
    }
    sqlite3_extended_result_codes(db, 1);
    // Speed over durability while writing: the finished file is synced once before it gets
    // its real name, and an unfinished one never gets it. The page cache keeps its small default:
    // with no journal a page written out costs a copy into the system's cache, while a large
    // cache takes a fresh allocation, and a page fault, for every page of the new file.
    for (const char *pragma : {"PRAGMA journal_mode=OFF", "PRAGMA synchronous=OFF", "PRAGMA temp_store=MEMORY",
                               "PRAGMA trusted_schema=OFF"})
        sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
    sqlite3_set_authorizer(db, importAuthorizer, nullptr);
    try {
        runChecked("BEGIN");
    } catch (...) {
        // No destructor call follows a throwing constructor, so the connection is closed here.
        abandon();
        throw;
    }
}

SQLWriter::~SQLWriter()
{
    abandon();
}

// Throws for errors that end the import and returns for the rest, after which the callers report
// false with lastError set.
void SQLWriter::checkFatal(int rc)
{
    if (isFatal(rc))
        throw ImportError(QString::fromUtf8(sqlite3_errstr(rc)) + QStringLiteral(" while writing the database"));
}

void SQLWriter::runChecked(const char *sql)
{
    if (!exec(QByteArray(sql)))
        throw ImportError(lastError.isEmpty() ? QStringLiteral("Cannot write the database") : lastError);
}

bool SQLWriter::execOwn(const QByteArray &sql)
{
    if (!db)
        return false;
    // Puts the authorizer back on every way out, also when exec throws. Without it all later
    // statements would run unchecked.
    struct Restore
    {
        sqlite3 *db;
        ~Restore() { sqlite3_set_authorizer(db, importAuthorizer, nullptr); }
    } restore{db};
    sqlite3_set_authorizer(db, nullptr, nullptr);
    return exec(sql);
}

// Nothing is written yet: close stores the text in the schema. A second call for the same table
// replaces the first.
void SQLWriter::declare(const QByteArray &table, const QByteArray &createSQL)
{
    m_declared.insert(table, createSQL);
}

void SQLWriter::forget(const QByteArray &table)
{
    m_declared.remove(table);
}

// Has three outcomes: true, false with the cause in lastError for a statement that failed, and an
// ImportError for a fatal code. Without a connection it returns false and leaves lastError as it
// was.
bool SQLWriter::exec(const QByteArray &sql)
{
    if (!db)
        return false;
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        lastError = QString::fromUtf8(sqlite3_errmsg(db));
        checkFatal(rc);
        return false;
    }
    if (!stmt) // nothing but blanks or comments
        return true;
    // SQLite compiles the first statement and points tail behind it. For "A; B" something is left
    // over, so the call fails before A has run.
    if (tail != sql.constData() + sql.size()) {
        sqlite3_finalize(stmt);
        lastError = QStringLiteral("more than one statement");
        return false;
    }
    // Result rows are stepped over and dropped; the loop ends with SQLITE_DONE or an error.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        lastError = QString::fromUtf8(sqlite3_errmsg(db));
        checkFatal(rc);
        return false;
    }
    return true;
}

// Statements are kept under their full SQL text, so the same text compiles once. The writer owns
// them: callers must not finalize them, nor use them after close or abandon.
sqlite3_stmt *SQLWriter::prepare(const QByteArray &sql)
{
    if (auto it = cache.constFind(sql); it != cache.constEnd())
        return it.value();
    if (!db)
        return nullptr;
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK || !stmt || tail != sql.constData() + sql.size()) {
        lastError = rc != SQLITE_OK ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("not one statement");
        // Comes before checkFatal, which may throw and would leak the statement. Finalizing null
        // does nothing.
        sqlite3_finalize(stmt);
        checkFatal(rc);
        return nullptr;
    }
    cache.insert(sql, stmt);
    return stmt;
}

// Compiles without running. The tables named must already exist and the authorizer must agree, so
// this tests more than the syntax.
bool SQLWriter::parses(const QByteArray &sql)
{
    if (!db)
        return false;
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, &tail);
    const bool ok = rc == SQLITE_OK && stmt && tail == sql.constData() + sql.size();
    if (!ok)
        lastError = rc != SQLITE_OK ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("not one statement");
    sqlite3_finalize(stmt);
    checkFatal(rc);
    return ok;
}

// Meant for statements that return no rows, since SQLITE_ROW counts as a failure here. The
// statement is not reset.
bool SQLWriter::step(sqlite3_stmt *stmt)
{
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE)
        return true;
    lastError = QString::fromUtf8(sqlite3_errmsg(db));
    checkFatal(rc);
    return false;
}

// Ends one batch and starts the next, so that statements keep running inside a transaction and
// close has one to commit.
void SQLWriter::commitAndBegin()
{
    runChecked("COMMIT");
    runChecked("BEGIN");
}

void SQLWriter::close()
{
    // sqlite3_close refuses with SQLITE_BUSY while a statement is still open, so the cache is
    // emptied first.
    for (sqlite3_stmt *stmt : std::as_const(cache))
        sqlite3_finalize(stmt);
    cache.clear();
    if (!db)
        return;
    try {
        // Only the declared types change, never the layout of a row: a column that is the
        // rowid's alias keeps its INTEGER type while the rows are written (storedDefinition).
        if (!m_declared.isEmpty()) {
            if (!execOwn("PRAGMA writable_schema=ON"))
                throw ImportError(lastError);
            for (auto it = m_declared.cbegin(); it != m_declared.cend(); ++it) {
                // Doubles single quotes, so it's becomes 'it''s' and the CREATE text stays one
                // literal.
                auto literal = [](QByteArray text) { return "'" + text.replace('\'', "''") + "'"; };
                if (!execOwn("UPDATE sqlite_master SET sql = " + literal(it.value()) + " WHERE type = 'table' AND name = "
                             + literal(it.key())))
                    throw ImportError(lastError);
            }
            if (!execOwn("PRAGMA writable_schema=OFF"))
                throw ImportError(lastError);
        }
        // The schema changes are committed together with the last rows.
        runChecked("COMMIT");
    } catch (...) {
        abandon();
        throw;
    }
    // db is cleared before the result is checked, so that the destructor's abandon does not close
    // the handle twice.
    const int rc = sqlite3_close(db);
    db = nullptr;
    if (rc != SQLITE_OK)
        throw ImportError(QString::fromUtf8(sqlite3_errstr(rc)) + QStringLiteral(" while closing the database"));
}

// May run repeatedly: after the first call the cache is empty and db is null. The file itself
// stays and is the owner's to remove.
void SQLWriter::abandon()
{
    for (sqlite3_stmt *stmt : std::as_const(cache))
        sqlite3_finalize(stmt);
    cache.clear();
    if (db)
        sqlite3_close(db);
    db = nullptr;
}

// Later skips just raise the count; line and reason stay those of the first.
void SQLWriter::noteSkip(qint64 line, const QString &reason)
{
    if (m_skipped++ == 0) {
        m_firstSkipLine = line;
        m_firstSkipReason = reason;
    }
}

std::optional<qint64> importParseInt(const QByteArray &text)
{
    const char *first = text.constData();
    const char *last = first + text.size();
    // from_chars knows no plus sign, so one is stepped over: "+7" gives 7, while "++7" and " 7"
    // give nothing.
    if (first != last && *first == '+')
        ++first;
    if (first == last || *first == '+')
        return std::nullopt;
    qint64 value = 0;
    auto [end, ec] = std::from_chars(first, last, value, 10);
    // The whole text must be used up and fit 64 bits. "9223372036854775808" is one too large and
    // gives nothing, which importBind relies on to try other forms.
    if (ec != std::errc() || end != last)
        return std::nullopt;
    return value;
}

// Rounds to the nearest double without telling; importExactDouble checks whether that changed the
// number.
std::optional<double> importParseDouble(const QByteArray &text)
{
    const char *first = text.constData();
    const char *last = first + text.size();
    if (first != last && *first == '+')
        ++first;
    if (first == last || *first == '+' || (*first == '-' && last - first == 1))
        return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // Decimal notation only: "inf" and "nan" are words, not numbers, here.
    if (ec != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

namespace {

// A decimal number as sign, significant digits and the power of ten of the last digit.
struct Decimal
{
    bool negative = false;
    QByteArray digits;
    qint64 exponent = 0;
};

// "-12.50e3" is read as digits 1250 with exponent -2 + 3 = 1, and dropping the final zero gives
// 125 with exponent 2. Equal numbers end up with equal fields however they were written.
std::optional<Decimal> decimalOf(const QByteArray &text)
{
    Decimal d;
    qsizetype i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        d.negative = text[i++] == '-';
    bool point = false;
    bool any = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            any = true;
            // Leading zeros are not stored, but those after the point still lower the exponent:
            // 0.05 becomes digit 5 with exponent -2.
            if (!(d.digits.isEmpty() && c == '0'))
                d.digits += c;
            if (point)
                --d.exponent;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any)
        return std::nullopt;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E')
            return std::nullopt;
        qint64 e = 0;
        const char *first = text.constData() + i + 1;
        const char *last = text.constData() + text.size();
        if (first != last && *first == '+')
            ++first;
        auto [end, ec] = std::from_chars(first, last, e);
        if (ec != std::errc() || end != last)
            return std::nullopt;
        d.exponent += e;
    }
    if (d.digits.isEmpty()) // zero, whatever its sign or scale
        return Decimal{};
    while (d.digits.endsWith('0')) {
        d.digits.chop(1);
        ++d.exponent;
    }
    return d;
}

} // namespace

// Digits from the first to the last non-zero digit of the mantissa.
int significantDigits(const QByteArray &text)
{
    // first and last are positions among the digits alone, not in the text. "0.0120" has its
    // non-zero digits at positions 2 and 3, which makes 2; zeros in between count, so 1002 makes
    // 4.
    int first = -1;
    int last = -1;
    int n = 0;
    for (char c : text) {
        if (c == 'e' || c == 'E')
            break;
        if (c < '0' || c > '9')
            continue;
        if (c != '0') {
            if (first < 0)
                first = n;
            last = n;
        }
        ++n;
    }
    return first < 0 ? 0 : last - first + 1;
}

// Returns a double only if its shortest text spells the same decimal as the input. 0.1 passes on
// its digit count; 0.1234567890123456789 has 19 digits, more than the 17 a shortest form needs at
// most, so it gives nothing.
std::optional<double> importExactDouble(const QByteArray &text)
{
    const auto value = importParseDouble(text);
    if (!value)
        return std::nullopt;
    // Fifteen significant digits always come back from a normal double unchanged.
    if (*value == 0 || (std::abs(*value) >= 2.2250738585072014e-308 && significantDigits(text) <= 15))
        return value;
    char shortest[64];
    auto [end, ec] = std::to_chars(shortest, shortest + sizeof shortest, *value);
    if (ec != std::errc())
        return std::nullopt;
    const auto written = decimalOf(text);
    const auto read = decimalOf(QByteArray(shortest, int(end - shortest)));
    if (!written || !read || written->digits != read->digits || written->exponent != read->exponent
        || (!written->digits.isEmpty() && written->negative != read->negative))
        return std::nullopt;
    return value;
}

// Follows SQLite's own rules for column affinity, where the order of the tests decides: "FLOATING
// POINT" contains INT and is therefore integer, while "DECIMAL(10,2)" matches nothing and is
// numeric.
ImportAffinity importAffinity(const QByteArray &declaredType)
{
    const QByteArray t = declaredType.toUpper();
    if (t.contains("INT"))
        return ImportAffinity::integer;
    if (t.contains("CHAR") || t.contains("CLOB") || t.contains("TEXT"))
        return ImportAffinity::text;
    if (t.isEmpty() || t.contains("BLOB"))
        return ImportAffinity::blob;
    if (t.contains("REAL") || t.contains("FLOA") || t.contains("DOUB"))
        return ImportAffinity::real;
    return ImportAffinity::numeric;
}

namespace {

// With copy false SQLite keeps the pointer, so the bytes must stay unchanged until the statement
// has been stepped or rebound. Temporaries need the copy.
void bindTextBytes(sqlite3_stmt *stmt, int index, const QByteArray &text, bool copy = true)
{
    sqlite3_bind_text64(stmt, index, text.constData(), sqlite3_uint64(text.size()), copy ? SQLITE_TRANSIENT : SQLITE_STATIC,
                        SQLITE_UTF8);
}

// An empty text and a lone sign pass too; importBind then binds them as text.
bool onlyDigits(const QByteArray &text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (i == 0 && (text[i] == '-' || text[i] == '+'))))
            return false;
    return true;
}

// Up to 2^53 each integer has an exact double; 2^53 + 1 is the first that has none.
constexpr qint64 exactIntegerLimit = qint64(1) << 53;

} // namespace

// Tells by shape alone whether SQLite's numeric affinity would take the text for a number; size
// and precision play no part. Blanks around it are allowed, and "5." and ".5" pass, while "." and
// "1e" do not.
bool importReadsAsNumber(QByteArrayView text)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && space(text[i]))
        ++i;
    if (i < n && (text[i] == '-' || text[i] == '+'))
        ++i;
    auto digits = [&] {
        const qsizetype start = i;
        while (i < n && digit(text[i]))
            ++i;
        return i - start;
    };
    qsizetype mantissa = digits();
    if (i < n && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '-' || text[i] == '+'))
            ++i;
        if (digits() == 0)
            return false;
    }
    while (i < n && space(text[i]))
        ++i;
    return i == n;
}

namespace {

bool numeric(ImportAffinity affinity)
{
    return affinity == ImportAffinity::integer || affinity == ImportAffinity::real || affinity == ImportAffinity::numeric;
}

} // namespace

// Returns true when the value had to be bound as text although the column's affinity would turn it
// into a number again. That happens for 9007199254740993 in a REAL column, where a double would
// end in 992.
bool importBindInt(sqlite3_stmt *stmt, int index, qint64 value, ImportAffinity affinity)
{
    if (affinity == ImportAffinity::text) {
        bindTextBytes(stmt, index, QByteArray::number(value));
    } else if (affinity == ImportAffinity::real && value >= -exactIntegerLimit && value <= exactIntegerLimit) {
        sqlite3_bind_double(stmt, index, double(value));
    } else if (affinity == ImportAffinity::real) {
        bindTextBytes(stmt, index, QByteArray::number(value));
        return true;
    } else {
        sqlite3_bind_int64(stmt, index, value);
    }
    return false;
}

// The text is bound without a copy in places and must outlive the step. number matters for blob
// affinity alone: unless it is set, the bytes are bound as they are. The result means the same as
// in importBindInt.
bool importBind(sqlite3_stmt *stmt, int index, const QByteArray &text, bool number, ImportAffinity affinity)
{
    if (affinity == ImportAffinity::text || (affinity == ImportAffinity::blob && !number)) {
        bindTextBytes(stmt, index, text, false);
        return false;
    }
    // Leading zeros are lost here: "007" becomes 7 in an integer column, while a text column has
    // already kept all three characters above.
    if (const auto v = importParseInt(text))
        return importBindInt(stmt, index, *v, affinity);
    // Digits too many for 64 bits: a double would change the number.
    if (!onlyDigits(text)) {
        if (const auto d = importExactDouble(text)) {
            // "12.0" is bound as the integer 12 in integer and numeric columns and as a double in
            // real and blob ones. The limit keeps the cast inside 64 bits.
            const bool whole = std::trunc(*d) == *d && std::abs(*d) < 9.2e18;
            if (whole && affinity != ImportAffinity::real && affinity != ImportAffinity::blob)
                sqlite3_bind_int64(stmt, index, qint64(*d));
            else
                sqlite3_bind_double(stmt, index, *d);
            return false;
        }
    }
    // What has no exact value keeps its own characters. "12345678901234567890" in an integer
    // column returns true, "abc" returns false.
    bindTextBytes(stmt, index, text, false);
    return numeric(affinity) && importReadsAsNumber(text);
}

// Uses a larger unit for exact multiples alone: 2097152 gives "2 MiB", but 2097153 gives "2097153
// bytes".
QString importSizeText(qint64 bytes)
{
    constexpr qint64 mib = qint64(1024) * 1024;
    if (bytes >= 1024 * mib && bytes % (1024 * mib) == 0)
        return QStringLiteral("%1 GiB").arg(bytes / (1024 * mib));
    if (bytes >= mib && bytes % mib == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mib);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// Doubles quotes inside the name, so a"b becomes "a""b" and cannot end the identifier early.
QByteArray importQuoted(const QByteArray &name)
{
    QByteArray out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace vostrel
