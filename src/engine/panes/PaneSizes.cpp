// The pane's sort commands, branch view switch, folder sizes, status summary and the line
// that names its volume or location.
#include "engine/panes/PaneModel.h"

#include "engine/files/DirSizeCache.h"
#include "engine/files/Fmt.h"
#include "engine/panes/PaneLocations.h"
#include "platform/FreeSpace.h"
#include "platform/Paths.h"
#include "engine/archive/ArchiveURL.h"

#include <QHash>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <thread>

namespace vostrel {

namespace {

// "[name]  12,3 G of 456,7 G free" for the volume holding the folder; nothing when the
// volume cannot be asked.
std::optional<QString> volumeLine(const QByteArray &path)
{
    const std::optional<platform::VolumeSpace> space = platform::volumeSpace(path);
    if (!space)
        return std::nullopt;
    constexpr double gib = 1024.0 * 1024.0 * 1024.0;
    const QString name = space->name.isEmpty() ? QStringLiteral("Drive") : space->name;
    return u'[' + name + QStringLiteral("]  ") + Fmt::decimal(double(qMax<qint64>(0, space->available)) / gib)
        + QStringLiteral(" G of ") + Fmt::decimal(double(qMax<qint64>(0, space->total)) / gib)
        + QStringLiteral(" G free");
}

// statvfs on a hung network mount never returns. The query gets a thread of its own so that
// such a mount neither freezes the window nor, one listing at a time, takes every thread of
// the shared pool that listings and size walks need.
QFuture<std::optional<QString>> askVolume(const QByteArray &path)
{
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> answer = promise->future();
    promise->start();
    std::thread([promise, path] {
        promise->addResult(volumeLine(path));
        promise->finish();
    }).detach();
    return answer;
}

} // namespace

// --- Sorting and branch view ------------------------------------------------------------------

void PaneModel::toggleSort(SortKey key)
{
    if (m_sortKey == key) {
        setSortAscending(!m_sortAscending);
    } else {
        setSortKey(key);
        setSortAscending(true);
    }
    saveSession();
}

void PaneModel::toggleBranchView()
{
    if (!pane::isLocal(currentURL())) {
        alertSound();
        return;
    }
    setBranchMode(!m_branchMode);
    reload(std::nullopt);
    Q_EMIT toast(m_branchMode ? QStringLiteral("Branch view: all files below this folder (Ctrl+B again to leave)")
                              : QStringLiteral("Branch view off"));
}

// --- Folder sizes -----------------------------------------------------------------------------

void PaneModel::calcSize(const FileItem &item)
{
    if (!item.isDirectory() || item.isParentUp() || m_calculating.contains(item.id()))
        return;
    setCalculating(m_calculating + QSet<QString>{item.id()});
    bumpVersion();
    computeSize(item);
}

void PaneModel::calcAllSizes()
{
    QList<FileItem> folders;
    QSet<QString> calculating = m_calculating;
    for (const FileItem &item : m_items) {
        if (!item.isDirectory() || item.isParentUp() || calculating.contains(item.id()))
            continue;
        calculating.insert(item.id());
        folders.append(item);
    }
    if (folders.isEmpty())
        return;
    setCalculating(calculating);
    bumpVersion();
    // Every folder waits for a place in the size pool; only a few walks run at a time.
    for (const FileItem &item : folders)
        computeSize(item);
}

QCoro::Task<void> PaneModel::computeSize(FileItem item)
{
    QPointer<PaneModel> self(this);
    std::optional<qint64> size;
    try {
        size = co_await DirSizeCache::directorySize(item.url());
    } catch (const std::exception &) {
        size = std::nullopt;
    }
    // The cache learns the size even when the pane has gone or moved on, so coming back to the
    // folder shows it.
    if (size)
        DirSizeCache::store(item.id(), *size);
    if (self)
        sizeArrived(item.id(), size);
}

void PaneModel::sizeArrived(const QString &id, std::optional<qint64> size)
{
    QSet<QString> calculating = m_calculating;
    calculating.remove(id);
    setCalculating(calculating);
    setSizeFailed(id, !size);
    const std::optional<int> row = size ? index(id) : std::nullopt;
    if (row) {
        QList<FileItem> items = m_items;
        items[*row].setCalculatedSize(size);
        setItems(items);
        // A full sort per result would cost a thousand sorts for a thousand folders; results
        // that come close together share one.
        if (m_sortKey == SortKey::size && !m_sizeResortPending) {
            m_sizeResortPending = true;
            QTimer::singleShot(kSizeResortMs, this, [this] {
                m_sizeResortPending = false;
                if (m_sortKey == SortKey::size)
                    resort();
            });
        }
    }
    bumpVersion();
}

void PaneModel::setSizeFailed(const QString &id, bool failed)
{
    if (m_sizeFailed.contains(id) == failed)
        return;
    if (failed)
        m_sizeFailed.insert(id);
    else
        m_sizeFailed.remove(id);
    Q_EMIT sizeFailedChanged();
}

QSet<QString> PaneModel::busyIDs() const
{
    return m_calculating + m_downloading;
}

// --- Status -------------------------------------------------------------------------------------

QString PaneModel::statusSummary() const
{
    qint64 markedSize = 0, totalSize = 0;
    int files = 0, folders = 0, markedFiles = 0, markedFolders = 0;
    const std::vector<int> markedRows = this->markedRows();
    auto nextMarked = markedRows.cbegin();
    for (int row = 0; row < m_items.size(); ++row) {
        const FileItem &item = m_items[row];
        const bool marked = nextMarked != markedRows.cend() && *nextMarked == row;
        if (marked)
            ++nextMarked;
        if (item.isParentUp())
            continue;
        if (item.isDirectory()) {
            ++folders;
            if (marked) {
                ++markedFolders;
                markedSize += item.calculatedSize().value_or(0);
            }
        } else {
            ++files;
            totalSize += item.size();
            if (marked) {
                ++markedFiles;
                markedSize += item.size();
            }
        }
    }
    return Fmt::bytes(markedSize) + QStringLiteral(" / ") + Fmt::bytes(totalSize) + QStringLiteral(" in ")
        + QString::number(markedFiles) + QStringLiteral(" / ") + QString::number(files) + QStringLiteral(" file(s), ")
        + QString::number(markedFolders) + QStringLiteral(" / ") + QString::number(folders)
        + QStringLiteral(" dir(s)");
}

// "SEARCH RESULTS (n) · " or "BRANCH VIEW · " (saying when the walk was cut off), else empty.
QString PaneModel::statusPrefix() const
{
    if (m_feed)
        return QStringLiteral("SEARCH RESULTS (") + QString::number(m_feed->size()) + QStringLiteral(") · ");
    if (m_branchMode && m_branchTruncated) {
        return QStringLiteral("BRANCH VIEW (first ") + QString::number(branchLimit())
            + QStringLiteral(" files only) · ");
    }
    if (m_branchMode)
        return QStringLiteral("BRANCH VIEW · ");
    return QString();
}

namespace {

// Each pane's measurements of its status line are numbered; only the latest one is shown (they
// end in any order, each on a thread of its own). Main thread only.
quint64 &latestMeasurement(const PaneModel *pane)
{
    static QHash<const PaneModel *, quint64> latest;
    return latest[pane];
}

} // namespace

void PaneModel::updateFreeSpace()
{
    ++latestMeasurement(this); // a measurement still under way is stale from here on
    const QUrl url = currentURL();
    if (auto parts = ArchiveURL::parse(url)) {
        setFreeSpace(QStringLiteral("[archive]  ") + platform::displayPath(platform::lastComponent(parts->archive)));
        return;
    }
    if (!pane::isLocal(url)) {
        const QString host = url.host();
        QString text = u'[' + (host.isEmpty() ? QStringLiteral("remote") : host) + QStringLiteral("]  ");
        if (!url.userName().isEmpty())
            text += url.userName() + u'@';
        setFreeSpace(text + host);
        return;
    }
    measureFreeSpace(url, statusPrefix());
}

QCoro::Task<void> PaneModel::measureFreeSpace(QUrl url, QString prefix)
{
    QPointer<PaneModel> self(this);
    const quint64 request = ++latestMeasurement(this);
    const QByteArray path = platform::nativePath(url);
    const std::optional<QString> line = co_await askVolume(path);
    if (!self || !line || currentURL() != url || request != latestMeasurement(this))
        co_return;
    setFreeSpace(prefix + *line);
}

} // namespace vostrel
