#pragma once

// The worker's part of a comparison in the diff editor: the real lines of both panes compared,
// and each pane's new lines made (real lines in their rows, fillers between them) with the
// changes that turn the old lines into the new ones. Runs on any thread; touches no widget.

#include "engine/tools/DiffEngine.h"
#include "ui/tools/DiffTextView.h"

#include <optional>

namespace vostrel {

struct DiffCompared
{
    QList<DiffRow> rows;
    QList<std::pair<int, int>> hunks;
    struct Side
    {
        QList<PaneLine> lines;
        // Empty for a pane built from its file.
        QList<PaneChange> changes;
        int widest = 0;
    } side[2];
};

// One pane as the comparison takes it: its lines, or, when `asLoaded`, the file's lines as
// read (one pane line per loaded line).
struct DiffPaneInput
{
    QList<PaneLine> lines;
    DiffLines source;
    bool asLoaded = false;
};

// None when `stop` ended the comparison.
std::optional<DiffCompared> compareSides(const DiffPaneInput &left, const DiffPaneInput &right, bool ignoreWS,
    bool ignoreCase, const DiffEngine::StopCheck &stop);

// Whether a pane line is a real line of the side: not an empty filler, and not the empty text
// after the final line end.
bool isRealLine(const PaneLine &line, bool last, const DiffLines &source);

} // namespace vostrel
