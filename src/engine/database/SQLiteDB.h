#pragma once

// The only door between the database browser and a user's database file: read-only
// connections, each with a worker thread of its own on which all its statements run, and the
// value records the browser shows.

#include "engine/files/VFS.h"

#include <QByteArray>
#include <QException>
#include <QFuture>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThread>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace vostrel {

// One displayed cell.
struct DBValue
{
    enum class Kind : std::uint8_t { Null = 0, Int = 1, Real = 2, Text = 3, Blob = 4 };

    QString text;
    Kind kind = Kind::Null;
    // The shown text is not the whole value, or the whole value deserves the inspector's fetch.
    bool truncated = false;

    static std::optional<Kind> kindFromRaw(int raw);
    bool operator==(const DBValue &) const = default;
};

struct DBFK
{
    QString table;
    QString column;
    bool operator==(const DBFK &) const = default;
};

struct DBColumn
{
    QString name;
    QString type; // declared type; empty for a query
    bool pk = false;
    std::optional<DBFK> fk;
    bool operator==(const DBColumn &) const = default;
};

struct DBObject
{
    QString name;
    bool isView = false;
    bool operator==(const DBObject &) const = default;
};

// A running statement was stopped by sqlite3_interrupt.
class DBInterrupted : public QException
{
public:
    void raise() const override { throw *this; }
    DBInterrupted *clone() const override { return new DBInterrupted(*this); }
    const char *what() const noexcept override { return "The operation was interrupted."; }
};

// The inspector's reading of one whole cell.
struct DBFullCell
{
    QString text;
    QString note;
    QByteArray image;
};

// An identifier in double quotes, inner double quotes doubled.
QByteArray sqlIdent(const QString &name);

class SQLiteDB : public std::enable_shared_from_this<SQLiteDB>
{
public:
    using Bind = std::variant<QString, qint64, double>;
    using Rows = QList<QList<DBValue>>;

    // Opens the file read-only (see the .cpp for the two attempts); throws VFSError.
    static std::shared_ptr<SQLiteDB> open(const QByteArray &path, const QString &label);
    ~SQLiteDB();
    SQLiteDB(const SQLiteDB &) = delete;
    SQLiteDB &operator=(const SQLiteDB &) = delete;

    sqlite3 *handle() const { return h; }
    bool isSnapshot() const { return m_isSnapshot; }
    // Stops the statement running now on this connection; safe from any thread.
    void interrupt() const;
    // Lets only reading statements be prepared on this connection from now on.
    void restrictToReading();

    // Runs body on this connection's thread, after everything submitted before it; resumes the
    // awaiting coroutine on its own thread with the result or the body's error.
    template <typename F> auto run(F body) -> QCoro::Task<decltype(body(std::declval<SQLiteDB &>()))>
    {
        using T = decltype(body(std::declval<SQLiteDB &>()));
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        submit([self = shared_from_this(), promise, body = std::move(body)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    body(*self);
                } else {
                    promise->addResult(body(*self));
                }
            } catch (const QException &e) {
                promise->setException(e);
            } catch (const std::exception &e) {
                promise->setException(VFSError(QString::fromUtf8(e.what())));
            }
            promise->finish();
            releaseElsewhere(std::move(self));
        });
        if constexpr (std::is_void_v<T>) {
            co_await future;
            future.waitForFinished(); // rethrows the body's error
        } else {
            co_return co_await future;
        }
    }

    // Statement operations: only from inside a run body.
    QStringList columnNames(const QByteArray &sql);
    Rows query(const QByteArray &sql, const QList<Bind> &binds, int maxBytes);
    std::optional<DBValue> scalar(const QByteArray &sql, const QList<Bind> &binds);
    DBFullCell fullCell(const QByteArray &sql, const QList<Bind> &binds, int column);
    // Writes the whole result as CSV to an open file descriptor's file; returns the rows written.
    qint64 exportCSV(const QByteArray &sql, const QList<Bind> &binds, const QStringList &header, int fd,
        const std::function<void(qint64)> &progress);

    // The user's SQL checked as one reading statement with result columns and no parameters;
    // returns the statement's own text without its trailing semicolons.
    QByteArray checkedQuery(const QByteArray &text);
    // The whole text of one cell, untouched (no cut, no pretty-printing); empty without a row.
    QString rawText(const QByteArray &sql, const QList<Bind> &binds, int column);

    static bool isSQLite(const QByteArray &head);
    static std::optional<QString> sniffImage(const QByteArray &head);
    static std::optional<QString> interpret(const QByteArray &head, qint64 total);
    // Shortest text that reads back as the same double, "100.0" for integral values.
    static QString realText(double value);

private:
    SQLiteDB(sqlite3 *handle, bool snapshot, const QString &label, QByteArray sideFilesKey);
    void submit(std::function<void()> job);
    // Drops a reference on the main thread, so that the connection never tears down its own
    // thread from inside it.
    static void releaseElsewhere(std::shared_ptr<SQLiteDB> self);
    sqlite3_stmt *prepare(const QByteArray &sql, const QList<Bind> &binds);
    [[noreturn]] void fail();
    static int readOnlyAuthorizer(void *self, int action, const char *arg1, const char *arg2, const char *db,
                                  const char *trigger);
    static QString readOnlyText(const QString &kind);
    static QString kindFromText(const QByteArray &text);
    static DBValue value(sqlite3_stmt *stmt, int column, int maxBytes, bool singleLine);

    sqlite3 *h = nullptr;
    bool m_isSnapshot = false;
    QByteArray m_sideFilesKey;
    // What the authorizer of restrictToReading refused last, for the message.
    QString m_refused;
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr; // lives in m_thread; jobs are queued calls on it
};

} // namespace vostrel
