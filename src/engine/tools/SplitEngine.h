#pragma once

// Cutting a local file into numbered parts (name.001, name.002, ...) and joining them again.
// Stateless; split and combine block the calling thread and are meant for a worker.
//
// Nothing appears under a real name before the work is complete: parts and the joined file
// are written under hidden partial names in the destination and moved into place at the end,
// so a failure, a cancel or a full disk leaves the destination as it was.

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <functional>

namespace vostrel {

class Flag;

namespace SplitEngine {

// Data moves in steps of this size; the cancel flag is tested between steps.
inline constexpr qint64 kChunk = 4LL << 20;
// A combine moves a part in the kernel in steps up to this size: a few calls a part, as few as
// the standard tools make, while Esc is still heard within a fraction of a second.
inline constexpr qint64 kKernelChunk = 64LL << 20;

using Progress = std::function<void(qint64 done)>;

// What a split does with parts of the source's name already in the destination folder.
enum class Existing {
    refuse, // fails before writing anything
    // Once all new parts are complete, they replace the parts of their numbers, and the parts
    // numbered above the last new one are removed: combine must never join a stale one.
    replace,
};

// The names of the parts of the source's name already in the destination folder, in number
// order (empty when the folder does not exist).
QList<QByteArray> existingParts(const QUrl &source, const QUrl &destination);

// The part files written, in order. Creates the destination folder when missing. Throws
// VFSError or CancelledError; then no new part is left behind and the old ones are as they were.
QList<QUrl> split(const QUrl &source, qint64 partSize, const QUrl &destination, Flag &cancel, const Progress &progress,
    Existing existing = Existing::refuse);

struct Parts
{
    QList<QUrl> parts;
    // The name of the joined file: the parts' common base name.
    QByteArray outName;
    // Parts from this index on are older than the part before them and may be left from an
    // earlier split into more parts (-1: none). The user decides whether they belong.
    qsizetype doubtfulFrom = -1;
};

// Seconds a part may be older than the part before it and still count as written after it
// (coarse time stamps of some file systems).
inline constexpr qint64 kPartTimeSlack = 2;

// The parts a selection stands for, checked: consecutive numbers from the first, every name
// the base, a dot and its number, every part but the last the size of the first and the last
// not larger. One selected part gathers the following parts that exist, up to the first short
// one; a gap followed by a later part is a missing part. Throws VFSError with a message for
// the user.
Parts collectParts(const QList<QUrl> &selected);

// Joins the parts into `output`, which must not exist (it is never replaced). Parts are only
// read. Throws VFSError or CancelledError; then no output and no partial file is left.
void combine(const QList<QUrl> &parts, const QUrl &output, Flag &cancel, const Progress &progress);

// "%03d": at least three digits.
QByteArray partSuffix(qint64 number);

} // namespace SplitEngine

} // namespace vostrel
