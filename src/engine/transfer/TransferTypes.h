#pragma once

// The value types of a transfer job and the two lock-guarded records its worker shares with
// the main thread. ProgressState and Flag make no assumption about transfers: other tools
// keep their progress and their cancel request in them too.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QDateTime>

#include "engine/files/FileItem.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace vostrel {

// `delete_` stands for "delete" (a C++ keyword cannot be an enumerator).
enum class TransferKind { copy, move, delete_, pack };

// One unit of work: where it comes from and the full path it goes to (not the folder). A
// delete item has no destination; a copy or move item without one is skipped.
struct TransferItem
{
    QUrl src;
    std::optional<QUrl> dst;

    bool operator==(const TransferItem &) const = default;
};

// The answer to "the destination already exists". The first three answer one item, the next
// five set a rule for the rest of the job, `cancel` stops the job.
enum class ConflictChoice {
    overwrite,
    skip,
    rename,
    overwriteAll,
    skipAll,
    overwriteOlder,
    overwriteIfSizeDiffers,
    overwriteIfContentDiffers,
    cancel,
    // A resumed interrupted job: a target of the same size and modification time as its
    // source is taken as already copied and skipped; any other existing target is asked
    // about as usual (never overwritten unasked: the user may have kept it on purpose).
    skipIfSame,
};

// True for the answers that become the job's standing rule.
bool isLastingChoice(ConflictChoice choice);

// The open question as the conflict view shows it.
struct ConflictInfo
{
    QString name; // the existing target's name
    qint64 srcSize = 0;
    QDateTime srcDate;
    qint64 dstSize = 0;
    QDateTime dstDate;
    bool isDirectory = false; // the target is a folder
    // Where a side that is a symbolic link leads; its size and date are then the link's own.
    std::optional<QString> srcLinkTarget;
    std::optional<QString> dstLinkTarget;

    bool operator==(const ConflictInfo &) const = default;
};

// The question of replacing `dstItem` by `srcItem`. A side that is a symbolic link is shown as
// the link itself (it is what is copied or replaced), not as the file it leads to.
ConflictInfo conflictInfo(const FileItem &srcItem, const FileItem &dstItem);

// Archive formats of a pack job.
enum class PackFormat { zip, tgz, tbz, txz, tar };
// "zip", "tar.gz", "tar.bz2", "tar.xz", "tar".
QString toString(PackFormat format);
std::optional<PackFormat> packFormatFromString(const QString &text);

// What a pack job packs: `names` inside the local folder `dir`, into `archive`.
struct PackSpec
{
    QStringList names;
    QUrl dir;
    QUrl archive;
    PackFormat format = PackFormat::zip;
    bool append = false; // add to the existing archive instead of creating it
    QString inner; // folder inside the archive that receives added entries ("" = top level)
    bool deleteSources = false; // a move into an archive
    bool replaceExisting = false; // the user chose to replace an archive already at `archive`

    bool operator==(const PackSpec &) const = default;
};

// One Bool, read and written whole; the cancel and pause requests of a worker. Atomic rather
// than under a lock: the copy threads of a folder read both flags for every file.
class Flag
{
public:
    bool get() const { return v.load(std::memory_order_acquire); }
    void set(bool value) { v.store(value, std::memory_order_release); }

private:
    std::atomic<bool> v{false};
};

// The progress record a worker writes and the job's timer reads. Every field is read and
// written under `l`; fields that change together are written under one hold.
class ProgressState
{
public:
    struct Snapshot
    {
        QString file;
        qint64 fileDone = 0;
        qint64 fileTotal = 0;
        qint64 done = 0;
        qint64 total = 0;
        QStringList errors;
        qint64 itemsDone = 0;
        qint64 itemsTotal = 0;
    };

    Snapshot snapshot() const;

    // Sets the current file, its total and its progress in one step.
    void setFile(const QString &name, qint64 total, qint64 done = 0);
    // Adds to the current file's progress and to the job's done count in one step.
    void add(qint64 n);
    // A whole small file done: it becomes the current file, complete, and its size is added
    // to the job's done count, in one step.
    void addFile(const QString &name, qint64 size);
    // Sets the current file's progress to a new reading (which may be lower), moving the job's
    // done count by the difference, in one step.
    void setFileDone(qint64 done);
    // Sets the job's total.
    void setTotal(qint64 total);
    // Sets the number of files the job will write; addFile and countItem count them off.
    void setTotalItems(qint64 items);
    // A file written in chunks is complete.
    void countItem();
    void addError(const QString &line);
    QStringList errors() const;
    // Delete jobs: a handled item counts 1 whatever it did before.
    void finishItem();

    // Local items whose deletion was refused for lack of permission.
    void addDenied(const QUrl &url);
    QList<QUrl> denied() const;

    // Set by the main thread.
    Flag cancelled;
    Flag paused;

private:
    mutable std::mutex l;
    QString _currentFile;
    qint64 _fileDone = 0;
    qint64 _fileTotal = 0;
    qint64 _bytesDone = 0;
    qint64 _totalBytes = 0;
    qint64 _itemsDone = 0;
    qint64 _itemsTotal = 0;
    QStringList _errors;
    QList<QUrl> _denied;
};

} // namespace vostrel
