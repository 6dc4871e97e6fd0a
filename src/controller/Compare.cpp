// Comparing what the panes show: the two file lists by name, date and size, or two files in
// the diff editor.

#include "controller/Compare.h"

#include "controller/Kestrom.h"
#include "controller/KestromPrivate.h"
#include "engine/panes/PaneModel.h"

#include <QHash>

namespace vostrel {

namespace {

// Dates closer than this count as equal: copies between file systems round them.
constexpr qint64 kToleranceMs = 2000;

// The files of a listing by name; the first of two namesakes counts.
QHash<QString, FileItem> filesByName(const QList<FileItem> &rows)
{
    QHash<QString, FileItem> files;
    for (const FileItem &item : rows) {
        // Folders are left out, so a file whose namesake on the other side is a folder counts as
        // missing there. Names are compared exactly, including case.
        if (!item.isDirectory() && !files.contains(item.fileName()))
            files.insert(item.fileName(), item);
    }
    return files;
}

// The version goes up by one on each call, even when the new set is empty or equals the old one.
void replaceMarks(PaneModel &pane, const QSet<QString> &ids)
{
    pane.setMarked(ids);
    pane.setVersion(pane.version() + 1);
}

// The row that leads to the parent folder counts as a folder too, so a cursor resting on it is not
// taken for a file to compare.
bool isFolderLike(const FileItem &item)
{
    return item.isDirectory() || item.isParentUp();
}

// The items are taken by value because the coroutine can outlive its caller: compareFiles doesn't
// wait for it, and its pair is gone once it returns.
QCoro::Task<void> diffPair(FileItem first, FileItem second)
{
    Kestrom &k = Kestrom::shared();
    // The second copy is requested only after the first has arrived. If either yields nothing, the
    // comparison ends here without a message of its own.
    const std::optional<QUrl> left = co_await k.localCopy(first);
    if (!left)
        co_return;
    const std::optional<QUrl> right = co_await k.localCopy(second);
    if (!right)
        co_return;
    // The two flags describe where the original items live, not the copies, which are local in any
    // case.
    if (k.windows().openDiff)
        k.windows().openDiff(
            *left, *right, first.fileName(), second.fileName(), detail::isLocal(first.url()), detail::isLocal(second.url()));
}

} // namespace

void Kestrom::compareDirectories()
{
    const QHash<QString, FileItem> leftFiles = filesByName(left().realItems());
    const QHash<QString, FileItem> rightFiles = filesByName(right().realItems());
    QSet<QString> leftMarks, rightMarks;
    for (auto it = leftFiles.cbegin(); it != leftFiles.cend(); ++it) {
        const FileItem &l = it.value();
        const auto other = rightFiles.constFind(it.key());
        if (other == rightFiles.cend()) {
            leftMarks.insert(l.id()); // missing on the right
            continue;
        }
        const FileItem &r = other.value();
        // Positive when the left file is newer: right 12:00:00 and left 12:00:05 give 5000, so the
        // left one is marked. A difference of exactly 2000 still counts as equal and leaves the
        // decision to the sizes.
        const qint64 newerBy = r.modDate().msecsTo(l.modDate());
        if (newerBy > kToleranceMs) {
            leftMarks.insert(l.id());
        } else if (newerBy < -kToleranceMs) {
            rightMarks.insert(r.id());
        } else if (l.size() != r.size()) {
            // Equal dates with different sizes don't tell which file is the newer one, so both are
            // marked.
            leftMarks.insert(l.id());
            rightMarks.insert(r.id());
        }
    }
    // Names present on both sides were settled in the first loop; this one only looks for those
    // the left side lacks.
    for (auto it = rightFiles.cbegin(); it != rightFiles.cend(); ++it) {
        if (!leftFiles.contains(it.key()))
            rightMarks.insert(it.value().id()); // missing on the left
    }
    replaceMarks(left(), leftMarks);
    replaceMarks(right(), rightMarks);
    showToast(QStringLiteral("Compare: ") + QString::number(leftMarks.size()) + QStringLiteral(" marked left, ")
        + QString::number(rightMarks.size()) + QStringLiteral(" marked right (newer / missing / different size)"));
}

std::optional<std::pair<FileItem, FileItem>> filesToCompare(PaneModel &active, PaneModel &other)
{
    QList<FileItem> marked;
    for (const FileItem &item : active.markedItems()) {
        if (!item.isDirectory())
            marked.append(item);
    }
    // Three or more marked files don't lead to a comparison of the first two; the choice falls
    // through to the cursors, as it does with one or none.
    if (marked.size() == 2)
        return std::pair(marked[0], marked[1]);
    const std::optional<FileItem> here = active.cursorItem();
    const std::optional<FileItem> there = other.cursorItem();
    if (here && there && !isFolderLike(*here) && !isFolderLike(*there))
        return std::pair(*here, *there);
    return std::nullopt;
}

void Kestrom::compareFiles()
{
    if (const auto pair = filesToCompare(active(), other())) {
        diffPair(pair->first, pair->second);
        return;
    }
    const std::optional<FileItem> here = active().cursorItem();
    const std::optional<FileItem> there = other().cursorItem();
    // Two folders under the cursors start a comparison of the listings the panes show now, not of
    // the contents of those two folders. A file on one side and a folder on the other ends in the
    // hint below.
    if (here && there && isFolderLike(*here) && isFolderLike(*there)) {
        compareDirectories();
        return;
    }
    showToast(QStringLiteral("Select two files (mark them, or put the cursor on a file in each panel)"));
}

} // namespace vostrel
