// Line comparison: the diff editor's reading of two files and its comparison engine.
#include "BenchCommand.h"

#include "engine/tools/DiffEngine.h"
#include "engine/tools/DiffFiles.h"

#include <cstdio>

namespace vostrel::bench {

namespace {

int diff(const BenchArgs &args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: vostrel-bench diff A B\n");
        return 2;
    }
    const auto l = DiffFiles::read(args[0]);
    const auto r = DiffFiles::read(args[1]);
    // Both files are read before either is judged, so the one message can take account of both.
    // Past this check both `loaded` values are dereferenced, so it must stay ahead of the
    // comparison.
    const QString message = DiffFiles::loadMessage(l, r, args[0], args[1]);
    if (!message.isEmpty()) {
        std::printf("%s\n", qPrintable(message));
        return 1;
    }
    const QList<DiffRow> rows = DiffEngine::computeLines(l.loaded->lines, r.loaded->lines, false, false);
    long long same = 0, changed = 0, removed = 0, added = 0;
    // Each row adds to one counter: 10 rows with 7 same, 1 changed and 2 removed print added 0.
    for (const DiffRow &row : rows) {
        switch (row.kind) {
        case DiffRow::Kind::same:
            ++same;
            break;
        case DiffRow::Kind::changed:
            ++changed;
            break;
        case DiffRow::Kind::removed:
            ++removed;
            break;
        case DiffRow::Kind::added:
            ++added;
            break;
        }
    }
    std::printf("rows %lld same %lld changed %lld removed %lld added %lld\n", static_cast<long long>(rows.size()),
        same, changed, removed, added);
    // Differences are a normal result here: status 0 means that the comparison ran, not that the
    // files are equal.
    return 0;
}

const BenchCommand diffCommand("diff", "A B", diff);

} // namespace

} // namespace vostrel::bench
