/*
 * Turns conflicts, pack formats and progress into the values a transfer job shows and stores.
 * conflictInfo fills one question from two items, with describeLink replacing size and date where
 * a side is a local symbolic link. The ProgressState methods take the lock `l` themselves or go
 * through one that does, so a caller holds nothing and a reader sees a whole update or none of it.
 */
#include "engine/transfer/TransferTypes.h"

#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace vostrel {

// skipIfSame falls to the default and gives false, like cancel and the answers for a single item.
bool isLastingChoice(ConflictChoice choice)
{
    switch (choice) {
    case ConflictChoice::overwriteAll:
    case ConflictChoice::skipAll:
    case ConflictChoice::overwriteOlder:
    case ConflictChoice::overwriteIfSizeDiffers:
    case ConflictChoice::overwriteIfContentDiffers:
        return true;
    default:
        return false;
    }
}

namespace {

// The size, date and text of a local link as it is itself; nothing for anything else.
std::optional<QString> describeLink(const FileItem &item, qint64 &size, QDateTime &date)
{
    if (!item.isSymlink())
        return std::nullopt;
    // The status of a remote link cannot be read here, so size and date stay as the item has them.
    // An unknown target becomes an empty text rather than nothing, which keeps the side marked as
    // a link.
    if (!item.url().isLocalFile())
        return item.linkTarget().value_or(QString());
    const QByteArray path = platform::nativePath(item.url());
    const std::optional<platform::FileStat> own = platform::linkStatus(path);
    QByteArray text;
    // The entry may have changed since it was listed. size and date are written only after both
    // reads succeeded, so a failure leaves the item's own values in place.
    if (!own || !own->isSymlink() || platform::readLinkText(path, text) != 0)
        return item.linkTarget();
    size = own->size;
    date = QDateTime::fromSecsSinceEpoch(own->mtimeSec);
    return QString::fromLocal8Bit(text);
}

} // namespace

ConflictInfo conflictInfo(const FileItem &srcItem, const FileItem &dstItem)
{
    ConflictInfo info;
    info.name = dstItem.fileName();
    info.srcSize = srcItem.size();
    info.srcDate = srcItem.modDate();
    info.dstSize = dstItem.size();
    info.dstDate = dstItem.modDate();
    info.isDirectory = dstItem.isDirectory();
    // Must follow the plain assignments: describeLink overwrites size and date through its
    // references.
    info.srcLinkTarget = describeLink(srcItem, info.srcSize, info.srcDate);
    info.dstLinkTarget = describeLink(dstItem, info.dstSize, info.dstDate);
    return info;
}

QString toString(PackFormat format)
{
    switch (format) {
    case PackFormat::zip:
        return QStringLiteral("zip");
    case PackFormat::tgz:
        return QStringLiteral("tar.gz");
    case PackFormat::tbz:
        return QStringLiteral("tar.bz2");
    case PackFormat::txz:
        return QStringLiteral("tar.xz");
    case PackFormat::tar:
        return QStringLiteral("tar");
    }
    return {};
}

std::optional<PackFormat> packFormatFromString(const QString &text)
{
    // Searching through toString keeps both directions in step. The match is exact: "tar.gz" gives
    // tgz, while "tgz" or "ZIP" gives nothing.
    for (PackFormat f : {PackFormat::zip, PackFormat::tgz, PackFormat::tbz, PackFormat::txz, PackFormat::tar})
        if (toString(f) == text)
            return f;
    return std::nullopt;
}

ProgressState::Snapshot ProgressState::snapshot() const
{
    std::lock_guard lock(l);
    // The values are positional and must keep the order of the fields in Snapshot.
    return { _currentFile, _fileDone, _fileTotal, _bytesDone, _totalBytes, _errors, _itemsDone, _itemsTotal };
}

// The job's done count is left alone, so a non-zero `done` is a starting point and adds nothing to
// _bytesDone.
void ProgressState::setFile(const QString &name, qint64 total, qint64 done)
{
    std::lock_guard lock(l);
    _currentFile = name;
    _fileTotal = total;
    _fileDone = done;
}

void ProgressState::add(qint64 n)
{
    std::lock_guard lock(l);
    _fileDone += n;
    _bytesDone += n;
}

void ProgressState::addFile(const QString &name, qint64 size)
{
    std::lock_guard lock(l);
    _currentFile = name;
    _fileTotal = size;
    _fileDone = size;
    _bytesDone += size;
    ++_itemsDone;
}

void ProgressState::setFileDone(qint64 done)
{
    std::lock_guard lock(l);
    // Uses the old _fileDone, so it must come before the assignment below. With 100 in the file
    // and 500 in the job, a reading of 40 gives 440.
    _bytesDone += done - _fileDone;
    _fileDone = done;
}

void ProgressState::setTotal(qint64 total)
{
    std::lock_guard lock(l);
    _totalBytes = total;
}

void ProgressState::setTotalItems(qint64 items)
{
    std::lock_guard lock(l);
    _itemsTotal = items;
}

void ProgressState::countItem()
{
    std::lock_guard lock(l);
    ++_itemsDone;
}

void ProgressState::addError(const QString &line)
{
    std::lock_guard lock(l);
    _errors.append(line);
}

QStringList ProgressState::errors() const
{
    std::lock_guard lock(l);
    return _errors;
}

void ProgressState::finishItem()
{
    // Moves the job's count by 1 minus the item's progress so far, so a second call adds nothing.
    // The lock is not taken here, because setFileDone takes it and std::mutex cannot be locked
    // twice by one thread.
    setFileDone(1);
}

void ProgressState::addDenied(const QUrl &url)
{
    std::lock_guard lock(l);
    _denied.append(url);
}

QList<QUrl> ProgressState::denied() const
{
    std::lock_guard lock(l);
    return _denied;
}

} // namespace vostrel
