#pragma once

// The state of one file pane: its tabs, the listing it shows, cursor and marks, sort order,
// load status and the bookkeeping of its loads. Main thread only.
//
// Every listing goes through one pipeline: navigate() or reload() take a new load token,
// listing() fetches the raw entries, prepare() filters and sorts them away from the main
// thread, and apply() installs them, but only while the token has not moved on, so the
// latest request always wins and a superseded load leaves no trace.

#include "engine/files/FileItem.h"
#include "engine/panes/RowIndex.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace vostrel {

class FolderWatcher;

enum class PaneSide { left, right };
QString toString(PaneSide side);

// One tab of a pane: its location with its own history.
struct FolderTab
{
    QUuid id; // fresh for every tab created; never persisted
    QUrl url; // local folders in standardized form
    QList<QUrl> back; // locations left, oldest first
    QList<QUrl> forward; // locations to go forward to, the next one last
    bool locked = false; // a locked tab keeps its location; navigating elsewhere opens a new tab

    static FolderTab make(const QUrl &url);
    // The text shown on the tab.
    QString title() const;

    bool operator==(const FolderTab &) const = default;
};

// What a pane shows when it is inside an archive.
struct ArchiveInfo
{
    QUrl archiveURL; // the archive file (local)
    QString inner; // path inside, no leading or trailing "/"; empty at the root

    bool operator==(const ArchiveInfo &) const = default;
};
size_t qHash(const ArchiveInfo &info, size_t seed = 0);

class PaneModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<vostrel::FolderTab> tabs READ tabs WRITE assignTabs NOTIFY tabsChanged)
    Q_PROPERTY(int activeTab READ activeTab WRITE setActiveTab NOTIFY activeTabChanged)
    Q_PROPERTY(QList<vostrel::FileItem> items READ items WRITE setItems NOTIFY itemsChanged)
    Q_PROPERTY(std::optional<QString> cursorID READ cursorID WRITE setCursorID NOTIFY cursorIDChanged)
    Q_PROPERTY(QSet<QString> marked READ marked WRITE setMarked NOTIFY markedChanged)
    Q_PROPERTY(std::optional<QString> quickSearch READ quickSearch WRITE setQuickSearch NOTIFY quickSearchChanged)
    Q_PROPERTY(vostrel::SortKey sortKey READ sortKey WRITE setSortKey NOTIFY sortKeyChanged)
    Q_PROPERTY(bool sortAscending READ sortAscending WRITE setSortAscending NOTIFY sortAscendingChanged)
    Q_PROPERTY(vostrel::ViewMode viewMode READ viewMode WRITE setViewMode NOTIFY viewModeChanged)
    Q_PROPERTY(bool loading READ loading WRITE setLoading NOTIFY loadingChanged)
    Q_PROPERTY(QString loadingText READ loadingText WRITE setLoadingText NOTIFY loadingTextChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString freeSpace READ freeSpace WRITE setFreeSpace NOTIFY freeSpaceChanged)
    Q_PROPERTY(int version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(bool editingPath READ editingPath WRITE setEditingPath NOTIFY editingPathChanged)
    Q_PROPERTY(QSet<QString> calculating READ calculating WRITE setCalculating NOTIFY calculatingChanged)
    Q_PROPERTY(QSet<QString> downloading READ downloading WRITE setDownloading NOTIFY downloadingChanged)
    Q_PROPERTY(bool branchMode READ branchMode WRITE setBranchMode NOTIFY branchModeChanged)
    Q_PROPERTY(std::optional<QList<QUrl>> feed READ feed WRITE setFeed NOTIFY feedChanged)
    Q_PROPERTY(bool branchTruncated READ branchTruncated NOTIFY branchTruncatedChanged)

public:
    // Branch view lists at most this many entries.
    static constexpr int kBranchLimit = 200000;
    // The limit in force (tests lower it to show a cut-off branch view on a small tree).
    static int branchLimit();
    static void setBranchLimit(int limit);
    // Listings of this many rows are sorted and marked away from the main thread, the finished
    // result swapped in, so that the window keeps answering; smaller ones change at once.
    static constexpr int kBackgroundFrom = 50000;
    // The size in force (tests lower it to run a background sort on a small folder).
    static int backgroundFrom();
    static void setBackgroundFrom(int rows);
    // A burst of folder events causes one reload this long after the last event.
    static constexpr int kReloadDebounceMs = 600;
    // A history-making navigation keeps at most this many entries in a tab's back list.
    static constexpr int kHistoryLimit = 100;

    // The folders a side had open at the last save that still exist, their lock flags and
    // the active one among them (dropped folders take their flags with them; when the active
    // one is gone, the one after it is active).
    struct SessionTabs
    {
        QList<QUrl> urls;
        QList<bool> locked;
        int active = 0;
    };

    // A pane on the given locations (the home folder when none), with this side's saved
    // sort order, view mode and (when their number matches) tab locks; starts loading.
    explicit PaneModel(PaneSide side, const QList<QUrl> &initialURLs = {}, QObject *parent = nullptr);
    ~PaneModel() override;

    // The pane of a side as the application starts it: the saved tabs that still exist with
    // their locks and active tab, else one tab on `fallback`.
    static PaneModel *restore(PaneSide side, const QUrl &fallback, QObject *parent = nullptr);
    static SessionTabs sessionURLs(PaneSide side);

    // --- Published state -------------------------------------------------------------------

    PaneSide side() const { return m_side; }

    const QList<FolderTab> &tabs() const { return m_tabs; }
    void assignTabs(const QList<FolderTab> &tabs); // ignored when empty; keeps activeTab in range
    int activeTab() const { return m_activeTab; }
    // Ignored when out of range. A load still under way for the tab left is not installed.
    void setActiveTab(int index);

    const QList<FileItem> &items() const { return m_items; }
    void setItems(const QList<FileItem> &items);
    std::optional<QString> cursorID() const { return m_cursorID; }
    void setCursorID(const std::optional<QString> &id);
    const QSet<QString> &marked() const { return m_marked; }
    void setMarked(const QSet<QString> &ids);
    std::optional<QString> quickSearch() const { return m_quickSearch; }
    void setQuickSearch(const std::optional<QString> &text);

    SortKey sortKey() const { return m_sortKey; }
    void setSortKey(SortKey key);
    bool sortAscending() const { return m_sortAscending; }
    void setSortAscending(bool ascending);
    ViewMode viewMode() const { return m_viewMode; }
    void setViewMode(ViewMode mode);

    bool loading() const { return m_loading; }
    void setLoading(bool on);
    // The pane is on its way to rows, an order or marks it does not show yet: a navigation
    // still reading, or a sort or a mark of every row running in the background. What it shows
    // now is about to change under the cursor.
    bool settling() const { return m_loading || m_sortRunning != 0 || m_markRunning != 0; }
    // Ends a navigation that is still reading: its listing (or archive) is never installed and
    // the pane goes on showing what it shows.
    void stopLoading();
    QString loadingText() const { return m_loadingText; }
    void setLoadingText(const QString &text);
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &message);
    QString freeSpace() const { return m_freeSpace; }
    void setFreeSpace(const QString &text);
    int version() const { return m_version; }
    void setVersion(int version);
    bool editingPath() const { return m_editingPath; }
    void setEditingPath(bool on);
    const QSet<QString> &calculating() const { return m_calculating; }
    void setCalculating(const QSet<QString> &ids);
    const QSet<QString> &downloading() const { return m_downloading; }
    void setDownloading(const QSet<QString> &ids);

    bool branchMode() const { return m_branchMode; }
    void setBranchMode(bool on); // also drops the feed
    const std::optional<QList<QUrl>> &feed() const { return m_feed; }
    void setFeed(const std::optional<QList<QUrl>> &urls);
    // The branch view shown stopped at kBranchLimit entries: the listing is not whole.
    bool branchTruncated() const { return m_branchTruncated; }

    // --- Unpublished state -----------------------------------------------------------------

    int pageSize() const { return m_pageSize; }
    void setPageSize(int rows) { m_pageSize = rows; }
    const QSet<QString> &savedSelection() const { return m_savedSelection; }
    void setSavedSelection(const QSet<QString> &ids) { m_savedSelection = ids; }
    // Folder id → id of the entry the cursor was on when the pane last left that folder.
    const QHash<QString, QString> &cursorMemory() const { return m_cursorMemory; }
    quint64 loadToken() const { return m_loadToken; }
    // The current folder's watcher is armed (opening it runs in the background).
    bool isWatching() const { return m_watcher != nullptr; }

    // --- Location ----------------------------------------------------------------------------

    QUrl currentURL() const { return m_tabs[m_activeTab].url; }
    std::optional<ArchiveInfo> archive() const;
    // The location as the path bar shows it.
    QString displayPath() const;
    // Row of the first entry with that id.
    std::optional<int> index(const QString &id) const;
    // The marked rows, in row order.
    std::vector<int> markedRows() const;

    // --- Listing and navigation --------------------------------------------------------------

    // Starts loading a location; the result arrives later.
    void navigate(const QUrl &url, const std::optional<QString> &focus = std::nullopt, bool addHistory = true,
        const std::optional<QList<QUrl>> &feed = std::nullopt);
    // Lists the current location again, keeping marks and cursor.
    void reload(const std::optional<QString> &focus = std::nullopt);
    // To the parent location, the cursor on the folder left.
    void goUp();
    // Enters the parent row, a folder or an archive; false for a plain file (the caller
    // opens it).
    QCoro::Task<bool> open(FileItem item);
    // Reads an archive's index and shows its root. Dropped without a trace when the user
    // moves elsewhere while the index is read.
    QCoro::Task<void> enterArchive(FileItem item);
    // Keeps the feed valid after a rename; does not reload.
    void feedRenamed(const QUrl &from, const QUrl &to);

    // Rows of a feed: each existing file once, named by its path relative to root (files
    // outside it by their whole path), in the order given. Reads the disk.
    static QList<FileItem> feedItems(const QList<QUrl> &urls, const QUrl &root);
    // The parent location, or nothing at a top.
    static std::optional<QUrl> parentURL(const QUrl &url);
    // Stable sort: the parent row first, then folders, then by key in the given direction.
    // Texts compare in natural order (case-insensitive, digit runs as numbers). Any thread.
    static QList<FileItem> sort(QList<FileItem> items, SortKey key, bool ascending);

    // --- Session and tabs ------------------------------------------------------------------

    // Writes sort order, view mode, local tabs, their locks and the active one of this side.
    void saveSession();

    void addTab(const std::optional<QUrl> &url = std::nullopt);
    void closeTab(int index);
    void nextTab(int delta);
    void selectTab(int index);
    void toggleLock(int index);
    void setTabs(const QList<QUrl> &urls, const QList<bool> &locked, int active);
    void goBack();
    void goForward();
    // The 30 most recent entries of the active tab's back list, the most recent last.
    QList<QUrl> historyURLs() const;

    // --- Cursor, marking and quick search ----------------------------------------------------

    // Rows without the parent row, in list order.
    QList<FileItem> realItems() const;
    // Listed entries that are marked, in list order (marks of unlisted ids are ignored).
    QList<FileItem> markedItems() const;
    // The entry under the cursor; nothing without a cursor or when its id is not listed.
    std::optional<FileItem> cursorItem() const;
    // What file commands act on: the marked entries, else the cursor entry unless it is the
    // parent row, else nothing.
    QList<FileItem> targetItems() const;
    // Row of the cursor, -1 when there is none.
    int cursorRow() const;
    void setCursor(int index);
    void moveCursor(int delta);
    void toggleMark(const FileItem &item);
    // Marks every row from the cursor's to the item's, both included; never unmarks.
    void markRange(const FileItem &item);
    void selectAll();
    void clearMarks();
    void invertMarks();
    // Marks (or unmarks) every file with the cursor file's extension; beeps without a file
    // under the cursor.
    void selectSameExtension(bool select);
    // Marks the saved selection's listed entries instead of the current marks; false (marks
    // untouched) when none of them is listed.
    bool restoreSelection();
    // The real rows whose name the wildcard masks (or, with regex, an unanchored
    // case-insensitive regular expression) accept, in list order. Matching runs away from the
    // main thread so that a pathological expression cannot freeze the window; an expression
    // that does not compile, or needs more than kPatternBudgetMs for the listing, gives an
    // empty list.
    QCoro::Task<QList<FileItem>> matchingItems(QString mask, bool regex, bool includeDirs) const;
    static constexpr int kPatternBudgetMs = 5000;
    void beginQuickSearch(const QString &text);
    void quickSearchAppend(const QString &text);
    void quickSearchBackspace();
    void quickSearchStep(int delta);
    void quickSearchJump(int from, bool includeCurrent);

    // --- Sorting commands, sizes, free space and status ------------------------------------------

    // Same key: flips the direction; another key: that key ascending. Saves the session.
    void toggleSort(SortKey key);
    // Branch view on or off (local folders only; elsewhere the alert sound), then a reload.
    void toggleBranchView();
    // Computes a folder's size in the background (files, the parent row and folders already
    // being computed are left alone).
    void calcSize(const FileItem &item);
    // calcSize for every folder row, through the bounded pool of size computations.
    void calcAllSizes();
    // Rows drawn as busy: sizes being computed and entries being fetched.
    QSet<QString> busyIDs() const;
    // Ids of folders whose last size computation failed (shown as such rather than as no size).
    const QSet<QString> &sizeFailed() const { return m_sizeFailed; }
    // "1,5 KB / 3,0 KB in 1 / 2 file(s), 0 / 1 dir(s)": marked and total sizes and counts.
    QString statusSummary() const;
    // Size results arriving within this long of each other cost one re-sort by size.
    static constexpr int kSizeResortMs = 100;

Q_SIGNALS:
    void sizeFailedChanged();
    // A one-line notice for the user (the window shows it as a toast).
    void toast(const QString &text);

private:
    QCoro::Task<void> computeSize(FileItem item);
    void sizeArrived(const QString &id, std::optional<qint64> size);
    void setSizeFailed(const QString &id, bool failed);

    QSet<QString> m_sizeFailed;
    bool m_sizeResortPending = false;

Q_SIGNALS:
    void tabsChanged();
    void activeTabChanged();
    void itemsChanged();
    void cursorIDChanged();
    void markedChanged();
    void quickSearchChanged();
    void sortKeyChanged();
    void sortAscendingChanged();
    void viewModeChanged();
    void loadingChanged();
    void loadingTextChanged();
    void errorMessageChanged();
    void freeSpaceChanged();
    void versionChanged();
    void editingPathChanged();
    void calculatingChanged();
    void downloadingChanged();
    void branchModeChanged();
    void feedChanged();
    void branchTruncatedChanged();
    // settling() changed.
    void settlingChanged();
    // The pane wants the alert sound played (a failed navigation, an unreadable archive).
    void beeped();

private:
    struct PrepSpec
    {
        SortKey key = SortKey::name;
        bool asc = true;
        bool hidden = true;
        bool operator==(const PrepSpec &) const = default;
    };
    struct Listing
    {
        QList<FileItem> items;
        bool truncated = false; // a branch walk that reached its limit
    };
    struct Prepared
    {
        QList<FileItem> items;
        PrepSpec spec;
    };
    struct StartOnly
    {
    };

    PaneModel(PaneSide side, const QList<QUrl> &initialURLs, QObject *parent, StartOnly);

    QList<FileItem> sorted(const QList<FileItem> &items) const;
    PrepSpec currentSpec() const;
    void resort();
    QCoro::Task<Listing> listing(QUrl url);
    // Filters and sorts away from the main thread; the parent row of `url` leads the result.
    QCoro::Task<Prepared> prepare(QList<FileItem> items, QUrl url);
    // sort() with an optional row put in front of the sorted ones.
    static QList<FileItem> sortRows(
        QList<FileItem> items, SortKey key, bool ascending, const std::optional<FileItem> &head);
    QCoro::Task<void> load(quint64 token, QUrl url, std::optional<QString> focus, bool addHistory, bool isReload);
    // The parts of a load after its waits; coroutine bodies stay short because GCC 12 mishandles
    // temporaries there.
    void install(Prepared prepared, const QUrl &url, const std::optional<QString> &focus, bool addHistory,
        bool isReload, bool truncated);
    void showFailure(const QUrl &url, const QString &failure, bool isReload);
    QCoro::Task<void> afterReloadFailure(quint64 token, QUrl url);
    void apply(QList<FileItem> list, const QUrl &url, const std::optional<QString> &focus, bool keepMarks,
        const std::optional<PrepSpec> &preparedWith, bool truncated);
    void rememberCursor();
    QCoro::Task<void> resortInBackground(quint64 token);
    // Marks every real row (or, inverting, every unmarked one) away from the main thread.
    QCoro::Task<void> markInBackground(quint64 token, bool invert);
    // Installs rows and their id lookup made elsewhere; the lists replaced are freed elsewhere too.
    void swapInItems(QList<FileItem> items, RowIndex index);
    void swapInMarks(QSet<QString> ids);
    // Marks set by a marking operation: they overrule a mark still being made in the background,
    // even when the set does not change.
    void markByHand(const QSet<QString> &ids);
    void activate(int index);
    // Installs a whole new tab list and active index before anyone hears of either.
    void changeTabs(QList<FolderTab> tabs, int active);
    void alertSound();
    void setBranchTruncated(bool on);
    void bumpVersion() { setVersion(m_version + 1); }
    // The background sort or mark now under way (its token), 0 when none; each tells whether
    // the pane is settling.
    void setSortRunning(quint64 token);
    void setMarkRunning(quint64 token);
    void noteSettling(bool before);

    void restoreSort();
    void startWatching();
    QCoro::Task<void> armWatcher(QByteArray path);
    void updateFreeSpace();
    QCoro::Task<void> measureFreeSpace(QUrl url, QString prefix);
    // "SEARCH RESULTS (n) · " or "BRANCH VIEW · " (saying when it was cut off), else empty.
    QString statusPrefix() const;

    const PaneSide m_side;
    QList<FolderTab> m_tabs;
    int m_activeTab = 0;
    QList<FileItem> m_items;
    // Made when first asked for after the rows change.
    const RowIndex &rowIndex() const;
    mutable std::optional<RowIndex> m_idIndexCache;
    std::optional<QString> m_cursorID;
    QSet<QString> m_marked;
    // Moved on by every new set of rows, every change of marks, and each sort and mark started in
    // the background: a background result whose number has moved on is dropped.
    quint64 m_itemsVersion = 0;
    quint64 m_sortToken = 0;
    quint64 m_markToken = 0;
    quint64 m_sortRunning = 0;
    quint64 m_markRunning = 0;
    std::optional<QString> m_quickSearch;
    SortKey m_sortKey = SortKey::name;
    bool m_sortAscending = true;
    ViewMode m_viewMode = ViewMode::full;
    bool m_loading = false;
    QString m_loadingText;
    std::optional<QString> m_errorMessage;
    QString m_freeSpace;
    int m_version = 0;
    bool m_editingPath = false;
    QSet<QString> m_calculating;
    QSet<QString> m_downloading;
    int m_pageSize = 15;
    bool m_branchMode = false;
    std::optional<QList<QUrl>> m_feed;
    bool m_branchTruncated = false;
    QSet<QString> m_savedSelection;
    QHash<QString, QString> m_cursorMemory;
    quint64 m_loadToken = 0;
    // Counts navigations and tab switches, so a slow archive open can tell the user moved on.
    quint64 m_moves = 0;
    std::unique_ptr<FolderWatcher> m_watcher;
    const int m_watchedFD = -1; // the descriptor belongs to the watcher
    QTimer m_reloadDebounce;
};

} // namespace vostrel

Q_DECLARE_METATYPE(vostrel::FolderTab)
