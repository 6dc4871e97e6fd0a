/*
 * Feeds a preview panel from a pane's file list and keeps the panel and the pane's cursor in step.
 * Taking control snapshots the non-directory entries, and the indexes of that list are what the
 * panel, the awaited step and the read-ahead share. A move, from the pane's cursor or the panel's
 * keys, picks an index, shows that file, fits the panel and reads neighbours ahead. A remote file
 * that has not arrived goes through remotePreview and fetch, which updates the panel when it
 * resumes. Read-ahead ids and frame shapes are static and outlive a single controller.
 */
#include "ui/preview/PreviewController.h"

#include "engine/files/Fmt.h"
#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/WorkPool.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScreen>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cstdlib>

namespace vostrel {

namespace {

// Both limits are inclusive: a local file of 59'999'999 bytes is read ahead, one byte more is not.
// A larger remote file is still fetched once it is shown.
constexpr qint64 kLocalReadAheadLimit = 59'999'999;
constexpr qint64 kRemoteReadAheadLimit = 50'000'000;
constexpr qint64 kReadAheadChunk = 1'048'576;

// Ids of local files read ahead in this process (main thread only); never emptied.
QSet<QString> &prefetched()
{
    static QSet<QString> ids;
    return ids;
}

// Reads ahead run at low priority on a pool of their own, so they never hold up previews.
QThreadPool &readAheadPool()
{
    static QThreadPool pool;
    // The initialiser of a function static runs once, so the pool is set up and registered before
    // the first job can reach it.
    static const bool configured = [] {
        pool.setMaxThreadCount(2);
        pool.setThreadPriority(QThread::LowPriority);
        platform::registerPool(&pool);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

// Frame shapes by file id, shared by both pane tables (main thread only); never emptied.
QHash<QString, PreviewShape> &shapeCache()
{
    static QHash<QString, PreviewShape> cache;
    return cache;
}

bool isLocal(const FileItem &file)
{
    return file.url().isLocalFile();
}

} // namespace

// --- RemotePreviewItem ---

RemotePreviewItem::RemotePreviewItem(FileItem item, QUrl local)
    : PreviewItem(QUrl(), QString())
    , item(std::move(item))
    , local(std::move(local))
{ }

QUrl RemotePreviewItem::previewURL() const
{
    // The panel asks for the URL again after a reload, so the same item can answer with the
    // placeholder first and with the fetched copy later.
    if (!ready)
        return placeholder();
    const CodePageSource &code = CodePageSource::shared();
    // Code is shown as a generated page; when no page comes back, the plain local copy is used
    // instead.
    if (code.isCode(local, item.fileName(), item.ext()))
        if (auto page = code.htmlURL(local, item.fileName(), item.ext()))
            return *page;
    return local;
}

QString RemotePreviewItem::previewTitle() const
{
    const QString name = singleLine(item.fileName());
    return ready ? name : name + QStringLiteral(" — downloading…");
}

QUrl RemotePreviewItem::placeholder()
{
    // Written on the first call and reused by every remote item after that. The URL is returned
    // even if the file could not be written.
    static const QUrl url = [] {
        const QUrl file = platform::appendingName(RemoteFetcher::root(), QByteArray("downloading.txt"));
        QSaveFile out(QString::fromUtf8(platform::nativePath(file)));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(QStringLiteral("Downloading…\n\nThe preview appears automatically as soon as the file has "
                                     "arrived.\n")
                          .toUtf8());
            out.commit();
        }
        return file;
    }();
    return url;
}

// --- PreviewController ---

PreviewController::PreviewController(std::shared_ptr<PreviewSource> source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
{ }

PreviewController::~PreviewController()
{
    // The panel has nothing left to show once its table is gone.
    PreviewPanel *panel = PreviewPanel::sharedIfExists();
    // The panel is closed while this is still its controller. The second check is needed because
    // closing may already have changed the controller; if it has not, the pointer is cleared so
    // that the panel does not keep a destroyed object.
    if (panel && panel->controller() == this)
        panel->close();
    if (panel && panel->controller() == this)
        panel->setController(nullptr);
}

void PreviewController::beginPreviewPanelControl(PreviewPanel *panel)
{
    // The list must be rebuilt before reloadData, since numberOfPreviewItems and previewItemAt
    // answer from it, and the cursor can be matched only against the new list.
    refreshQL();
    panel->reloadData();
    syncPanelToCursor(panel);
    if (!m_copyMonitor) {
        qApp->installEventFilter(this);
        m_copyMonitor = true;
    }
}

void PreviewController::endPreviewPanelControl(PreviewPanel *)
{
    if (m_copyMonitor) {
        qApp->removeEventFilter(this);
        m_copyMonitor = false;
    }
    // An awaited index means nothing once control ends: the next start may build a different list.
    m_desiredIndex.reset();
}

int PreviewController::numberOfPreviewItems(PreviewPanel *)
{
    return int(m_qlItems.size());
}

std::shared_ptr<PreviewItem> PreviewController::previewItemAt(PreviewPanel *panel, int index)
{
    if (index < 0 || index >= m_qlItems.size())
        return nullptr;
    const FileItem file = m_qlItems[index];
    // Asking for a remote item also starts its download when no ready copy exists; the item the
    // panel is showing is fetched as urgent.
    if (!isLocal(file))
        return remotePreview(file, index == panel->currentPreviewItemIndex());
    const QString title = singleLine(file.fileName());
    const CodePageSource &code = CodePageSource::shared();
    if (code.isCode(file.url(), file.fileName(), file.ext()))
        if (auto page = code.htmlURL(file.url(), file.fileName(), file.ext()))
            return std::make_shared<PreviewItem>(*page, title);
    return std::make_shared<PreviewItem>(file.url(), title);
}

// Panel indexes count files only, so they differ from table rows: with a parent entry, a folder
// and two files, the files are 0 and 1. Code that goes between pane and panel therefore matches by
// id.
void PreviewController::refreshQL()
{
    m_qlItems.clear();
    for (const FileItem &item : m_source->items())
        if (!item.isParentUp() && !item.isDirectory())
            m_qlItems.append(item);
}

// With the cursor on a directory or the parent entry no id matches, and the panel keeps what it
// shows.
void PreviewController::syncPanelToCursor(PreviewPanel *panel)
{
    const auto cursor = m_source->cursorID();
    if (!cursor)
        return;
    for (int i = 0; i < m_qlItems.size(); ++i) {
        if (m_qlItems[i].id() != *cursor)
            continue;
        const FileItem file = m_qlItems[i];
        panel->setCurrentPreviewItemIndex(i);
        if (!isLocal(file))
            remotePreview(file, true);
        fitPanel(panel, file);
        prefetchNeighbours(i);
        return;
    }
}

void PreviewController::paneCursorMoved(PreviewPanel *panel)
{
    // While stepPreview moves the cursor itself, this must not react: it would drop the awaited
    // index and switch the panel before the file has arrived.
    if (m_steering || !panel || panel->controller() != this || !panel->isVisible())
        return;
    m_desiredIndex.reset();
    syncPanelToCursor(panel);
}

// True means the key was used here; false leaves it to the caller.
bool PreviewController::handle(PreviewPanel *panel, QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const Qt::KeyboardModifiers mods = event->modifiers();
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        stepPreview(panel, -1);
        return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
        stepPreview(panel, +1);
        return true;
    case Qt::Key_Insert:
    case Qt::Key_Help:
        markAndStep(panel);
        return true;
    case Qt::Key_T:
        if (!(mods & Qt::ControlModifier))
            return false;
        markAndStep(panel);
        return true;
    case Qt::Key_Space:
        if (mods & Qt::ShiftModifier)
            markAndStep(panel);
        else
            closePanel(panel);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        closePanel(panel);
        return true;
    default:
        return false;
    }
}

void PreviewController::closePanel(PreviewPanel *panel)
{
    // The local copy keeps the source alive across close(), after which no member of this
    // controller is read.
    const auto source = m_source;
    panel->close();
    if (QWidget *table = source->table()) {
        table->activateWindow();
        table->setFocus(Qt::OtherFocusReason);
    }
}

void PreviewController::stepPreview(PreviewPanel *panel, int step)
{
    const int n = int(m_qlItems.size());
    if (n == 0)
        return;
    // Steps count from the awaited file when there is one. With item 3 shown and 4 still loading,
    // another step forward awaits 5, and the arrival of 4 no longer switches the panel.
    const int from = m_desiredIndex.value_or(panel->currentPreviewItemIndex());
    // With five items, a step forward from 4 gives min(5, 4) = 4, equal to from, so nothing
    // happens. A step back from 0 gives -1 and stops as well. If the panel has no current item
    // (-1), a step back lands on 0.
    int to = std::min(from + step, n - 1);
    if (to < 0) {
        if (from == 0)
            return;
        to = 0;
    } else if (to == from) {
        return;
    }
    const FileItem file = m_qlItems[to];
    // The pane may no longer hold a file of the snapshot; then the panel moves alone and the
    // cursor stays.
    if (m_source->indexOfID(file.id())) {
        // The former value is put back rather than false, so a nested call does not end the outer
        // one's steering early.
        const bool steering = std::exchange(m_steering, true);
        m_source->setCursorID(file.id());
        m_steering = steering;
    }
    if (isLocalOrReady(file)) {
        m_desiredIndex.reset();
        panel->setCurrentPreviewItemIndex(to);
        fitPanel(panel, file);
    } else {
        // The panel stays on what it shows until the awaited file has arrived.
        m_desiredIndex = to;
        m_source->setDownloading(file.id(), true);
        remotePreview(file, true);
    }
    prefetchNeighbours(to);
}

void PreviewController::markAndStep(PreviewPanel *panel)
{
    const int i = panel->currentPreviewItemIndex();
    if (i < 0 || i >= m_qlItems.size())
        return;
    m_source->toggleMark(m_qlItems[i]);
    m_source->showToast(QString::number(m_source->markedCount()) + QStringLiteral(" marked"));
    stepPreview(panel, +1);
}

void PreviewController::copyPreviewed(PreviewPanel *panel)
{
    // A file that is awaited counts as the previewed one, but until its copy is ready nothing is
    // copied and no toast appears.
    const int i = m_desiredIndex.value_or(panel->currentPreviewItemIndex());
    if (i < 0 || i >= m_qlItems.size())
        return;
    const FileItem file = m_qlItems[i];
    QUrl source = file.url();
    if (!isLocal(file)) {
        if (!RemoteFetcher::shared().isReady(file))
            return;
        source = RemoteFetcher::shared().localURL(file);
    }
    const bool image = m_source->writeToPasteboard(source);
    m_source->showToast(image ? QStringLiteral("Copied image") : QStringLiteral("Copied file"));
}

bool PreviewController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    // Command-C alone (Control-C as Linux users type it); Shift or Alt make it another chord.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() != Qt::Key_C || (mods != Qt::ControlModifier && mods != Qt::MetaModifier))
        return QObject::eventFilter(watched, event);
    PreviewPanel *panel = PreviewPanel::sharedIfExists();
    // The filter sits on the whole application, so the chord is taken only while the panel is the
    // key window; elsewhere it passes on untouched.
    if (!panel || !panel->isKeyWindow())
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Keeps window shortcuts from taking the chord, so that it arrives here as a key press.
        event->accept();
        return true;
    }
    copyPreviewed(panel);
    return true;
}

std::shared_ptr<RemotePreviewItem> PreviewController::remotePreview(const FileItem &file, bool urgent)
{
    RemoteFetcher &fetcher = RemoteFetcher::shared();
    // One item per file id, so later requests and a running fetch share the same loading and ready
    // state.
    auto &p = m_remoteItems[file.id()];
    if (!p)
        p = std::make_shared<RemotePreviewItem>(file, fetcher.localURL(file));
    // Readiness is judged afresh for the entry as it is now: a copy fetched before the file
    // changed on the host is no longer ready and is fetched again.
    p->item = file;
    p->ready = fetcher.isReady(file);
    if (p->ready || p->loading || file.id() == m_settling)
        return p;
    // Set before the call because the coroutine runs at once up to its first suspension and may
    // even finish there; setting it afterwards could leave the item marked as loading for good.
    p->loading = true;
    fetch(p, file, urgent);
    return p;
}

// The parameters are taken by value because the coroutine outlives the caller's references. The
// controller may be destroyed during the wait, so the source is held separately and members are
// touched only after self has been checked.
QCoro::Task<void> PreviewController::fetch(std::shared_ptr<RemotePreviewItem> p, FileItem file, bool urgent)
{
    QPointer<PreviewController> self(this);
    const auto source = m_source;
    QString failure;
    try {
        co_await RemoteFetcher::shared().ensure(file, false, urgent);
    } catch (const VFSError &error) {
        failure = error.message;
    }
    p->loading = false;
    p->ready = RemoteFetcher::shared().isReady(file);
    // Done before the checks below, so the pane's download mark goes away even if the panel was
    // closed meanwhile.
    source->setDownloading(file.id(), false);
    // A failed read-ahead stays silent; the user hears only of a file fetched as urgent.
    if (!failure.isEmpty() && urgent)
        source->showToast(failure);

    PreviewPanel *panel = PreviewPanel::sharedIfExists();
    if (!self || !panel || !panel->isVisible() || panel->controller() != this)
        co_return;
    // Showing the result asks for the item again; a failed fetch must not restart from there.
    const QString settling = std::exchange(m_settling, file.id());
    panel->reloadData();
    const int current = panel->currentPreviewItemIndex();
    const auto matches = [&](int i) { return i >= 0 && i < m_qlItems.size() && m_qlItems[i].id() == file.id(); };
    // An awaited file is switched to now; one already shown is only refreshed. Any other arrival,
    // such as a neighbour read ahead, leaves the current item alone.
    if (m_desiredIndex && matches(*m_desiredIndex)) {
        const int to = *std::exchange(m_desiredIndex, std::nullopt);
        panel->setCurrentPreviewItemIndex(to);
        panel->refreshCurrentPreviewItem();
        fitPanel(panel, file);
    } else if (matches(current)) {
        panel->refreshCurrentPreviewItem();
        fitPanel(panel, file);
    }
    m_settling = settling;
}

void PreviewController::prefetchNeighbours(int index)
{
    // The nearest files come first, forward before back. From index 0 of three items only 1 and 2
    // remain; an offset of 3 applies to local files only.
    for (int offset : { 1, -1, 2, 3, -2 }) {
        const int j = index + offset;
        if (j < 0 || j >= m_qlItems.size())
            continue;
        const FileItem file = m_qlItems[j];
        if (file.url().scheme() == QLatin1String("arc"))
            continue;
        if (isLocal(file)) {
            if (file.size() > kLocalReadAheadLimit || prefetched().contains(file.id()))
                continue;
            // Recorded before the job starts, so a file is queued once per process even if the
            // cursor passes it again. wasPrefetched thus tells that reading was started, not that
            // it finished.
            prefetched().insert(file.id());
            const QByteArray path = platform::nativePath(file.url());
            readAheadPool().start([path] { platform::readThrough(path, kReadAheadChunk); });
        } else if (std::abs(offset) <= 2 && file.size() <= kRemoteReadAheadLimit) {
            remotePreview(file, false);
        }
    }
}

bool PreviewController::wasPrefetched(const QString &id)
{
    return prefetched().contains(id);
}

// Blocks until the local reads are done; downloads of remote neighbours do not run in this pool.
void PreviewController::waitForPrefetches()
{
    readAheadPool().waitForDone();
}

bool PreviewController::isLocalOrReady(const FileItem &file) const
{
    return isLocal(file) || RemoteFetcher::shared().isReady(file);
}

bool PreviewController::isStillCurrent(PreviewPanel *panel, const FileItem &file) const
{
    const int i = panel->currentPreviewItemIndex();
    return i >= 0 && i < m_qlItems.size() && m_qlItems[i].id() == file.id();
}

void PreviewController::fitPanel(PreviewPanel *panel, const FileItem &file)
{
    QUrl url = file.url();
    if (!isLocal(file)) {
        // A remote file without a ready copy has nothing to measure; fetch calls again once it has
        // arrived.
        if (!RemoteFetcher::shared().isReady(file))
            return;
        url = RemoteFetcher::shared().localURL(file);
    }
    QWidget *table = m_source->table();
    QScreen *screen = table ? table->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    if (!screen)
        return;
    const QRectF visibleFrame = screen->availableGeometry();
    const auto cached = shapeCache().constFind(file.id());
    if (cached != shapeCache().constEnd()) {
        applySoon(panel, *cached, visibleFrame, file);
        return;
    }
    probe(panel, file, url, visibleFrame);
}

// The shape is worked out on a worker thread and stored even if the panel has moved on, so the
// next visit needs no probe. It is applied only if this file is still the current one.
QCoro::Task<void> PreviewController::probe(QPointer<PreviewPanel> panel, FileItem file, QUrl url, QRectF visibleFrame)
{
    QPointer<PreviewController> self(this);
    const QString ext = file.ext();
    // A named future: GCC 12 destroys lambda captures twice when the lambda is a temporary
    // inside a co_await expression.
    auto probing = QtConcurrent::run(&platform::workPool(), [url, ext] { return PreviewShape::of(url, ext); });
    const PreviewShape shape = co_await probing;
    shapeCache().insert(file.id(), shape);
    if (self && panel && isStillCurrent(panel, file))
        applySoon(panel, shape, visibleFrame, file);
}

void PreviewController::applySoon(
    PreviewPanel *panel, const PreviewShape &shape, const QRectF &visibleFrame, const FileItem &file)
{
    const auto frame = shape.frame(visibleFrame);
    if (!frame)
        return;
    panel->setFrame(*frame);
    // The window system may still be settling the panel's previous size; set it again shortly.
    QPointer<PreviewPanel> weak(panel);
    for (int delay : { 80, 250, 500 }) {
        // With this as context, the timers die with the controller. Each one checks the file
        // again, so a late call cannot give the next file this file's frame.
        QTimer::singleShot(delay, this, [this, weak, frame, file] {
            if (weak && weak->isVisible() && isStillCurrent(weak, file))
                weak->setFrame(*frame);
        });
    }
}

} // namespace vostrel
