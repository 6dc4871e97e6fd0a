#pragma once

// The bridge between one pane model and its table: it makes the table with its columns,
// shows and hides them by view mode and preferences, tells the table when the listing or the
// marks changed (by the pane's `version`), keeps the table's selection on the pane's cursor
// and the cursor row fully in view, turns header clicks, clicks with modifiers, double clicks,
// drags and drops into pane and controller calls, tells the pane how many rows make a page,
// and animates the size cells of busy rows. What a cell looks like is FileTableDelegate's.

#include "engine/files/FileItem.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/Theme.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <optional>

class QDropEvent;
class QMimeData;

namespace vostrel {

class FileTableDelegate;
class FileTableHeader;
class FileTableModel;
class VSTableView;

class FileTableBridge : public QObject
{
    Q_OBJECT
public:
    // Makes the table as a child of `parent` and registers it with the controller.
    FileTableBridge(PaneModel &pane, QWidget *parent);
    ~FileTableBridge() override;

    VSTableView *table() const;
    PaneModel *pane() const { return m_pane; }
    FileTableModel *model() const { return m_model; }
    FileTableHeader *header() const { return m_header; }

    // Brings the table up to the pane's state; cheap when nothing it watches changed. Runs
    // on every change of the pane, the preferences and the active side.
    void apply(bool force = false);

    // Row height for a view mode and font size: 56 with thumbnails, else ceil(size × 1.45) + 2.
    static int rowHeight(ViewMode mode, double fontSize);

    // A symbolic link's destination exactly as stored in the link, and whether something
    // exists there (links followed). Nothing when the link cannot be read.
    struct LinkInfo
    {
        QString dest;
        bool exists = false;
    };
    static std::optional<LinkInfo> resolveLink(const QUrl &url);

    // What the cells are drawn with, as last applied.
    struct Look
    {
        Theme theme = Theme::classic();
        double fontSize = 0;
        ViewMode mode = ViewMode::full;
        bool extColumn = false; // the "ext" column shows the extension (full mode, setting on)
        bool paneActive = false;
        int cursorRow = -1;
        int spinnerPhase = 0;
        QFont nameFont[2]; // regular, semibold
        QFont numberFont[2]; // regular, semibold
        QFont attrFont;
        QFont suffixFont;
    };
    const Look &look() const { return m_look; }
    // The cached destination of a local link (resolved once per listing version).
    std::optional<LinkInfo> linkInfo(const FileItem &item);
    // The ids whose folder size is computed or whose copy is downloaded.
    const QSet<QString> &busyIDs() const { return m_busy; }
    // The thumbnail of a row's file, asking for it (and for a redraw of that cell when it
    // arrives) when it is not there yet.
    std::optional<QImage> thumbnail(const FileItem &item);

    // Where a drop of these URLs at a row would go and whether it moves; nothing when it is
    // refused (no file URL, or a folder dropped onto itself or into its own subfolder).
    struct DropPlan
    {
        QList<QUrl> urls;
        QUrl target;
        bool move = false;
    };
    std::optional<DropPlan> planDrop(
        const QList<QUrl> &urls, int row, Qt::KeyboardModifiers modifiers, bool moveAllowed) const;
    // What dragging a row carries: the row's local file, or all marked local files when the
    // row is marked together with others. Nothing for the parent entry or a non-local row.
    QMimeData *dragData(int row) const;

    // Counts of the work done, for tests and the benchmark.
    int resetCount() const { return m_resets; }

private:
    void build(QWidget *parent);
    void configureColumns();
    // The attributes column is shown in full mode in a pane at least this wide.
    static constexpr int kAttrPaneWidth = 700;
    bool attrWanted() const;
    void growAttrColumn();
    void fitNameColumn();
    void growSizeColumn();
    void growDateColumn();
    void updateSortIndicators();
    void sortByColumn(int column);
    void syncSelection(bool scrollToVisible);
    void ensureFullyVisible(int row);
    void selectionChangedByTable();
    bool rowClick(int row, Qt::KeyboardModifiers modifiers);
    void rightClick(int row);
    void doubleClicked(int row);
    void updateSpinner();
    void spinnerTick();
    void updatePageSize();
    void updateRowLook();
    void makeFonts();
    int cursorRow() const;
    Qt::DropAction dropAction(const QDropEvent &event, bool accept);

    QPointer<PaneModel> m_pane;
    QPointer<VSTableView> m_table;
    FileTableModel *m_model = nullptr;
    FileTableDelegate *m_delegate = nullptr;
    FileTableHeader *m_header = nullptr;

    Look m_look;
    int m_lastVersion = -1;
    bool m_lastActive = false;
    QString m_lastTheme;
    double m_lastFont = 0;
    bool m_lastSepExt = false;
    ViewMode m_lastMode = ViewMode::full;
    bool m_listingDirty = true;
    bool m_syncing = false;
    int m_lastCursorRow = -1;
    std::optional<std::pair<SortKey, bool>> m_lastSort;
    int m_lastWidth = 0;
    // The size column's width before a view of paths narrowed it, given back when it ends.
    std::optional<int> m_sizeBeforePaths;
    QHash<QString, LinkInfo> m_linkInfo;
    QSet<QString> m_busy;
    QTimer m_spinnerTimer;
    int m_resets = 0;
};

} // namespace vostrel
