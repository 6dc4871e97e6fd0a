#pragma once

// The preview panel as the program drives it: each pane table controls the panel over its own
// pane (stepping moves the pane's cursor, marking marks in the pane, the cursor moved in the
// table moves the panel), and the controller's Quick Look command opens and closes it.

#include "engine/render/PreviewSource.h"

#include <QPointer>

namespace vostrel {

class Kestrom;
class PaneModel;
class PreviewController;

class PanePreviewSource : public PreviewSource
{
public:
    PanePreviewSource(Kestrom &cmd, PaneModel &pane, QWidget *table);

    QList<FileItem> items() const override;
    std::optional<QString> cursorID() const override;
    void setCursorID(const QString &id) override;
    std::optional<int> indexOfID(const QString &id) const override;
    void toggleMark(const FileItem &item) override;
    int markedCount() const override;
    void setDownloading(const QString &id, bool downloading) override;
    void showToast(const QString &text) override;
    bool writeToPasteboard(const QUrl &file) override;
    QWidget *table() const override;

private:
    // The table's pane; the left pane once that is gone, so that a late fetch still clears a
    // busy mark somewhere harmless.
    PaneModel &pane() const;

    Kestrom &m_cmd;
    QPointer<PaneModel> m_pane;
    QPointer<QWidget> m_table;
};

// The panel's controller for a pane table, made on first use; it lives as long as the table.
PreviewController *previewControllerFor(Kestrom &cmd, QWidget *table);

// Connects the controller's Quick Look command to the shared preview panel, and the previews of
// remote files to the remote file cache.
void connectQuickLookPanel(Kestrom &cmd);

} // namespace vostrel
