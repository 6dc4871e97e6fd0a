#pragma once

// Turns a MySQL dump, fed in chunks of any size, into SQLite tables and rows: a byte scanner
// cuts the stream into statements, CREATE TABLE becomes SQLite DDL and INSERT/REPLACE tuples
// become bound rows. Every other statement is ignored.

#include "engine/database/ImportWriter.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace vostrel {

class MySQLDumpImporter
{
public:
    enum class Mode { normal, single, double_, backtick, line, block };

    explicit MySQLDumpImporter(SQLWriter &writer);

    void feed(const char *data, qint64 size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }
    // Dispatches one statement (without its delimiter).
    void handle(const QByteArray &stmt);
    // Ends the input: a last statement without delimiter is run, one left inside a string,
    // quoted name or block comment is counted as skipped.
    void finish();

    // The name at pos (bare, or in double quotes or backticks; a qualified name gives its last
    // part); pos is advanced past it. Names are read as UTF-8, or as MySQL's latin1.
    static std::optional<QByteArray> identifier(const QByteArray &bytes, qsizetype &pos, bool latin1 = false);
    // The SQLite form of a MySQL CREATE TABLE statement, and its column names; none when the
    // statement makes no table. Exposed for tests.
    struct Column
    {
        QByteArray name;
        QByteArray type; // as SQLite takes it; empty: none
        bool primary = false;
        // The column holds a number its type would have rounded, kept as the text it was: the
        // finished file declares it without that type (see TableDefinition::assemble).
        bool keptText = false;
    };
    struct Key
    {
        bool primary = false;
        QList<QByteArray> own;
        QByteArray target; // referenced table of a foreign key
        QList<QByteArray> referenced;
    };
    struct TableDefinition
    {
        QByteArray name;
        QByteArray sql;       // the definition the finished file shows
        QByteArray storedSql; // the same columns and keys without types, while rows are written
        QList<QByteArray> columns;
        QList<Column> columnDefs;
        QList<Key> keys;
        bool ifNotExists = false;
        // Builds sql and storedSql (under another table name when given) from the parts.
        void assemble(const QByteArray &tableName = {});
    };
    static std::optional<TableDefinition> translateCreate(const QString &statement);
    // The primary and foreign keys that the ADD clauses of an ALTER TABLE statement add, and
    // its table; none when it adds no key.
    static std::optional<std::pair<QByteArray, QList<Key>>> translateAlter(const QByteArray &statement);

    // The character set string literals of the dump are written in (SET NAMES); text is stored
    // as UTF-8 whatever it is.
    enum class Charset { utf8, latin1 };

    SQLWriter &w;
    QHash<QByteArray, QList<QByteArray>> tables;
    qint64 rows = 0;
    qint64 statements = 0;
    Mode mode = Mode::normal;
    bool esc = false;
    bool star = false;
    QByteArray buf;
    QByteArray delim = ";";
    // A statement longer than this is skipped; tests set a small one.
    qint64 maxStatement = importMaxUnit;
    // An INSERT longer than this has its finished rows written while the rest streams in, and
    // a statement the import ignores is no longer kept; tests set a small one.
    qint64 streamAbove = qint64(64) * 1024 * 1024;
    // The most bytes of one statement held at once, for tests.
    qsizetype peakBuffer = 0;
    Charset charset = Charset::utf8;

private:
    void append(char c);
    // Past maxStatement the statement is only scanned for its end, keeping a few last bytes.
    void checkSize();
    // Runs the finished statement in buf (or reports it skipped) and starts the next.
    void endStatement();
    void appendRun(const char *run, qint64 n);
    bool plainByte(char c) const;
    void delimiterDirective();
    void createTable(const QString &statement);
    void alterTable(const QByteArray &statement);
    struct InsertEnd
    {
        qsizetype tuples = -1; // offset of the first tuple; -1: the statement adds no rows
        bool stopped = false;  // the values ended before the statement did
    };
    InsertEnd insert(const QByteArray &s, qsizetype from);
    void streamStatement();
    void setNames(const QByteArray &s, qsizetype p);
    // The table a statement names: the one of exactly that name, else the first whose name
    // differs from it only in case (MySQL may fold names); none when the dump made no such table.
    std::optional<QByteArray> tableNamed(const QByteArray &name) const;
    // A table the dump makes: the name it has in the file. SQLite folds the case of names, so a
    // table whose name differs from an earlier one only in case gets a name of its own.
    QByteArray newTable(const QByteArray &name);
    void declareKeptText();
    static bool hasPrefixCI(const QByteArray &bytes, qsizetype offset, const char *keyword);

    QHash<QByteArray, TableDefinition> m_defs;
    QHash<QByteArray, QByteArray> m_stored;   // dump name to the name in the file
    QHash<QByteArray, QByteArray> m_anyCase;  // case-folded dump name to the first such table in the file
    QHash<QByteArray, QByteArray> m_taken;    // case-folded name in the file to its dump name
    QHash<QByteArray, qint64> m_tableRows;    // rows kept, per table in the file
    QHash<QByteArray, QByteArray> m_tableDatabase; // the database (USE) each table was made in
    QByteArray m_database;
    QByteArray m_comment; // the start of a block comment, for the SET NAMES of a version comment
    qint64 m_line = 1;
    qint64 m_stmtLine = 0;    // line of the statement's first non-blank byte; 0 before it
    qsizetype m_firstByte = -1; // offset in buf of that byte
    bool m_directive = false; // the statement is a DELIMITER line
    bool m_overflow = false;  // only the end of the statement is looked for: it is skipped
    bool m_tooLong = false;   // it is skipped for growing past maxStatement (reported)
    qint64 m_overflowLine = 0;
    QByteArray m_insertHead;  // of an INSERT being streamed: its text up to the first tuple
    qsizetype m_nextStream = 0; // buf size at which the statement is looked at again
};

} // namespace vostrel
