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
    // part); pos is advanced past it.
    static std::optional<QByteArray> identifier(const QByteArray &bytes, qsizetype &pos);
    // The SQLite form of a MySQL CREATE TABLE statement, and its column names; none when the
    // statement makes no table. Exposed for tests.
    struct Column
    {
        QByteArray name;
        QByteArray type; // as SQLite takes it; empty: none
        bool primary = false;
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
    void insert(const QByteArray &s, qsizetype from);
    // The name a table of the dump has in the file: SQLite folds the case of names, so a table
    // whose name differs from an earlier one only in case gets a name of its own.
    QByteArray storedName(const QByteArray &name);
    static bool hasPrefixCI(const QByteArray &bytes, qsizetype offset, const char *keyword);

    QHash<QByteArray, TableDefinition> m_defs;
    QHash<QByteArray, QByteArray> m_renamed; // dump name to stored name, for renamed tables
    QHash<QByteArray, QByteArray> m_folded;  // case-folded stored name to stored name
    qint64 m_line = 1;
    qint64 m_stmtLine = 0;    // line of the statement's first non-blank byte; 0 before it
    qsizetype m_firstByte = -1; // offset in buf of that byte
    bool m_directive = false; // the statement is a DELIMITER line
    bool m_overflow = false;  // the statement grew past maxStatement: it is being skipped
    qint64 m_overflowLine = 0;
};

} // namespace vostrel
