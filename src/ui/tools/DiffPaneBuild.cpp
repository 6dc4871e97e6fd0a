#include "ui/tools/DiffPaneBuild.h"

#include <algorithm>
#include <memory>

namespace vostrel {

namespace {

bool emptyLine(const PaneLine &l, const DiffLines &source)
{
    if (l.own)
        return l.own->text.isEmpty();
    return l.origin < 0 || l.origin >= source.size() || source.line(l.origin).size == 0;
}

// A line's length in characters, or more (the bytes of a loaded line): for the width of the
// horizontal scroll range.
int widthOf(const PaneLine &l, const DiffLines &source)
{
    if (l.own)
        return int(l.own->text.size());
    return l.origin >= 0 && l.origin < source.size() ? source.line(l.origin).size : 0;
}

// The real lines of a pane as the engine compares them. Lines still as loaded, all in their
// order, are the file's own lines; otherwise the lines are put together, loaded ones from
// their bytes and the others encoded as UTF-8.
DiffLines comparedLines(const DiffPaneInput &in, const std::vector<int> &kept)
{
    bool asLoaded = qsizetype(kept.size()) == in.source.size();
    for (size_t k = 0; asLoaded && k < kept.size(); ++k) {
        const PaneLine &l = in.lines[kept[k]];
        asLoaded = !l.own && l.origin == int(k);
    }
    if (asLoaded)
        return in.source;
    QByteArray bytes;
    std::shared_ptr<DiffLines::Line[]> table(new DiffLines::Line[kept.size()]);
    for (size_t k = 0; k < kept.size(); ++k) {
        const PaneLine &l = in.lines[kept[k]];
        DiffLines::Line &out = table[k];
        if (!l.own && l.origin >= 0 && l.origin < in.source.size()) {
            out = in.source.line(l.origin);
            out.start = bytes.size();
            bytes.append(in.source.bytes(l.origin));
            continue;
        }
        const QString &text = l.own ? l.own->text : QString();
        const QByteArray utf8 = text.toUtf8();
        out = { bytes.size(), qint32(utf8.size()), LineEnd::lf, LineEncoding::utf8,
            std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x300; }) };
        bytes.append(utf8);
    }
    return DiffLines(std::move(bytes), std::move(table), qsizetype(kept.size()));
}

quint8 codeOf(DiffRow::Kind kind, int s)
{
    switch (kind) {
    case DiffRow::Kind::same:
        return 0;
    case DiffRow::Kind::changed:
        return 1;
    case DiffRow::Kind::removed:
        return s == 0 ? 2 : 4;
    case DiffRow::Kind::added:
        return s == 0 ? 4 : 3;
    }
    return 0;
}

} // namespace

bool isRealLine(const PaneLine &line, bool last, const DiffLines &source)
{
    if (last)
        return !emptyLine(line, source);
    return !(line.filler && emptyLine(line, source));
}

std::optional<DiffCompared> compareSides(
    const DiffPaneInput &left, const DiffPaneInput &right, bool ignoreWS, bool ignoreCase, const DiffEngine::StopCheck &stop)
{
    const DiffPaneInput *in[2] = { &left, &right };
    std::vector<int> kept[2];
    DiffLines compared[2];
    for (int s = 0; s < 2; ++s) {
        if (in[s]->asLoaded) {
            compared[s] = in[s]->source;
            continue;
        }
        const QList<PaneLine> &lines = in[s]->lines;
        kept[s].reserve(size_t(lines.size()));
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (isRealLine(lines[i], i + 1 == lines.size(), in[s]->source))
                kept[s].push_back(int(i));
        compared[s] = comparedLines(*in[s], kept[s]);
    }
    DiffCompared out;
    out.rows = DiffEngine::computeLines(compared[0], compared[1], ignoreWS, ignoreCase, stop);
    const qsizetype realCount[2] = { compared[0].size(), compared[1].size() };
    // Gone before the new lines are made: the peak of memory is the comparison's or theirs.
    compared[0] = compared[1] = DiffLines();
    if (out.rows.isEmpty() && (realCount[0] > 0 || realCount[1] > 0))
        return std::nullopt;
    for (qsizetype i = 0; i < out.rows.size();) {
        if (out.rows[i].kind == DiffRow::Kind::same) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < out.rows.size() && out.rows[j].kind != DiffRow::Kind::same)
            ++j;
        out.hunks.append({ int(i), int(j) });
        i = j;
    }
    for (int s = 0; s < 2; ++s) {
        const DiffPaneInput &pane = *in[s];
        const auto lineOf = [&](int k) {
            if (pane.asLoaded) {
                PaneLine l;
                l.origin = k;
                return l;
            }
            return pane.lines[kept[s][size_t(k)]];
        };
        DiffCompared::Side &side = out.side[s];
        side.lines.reserve(out.rows.size() + 1);
        // Where each real line lands in the new lines.
        std::vector<int> landed;
        landed.reserve(size_t(realCount[s]));
        for (const DiffRow &row : out.rows) {
            const auto no = s == 0 ? row.leftNo : row.rightNo;
            PaneLine l;
            if (no) {
                l = lineOf(*no - 1);
                l.filler = false;
                landed.push_back(int(side.lines.size()));
            } else {
                l.filler = true;
            }
            l.code = codeOf(row.kind, s);
            side.widest = std::max(side.widest, widthOf(l, pane.source));
            side.lines.append(std::move(l));
        }
        side.lines.append(PaneLine {});
        if (pane.asLoaded)
            continue;
        // The lines between two real lines were all empty (fillers and the empty text after the
        // final line end): where their number changes, that stretch is one change.
        const QList<PaneLine> &old = pane.lines;
        const int count = int(kept[s].size());
        for (int k = 0; k <= count; ++k) {
            const int oldFrom = k == 0 ? 0 : kept[s][size_t(k - 1)] + 1;
            const int oldTo = k == count ? int(old.size()) : kept[s][size_t(k)];
            const int newFrom = k == 0 ? 0 : landed[size_t(k - 1)] + 1;
            const int newTo = k == count ? int(side.lines.size()) : landed[size_t(k)];
            if (oldTo - oldFrom == newTo - newFrom)
                continue;
            side.changes.append({ newFrom, old.mid(oldFrom, oldTo - oldFrom), side.lines.mid(newFrom, newTo - newFrom) });
        }
    }
    return out;
}

} // namespace vostrel
