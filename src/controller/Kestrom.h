#pragma once

// The one central controller of the process. It owns both panes, knows which one is active,
// and holds the command line with its history, the single modal dialog, the toast notice,
// the busy text, the visibility of the terminal and of the quick-view pane, the transfer
// queue's state, the pending password prompt, and the registry of the two pane tables.
// Every command, key press and menu choice ends here. Main thread only.

#include "controller/Commands.h"
#include "engine/files/FileItem.h"
#include "engine/panes/PaneModel.h"
#include "controller/CopyMoveRequest.h"
#include "engine/remote/AskpassRequest.h"
#include "engine/transfer/QueuedTransfer.h"
#include "engine/transfer/TransferJob.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>


namespace vostrel {

struct ConnectionProfile;

// One action offered for a volume (the drive bar's context menu of a volume button).
struct VolumeAction
{
    QString title;
    QString symbol;
    std::function<void()> run;
};

// One struct per modal dialog; `id` is the case name the dialog router keys its view on.
namespace dialogs {
struct CopyMove
{
    static constexpr const char *id = "copyMove";
    CopyMoveRequest request;
    bool operator==(const CopyMove &) const = default;
};
struct Rename
{
    static constexpr const char *id = "rename";
    FileItem item;
    bool operator==(const Rename &) const = default;
};
struct Delete
{
    static constexpr const char *id = "delete";
    QList<FileItem> items;
    bool permanent = false;
    bool operator==(const Delete &) const = default;
};
struct SelectGroup
{
    static constexpr const char *id = "selectGroup";
    bool select = true; // true marks, false unmarks
    bool operator==(const SelectGroup &) const = default;
};
struct Pack
{
    static constexpr const char *id = "pack";
    QList<FileItem> items;
    bool operator==(const Pack &) const = default;
};
struct Unpack
{
    static constexpr const char *id = "unpack";
    QList<FileItem> archives;
    bool operator==(const Unpack &) const = default;
};
struct Properties
{
    static constexpr const char *id = "properties";
    FileItem item;
    bool operator==(const Properties &) const = default;
};
struct Message
{
    static constexpr const char *id = "message";
    QString title;
    QString text;
    bool operator==(const Message &) const = default;
};
struct Checksum
{
    static constexpr const char *id = "checksum";
    QList<FileItem> items;
    bool operator==(const Checksum &) const = default;
};
struct Split
{
    static constexpr const char *id = "split";
    FileItem item;
    bool operator==(const Split &) const = default;
};
struct Combine
{
    static constexpr const char *id = "combine";
    QList<FileItem> items;
    bool operator==(const Combine &) const = default;
};
struct Attributes
{
    static constexpr const char *id = "attributes";
    QList<FileItem> items;
    bool operator==(const Attributes &) const = default;
};
struct MakeLink
{
    static constexpr const char *id = "makeLink";
    FileItem item;
    bool operator==(const MakeLink &) const = default;
};
struct Mkdir
{
    static constexpr const char *id = "mkdir";
    bool operator==(const Mkdir &) const = default;
};
struct NewFile
{
    static constexpr const char *id = "newFile";
    bool operator==(const NewFile &) const = default;
};
struct Hotlist
{
    static constexpr const char *id = "hotlist";
    bool operator==(const Hotlist &) const = default;
};
struct Connections
{
    static constexpr const char *id = "connections";
    bool operator==(const Connections &) const = default;
};
struct QuickConnect
{
    static constexpr const char *id = "quickConnect";
    bool operator==(const QuickConnect &) const = default;
};
struct GotoPath
{
    static constexpr const char *id = "gotoPath";
    bool operator==(const GotoPath &) const = default;
};
struct Keys
{
    static constexpr const char *id = "keys";
    bool operator==(const Keys &) const = default;
};
struct FavoriteTabs
{
    static constexpr const char *id = "favoriteTabs";
    bool operator==(const FavoriteTabs &) const = default;
};
struct Quit
{
    static constexpr const char *id = "quit";
    bool operator==(const Quit &) const = default;
};
} // namespace dialogs

using Dialog = std::variant<dialogs::CopyMove, dialogs::Rename, dialogs::Delete, dialogs::SelectGroup, dialogs::Pack,
    dialogs::Unpack, dialogs::Properties, dialogs::Message, dialogs::Checksum, dialogs::Split, dialogs::Combine,
    dialogs::Attributes, dialogs::MakeLink, dialogs::Mkdir, dialogs::NewFile, dialogs::Hotlist, dialogs::Connections,
    dialogs::QuickConnect, dialogs::GotoPath, dialogs::Keys, dialogs::FavoriteTabs, dialogs::Quit>;

// The case name of a dialog ("copyMove", "rename", ...).
QString dialogId(const Dialog &dialog);

// The terminal as the controller uses it. The application shell connects the real terminal
// host at start-up; until then both are empty and the terminal commands do nothing.
struct TerminalSeam
{
    // Starts the shell when needed, moves an idle shell to the folder, focuses the terminal.
    std::function<void(const QUrl &cwd)> prepare;
    // Types a command line into the shell, in the folder when that is local.
    std::function<void(const QString &command, const QUrl &cwd)> run;
};

// The preview panel that shows the active pane's cursor item (the application shell's
// preview window). Unconnected means there is no panel, and Quick Look does nothing.
struct QuickLookSeam
{
    std::function<bool()> isVisible;
    std::function<void()> close;
    // Brings the panel to the front for the items of this pane table.
    std::function<void(QObject *table)> show;
};

// The windows as the controller uses them: the pane tables' keyboard focus and window, the
// alert sound, modal questions, the menus a command pops up and the tool windows. The
// application shell connects them at start-up; unconnected (no windows), focus and sound do
// nothing, a question counts as closed unanswered and no menu or window opens.
struct WindowSeam
{
    std::function<void(QObject *table, Qt::FocusReason reason)> focus;
    // The top window that holds the table.
    std::function<QObject *(QObject *table)> window;
    std::function<void()> beep;
    // A modal question over the main window, its texts plain: the index of the button chosen
    // (the first is the default), -1 when it was closed without one.
    std::function<int(const QString &message, const QString &informative, const QStringList &buttons, bool warning)>
        ask;
    std::function<void(PaneSide side)> showHistoryMenu;
    std::function<void(PaneSide side)> showDriveMenu;
    std::function<void(const QList<FileItem> &items, int index, const QString &query, int line)> openSkimmet;
    std::function<void(const QUrl &left, const QUrl &right, const QString &leftTitle, const QString &rightTitle,
        bool leftEditable, bool rightEditable)>
        openDiff;
    std::function<void(const QUrl &startDir)> openSearch;
    std::function<void(const QUrl &left, const QUrl &right)> openSync;
    std::function<void(const QList<FileItem> &items, std::function<void()> onDone)> openMultiRename;
    std::function<void()> openQueue;
    std::function<void()> openSettings;
    // Gives a key typed earlier, which had to wait, to whatever has the keyboard now, as the key
    // press it was (a pane table hands it back to handleCommandKey and handleKey). Unconnected,
    // the controller gives it to the active pane itself.
    std::function<void(QKeyEvent *key)> typeKey;
};

class Kestrom : public QObject
{
    Q_OBJECT

public:
    // The one instance, created on first use from the saved pane state.
    static Kestrom &shared();
    ~Kestrom() override;

    // The transfer queue saves itself only while this is true; start-up turns it off under the
    // test harnesses.
    static bool persistQueue;
    // Requests and saved queues of up to this many items are built, checked and written at
    // once; larger ones on a worker, so that the window never waits for them.
    static qsizetype inlineWorkItems;

    // How long the Esc prefix stays open, and how long a toast shows.
    static constexpr int kEscWindowMs = 800;
    static constexpr int kToastMs = 5000;
    // Newest entries of the command history kept across a restart.
    static constexpr int kHistoryKept = 100;

    // --- Panes and focus ------------------------------------------------------------------

    PaneModel &left() const { return *m_left; }
    PaneModel &right() const { return *m_right; }
    PaneModel &pane(PaneSide side) const;
    PaneSide activeSide() const { return m_activeSide; }
    PaneModel &active() const;
    PaneModel &other() const;
    // Ends the quick search of the pane that was active; does not move the focus.
    void setActive(PaneSide side);

    // Registry of the two pane tables; the table registers itself when it is built. A table
    // that has gone away reads as none.
    // The controller never looks inside a table: it gives the object back to the windows.
    struct WeakTable
    {
        QPointer<QObject> table;
    };
    void registerTable(PaneSide side, QObject *table);
    QObject *table(PaneSide side) const;

    // Gives the keyboard to the active pane's table after the current event.
    void focusActiveTable();
    // The window of the left pane's table, else of the right one's; nullptr when neither (or
    // without windows).
    QObject *mainWindow() const;

    // --- Notices and dialogs ---------------------------------------------------------------

    QString toast() const { return m_toast; }
    // One line for 5 s; a newer toast replaces it and restarts the 5 s.
    void showToast(const QString &text);
    // The message box, replacing any open dialog.
    void showError(const QString &title, const QString &message);
    // The system alert sound (also reported through beeped()).
    void beep();

    const std::optional<Dialog> &dialog() const { return m_dialog; }
    // Opens, replaces or closes the dialog; closing refocuses the active table and drops the
    // dialog's key handler.
    void setDialog(const std::optional<Dialog> &dialog);
    // Installed by the view of the open dialog; answers whether it consumed the key.
    using DialogKeyHandler = std::function<bool(QKeyEvent *)>;
    const DialogKeyHandler &dialogKeyHandler() const { return m_dialogKeyHandler; }
    void setDialogKeyHandler(DialogKeyHandler handler) { m_dialogKeyHandler = std::move(handler); }

    std::optional<QString> busyText() const { return m_busyText; }
    void setBusyText(const std::optional<QString> &text);

    const std::optional<AskpassRequest> &askpass() const { return m_askpass; }
    void setAskpass(const std::optional<AskpassRequest> &request);

    bool showQuickView() const { return m_showQuickView; }
    void setShowQuickView(bool on);
    bool terminalVisible() const { return m_terminalVisible; }
    void setTerminalVisible(bool on);

    // --- Transfer queue state --------------------------------------------------------------

    const std::shared_ptr<TransferJob> &currentJob() const { return m_currentJob; }
    void setCurrentJob(const std::shared_ptr<TransferJob> &job);
    const QList<std::shared_ptr<TransferJob>> &pendingJobs() const { return m_pendingJobs; }
    void setPendingJobs(const QList<std::shared_ptr<TransferJob>> &jobs);
    bool queuePaused() const { return m_queuePaused; }
    void setQueuePaused(bool on);
    // A transfer runs in the foreground: keys are swallowed.
    bool blockingOverlay() const;

    // --- Transfer queue (KestromQueue.cpp) -------------------------------------------------
    // One job at a time, first in, first out. enqueue() starts the job at once when the queue
    // is idle and not paused, else it waits; clearing queuePaused starts the next one.
    void enqueue(const std::shared_ptr<TransferJob> &job);
    void startNextJob();
    // The waiting list as the queue window edits it: move by an offset (clamped), remove.
    void moveQueued(const std::shared_ptr<TransferJob> &job, int by);
    void removeQueued(const std::shared_ptr<TransferJob> &job);
    // Persistence: the running copy or move job (interrupted) and the waiting ones. `then`
    // runs on this thread once the list (or a later one) is on disk.
    void saveQueue(std::function<void()> then = {});
    static std::optional<QueuedTransfer> record(const TransferJob &job, bool interrupted);
    static QList<QueuedTransfer> loadQueue();
    static QList<std::shared_ptr<TransferJob>> jobs(const QList<QueuedTransfer> &records);
    // At launch: asks whether to resume the saved jobs and queues them, or forgets them.
    void offerQueueResume();
    // The resume question's texts for a saved list.
    static QString resumeMessage(const QList<QueuedTransfer> &records);
    static QString resumeDetails(const QList<QueuedTransfer> &records);
    // Shows the resume question; true for "Resume". Empty unless replaced: the question then
    // goes to the windows (Resume, Discard), and without windows the saved jobs stay saved.
    static std::function<bool(const QString &message, const QString &details)> &resumeAsker();

    // --- Command line ----------------------------------------------------------------------

    QString commandLine() const { return m_commandLine; }
    // Stores the text; outside an edit the caret goes after the last character and the
    // selection is cleared.
    void setCommandLine(const QString &text);
    int cmdCursor() const { return m_cmdCursor; }
    bool cmdSelected() const { return m_cmdSelected; }
    void setCmdSelected(bool on);

    // Edits of the command line seen as user-perceived characters and a caret; a selected
    // line is replaced by the edit. Any edit leaves history stepping.
    enum class EditKind { insert, forwardDelete, backspace };
    void editCommandLine(EditKind kind, const QString &text = {});
    void insertInCommandLine(const QString &text) { editCommandLine(EditKind::insert, text); }
    void moveCmdCursor(int index);
    // Empties the line and leaves history stepping.
    void clearCommandLine();

    // Inserts a name or path as a shell word (see shellWord); refuses a text with a line
    // break with a toast. Answers whether it inserted.
    bool insertWordInCommandLine(const QString &text, bool blankBefore, bool blankAfter);
    // Whether the name (or, with wholePath, the whole path) of a location can be put into the
    // command line: a local one whose bytes are not valid UTF-8 cannot, as the text would name
    // another file; that is refused with a toast.
    bool commandLineTakes(const QUrl &url, bool wholePath);
    // The text as one word of the user's shell: unchanged when it holds only plain
    // characters; in double quotes when it also holds blanks; in single quotes (each "'"
    // written '\'') when it holds anything the shell would act on. Nothing for a text with a
    // line break, which no quoting keeps from ending the command.
    static std::optional<QString> shellWord(const QString &text);

    const QStringList &cmdHistory() const { return m_cmdHistory; }
    std::optional<int> cmdHistoryIndex() const { return m_cmdHistoryIndex; }
    // Shows the previous (-1) or next (+1) history entry in the command line.
    void stepCmdHistory(int delta);
    // Appends an executed line (consecutive repeats kept once), without any URL password.
    void appendCmdHistory(const QString &line);
    // The line with the password of every "scheme://user:password@" removed.
    static QString withoutURLPasswords(const QString &line);

    // The Esc prefix window: opened by Esc, closed by the next key or after 0.8 s, when a lone
    // Esc clears the command line.
    void startPendingEsc();
    void cancelPendingEsc();
    bool escPending() const { return m_escPending.has_value(); }

    // Writes both panes' state and the newest 100 history entries.
    void saveSession();

    // --- Commands and keys -----------------------------------------------------------------

    // Carries out one command of the catalogue on the active pane.
    void perform(Cmd cmd);
    // Every key press of a pane table; true unless an open dialog's key handler declines.
    //
    // A key never overtakes a key typed before it. While the pane a key is meant for is on its
    // way to new rows, a new order or new marks (PaneModel::settling), the key waits, and every
    // key after it waits behind it, whatever it is; they are typed again, in order, each once
    // the pane shows what the keys before it asked for. Only a key that asks nothing of the rows
    // (typing into the command line) goes at once, and only when no key waits. Esc ends a wait:
    // the waiting keys are dropped and a navigation still reading is stopped.
    bool handleKey(QKeyEvent *event, PaneSide side);
    // Key presses with the command modifier; true when a command ran (or the key waits). typed
    // is the key press as typed when event is its command form; a key that waits is kept as
    // typed.
    bool handleCommandKey(QKeyEvent *event, PaneSide side, const QKeyEvent *typed = nullptr);
    // Keys waiting to be typed again.
    int waitingKeys() const { return int(m_waitingKeys.size()); }
    // Runs the command line: cd, remote locations, anything else in the terminal.
    void executeCommandLine();
    // A typed location as a URL; nothing for empty text or an unparsable remote URL.
    static std::optional<QUrl> parseLocation(const QString &text, const QUrl &base);
    // "~", "~/x" and "~name/x" expanded; any other text (or an unknown user) unchanged.
    static QString expandTilde(const QString &text);

    // --- Opening, viewing, editing ---------------------------------------------------------

    // Opens one item of a pane (enter, or open the file); returns at once.
    void openItem(const FileItem &item, PaneModel &pane);
    // The second half of opening, once the file is on the local disk at `local`: runs a local
    // program in the terminal when the rules say so, views a fetched program, and hands
    // anything else to the desktop's default application.
    void openLocalFile(const FileItem &item, const QUrl &local);
    void viewCursorFile();
    void editCursorFile();
    void switchPanes();
    void toggleTerminal();
    void toggleQuickLook();
    void openQuickLookPanel();
    void copyPathsToClipboard(bool namesOnly);

    static void setTerminal(TerminalSeam seam);
    static void setQuickLookPanel(QuickLookSeam seam);
    static void setWindows(WindowSeam seam);
    static const WindowSeam &windows();

    // --- Operations of other parts of the system ------------------------------------------

    // File operations (KestromFileOps.cpp, KestromDeleteFix.cpp).
    void startCopyMove(TransferKind kind);
    // The same for more marked items than are picked out at once: they are picked on a worker.
    QCoro::Task<void> startLargeCopyMove(TransferKind kind);
    // Asks for the destination of the items (or goes at once when copies are not confirmed).
    void askCopyMove(TransferKind kind, const QList<FileItem> &items, QString dest);
    // Resolves and checks the destination text and queues one copy or move job, or says why not.
    QCoro::Task<void> executeCopyMove(CopyMoveRequest req, QString dest);
    // A pane's location as a destination text, ending with "/".
    static QString locationString(const PaneModel &pane);
    // A destination text as a URL: the archive and remote forms locationString gives are taken
    // back exactly; anything else is resolved against `base`. Nothing for unusable text.
    static std::optional<QUrl> destinationURL(const QString &text, const QUrl &base);
    void requestDelete(bool permanent);
    void executeDelete(const QList<FileItem> &items, bool permanent);
    void dropFiles(const QList<QUrl> &urls, const QUrl &into, bool move);
    QCoro::Task<void> addToArchive(QStringList names, QUrl from, QUrl into, bool move);
    // Pack and unpack (KestromPack.cpp): a pack job for the queue, or the whole
    // archives unpacked one after the other right away.
    QCoro::Task<void> executePack(QList<FileItem> items, QString name, PackFormat format, QString destText);
    QCoro::Task<void> executeUnpack(QList<FileItem> items, QString destText, bool subfolder);
    QCoro::Task<void> executeMkdir(QString name);
    QCoro::Task<void> executeNewFile(QString name);
    QCoro::Task<void> executeRename(FileItem item, QString newName);
    // The repair offer for items a delete job could not delete for lack of permission.
    QCoro::Task<void> offerDeleteFix(QList<QUrl> denied, bool useTrash, QStringList errors);
    // Remote systems.
    void connect(const ConnectionProfile &profile, PaneModel &pane);
    void disconnect(PaneModel &pane);
    QCoro::Task<std::optional<QUrl>> localCopy(FileItem item);
    void openInEditor(const QUrl &url);
    void watchRemoteEdit(const QUrl &local, const FileItem &remote, const QDateTime &since);
    // The desktop entry an editor setting names (an id or the path of a ".desktop" file);
    // nothing when the setting is a command line or empty.
    static std::optional<QString> editorApp(const QString &text);
    // Remote files edited in this run whose saved changes are not on the server yet.
    static int unsentRemoteEdits();
    // Their names, in the order they were opened.
    static QStringList unsentRemoteEditNames();
    // At quit: tries once more to upload every unsent change (bounded in time) and keeps the
    // edited copies of those that still cannot go beside the settings, so nothing is lost.
    static void flushRemoteEdits();
    // Places and comparison.
    void goTo(const QString &text, PaneModel &pane);
    // The pane's history and drive menus, which the windows draw; nothing without a table.
    void showHistoryMenu(PaneSide side);
    void showDriveMenu(PaneSide side);
    void compareDirectories();
    void compareFiles();
    // The four actions for a volume, acting on the pane of `side`.
    QList<VolumeAction> volumeMenuItems(const QUrl &volume, PaneSide side);
    // Moves the panes that show the volume to the home folder, then unmounts and ejects it in
    // the background; a failure is shown as a message.
    void eject(const QUrl &volume);
    // The mount points of all mounted file systems.
    static QSet<QByteArray> mountedPaths();
    // A volume's display name: its label, else the name of its folder.
    static QString volumeName(const QUrl &volume);
    // Cloud items: the local cloud drive folder (none on a system without one), and the two
    // actions (the menu offers them through cloudMenuItems).
    static std::optional<QUrl> iCloudRoot();
    void openICloud(PaneModel &pane);
    void cloudDownload(const QList<FileItem> &items);
    void cloudEvict(const QList<FileItem> &items);

Q_SIGNALS:
    void activeSideChanged();
    void commandLineChanged();
    void cmdCursorChanged();
    void cmdSelectedChanged();
    void dialogChanged();
    void showQuickViewChanged();
    void terminalVisibleChanged();
    void currentJobChanged();
    void toastChanged();
    void busyTextChanged();
    void askpassChanged();
    void pendingJobsChanged();
    void queuePausedChanged();
    void blockingOverlayChanged();
    // The alert sound was played (it may be silent on the desktop).
    void beeped();

private:
    Kestrom();

    void setActiveSideValue(PaneSide side);
    void escLapsed(qint64 stamp);
    bool readOnlyArchiveGuard(Cmd cmd);
    void performFileCommand(Cmd cmd);
    void performNavigation(Cmd cmd);
    void performMarking(Cmd cmd, PaneModel &pane);
    void performOther(Cmd cmd);
    bool plainKey(QKeyEvent *event, PaneModel &pane);
    bool cursorKey(int key, PaneModel &pane);
    // A key that waits, with what decides how it reads when it is typed again: the Esc window
    // open when it was typed, and when that was.
    struct WaitingKey
    {
        std::unique_ptr<QKeyEvent> typed; // as it reached the table
        std::unique_ptr<QKeyEvent> given; // as it reached the controller
        bool commandKey = false; // it came through handleCommandKey
        PaneSide side = PaneSide::left; // the table it was typed into
        std::optional<qint64> escStamp;
        qint64 at = 0;
    };
    struct TypedAgain
    {
        std::optional<qint64> escStamp;
        qint64 at = 0;
    };
    // Takes the key into the waiting line when it must wait (or ends the wait on Esc); true
    // when the key is dealt with.
    bool keyWaits(QKeyEvent *event, PaneSide side, bool commandKey, const QKeyEvent *typed);
    // Whether the key, handled now, would read or change the pane's rows, cursor or marks, or
    // leave the folder.
    bool asksForRows(const QKeyEvent &event, const PaneModel &pane) const;
    // Prompts, dialogs and overlays take the keys before the pane does.
    bool keysGoElsewhere() const;
    void endWait(PaneModel &pane);
    void scheduleWaitingKeys();
    void typeWaitingKey();
    void insertCursorName(PaneModel &pane);
    void runOrOpen(PaneModel &pane);
    bool runInTerminal(const QString &command, const QUrl &cwd);
    QCoro::Task<void> openItemTask(FileItem item, QPointer<PaneModel> pane);
    QCoro::Task<void> editTask(FileItem item);
    QCoro::Task<void> quickLookFetch(FileItem item, QPointer<PaneModel> pane);
    void jobFinished(const std::shared_ptr<TransferJob> &job);

    PaneModel *m_left = nullptr;
    PaneModel *m_right = nullptr;
    PaneSide m_activeSide;
    QString m_commandLine;
    int m_cmdCursor = 0;
    bool m_cmdSelected = false;
    bool m_editingCmd = false;
    std::optional<Dialog> m_dialog;
    bool m_showQuickView = false;
    bool m_terminalVisible = false;
    std::shared_ptr<TransferJob> m_currentJob;
    QString m_toast;
    std::optional<QString> m_busyText;
    std::optional<AskpassRequest> m_askpass;
    DialogKeyHandler m_dialogKeyHandler;
    std::deque<WaitingKey> m_waitingKeys;
    // Set while a waiting key is typed again.
    std::optional<TypedAgain> m_typedAgain;
    bool m_waitingScheduled = false;
    QList<std::shared_ptr<TransferJob>> m_pendingJobs;
    bool m_queuePaused = false;
    WeakTable m_tables[2];
    QStringList m_cmdHistory;
    std::optional<int> m_cmdHistoryIndex;
    std::optional<qint64> m_escPending; // milliseconds on the monotonic clock
    QTimer m_escWork;
    QTimer m_toastTimer;
};

} // namespace vostrel
