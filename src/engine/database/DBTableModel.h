#pragma once

// The state behind one data grid: the rows of one table, view or read-only query of one database
// file, read in pages of 500 on a connection of their own, cached around where the user looks,
// and counted on a second connection. Every reload starts a new generation; work of an older
// one is interrupted and whatever it still delivers is dropped. Main thread only.

#include "engine/database/SQLiteDB.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class DBTableModel : public QObject
{
    Q_OBJECT

public:
    struct Source
    {
        QString text; // table or view name, or the user's SQL
        bool isQuery = false;
        bool isView = false;
        static Source table(const QString &name, bool isView) { return {name, false, isView}; }
        static Source query(const QString &sql) { return {sql, true, false}; }
    };
    struct Inspector
    {
        QString title;
        QString text;
        // The bytes of a picture the cell holds, for the windows to show; empty for none.
        QByteArray image;
    };
    struct Sort
    {
        int col = 0;
        bool asc = true;
        bool operator==(const Sort &) const = default;
    };
    struct JumpTarget
    {
        QString table;
        QString column;
        DBValue value;
    };
    struct Statement
    {
        QByteArray sql;
        QList<SQLiteDB::Bind> binds;
    };

    static constexpr int kPageSize = 500;
    static constexpr int kCellBytes = 300;
    static constexpr int kCacheLimit = 60;

    DBTableModel(const QByteArray &path, Source source, QObject *parent = nullptr);
    ~DBTableModel() override;

    // Opens the connections, reads the columns, then reloads; once, right after construction.
    void start();
    void reload();
    // The cell, or nothing while its page is not loaded (the read is then started).
    std::optional<DBValue> value(int row, int col);

    const Source &source() const { return m_source; }
    const QByteArray &path() const { return m_path; }
    const QList<DBColumn> &columns() const { return m_columns; }
    int rowCount() const { return m_rowCount; }
    bool counting() const { return m_counting; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    const Inspector &inspector() const { return m_inspector; }
    bool inspectorModal() const { return m_inspectorModal; }
    void setInspectorModal(bool on);
    const std::optional<Sort> &sort() const { return m_sort; }
    void setSort(std::optional<Sort> sort);
    const QString &filter() const { return m_filter; }
    void setFilter(const QString &text); // as typed; applied by filterChanged()
    const QString &appliedFilter() const { return m_appliedFilter; }
    const std::optional<QString> &exportStatus() const { return m_exportStatus; }
    int version() const { return m_version; }
    bool hasRowid() const { return m_hasRowid; }

    // Hooks: the browser's foreign-key jump and the grid's page notice (rows [from, to)).
    std::function<void(const QString &table, const QString &column, const DBValue &value)> onJump;
    std::function<void(int from, int to)> onPage;

    // Filter language.
    void filterChanged();
    void setFilterNow(const QString &text);
    bool filterIsStructured() const;
    Statement whereClause() const;
    Statement pageSQL() const;
    std::optional<Statement> structuredWhere(const QString &filter) const;
    static QStringList splitConditions(const QString &filter);
    QByteArray fromSQL() const;

    // Table actions.
    std::optional<JumpTarget> jumpTarget(int row, int col);
    // Calls onJump with the cell's whole value (a cut or one-line text is read again in full).
    void followJump(int row, int col);
    void select(int row, int col);
    void copyCell(int row, int col);
    void copyRow(int row);
    // Writes every row of the current filter and sort to the file, through a temporary beside it.
    void exportCSV(const QByteArray &destination);
    QString statusText() const;

    // A model out of sight gives up its connections and pages; wake() brings them back.
    void hibernate();
    void wake();
    bool isHibernating() const { return m_hibernating; }

    // For tests and the benchmark.
    int cachedPageCount() const { return int(m_pages.size()); }
    bool isCached(int page) const { return m_pages.contains(page); }
    bool isInflight(int page) const { return m_inflight.contains(page); }
    bool hasConnections() const { return m_pageDB != nullptr; }

Q_SIGNALS:
    // Any published property changed.
    void changed();

private:
    QCoro::Task<void> startTask();
    void ensure(int page, bool retry);
    QCoro::Task<void> readPage(int page, bool retry, int gen, Statement stmt);
    void store(int page, SQLiteDB::Rows rows);
    void startCount(int gen);
    QCoro::Task<void> countTask(int gen, Statement stmt);
    QCoro::Task<void> inspectTask(int token, int row, int col, QString title, DBValue cell);
    QCoro::Task<void> jumpTask(JumpTarget target, int row, int col);
    QCoro::Task<void> copyTask(int row, int col, QString shown);
    QCoro::Task<void> exportTask(QByteArray destination, Statement stmt, QStringList header);
    QCoro::Task<std::optional<DBFullCell>> fetchFull(int row, int col);
    QByteArray orderBy() const;
    void interruptAll();
    void setExportStatus(std::optional<QString> text);

    Source m_source;
    QByteArray m_path;
    QList<DBColumn> m_columns;
    int m_rowCount = 0;
    bool m_counting = false;
    bool m_loading = true;
    std::optional<QString> m_error;
    Inspector m_inspector;
    bool m_inspectorModal = false;
    std::optional<Sort> m_sort;
    QString m_filter;
    QString m_appliedFilter;
    std::optional<QString> m_exportStatus;
    int m_version = 0;

    std::shared_ptr<SQLiteDB> m_pageDB;
    std::shared_ptr<SQLiteDB> m_countDB;
    QHash<int, SQLiteDB::Rows> m_pages;
    QSet<int> m_inflight;
    int m_generation = 0;
    int m_lastPage = 0;
    bool m_hasRowid = false;
    QTimer m_filterTimer;
    int m_inspectToken = 0;
    bool m_starting = false;
    bool m_started = false;
    bool m_hibernating = false;
    // The count of the current generation, kept when page 0 is read again after eviction.
    std::optional<int> m_generationCount;
    bool m_countStarted = false;
    // The count's error while the first page is still on its way.
    std::optional<QString> m_countFailure;
    int m_startToken = 0;
    QByteArray m_querySQL; // a query source's statement, checked at start
    std::weak_ptr<SQLiteDB> m_exportDB;
    bool m_exporting = false;
    QTimer m_exportClear;
};

} // namespace vostrel
