#pragma once

// The worker of one TransferJob. It runs on a thread of the transfer pool, blocking, one item
// at a time; it talks to the main thread only through the job's ProgressState, its two flags
// and the conflict rendezvous (TransferJob::askConflict). Every failure of an item becomes one
// error line "<name>: <description>"; a cancellation ends the run with the line "Cancelled".

#include "engine/files/FileItem.h"
#include "engine/transfer/TransferTypes.h"
#include "platform/FileSystem.h"
#include "platform/OpenFolder.h"

#include <QHash>
#include <QMap>
#include <QStringList>
#include <QUrl>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vostrel {

class TransferJob;

class TransferEngine
{
public:
    // Main thread: takes the job's preset conflict rule, its Trash choice and pack request.
    explicit TransferEngine(const std::shared_ptr<TransferJob> &job);
    // For headless runs without a job object (the benchmark): a rule decides every conflict.
    TransferEngine(std::shared_ptr<ProgressState> state, std::optional<ConflictChoice> policy);
    ~TransferEngine();

    // Worker thread. Returns when the job is done, cancelled or stopped; all it has to report
    // is in the state.
    void run(TransferKind kind, const QList<TransferItem> &items);

    // --- One item ---------------------------------------------------------------------------
    // Removes one item (Trash or delete); throws VFSError or CancelledError.
    void deleteItem(const QUrl &url, bool useTrash);
    // Copies or moves one item, deciding conflicts on the way.
    void transfer(const QUrl &src, const QUrl &dst, bool move);

    // --- Conflicts --------------------------------------------------------------------------
    struct Resolution
    {
        bool skip = false;
        QUrl url; // where to write when not skipped
        // Skipped because a resumed job finds the target as the source's earlier copy (same
        // size and date): a move still has the source to remove.
        bool copiedBefore = false;
        static Resolution proceed(const QUrl &url) { return {false, url}; }
        static Resolution skipped() { return {true, {}}; }
    };
    using ExistsTest = std::function<bool(const QUrl &)>;
    // The standing rule, else the user's answer through the job. sameBytesOnly: a resumed
    // job takes the target for the source's earlier copy only when the bytes are equal (a
    // move that would remove the source), not by size and date alone.
    // places: the two local entries by their open folders, for comparing their bytes.
    Resolution resolve(const FileItem &srcItem, const FileItem &dstItem, const QUrl &dst, const ExistsTest &exists,
        bool sameBytesOnly = false, const std::pair<platform::At, platform::At> *places = nullptr);
    // "a (2).txt", "a (3).txt", … beside the URL: the first one the test says is free.
    static QUrl uniqueURL(const QUrl &url, const ExistsTest &exists);
    // MD5 of a regular local file (or a remote one through its host) as 32 hex digits;
    // nothing when it cannot be taken. Throws on cancellation and on a read error.
    // A walked local entry is read by its place `at` when given.
    std::optional<QString> md5(const FileItem &item, const platform::At *at = nullptr);
    std::optional<ConflictChoice> policy() const { return m_policy; }

    // --- Local copy and move ----------------------------------------------------------------
    // Creates the destination's parent folder when missing; never fails.
    static void ensureParent(const QUrl &dst);
    // The entry exists (links not followed: a broken link exists).
    static bool localExists(const QUrl &url);
    // The walks below the chosen items go from one open folder to the next (see Spot), so a
    // tree of any depth is copied and moved.
    void copyLocal(const QUrl &src, const QUrl &dst);
    void moveLocal(const QUrl &src, const QUrl &dst);
    // Replaces `to` by `from` in one step; VFSError "Cannot replace <name>: <reason>".
    static void posixRename(const QUrl &from, const QUrl &to);

    // --- Remote legs -------------------------------------------------------------------------
    // A local file or folder to the full remote path dst; false when the conflict rule skipped
    // it. resolved: the caller has settled dst already (no look-up, no question). A file goes
    // by scp to a hidden name beside dst and takes its place by one `mv -f`; a folder goes as a
    // tar stream over the shared connection (links stay links), built beside dst the same way.
    bool upload(const QUrl &src, const QUrl &dst, bool resolved);
    // A remote file or folder to the full local path dst, through a partial beside dst that
    // takes its place when whole.
    bool download(const QUrl &src, const QUrl &dst);
    // Runs /usr/bin/scp with the arguments while a reader reports how far it got (every 0.6 s;
    // poll is given the running child) and a watcher ends scp within about 0.15 s of a cancel.
    // Throws CancelledError when the job was cancelled, VFSError with scp's complaint on a
    // non-zero status.
    void runScp(const QStringList &args, const QMap<QString, QString> &env,
        const std::function<qint64(pid_t child)> &poll, qint64 fileSize);
    // The entry exists, locally or on its host; false when the look-up fails.
    static bool remoteExists(const QUrl &url);
    // Between two remote paths: one remote command on one host, else relayed through a
    // private local folder that is gone afterwards whatever happened. Finishes a move itself.
    void remoteToRemote(const QUrl &src, const QUrl &dst, bool move);

    // --- Archives ---------------------------------------------------------------------------
    // Writes a new archive through a hidden partial file beside it that takes its place only
    // when complete (replacing an existing one only when the request says so).
    void pack(const PackSpec &spec);
    // Adds files to an existing archive: the result is written anew beside it and replaces it
    // in one step, so the archive is either the old one or the complete new one.
    void addToArchive(const PackSpec &spec);

    // Cloning is tried unless VSR_NOCLONE was in the environment at first use, or this
    // setter turned it off (the self test flips it here, never through the environment).
    static bool noClone();
    static void setNoClone(bool on);

    // Independent files of a folder copy run on this many threads at once (1 = in order on
    // the worker alone). Questions and error lines keep the job's order either way.
    static int copyThreads();
    static void setCopyThreads(int threads);

private:
    // A local entry by the open folder that holds it and its name; its URL names it in error
    // lines, questions and the record of partial files. Where the folder of a chosen item
    // cannot be opened, the spot is its path as it stands (no folder), and every call on it
    // fails as the path would.
    struct Spot
    {
        std::shared_ptr<platform::OpenFolder> folder;
        QByteArray name;
        QUrl url;
        platform::At at() const { return folder ? folder->at(name) : platform::At { AT_FDCWD, name.constData() }; }
        // Another entry of the same folder, by its URL.
        Spot beside(const QUrl &other) const;
        // An entry inside this open folder, whose URL is `url`.
        static Spot inside(
            const std::shared_ptr<platform::OpenFolder> &folder, const QUrl &url, const QByteArray &name);
    };
    static Spot spotOf(const QUrl &url);
    // The root of the job's destination roots that a destination lies below.
    std::optional<QUrl> rootOf(const QUrl &dst) const;
    // A destination below its root, reached from the root without following a link; missing
    // folders on the way are made. VFSError when a link or anything but a folder is in the way.
    static Spot spotBelow(const QUrl &root, const QUrl &dst);
    struct Batch;
    struct EntriesFailed;
    struct PendingRemoval;
    void poll();
    void checkCancelled() const;
    void copyLocal(const Spot &src, const Spot &dst);
    void moveLocal(const Spot &src, const Spot &dst);
    // The content of one regular file into the target through a partial file, by clone, else
    // copy_file_range in growing steps, else read/write; mode and times from the source.
    // reserved: a partial name PartFiles gave out for it already.
    void copyFile(const Spot &src, const Spot &dst, qint64 size, const Spot *reserved = nullptr);
    static void posixRename(const Spot &from, const Spot &to);
    // Whether an entry of the name at the URL exists in the spot's folder.
    static ExistsTest existsBeside(const Spot &spot);
    // The source folder of a copy or merge, open, with its entries; VFSError "Cannot read
    // folder <path>: <reason>" when it cannot be listed.
    static std::shared_ptr<platform::OpenFolder> openSourceFolder(const Spot &src, platform::FolderEntries &entries);
    // The spots are taken by value: a walk deep in a tree keeps no folder open above the few
    // its chains hold.
    void copyTree(Spot src, Spot target, Batch &batch, const platform::FileStat &srcStat, bool followTarget);
    // known: the source's status as its folder's listing read it; freshTarget: dst lies in a
    // folder this copy made, so nothing is there.
    void copyEntry(
        Spot src, Spot dst, Batch *batch, const platform::FileStat *known = nullptr, bool freshTarget = false);
    void replaceFileByFolder(const Spot &src, const Spot &dst);
    // The content from one open file to another in chunks, data runs only when the source has
    // holes; pause and cancel are honoured between chunks.
    // report: progress after every chunk (a small file reports once, when done).
    void streamContent(int in, int out, qint64 size, qint64 blocks, const QByteArray &srcPath, const QByteArray &dstPath,
                       bool report);
    void copyAcross(const Spot &src, const Spot &dst);
    // Moves the entries of a folder into an existing one, each on its own; the emptied source
    // folder goes and the target takes its mode and date.
    void mergeInto(const Spot &src, const Spot &dst, const platform::FileStat &srcStat);
    // A source whose copy across volumes is complete: removed at once after a flush, or, a
    // file inside a merge, with the others of its folder after one flush.
    void removeWhenSynced(const Spot &src, const Spot &dst, bool wholeFolder = false);
    void removeCopiedSource(const Spot &src, const Spot &dst);
    // Before an entry replaces the target: the target is not the entry itself nor what it
    // leads to. The picked item fails; an entry in a tree gets its own line.
    void refuseReplacingItself(const Spot &src, const platform::FileStat &s, const Spot &dst);
    void refuseSameOrInside(const QUrl &src, const QUrl &dst) const;
    void runWatched(const QString &program, const QStringList &args, const QMap<QString, QString> &env,
        const std::function<qint64(pid_t child)> &poll, qint64 fileSize, const QString &tool);
    void uploadFolder(const QUrl &src, const QUrl &dst, qint64 size);
    void downloadFolder(const QUrl &src, const QUrl &dst, qint64 size);
    // A resumed move whose source is gone and whose target is there was done before the
    // interruption: it counts as done.
    bool movedBefore(const QUrl &src, const QUrl &dst, bool move) const;
    // Creates a remote destination's parent folder when missing (once per folder and job);
    // never fails: a folder that cannot be made fails the item's own transfer.
    void ensureRemoteParent(const QUrl &dst);
    // The folder that ensureRemoteParent would make sure of, for another request to take along
    // in the same round trip (nothing when that was done already); parentMade() notes that it
    // was.
    std::optional<QUrl> remoteParentToMake(const QUrl &dst) const;
    void parentMade(const QUrl &dst);
    // A remote source's entry and size (a folder's by its host's du): what the measuring pass
    // read a moment ago when it is still fresh, else looked up anew. Throws as fileInfoSync.
    struct RemoteLookUp
    {
        std::optional<FileItem> info;
        qint64 size = 0;
        std::chrono::steady_clock::time_point at;
    };
    qint64 measureRemote(const QUrl &src);
    RemoteLookUp lookUpRemote(const QUrl &src, bool wantSize);
    void packInto(const QStringList &names, const QByteArray &dir, const QByteArray &target, PackFormat format);
    static QByteArray beginPartFolder(const QUrl &part, PackFormat format);
    void finishArchive(const QUrl &written, const QUrl &archive, bool replace);
    void deletePackedSources(const PackSpec &spec);

    std::weak_ptr<TransferJob> m_job;
    std::shared_ptr<ProgressState> m_state;
    std::optional<ConflictChoice> m_policy;
    bool m_useTrash = false;
    std::optional<PackSpec> m_packSpec;
    bool m_resumed = false; // the job continues one that was interrupted
    QUrl m_remoteParent; // the remote folder ensureRemoteParent made sure of last
    // What the measuring pass read of remote sources, each taken at most once and only while
    // fresh: the item that follows at once needs no second round trip to its host.
    QHash<QUrl, RemoteLookUp> m_lookedUp;
    bool m_inTree = false; // the walker is inside a folder copy
    // The walker is below the item the user chose (inside a folder copy or a merging move): a
    // link found at a destination there is an entry of its own, never a way into another folder.
    bool m_nested = false;
    int m_specialSkipped = 0; // special files left out so far
    QUrl m_item; // the source of the item the run loop is at: error lines of its entries name it
    QList<QUrl> m_roots; // the job's destination roots
    std::vector<PendingRemoval> *m_pendingRemoval = nullptr; // of the merge the walker is in
};

} // namespace vostrel
