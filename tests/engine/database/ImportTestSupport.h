#pragma once

// Helpers of the import tests: feeding bytes to the importers as the driver does, into a real
// SQLite file, and reading the whole file back as text.

#include "engine/database/CSVImporter.h"
#include "engine/database/DumpImport.h"
#include "engine/database/MySQLDumpImporter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QFile>
#include <QStringList>

#include <atomic>
#include <memory>
#include <ostream>

namespace vostrel::importtest {

using test::TempDir;

} // namespace vostrel::importtest

// Readable failures: QString and QStringList print as text.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << "[\n  " << l.join(QStringLiteral("\n  ")).toStdString() << "\n]";
}

namespace vostrel::importtest {

// Rows of one query as text lines "a|b|c", values typed as typeof:value.
inline QStringList queryRows(const QByteArray &db, const char *sql)
{
    QStringList out;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(db.constData(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return {QStringLiteral("<open failed>")};
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) {
        out << QStringLiteral("<error> ") + QString::fromUtf8(sqlite3_errmsg(h));
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList cells;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const int t = sqlite3_column_type(st, i);
                const char *kind = t == SQLITE_INTEGER ? "i" : t == SQLITE_FLOAT ? "r" : t == SQLITE_TEXT ? "t" : t == SQLITE_BLOB ? "b" : "n";
                QString v;
                if (t == SQLITE_BLOB)
                    v = QString::fromLatin1(QByteArray(static_cast<const char *>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i)).toHex());
                else if (t != SQLITE_NULL)
                    v = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
                cells << QString::fromLatin1(kind) + QLatin1Char(':') + v;
            }
            out << cells.join(QLatin1Char('|'));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

// Whole content of a database: schema and every row of every table.
inline QStringList dumpAll(const QByteArray &db)
{
    QStringList out = queryRows(db, "SELECT name, sql FROM sqlite_master ORDER BY name");
    for (const QString &row : queryRows(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
        const QByteArray name = row.mid(2).toUtf8();
        out << queryRows(db, QByteArray("SELECT * FROM " + importQuoted(name)).constData());
    }
    return out;
}

struct Result
{
    QStringList content;
    qint64 rows = 0;
    qint64 skipped = 0;
    qint64 firstSkipLine = 0;
    QString firstSkipReason;
    QStringList notes;
    QString error;
    qsizetype peakBuffer = 0; // the most bytes of one dump statement held at once
};

// What the sqlite3 program prints for the commands, read-only on the file, errors included.
inline std::string sqlite3Program(const QByteArray &db, const QByteArray &commands)
{
    TempDir scratch;
    const QByteArray out = scratch.file("out.txt");
    const QByteArray script = scratch.write("cmd.txt", commands);
    test::sh(QStringLiteral("sqlite3 -readonly ") + test::shellQuote(db) + QStringLiteral(" < ") + test::shellQuote(script)
             + QStringLiteral(" > ") + test::shellQuote(out) + QStringLiteral(" 2>&1"));
    QFile f(QString::fromUtf8(out));
    f.open(QIODevice::ReadOnly);
    return f.readAll().toStdString();
}

// SQLite's integrity check of a converted file; {"t:ok"} when it is sound.
inline QStringList integrity(const QByteArray &db)
{
    return queryRows(db, "PRAGMA integrity_check");
}

// Feeds bytes to an importer in the given pieces, as the driver does, into a fresh file; a
// limit other than 0 replaces the longest statement or record that is kept, and `stream` the
// length past which a dump statement is no longer held whole. Every converted file must pass
// SQLite's integrity check.
inline Result importBytes(const TempDir &dir, DumpKind kind, const QByteArray &bytes, const QList<qsizetype> &cuts = {},
                          qint64 limit = 0, qint64 stream = 0)
{
    static std::atomic<int> counter{0};
    const QByteArray path = dir.file("db" + QByteArray::number(counter++) + ".sqlite");
    Result r;
    try {
        SQLWriter w(path);
        std::unique_ptr<CSVImporter> csv;
        std::unique_ptr<MySQLDumpImporter> dump;
        if (kind == DumpKind::csv)
            csv = std::make_unique<CSVImporter>(w, CSVImporter::detectDelimiter(bytes.left(65536)));
        else
            dump = std::make_unique<MySQLDumpImporter>(w);
        if (limit && csv)
            csv->maxRecord = limit;
        if (limit && dump)
            dump->maxStatement = limit;
        if (stream && dump)
            dump->streamAbove = stream;
        qsizetype at = 0;
        QList<qsizetype> ends = cuts;
        ends << bytes.size();
        for (qsizetype end : ends) {
            if (kind == DumpKind::csv)
                csv->feed(bytes.constData() + at, end - at);
            else
                dump->feed(bytes.constData() + at, end - at);
            at = end;
        }
        if (csv) {
            csv->finish();
            r.rows = csv->rows;
        } else {
            dump->finish();
            r.rows = dump->rows;
            r.peakBuffer = dump->peakBuffer;
        }
        r.skipped = w.skipped();
        r.firstSkipLine = w.firstSkipLine();
        r.firstSkipReason = w.firstSkipReason();
        r.notes = w.notes;
        w.close();
    } catch (const ImportError &e) {
        r.error = e.message;
        return r;
    }
    r.content = dumpAll(path);
    EXPECT_EQ(integrity(path), QStringList{QStringLiteral("t:ok")}) << bytes.left(300).toStdString();
    return r;
}

} // namespace vostrel::importtest
