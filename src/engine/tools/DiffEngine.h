#pragma once

// Line comparison of two texts into aligned rows, the logic behind the diff editor.
//
// The engine is stateless and may run on any thread. Lines become integer classes once, the
// common prefix and suffix and the lines that occur on one side only are set aside (they can
// never be part of a longest common subsequence, so this keeps the script shortest), and the
// rest runs Myers' algorithm in linear space. Past a cost bound the middle-snake search splits
// at its furthest-reaching point instead of searching on: the result is then a valid, possibly
// longer script, so two unrelated large files finish in bounded time and memory.

#include "engine/tools/DiffLines.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vostrel {

// One row of a comparison: the line numbers (from 1) of its lines on either side; a row without
// a line on a side has none there. The lines' text stays with the caller's lines.
struct DiffRow
{
    enum class Kind : quint8 { same, changed, removed, added };

    int id = 0;
    Kind kind = Kind::same;
    std::optional<int> leftNo;
    std::optional<int> rightNo;

    bool operator==(const DiffRow &) const = default;
};

namespace DiffEngine {

// Asked now and then while comparing; true makes compute() give up and return no rows, which
// the caller throws away (it asks only when a newer edit has made the result stale).
using StopCheck = std::function<bool()>;

// `costBound` limits the half-cost the middle-snake search spends before it splits by the
// heuristic; 0 picks a bound from the input size.
QList<DiffRow> compute(const QStringList &a, const QStringList &b, bool ignoreWS, bool ignoreCase,
    const StopCheck &stop = {}, int costBound = 0);
// The same comparison of two files' lines, made from their bytes where those are already the
// lines' comparison form.
QList<DiffRow> computeLines(const DiffLines &a, const DiffLines &b, bool ignoreWS, bool ignoreCase,
    const StopCheck &stop = {}, int costBound = 0);

// The comparison form of one line: blank runs collapsed, case folded, canonical composition.
QString normalise(const QString &line, bool ignoreWS, bool ignoreCase);

} // namespace DiffEngine

} // namespace vostrel
