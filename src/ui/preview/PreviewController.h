#pragma once

// The pane table's side of the preview panel: which files the panel steps through, the item it
// shows for each (a local file, a code file's highlighted page, a remote file while and after it
// is fetched), the keys typed in the panel, copying the shown file, reading the neighbouring
// files ahead, and fitting the panel's frame to the file it shows.

#include "ui/preview/PreviewPanel.h"
#include "ui/preview/PreviewShape.h"
#include "engine/render/PreviewSource.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace vostrel {

// One remote file as the panel shows it: a placeholder page until its local copy is complete,
// then that copy (or its highlighted page).
class RemotePreviewItem : public PreviewItem
{
public:
    RemotePreviewItem(FileItem item, QUrl local);

    QUrl previewURL() const override;
    QString previewTitle() const override;

    // The page "downloading.txt" in the remote cache folder, written once per process.
    static QUrl placeholder();

    FileItem item;
    bool ready = false;
    bool loading = false;
    QUrl local;
};

class PreviewController : public QObject, public PreviewPanelController
{
    Q_OBJECT
public:
    // The source may outlive the controller: fetches that end later still report to it.
    explicit PreviewController(std::shared_ptr<PreviewSource> source, QObject *parent = nullptr);
    ~PreviewController() override;

    void beginPreviewPanelControl(PreviewPanel *panel) override;
    void endPreviewPanelControl(PreviewPanel *panel) override;
    int numberOfPreviewItems(PreviewPanel *panel) override;
    std::shared_ptr<PreviewItem> previewItemAt(PreviewPanel *panel, int index) override;
    bool handle(PreviewPanel *panel, QKeyEvent *event) override;

    void refreshQL();
    void syncPanelToCursor(PreviewPanel *panel);
    void stepPreview(PreviewPanel *panel, int step);
    void markAndStep(PreviewPanel *panel);
    void copyPreviewed(PreviewPanel *panel);
    std::shared_ptr<RemotePreviewItem> remotePreview(const FileItem &file, bool urgent);
    void prefetchNeighbours(int index);
    void fitPanel(PreviewPanel *panel, const FileItem &file);
    // The pane's cursor moved by other means than the panel (the user works in the table while
    // the panel stays open): the panel follows it, and a remote file still awaited is no longer
    // awaited.
    void paneCursorMoved(PreviewPanel *panel);
    // Closes the panel and gives the keyboard back to the pane table.
    void closePanel(PreviewPanel *panel);

    const QList<FileItem> &qlItems() const { return m_qlItems; }
    std::optional<int> desiredIndex() const { return m_desiredIndex; }
    bool hasCopyMonitor() const { return m_copyMonitor; }

    // Whether a local file has been read ahead in this process.
    static bool wasPrefetched(const QString &id);
    // Lets the reads ahead that are under way finish.
    static void waitForPrefetches();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> fetch(std::shared_ptr<RemotePreviewItem> p, FileItem file, bool urgent);
    QCoro::Task<void> probe(QPointer<PreviewPanel> panel, FileItem file, QUrl url, QRectF visibleFrame);
    void applySoon(PreviewPanel *panel, const PreviewShape &shape, const QRectF &visibleFrame, const FileItem &file);
    bool isStillCurrent(PreviewPanel *panel, const FileItem &file) const;
    bool isLocalOrReady(const FileItem &file) const;

    std::shared_ptr<PreviewSource> m_source;
    QList<FileItem> m_qlItems;
    QHash<QString, std::shared_ptr<RemotePreviewItem>> m_remoteItems;
    std::optional<int> m_desiredIndex;
    bool m_copyMonitor = false;
    // The id whose ended fetch is being shown; asking for it then must not fetch it again.
    QString m_settling;
    // Set while the panel moves the pane's cursor itself.
    bool m_steering = false;
};

} // namespace vostrel
