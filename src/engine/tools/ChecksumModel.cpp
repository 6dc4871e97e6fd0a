/*
 * Runs one checksum job at a time for a fixed set of picked items and holds its outcome. The
 * constructor chooses between verifying a list and hashing the items, but starts nothing; start()
 * does. Each start() gets a fresh run number and progress state, sends the work to the pool, and
 * polls that state with a timer until apply() takes the report on the model's side. save() and
 * matches() then work from the results of the last applied run.
 */
#include "engine/tools/ChecksumModel.h"

#include "engine/files/Clipboard.h"

#include "engine/files/VFS.h"
#include "platform/FileCopy.h"
#include "platform/Paths.h"
#include "platform/SafeSave.h"
#include "platform/WorkPool.h"
#include "engine/transfer/TransferTypes.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent>

#include <cerrno>

namespace vostrel {

ChecksumModel::ChecksumModel(const QList<FileItem> &items, QObject *parent)
    : QObject(parent)
    , m_items(items)
    , m_state(std::make_shared<ProgressState>())
{
    // A single picked file whose extension belongs to a list format switches the model to
    // verifying; a folder with such a name is still hashed as contents.
    if (items.size() == 1 && !items.first().isDirectory())
        if (const std::optional<HashAlgo> algo = hashalgo::forListExtension(items.first().ext())) {
            m_algo = *algo;
            m_verifyList = items.first().url();
        }
}

ChecksumModel::~ChecksumModel()
{
    // The worker shares ownership of the state and captures nothing of the model, so it can finish
    // after the model is gone.
    m_state->cancelled.set(true);
}

void ChecksumModel::setAlgo(HashAlgo algo)
{
    // Choosing the current algorithm starts nothing, so the first run needs its own start() call.
    if (algo == m_algo)
        return;
    m_algo = algo;
    start();
}

void ChecksumModel::cancel()
{
    // Only raises the flag: the run still ends through apply(), which clears the running state and
    // reports "Cancelled".
    m_state->cancelled.set(true);
}

void ChecksumModel::start()
{
    // Stops the previous run through its old state; the new run needs a separate one, or it would
    // begin already cancelled.
    m_state->cancelled.set(true);
    const qint64 runID = ++m_runID;
    m_state = std::make_shared<ProgressState>();
    m_text.clear();
    m_summary.clear();
    m_results.clear();
    m_resultPaths.clear();
    m_running = true;
    m_progress = 0;

    // The worker gets copies, because the members may change on this thread while it runs.
    const HashAlgo algo = m_algo;
    const QList<FileItem> items = m_items;
    const std::optional<QUrl> list = m_verifyList;
    const std::shared_ptr<ProgressState> state = m_state;

    delete m_timer;
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, [this, state] {
        const ProgressState::Snapshot s = state->snapshot();
        m_currentFile = s.file;
        // 30 of 120 bytes gives 0.25; an unknown total of 0 gives 0, and a count beyond the total
        // stays at 1.
        m_progress = s.total > 0 ? std::min(1.0, double(s.done) / double(s.total)) : 0;
        Q_EMIT changed();
    });
    m_timer->start();

    auto *watcher = new QFutureWatcher<ChecksumEngine::Report>(this);
    connect(watcher, &QFutureWatcher<ChecksumEngine::Report>::finished, this, [this, watcher, runID] {
        apply(runID, watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(&platform::workPool(), [algo, items, list, state] {
        ChecksumEngine::Report report
            = list ? ChecksumEngine::verify(*list, algo, *state) : ChecksumEngine::create(items, algo, *state);
        // Also catches a cancel that the engine did not put in its report.
        report.cancelled = report.cancelled || state->cancelled.get();
        return report;
    }));
    Q_EMIT changed();
}

void ChecksumModel::apply(qint64 runID, const ChecksumEngine::Report &report)
{
    // If run 2 starts before run 1 has reported, the late report of run 1 is dropped here and
    // cannot overwrite the newer state.
    if (runID != m_runID)
        return;
    delete m_timer;
    m_timer = nullptr;
    m_text = report.text();
    m_results = report.results;
    m_resultPaths = report.resultPaths;
    m_summary = report.cancelled ? QStringLiteral("Cancelled") : (isVerify() ? report.summary : QString());
    m_running = false;
    m_progress = 1;
    Q_EMIT changed();
}

void ChecksumModel::copyAll() const
{
    clipboard::setText(m_text);
}

QString ChecksumModel::listName(const QUrl &folder) const
{
    QString stem;
    if (m_items.size() == 1)
        stem = m_items.first().fileName();
    else
        stem = platform::displayPath(platform::lastComponent(folder));
    if (stem.isEmpty() || stem == QLatin1String("/"))
        stem = QStringLiteral("checksums");
    return stem + u'.' + hashalgo::listExtension(m_algo);
}

QList<ChecksumEngine::ListEntry> ChecksumModel::entriesFor(const QUrl &folder) const
{
    // Verify looks names up below the list's folder: each name is the file's path from there,
    // also for files of several folders (a feed).
    QByteArray base = platform::cleanPath(platform::nativePath(folder));
    // The slash keeps "/data" from matching "/database/x"; with base "/data/", the path
    // "/data/sub/x" becomes "sub/x".
    if (!base.endsWith('/'))
        base += '/';
    QList<ChecksumEngine::ListEntry> entries = m_results;
    for (qsizetype i = 0; i < entries.size() && i < m_resultPaths.size(); ++i) {
        const QByteArray path = platform::cleanPath(m_resultPaths[i]);
        if (!path.startsWith(base))
            throw VFSError(u'\u201C' + ChecksumEngine::displayName(path)
                + QStringLiteral("\u201D is not inside the folder the list is saved in"));
        entries[i].name = path.mid(base.size());
    }
    return entries;
}

QString ChecksumModel::save(const QUrl &folder) const
{
    const QString name = listName(folder);
    // Built from the file's raw name bytes, since the display name may not convert back to the
    // same bytes.
    QByteArray nameBytes = m_items.size() == 1 ? platform::lastComponent(m_items.first().url()) : QByteArray();
    nameBytes = nameBytes.isEmpty() ? name.toUtf8() : nameBytes + '.' + hashalgo::listExtension(m_algo).toLatin1();
    const QByteArray target = platform::nativePath(platform::appendingName(folder, nameBytes));
    const QByteArray temp = platform::nativePath(platform::appendingName(
        folder, QStringLiteral(".vsr-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    // Built before the temporary file exists, so a throw for a file outside the folder leaves
    // nothing behind.
    const QByteArray content = ChecksumEngine::listContent(m_algo, entriesFor(folder));

    const int fd = platform::createPartialFile(temp);
    if (fd < 0)
        throw VFSError(platform::errorText(-fd), -fd);
    int error = platform::writeAll(fd, content.constData(), content.size());
    // The descriptor is closed even after a failed write, and the write error, being the first, is
    // the one kept.
    const int closed = platform::closeFile(fd);
    if (!error)
        error = closed;
    if (!error)
        error = platform::changeMode(temp, int(platform::newFileMode()));
    // The list goes in under its name only when nothing has that name: a list the user already
    // had (a downloaded reference) is never replaced by the fresh hashes.
    if (!error)
        error = platform::renameWithoutReplacing(temp, target);
    if (error) {
        platform::removeFileEntry(temp);
        if (error == EEXIST)
            throw VFSError(u'\u201C' + name + QStringLiteral("\u201D already exists"), error);
        throw VFSError(platform::errorText(error), error);
    }
    return name;
}

std::optional<bool> ChecksumModel::matches(const QString &compare) const
{
    // Result hashes are lower-case hex, so a pasted value is brought to that form; blank input
    // gives no answer rather than a mismatch.
    const QString wanted = compare.trimmed().toLower();
    if (wanted.isEmpty())
        return std::nullopt;
    return std::any_of(m_results.begin(), m_results.end(),
                       [&](const ChecksumEngine::ListEntry &e) { return e.hash == wanted; });
}

} // namespace vostrel
