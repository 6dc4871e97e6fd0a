#pragma once

// The writing side of a table import: one writing SQLite connection per conversion, the cancel
// switch shared with the converting thread, and the two ways an import ends early.

#include <QByteArray>
#include <QException>
#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace vostrel {

// A failed import; message is the text shown to the user.
class ImportError : public QException
{
public:
    explicit ImportError(QString text) : message(std::move(text)) {}
    void raise() const override { throw *this; }
    ImportError *clone() const override { return new ImportError(*this); }
    const char *what() const noexcept override { return "import failed"; }

    QString message;
};

// The import stopped because its owner asked it to.
class ImportCancelled : public QException
{
public:
    void raise() const override { throw *this; }
    ImportCancelled *clone() const override { return new ImportCancelled(*this); }
    const char *what() const noexcept override { return "Cancelled"; }
    static QString description() { return QStringLiteral("Cancelled"); }
};

// Shared between the owner of an import and the converting thread; the flag is only ever set.
class ImportControl
{
public:
    void cancel()
    {
        std::lock_guard guard(lock);
        flag = true;
    }
    bool cancelled()
    {
        std::lock_guard guard(lock);
        return flag;
    }

    std::mutex lock;
    bool flag = false;
};

// SQLite's "transient" marker: bound bytes are copied before the bind call returns.
void (*sqlTransient())(void *);

// The one writing connection of a conversion, used by one thread. It runs exactly one
// statement per call, and an authorizer lets through only table creation and removal, inserts
// and transactions on the main database: nothing a dump holds can attach, pragma or read files.
// Errors that mean the file itself is failing (disk full, I/O) throw ImportError, so that a
// truncated table never passes for a whole one; SQL that SQLite refuses only sets lastError.
class SQLWriter
{
public:
    explicit SQLWriter(const QByteArray &path);
    ~SQLWriter();
    SQLWriter(const SQLWriter &) = delete;
    SQLWriter &operator=(const SQLWriter &) = delete;

    bool exec(const QByteArray &sql);
    // Runs one statement the importers built themselves from quoted names (table rebuilds,
    // added columns), past the authorizer. Never for text taken from the input.
    bool execOwn(const QByteArray &sql);
    sqlite3_stmt *prepare(const QByteArray &sql);
    // Whether SQLite takes the statement (prepared and thrown away, never run).
    bool parses(const QByteArray &sql);
    // Steps an insert; true when SQLite reports it done. A refused row sets lastError.
    bool step(sqlite3_stmt *stmt);
    // Ends the running transaction and opens the next; both checked.
    void commitAndBegin();
    // The definition a table gets in the finished file. Tables are written with columns that
    // convert nothing (see storedDefinition), so that a value no number type holds exactly
    // stays the text it was; the declared types are put in place when the file is closed.
    void declare(const QByteArray &table, const QByteArray &createSQL);
    void forget(const QByteArray &table);
    // Finalizes, puts the declared definitions in place, commits and closes, all checked.
    void close();
    // Closes without committing, for a conversion that is being thrown away.
    void abandon();

    // Counts a skipped statement or record; the first one's line and reason are kept.
    void noteSkip(qint64 line, const QString &reason);
    qint64 skipped() const { return m_skipped; }
    // Something the import did differently from the input that the report says (one line each).
    QStringList notes;
    qint64 firstSkipLine() const { return m_firstSkipLine; }
    QString firstSkipReason() const { return m_firstSkipReason; }

    sqlite3 *db = nullptr;
    QHash<QByteArray, sqlite3_stmt *> cache;
    QString lastError;

private:
    void checkFatal(int rc);
    void runChecked(const char *sql);

    QHash<QByteArray, QByteArray> m_declared;
    qint64 m_skipped = 0;
    qint64 m_firstSkipLine = 0;
    QString m_firstSkipReason;
};

// Rows inserted by an importer are committed in batches of this size.
inline constexpr qint64 importCommitRows = 100000;
// A single statement or record longer than this is skipped (and reported); it is held whole in
// memory while it is read, so a dump row with a large blob written in hex still loads.
inline constexpr qint64 importMaxUnit = qint64(1024) * 1024 * 1024;
// The CSV sample that decides the column types holds at most this many bytes of records.
inline constexpr qint64 importMaxSample = qint64(64) * 1024 * 1024;
// "1 GiB", "64 MiB", "300 bytes": the limit as the report names it.
QString importSizeText(qint64 bytes);

// Reading numbers the way both importers do: decimal only, whole text, optional sign.
std::optional<qint64> importParseInt(const QByteArray &text);
std::optional<double> importParseDouble(const QByteArray &text);
// The double of a decimal text only when it reads back as the same decimal value (trailing
// zeros of a fraction aside): 0.1 and 12.50 do, 1e400 and 30 significant digits do not.
std::optional<double> importExactDouble(const QByteArray &text);

// SQLite's column affinity of a declared type, by SQLite's own rules.
enum class ImportAffinity { integer, text, blob, real, numeric };
ImportAffinity importAffinity(const QByteArray &declaredType);

// Binds one value as SQLite would store it in a column of that affinity, except that a number
// the column cannot hold exactly is bound as the text it was. `number` tells an unquoted
// number of the input from quoted text. Text is bound without a copy: it must stay alive until
// the statement has been stepped. True when the value went in as text that the affinity would
// have turned into a number: a file whose column keeps that affinity fails SQLite's integrity
// check, so the caller declares the column without it.
bool importBind(sqlite3_stmt *stmt, int index, const QByteArray &text, bool number, ImportAffinity affinity);
bool importBindInt(sqlite3_stmt *stmt, int index, qint64 value, ImportAffinity affinity);
// Whether SQLite reads the text as a number when a column's affinity asks for one (blanks
// around it, a sign, digits with an optional point and exponent).
bool importReadsAsNumber(QByteArrayView text);
// Shortest quoted SQL identifier.
QByteArray importQuoted(const QByteArray &name);

} // namespace vostrel
