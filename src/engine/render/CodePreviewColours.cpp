// The colours of the token classes, and putting them on a document: the part of the syntax
// colouring that needs the GUI library.

#include "engine/render/CodePreview.h"

#include <algorithm>

#include <QColor>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace vostrel {

// Letters without a colour of their own give an invalid QColor, so a caller can tell them from a
// real colour. The six-digit values have no alpha byte, and this constructor ignores alpha, so the
// colours are opaque.
QColor CodePreview::color(char cls, bool dark)
{
    switch (cls) {
    case 'c':
        return QColor(dark ? 0x7f8794 : 0x6a737d);
    case 's':
        return QColor(dark ? 0x7ec27e : 0x0a7c3b);
    case 'k':
        return QColor(dark ? 0xf07ad0 : 0xb3237d);
    case 'v':
        return QColor(dark ? 0x6cb2ff : 0x0b5fc2);
    case 'n':
        return QColor(dark ? 0xf0a35e : 0xb45f06);
    default:
        return QColor();
    }
}

QString CodePreview::pageStyleSheet(bool dark)
{
    auto rule = [dark](char cls, const char *extra) {
        return QStringLiteral(".%1{color:%2;%3}").arg(QString(QLatin1Char(cls)), color(cls, dark).name(), QString::fromLatin1(extra));
    };
    return rule('c', "font-style:italic") + rule('s', "") + rule('k', "font-weight:600") + rule('v', "")
        + rule('n', "");
}

bool CodePreview::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

void CodePreview::applyColours(QTextDocument *document, const Attributed &colours, bool dark)
{
    // The overload returns the first block it did not reach. With the whole character count as its
    // budget it normally gets to the end in one go, and the loop picks up whatever is left.
    QTextBlock next = document->begin();
    while (next.isValid())
        next = applyColours(document, colours, dark, next, document->characterCount());
}

QTextBlock CodePreview::applyColours(
    QTextDocument *document, const Attributed &colours, bool dark, QTextBlock from, qsizetype chars)
{
    // Indexed by the class letter itself. The mask 0x7f at the lookup keeps the index within 128,
    // and a letter with no colour finds a default format that changes nothing.
    QTextCharFormat formats[128];
    for (char cls : { 'c', 's', 'k', 'v', 'n' })
        formats[int(cls)].setForeground(color(cls, dark));
    const qsizetype count = colours.runs.size();
    // The binary search relies on the runs being in document order without overlap. With first at
    // 100, a run covering 90 to 100 is skipped and one covering 90 to 101 is kept.
    const int first = from.isValid() ? from.position() : 0;
    // The first run that ends after the first block's start.
    qsizetype r = std::partition_point(colours.runs.cbegin(), colours.runs.cend(),
                      [first](const Run &run) { return run.start + run.length <= first; })
        - colours.runs.cbegin();
    qsizetype done = 0;
    QTextBlock block = from;
    int last = first;
    for (; block.isValid() && done < chars; block = block.next()) {
        const int start = block.position();
        const int end = start + block.length();
        // r moves on only past runs that end before this block, so a run that spans several blocks
        // is still there for the next one.
        while (r < count && colours.runs[r].start + colours.runs[r].length <= start)
            ++r;
        QList<QTextLayout::FormatRange> ranges;
        for (qsizetype k = r; k < count && colours.runs[k].start < end; ++k) {
            const Run &run = colours.runs[k];
            if (!run.cls)
                continue;
            // Clipped to the block and made relative to it: a run from 10 to 30 in a block from 15
            // to 25 gives start 0, length 10.
            const int from = qMax(run.start, start);
            const int to = qMin(run.start + run.length, end);
            ranges.append({ from - start, to - from, formats[run.cls & 0x7f] });
        }
        // Set even when ranges is empty, which clears colours left from an earlier pass.
        block.layout()->setFormats(ranges);
        done += block.length();
        last = end;
    }
    // Layout formats are not document content, so the document must be told which span to lay out
    // and paint again.
    document->markContentsDirty(first, last - first);
    return block;
}

} // namespace vostrel
