// What a table model does with one cell, one row or the whole filtered result: the inspector,
// the foreign-key jump, copying, the CSV export and the status line.
#include "engine/database/DBTableModel.h"

#include "engine/files/Clipboard.h"
#include "engine/files/Fmt.h"
#include "platform/FileCopy.h"
#include "platform/FileSync.h"
#include "platform/FileSystem.h"
#include "platform/WorkPool.h"

#include <QPointer>
#include <QSet>
#include <QtConcurrent>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <qcoro/qcorofuture.h>

namespace vostrel {

namespace {

// Export destinations being written, so that two models never write one file at once.
QSet<QByteArray> &exportingPaths()
{
    // One set serves every model in the process. A name enters in exportCSV() and leaves in
    // exportTask(), so it must outlive the model that put it there.
    static QSet<QByteArray> paths;
    return paths;
}

// The file an export writes: a chosen symbolic link is written through to the file it names
// (as an editor saving over it would), however many links lead there.
QByteArray exportTarget(QByteArray path)
{
    // The bound of 40 hops ends a circle of links; the name reached by then is returned.
    for (int hops = 0; hops < 40; ++hops) {
        const auto st = platform::linkStatus(path);
        QByteArray text;
        // A name that does not exist yet ends the walk too, so a new file keeps its name and a
        // dangling link yields the name it points to.
        if (!st || !st->isSymlink() || platform::readLinkText(path, text) != 0)
            break;
        const qsizetype slash = path.lastIndexOf('/');
        // Relative link text counts from the link's own directory: "/a/b/out.csv" holding
        // "../c.csv" becomes "/a/b/../c.csv". Absolute text replaces the whole path.
        path = text.startsWith('/') || slash < 0 ? text : path.left(slash + 1) + text;
    }
    return path;
}

// A temporary beside the target with the target's permissions, never wider for a moment:
// mkstemp makes it 0600, and only then it gets the target's mode or a new file's.
int exportTemporary(const QByteArray &target, QByteArray &temp)
{
    const qsizetype slash = target.lastIndexOf('/');
    // Keeping at least one character preserves the root: "/out.csv" gives "/.vsr-XXXXXX",
    // "/home/out.csv" gives "/home/.vsr-XXXXXX", and a bare "out.csv" gives "./.vsr-XXXXXX".
    QByteArray templ = (slash < 0 ? QByteArray(".") : target.left(std::max<qsizetype>(slash, 1)));
    templ += templ.endsWith('/') ? ".vsr-XXXXXX" : "/.vsr-XXXXXX";
    // mkstemp fills in the X's in place, so templ holds the real name afterwards. A failure comes
    // back as a negative errno, with temp left untouched.
    const int fd = ::mkstemp(templ.data());
    if (fd < 0)
        return -errno;
    mode_t mode = 0;
    if (const auto st = platform::linkStatus(target); st && st->isRegular()) {
        mode = mode_t(st->mode & 07777);
    } else {
        // The mask can only be read by setting it, so the old one is put back at once. A mask of
        // 022 gives a new file 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    temp = templ;
    return fd;
}

void putOnClipboard(const QString &text)
{
    clipboard::setText(text);
}

} // namespace

// An empty result means the column has no foreign key, the cell is null or a blob, or its page is
// not loaded yet; in that last case value() has started the read.
std::optional<DBTableModel::JumpTarget> DBTableModel::jumpTarget(int row, int col)
{
    if (col < 0 || col >= m_columns.size() || !m_columns[col].fk)
        return std::nullopt;
    const auto cell = value(row, col);
    if (!cell || cell->kind == DBValue::Kind::Null || cell->kind == DBValue::Kind::Blob)
        return std::nullopt;
    return JumpTarget{m_columns[col].fk->table, m_columns[col].fk->column, *cell};
}

// A whole value reaches onJump before this returns; a cut one goes through jumpTask() and reaches
// it later, or not at all if the read fails.
void DBTableModel::followJump(int row, int col)
{
    auto target = jumpTarget(row, col);
    if (!target || !onJump)
        return;
    if (!target->value.truncated) {
        onJump(target->table, target->column, target->value);
        return;
    }
    jumpTask(*target, row, col);
}

QCoro::Task<void> DBTableModel::jumpTask(JumpTarget target, int row, int col)
{
    QPointer<DBTableModel> self(this);
    // The copied pointer keeps the connection alive during the wait, even if hibernate() resets
    // m_pageDB meanwhile.
    auto db = m_pageDB;
    if (!db)
        co_return;
    Statement stmt = pageSQL();
    // readPage() pages through the same statement, so a grid row is also an offset into it: row
    // 1203 is read with OFFSET 1203.
    stmt.sql += " LIMIT 1 OFFSET " + QByteArray::number(row);
    try {
        auto job = db->run([stmt, col](SQLiteDB &d) { return d.rawText(stmt.sql, stmt.binds, col); });
        target.value.text = co_await std::move(job);
        target.value.truncated = false;
    } catch (const std::exception &) {
        co_return; // jumping on a cut value would only find nothing
    }
    if (self && onJump)
        onJump(target.table, target.column, target.value);
}

// Errors of the read travel to the awaiting caller, which must catch them; an empty result means
// there was no connection. After the wait only locals are used, so the model may be gone by then.
QCoro::Task<std::optional<DBFullCell>> DBTableModel::fetchFull(int row, int col)
{
    auto db = m_pageDB;
    if (!db)
        co_return std::nullopt;
    Statement stmt = pageSQL();
    stmt.sql += " LIMIT 1 OFFSET " + QByteArray::number(row);
    auto job = db->run([stmt, col](SQLiteDB &d) { return d.fullCell(stmt.sql, stmt.binds, col); });
    DBFullCell cell = co_await std::move(job);
    co_return cell;
}

void DBTableModel::select(int row, int col)
{
    if (col < 0 || col >= m_columns.size())
        return;
    const auto cell = value(row, col);
    if (!cell)
        return;
    // Each selection outdates the full reads before it. If cell A takes token 1 and cell B token
    // 2, A's late answer no longer matches and cannot replace B's text.
    const int token = ++m_inspectToken;
    const DBColumn &column = m_columns[col];
    const QString title = QStringLiteral("Row ") + QString::number(row + 1) + QStringLiteral(" \u00B7 ") + column.name;
    if (!cell->truncated) {
        m_inspector = {column.type.isEmpty() ? title : title + QStringLiteral(" \u00B7 ") + column.type, cell->text, {}};
        Q_EMIT changed();
        return;
    }
    m_inspector = {title + QStringLiteral(" \u00B7 loading\u2026"), cell->text, {}};
    Q_EMIT changed();
    inspectTask(token, row, col, title, *cell);
}

QCoro::Task<void> DBTableModel::inspectTask(int token, int row, int col, QString title, DBValue cell)
{
    QPointer<DBTableModel> self(this);
    std::optional<DBFullCell> full;
    try {
        full = co_await fetchFull(row, col);
    } catch (const std::exception &) {
    }
    // The model must be known to exist before its token is read, hence the order of the two tests.
    if (!self || token != m_inspectToken)
        co_return;
    if (full) {
        m_inspector = {full->note.isEmpty() ? title : title + QStringLiteral(" \u00B7 ") + full->note, full->text,
            full->image};
    } else {
        // Without a full value the cut text stays, but the title has to lose its loading note.
        m_inspector = {title, cell.text, {}};
    }
    Q_EMIT changed();
}

void DBTableModel::copyCell(int row, int col)
{
    if (col < 0 || col >= m_columns.size())
        return;
    const auto cell = value(row, col);
    if (!cell)
        return;
    // A blob is never fetched for copying; the text shown for it is copied instead.
    if (cell->truncated && cell->kind != DBValue::Kind::Blob) {
        copyTask(row, col, cell->text);
        return;
    }
    putOnClipboard(cell->kind == DBValue::Kind::Null ? QString() : cell->text);
}

// Needs no guard for the model's lifetime: the connection is taken before the first wait and only
// locals are used after it. If the full read fails, the shown text is copied.
QCoro::Task<void> DBTableModel::copyTask(int row, int col, QString shown)
{
    std::optional<DBFullCell> full;
    try {
        full = co_await fetchFull(row, col);
    } catch (const std::exception &) {
    }
    putOnClipboard(full ? full->text : shown);
}

void DBTableModel::copyRow(int row)
{
    QStringList fields;
    for (int c = 0; c < m_columns.size(); ++c) {
        const auto cell = value(row, c);
        // Null and unloaded cells still take a field, so later ones keep their position: a, null,
        // c is copied as "a", two tabs, "c".
        fields << ((!cell || cell->kind == DBValue::Kind::Null) ? QString() : cell->text);
    }
    putOnClipboard(fields.join(u'\t'));
}

void DBTableModel::exportCSV(const QByteArray &destination)
{
    if (m_exporting || exportingPaths().contains(destination))
        return;
    QStringList header;
    for (const auto &c : m_columns)
        header << c.name;
    m_exporting = true;
    exportingPaths().insert(destination);
    setExportStatus(QStringLiteral("Exporting\u2026"));
    // The statement is built now, so the export keeps the filter and sort of this moment whatever
    // the user changes while it runs.
    exportTask(destination, pageSQL(), header);
}

QCoro::Task<void> DBTableModel::exportTask(QByteArray destination, Statement stmt, QStringList header)
{
    QPointer<DBTableModel> self(this);
    const QByteArray path = m_path;
    std::optional<qint64> written;
    QString failure;
    try {
        // The export gets its own connection, so the interrupts of reload() and hibernate() do not
        // stop it.
        auto opening = QtConcurrent::run(
            &platform::workPool(), [path] { return SQLiteDB::open(path, QStringLiteral("export")); });
        auto db = co_await opening;
        if (self)
            m_exportDB = db;
        // The notice is posted to the application object's thread, and the model is looked at only
        // there. Testing m_exporting drops a notice that arrives after the end, which would
        // otherwise overwrite the final status.
        auto progress = [self](qint64 n) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, n] {
                if (self && self->m_exporting)
                    self->setExportStatus(QStringLiteral("Exporting\u2026 ") + Fmt::grouped(n) + QStringLiteral(" rows"));
            }, Qt::QueuedConnection);
        };
        // The rows go to a temporary beside the target, which is replaced only by a complete,
        // synced file: a failed export leaves the chosen file as it was.
        auto job = db->run([stmt, header, destination = exportTarget(destination), progress](SQLiteDB &d) {
            QByteArray temp;
            const int fd = exportTemporary(destination, temp);
            if (fd < 0)
                throw VFSError(QString::fromLocal8Bit(strerror(-fd)));
            bool open = true;
            try {
                const qint64 rows = d.exportCSV(stmt.sql, stmt.binds, header, fd, progress);
                if (int err = platform::syncDescriptor(fd))
                    throw VFSError(QString::fromLocal8Bit(strerror(err)));
                // Cleared before the close, so that a failing close is not followed by a second
                // one on a descriptor number that may already be reused.
                open = false;
                if (int err = platform::closeDescriptor(fd))
                    throw VFSError(QString::fromLocal8Bit(strerror(err)));
                if (int err = platform::replaceFile(temp, destination))
                    throw VFSError(QString::fromLocal8Bit(strerror(err)));
                return rows;
            } catch (...) {
                if (open)
                    platform::closeDescriptor(fd);
                // The temporary goes on every failure, and the rethrown error reaches the outer
                // handler through the await.
                platform::removeFile(temp);
                throw;
            }
        });
        written = co_await std::move(job);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // Released before the model is tested: if the model died during the export, the name would
    // otherwise stay blocked for all models.
    exportingPaths().remove(destination);
    if (!self)
        co_return;
    m_exporting = false;
    if (written) {
        const qsizetype slash = destination.lastIndexOf('/');
        setExportStatus(QStringLiteral("Exported ") + Fmt::grouped(*written) + QStringLiteral(" rows to ")
            + QString::fromUtf8(destination.mid(slash + 1)));
    } else {
        setExportStatus(QStringLiteral("Export failed: ") + failure);
    }
    m_exportClear.start();
}

QString DBTableModel::statusText() const
{
    // An error outranks loading, and loading outranks the numbers. While the count runs, the
    // number is only a lower bound, as in "500+ rows".
    if (m_error)
        return *m_error;
    if (m_loading)
        return QStringLiteral("Loading\u2026");
    const QString n = Fmt::grouped(m_rowCount);
    if (m_counting)
        return n + QStringLiteral("+ rows, counting\u2026");
    return n + QStringLiteral(" rows \u00B7 ") + QString::number(m_columns.size()) + QStringLiteral(" columns");
}

} // namespace vostrel
