#include "ui/preview/PreviewPaneSource.h"

#include "ui/preview/PreviewController.h"
#include "ui/preview/PreviewPanel.h"
#include "ui/panes/VSTableView.h"
#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "engine/remote/RemoteCache.h"

#include <QGuiApplication>

namespace vostrel {

namespace {

// The previews ask the same remote file cache as the controller's commands do.
class RemoteCacheFetcher : public RemoteFetcher
{
public:
    bool isReady(const FileItem &item) const override { return RemoteCache::shared().isReady(item); }
    QUrl localURL(const FileItem &item) const override
    {
        const QUrl url = RemoteCache::shared().localURL(item);
        return url.isEmpty() ? RemoteFetcher::localURL(item) : url;
    }
    QCoro::Task<void> ensure(FileItem item, bool force, bool urgent) override
    {
        co_await RemoteCache::shared().ensure(std::move(item), force, urgent);
    }
};

PaneModel &paneOf(Kestrom &cmd, QWidget *table)
{
    if (auto *view = qobject_cast<VSTableView *>(table))
        return cmd.pane(view->side());
    for (PaneSide side : { PaneSide::left, PaneSide::right })
        if (qobject_cast<QWidget *>(cmd.table(side)) == table)
            return cmd.pane(side);
    return cmd.active();
}

} // namespace

PanePreviewSource::PanePreviewSource(Kestrom &cmd, PaneModel &pane, QWidget *table)
    : m_cmd(cmd)
    , m_pane(&pane)
    , m_table(table)
{ }

PaneModel &PanePreviewSource::pane() const
{
    return m_pane ? *m_pane : m_cmd.left();
}

QList<FileItem> PanePreviewSource::items() const
{
    return pane().items();
}

std::optional<QString> PanePreviewSource::cursorID() const
{
    return pane().cursorID();
}

void PanePreviewSource::setCursorID(const QString &id)
{
    pane().setCursorID(id);
}

std::optional<int> PanePreviewSource::indexOfID(const QString &id) const
{
    return pane().index(id);
}

void PanePreviewSource::toggleMark(const FileItem &item)
{
    pane().toggleMark(item);
}

int PanePreviewSource::markedCount() const
{
    return int(pane().marked().size());
}

void PanePreviewSource::setDownloading(const QString &id, bool downloading)
{
    PaneModel &p = pane();
    QSet<QString> ids = p.downloading();
    if (downloading)
        ids.insert(id);
    else
        ids.remove(id);
    p.setDownloading(ids);
    p.setVersion(p.version() + 1);
}

void PanePreviewSource::showToast(const QString &text)
{
    m_cmd.showToast(text);
}

bool PanePreviewSource::writeToPasteboard(const QUrl &file)
{
    return VSTableView::writeToPasteboard(file, QGuiApplication::clipboard());
}

QWidget *PanePreviewSource::table() const
{
    return m_table;
}

PreviewController *previewControllerFor(Kestrom &cmd, QWidget *table)
{
    if (auto *controller = table->findChild<PreviewController *>(QString(), Qt::FindDirectChildrenOnly))
        return controller;
    PaneModel &pane = paneOf(cmd, table);
    auto *controller = new PreviewController(std::make_shared<PanePreviewSource>(cmd, pane, table), table);
    QObject::connect(&pane, &PaneModel::cursorIDChanged, controller,
        [controller] { controller->paneCursorMoved(PreviewPanel::sharedIfExists()); });
    return controller;
}

void connectQuickLookPanel(Kestrom &cmd)
{
    static RemoteCacheFetcher fetcher;
    RemoteFetcher::install(&fetcher);
    QuickLookSeam seam;
    seam.isVisible = [] {
        PreviewPanel *panel = PreviewPanel::sharedIfExists();
        return panel && panel->isVisible();
    };
    seam.close = [] {
        PreviewPanel *panel = PreviewPanel::sharedIfExists();
        if (!panel)
            return;
        if (auto *controller = dynamic_cast<PreviewController *>(panel->controller()))
            controller->closePanel(panel);
        else
            panel->close();
    };
    seam.show = [&cmd](QObject *object) {
        if (auto *table = qobject_cast<QWidget *>(object))
            PreviewPanel::shared()->orderFront(previewControllerFor(cmd, table));
    };
    Kestrom::setQuickLookPanel(std::move(seam));
}

} // namespace vostrel
