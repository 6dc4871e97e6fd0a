// Multi-rename: the preview of a folder as the tool computes it, and a whole run.
#include "BenchCommand.h"

#include "engine/files/LocalVFS.h"
#include "platform/Paths.h"
#include "engine/tools/MultiRenamePreview.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace vostrel::bench {

namespace {

// The folder as a pane lists it, without the ".." row.
std::optional<QList<FileItem>> items(const QByteArray &dir)
{
    try {
        QList<FileItem> list = runTask(LocalVFS().list(platform::localURL(dir)));
        list.removeIf([](const FileItem &it) { return it.isParentUp(); });
        // A pane hands the tool its rows in name order, which the counter follows. The pane has
        // them sorted already: each id is made once here, not twice per comparison, so that the
        // bench's own set-up does not outweigh the preview it is there to time.
        std::vector<std::pair<QString, qsizetype>> order(size_t(list.size()));
        for (qsizetype i = 0; i < list.size(); ++i)
            order[size_t(i)] = { list[i].id(), i };
        std::sort(order.begin(), order.end());
        QList<FileItem> sorted;
        sorted.reserve(list.size());
        for (const auto &[id, i] : order)
            sorted.append(list[i]);
        return sorted;
    } catch (const VFSError &e) {
        std::fprintf(stderr, "vostrel-bench: %s: %s\n", dir.constData(), qPrintable(e.message));
        return std::nullopt;
    }
}

MultiRenamePreview::Fields fieldsFor(const QByteArray &mask)
{
    MultiRenamePreview::Fields f;
    f.nameMask = QString::fromUtf8(mask);
    return f;
}

int renamePreview(const BenchArgs &args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: vostrel-bench rename-preview DIR MASK\n");
        return 2;
    }
    const auto list = items(args[0]);
    if (!list)
        return 1;
    QElapsedTimer timer;
    timer.start();
    const QList<MultiRenamePreview::Preview> rows = MultiRenamePreview::previews(*list, fieldsFor(args[1]));
    const qint64 ms = timer.elapsed();
    qsizetype changed = 0, problems = 0;
    for (const auto &row : rows) {
        changed += row.changed ? 1 : 0;
        problems += row.problem ? 1 : 0;
    }
    std::printf("items: %lld\nchanged: %lld\nproblems: %lld\npreview: %lld ms\n", static_cast<long long>(rows.size()),
        static_cast<long long>(changed), static_cast<long long>(problems), static_cast<long long>(ms));
    return 0;
}

int rename(const BenchArgs &args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: vostrel-bench rename DIR MASK\n");
        return 2;
    }
    const auto list = items(args[0]);
    if (!list)
        return 1;
    const QList<MultiRenamePreview::Preview> rows = MultiRenamePreview::previews(*list, fieldsFor(args[1]));
    for (const auto &row : rows) {
        if (row.changed && row.problem) {
            std::fprintf(stderr, "vostrel-bench: %s: %s\n", qPrintable((*list)[row.index].fileName()), qPrintable(*row.problem));
            return 1;
        }
    }
    const RenameMoves::Outcome outcome = RenameMoves::perform(MultiRenamePreview::movesFor(*list, rows));
    for (const QString &line : outcome.errors)
        std::fprintf(stderr, "vostrel-bench: %s\n", qPrintable(line));
    std::printf("renamed: %lld\n", static_cast<long long>(outcome.done.size()));
    return outcome.errors.isEmpty() ? 0 : 1;
}

const BenchCommand previewCommand("rename-preview", "DIR MASK", renamePreview);
const BenchCommand renameCommand("rename", "DIR MASK", rename);

} // namespace

} // namespace vostrel::bench
