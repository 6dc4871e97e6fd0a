// Multi-rename: the preview of a folder as the tool computes it, and a whole run.
#include "BenchCommand.h"

#include "engine/files/LocalVFS.h"
#include "platform/Paths.h"
#include "engine/tools/MultiRenamePreview.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace vostrel::bench {

namespace {

// The folder as a pane lists it, without the ".." row.
std::optional<QList<FileItem>> items(const QByteArray &dir)
{
    try {
        QList<FileItem> list = runTask(LocalVFS().list(platform::localURL(dir)));
        list.removeIf([](const FileItem &it) { return it.isParentUp(); });
        // A pane hands the tool its rows in name order, which the counter follows.
        std::sort(list.begin(), list.end(), [](const FileItem &a, const FileItem &b) { return a.id() < b.id(); });
        return list;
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
