#include "ui/tools/DiffEditorController.h"

#include "platform/WorkPool.h"
#include "ui/tools/DiffContainer.h"
#include "ui/tools/DiffGutter.h"
#include "ui/tools/DiffPaint.h"
#include "ui/tools/DiffTextView.h"
#include "ui/tools/LineNumbers.h"
#include "ui/tools/ToolWindows.h"

#include <QApplication>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextBlock>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <atomic>

namespace vostrel {

int defaultAsk(DiffEditorController::Question q, const QString &name);

namespace {

// Characters QTextDocument would turn into line breaks or change, and their private-use
// stand-ins in a pane. A real character of the stand-in range (icon fonts use it) is held as
// kEscape followed by itself, so that every text maps back to exactly what it was.
constexpr char16_t kMapped[][2] = {
    { u'\r', u'\uF8F0' },
    { u'\u2028', u'\uF8F1' },
    { u'\u2029', u'\uF8F2' },
    { u'\u0085', u'\uF8F3' },
    { u'\u00A0', u'\uF8F4' },
    { u'\uFDD0', u'\uF8F5' },
    { u'\uFDD1', u'\uF8F6' },
};
constexpr char16_t kEscape = u'\uF8F7';

bool isStandIn(char16_t c)
{
    return c >= u'\uF8F0' && c <= kEscape;
}

std::optional<char16_t> standInFor(char16_t c)
{
    for (auto [from, to] : kMapped)
        if (c == from)
            return to;
    return std::nullopt;
}

QString paneText(const QTextDocument *doc)
{
    QString text = doc->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

int commonPrefix(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype p = 0;
    while (p < n && a[p] == b[p])
        ++p;
    return int(p);
}

int commonSuffix(const QString &a, const QString &b, int limit)
{
    int q = 0;
    while (q < limit && a[a.size() - 1 - q] == b[b.size() - 1 - q])
        ++q;
    return q;
}

// A newer edit stops the comparison early; its result would be dropped anyway.
QFuture<QList<DiffRow>> compareLater(
    QStringList a, QStringList b, bool ws, bool ic, std::shared_ptr<std::atomic<int>> live, int gen)
{
    return QtConcurrent::run(&platform::workPool(), [a, b, ws, ic, live, gen] {
        return DiffEngine::compute(a, b, ws, ic, [live, gen] { return live->load() != gen; });
    });
}

} // namespace

QString DiffEditorController::toPane(const QString &line)
{
    // Most lines hold none of these characters: they are passed on without a copy.
    const auto needs = [](QChar c) { return c.unicode() >= 0x85 && (standInFor(c.unicode()) || isStandIn(c.unicode())); };
    const auto first = std::find_if(line.cbegin(), line.cend(), [&](QChar c) { return c == u'\r' || needs(c); });
    if (first == line.cend())
        return line;
    QString out;
    out.reserve(line.size() + 8);
    out.append(QStringView(line.cbegin(), first));
    for (auto it = first; it != line.cend(); ++it) {
        const char16_t c = it->unicode();
        if (const auto to = standInFor(c))
            out.append(QChar(*to));
        else if (isStandIn(c))
            out.append(QChar(kEscape)).append(*it);
        else
            out.append(*it);
    }
    return out;
}

QString DiffEditorController::fromPane(const QString &line)
{
    const auto first = std::find_if(line.cbegin(), line.cend(), [](QChar c) { return isStandIn(c.unicode()); });
    if (first == line.cend())
        return line;
    QString out;
    out.reserve(line.size());
    out.append(QStringView(line.cbegin(), first));
    for (auto it = first; it != line.cend(); ++it) {
        const char16_t c = it->unicode();
        if (c == kEscape && it + 1 != line.cend()) {
            out.append(*++it);
            continue;
        }
        char16_t plain = c;
        for (auto [from, to] : kMapped)
            if (c == to)
                plain = from;
        out.append(QChar(plain));
    }
    return out;
}

DiffEditorController::DiffEditorController(
    const QUrl &left, const QUrl &right, bool leftEditable, bool rightEditable, QObject *parent)
    : QObject(parent), m_left(left, leftEditable), m_right(right, rightEditable)
{
    ask = defaultAsk;
    showFailure = [](const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, QApplication::activeWindow());
        ToolWindows::applyTheme(&box);
        box.exec();
    };
    beep = [] { QApplication::beep(); };
    m_container = new DiffContainer;
    buildSide(m_left, 0);
    buildSide(m_right, 1);
    m_gutter = new DiffGutter(m_container);
    m_gutter->ctl = this;
    m_container->onLayout = [this] { layoutPanes(); };
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refresh(false); });
    load();
}

DiffEditorController::~DiffEditorController()
{
    // The view that shows the pane area owns it; one that was never shown goes with us.
    if (m_container && !m_container->parent())
        delete m_container.data();
}

void DiffEditorController::buildSide(DiffSide &side, int index)
{
    auto *tv = new DiffTextView(m_container);
    side.tv = tv;
    tv->setReadOnly(!side.editable);
    tv->setUndoRedoEnabled(true);
    tv->setVerticalScrollBarPolicy(index == 0 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    tv->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *ruler = new LineNumbers(tv, m_container);
    m_rulers[index] = ruler;
    tv->onChange = [ruler] { ruler->update(); };
    connect(tv->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, index] { scrolled(index); });
    connect(tv->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        m_gutter->update();
        m_rulers[0]->update();
        m_rulers[1]->update();
    });
    connect(tv, &QPlainTextEdit::textChanged, this, [this, &side] { textChangedIn(side); });
    connect(tv->document(), &QTextDocument::contentsChange, this,
        [this, &side](int from, int, int added) { contentsChangedIn(side, from, added); });
}

void DiffEditorController::setIgnoreWS(bool on)
{
    if (on == m_ignoreWS)
        return;
    m_ignoreWS = on;
    Q_EMIT changed();
    scheduleRefresh(20);
}

void DiffEditorController::setIgnoreCase(bool on)
{
    if (on == m_ignoreCase)
        return;
    m_ignoreCase = on;
    Q_EMIT changed();
    scheduleRefresh(20);
}

void DiffEditorController::setStatus(const QString &text)
{
    m_status = text;
    Q_EMIT changed();
}

void DiffEditorController::setDirty(DiffSide &side, bool dirty)
{
    side.dirty = dirty;
    (&side == &m_left ? m_dirtyLeft : m_dirtyRight) = dirty;
    Q_EMIT changed();
}

QStringList DiffEditorController::realLines(const DiffSide &side, QList<int> *from) const
{
    QStringList out;
    if (from)
        from->clear();
    qsizetype at = 0;
    const auto keep = [&](const QString &text) {
        out.append(fromPane(text));
        if (from)
            from->append(side.origins.value(at, -1));
    };
    for (QTextBlock b = side.tv->document()->begin(); b.isValid(); b = b.next(), ++at) {
        const QString text = b.text();
        if (!b.next().isValid()) {
            if (!text.isEmpty())
                keep(text); // a last line without a line end
            break;
        }
        if (text.isEmpty() && DiffTextView::isFiller(b.userState()))
            continue;
        keep(text);
    }
    return out;
}

void DiffEditorController::setOrigins(DiffSide &side, const QList<int> &realOrigins)
{
    QTextDocument *doc = side.tv->document();
    side.origins = QList<int>(doc->blockCount(), -1);
    qsizetype next = 0, at = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next(), ++at) {
        if (!b.next().isValid() && b.length() == 1)
            break;
        if (b.length() == 1 && DiffTextView::isFiller(b.userState()))
            continue;
        side.origins[at] = realOrigins.value(next++, -1);
    }
}

QCoro::Task<void> DiffEditorController::refresh(bool initial)
{
    const int gen = m_editGen;
    const QStringList a = realLines(m_left), b = realLines(m_right);
    const bool ws = m_ignoreWS, ic = m_ignoreCase;
    QPointer<DiffEditorController> self(this);
    QList<DiffRow> rows = co_await compareLater(a, b, ws, ic, m_liveGen, gen);
    if (!self)
        co_return;
    if (m_editGen != gen)
        co_return;
    m_appliedGen = gen;
    m_rows = std::move(rows);
    m_compared[0] = a;
    m_compared[1] = b;
    m_hunks.clear();
    for (qsizetype i = 0; i < m_rows.size();) {
        if (m_rows[i].kind == DiffRow::Kind::same) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < m_rows.size() && m_rows[j].kind != DiffRow::Kind::same)
            ++j;
        m_hunks.append({ int(i), int(j) });
        i = j;
    }
    m_hunkCount = int(m_hunks.size());
    m_current = m_hunks.isEmpty() ? -1 : std::clamp(m_current, 0, int(m_hunks.size()) - 1);
    // Rewriting a side moves its caret, which would scroll that side alone: both sides stay
    // where they were, on the block just copied or edited.
    const int top = m_right.tv->verticalScrollBar()->value();
    m_rebuilding = true;
    sync(m_left, true);
    sync(m_right, false);
    paint();
    m_rebuilding = false;
    m_syncing = true;
    m_left.tv->verticalScrollBar()->setValue(top);
    m_right.tv->verticalScrollBar()->setValue(top);
    m_syncing = false;
    for (int s = 0; s < 2; ++s) {
        QStringList labels;
        labels.reserve(m_rows.size());
        for (const DiffRow &row : m_rows) {
            const auto no = s == 0 ? row.leftNo : row.rightNo;
            labels.append(no ? QString::number(*no) : QString());
        }
        m_rulers[s]->labels = labels;
        m_rulers[s]->update();
    }
    m_gutter->update();
    if (initial) {
        m_left.tv->document()->clearUndoRedoStacks();
        m_right.tv->document()->clearUndoRedoStacks();
        if (!m_hunks.isEmpty())
            reveal(0);
    }
    m_status = m_hunks.isEmpty() ? QStringLiteral("Files are identical")
                                 : QString::number(m_hunks.size()) + QStringLiteral(" difference block(s)");
    Q_EMIT changed();
}

void DiffEditorController::scheduleRefresh(int ms)
{
    if (!m_message.isEmpty() || m_loading)
        return;
    m_refreshTimer.start(ms);
}

std::optional<QString> DiffEditorController::rowText(const DiffRow &row, int s) const
{
    const auto no = s == 0 ? row.leftNo : row.rightNo;
    if (!no)
        return std::nullopt;
    return m_compared[s].value(*no - 1);
}

void DiffEditorController::sync(DiffSide &side, bool isLeft)
{
    QString desired;
    for (const DiffRow &row : m_rows) {
        const auto text = rowText(row, isLeft ? 0 : 1);
        if (text)
            desired += toPane(*text);
        desired += u'\n';
    }
    QTextDocument *doc = side.tv->document();
    const QString current = paneText(doc);
    if (current == desired)
        return;
    // Block i is row i once the text is rewritten: each real line takes its origin along.
    QList<int> from;
    qsizetype at = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next(), ++at) {
        if (!b.next().isValid() && b.length() == 1)
            break;
        if (!(b.length() == 1 && DiffTextView::isFiller(b.userState())))
            from.append(side.origins.value(at, -1));
    }
    const int p = commonPrefix(current, desired);
    const int q = commonSuffix(current, desired, int(std::min(current.size(), desired.size())) - p);
    const int oldLen = int(current.size()) - p - q;
    const int newLen = int(desired.size()) - p - q;
    QTextCursor sel = side.tv->textCursor();
    const int s = sel.anchor(), e = sel.position();
    QTextCursor c(doc);
    c.beginEditBlock();
    c.setPosition(p);
    c.setPosition(p + oldLen, QTextCursor::KeepAnchor);
    c.insertText(desired.mid(p, newLen));
    c.endEditBlock();
    side.tv->dropCachedStarts();
    side.origins = QList<int>(doc->blockCount(), -1);
    for (qsizetype i = 0; i < m_rows.size() && i < side.origins.size(); ++i)
        if (const auto no = isLeft ? m_rows[i].leftNo : m_rows[i].rightNo)
            side.origins[i] = from.value(*no - 1, -1);
    auto map = [&](int pos) {
        if (pos <= p)
            return pos;
        if (pos < p + oldLen)
            return p + std::min(newLen, pos - p);
        return pos + newLen - oldLen;
    };
    const int ns = map(s), ne = map(e);
    QTextCursor keep(doc);
    keep.setPosition(std::clamp(ns, 0, doc->characterCount() - 1));
    keep.setPosition(std::clamp(ne, 0, doc->characterCount() - 1), QTextCursor::KeepAnchor);
    side.tv->setTextCursor(keep);
}

void DiffEditorController::paint()
{
    for (int s = 0; s < 2; ++s) {
        DiffSide &side = s == 0 ? m_left : m_right;
        QTextDocument *doc = side.tv->document();
        qsizetype expected = 0;
        for (const DiffRow &row : m_rows)
            expected += toPane(rowText(row, s).value_or(QString())).size() + 1;
        if (doc->characterCount() - 1 != expected)
            continue; // typed since the last comparison: the marks wait for the next one
        QList<QTextEdit::ExtraSelection> marks;
        QTextBlock b = doc->begin();
        for (qsizetype i = 0; i < m_rows.size() && b.isValid(); ++i, b = b.next()) {
            const DiffRow &row = m_rows[i];
            int code = 0;
            switch (row.kind) {
            case DiffRow::Kind::same:
                break;
            case DiffRow::Kind::changed:
                code = 1;
                break;
            case DiffRow::Kind::removed:
                code = s == 0 ? 2 : 4;
                break;
            case DiffRow::Kind::added:
                code = s == 0 ? 4 : 3;
                break;
            }
            if (code && m_current >= 0 && m_current < m_hunks.size() && i >= m_hunks[m_current].first
                && i < m_hunks[m_current].second)
                code += 10;
            const bool filler = !(s == 0 ? row.leftNo : row.rightNo);
            b.setUserState(code == 0 && !filler ? -1 : code | (filler ? DiffTextView::kFillerBit : 0));
            if (row.kind == DiffRow::Kind::changed) {
                // Positions in the pane: its text holds the stand-ins.
                const QString mine = toPane(*rowText(row, s));
                const QString other = toPane(*rowText(row, 1 - s));
                const int p = commonPrefix(mine, other);
                const int q = commonSuffix(mine, other, int(std::min(mine.size(), other.size())) - p);
                if (mine.size() - p - q > 0) {
                    QTextEdit::ExtraSelection mark;
                    mark.cursor = QTextCursor(doc);
                    mark.cursor.setPosition(b.position() + p);
                    mark.cursor.setPosition(b.position() + int(mine.size()) - q, QTextCursor::KeepAnchor);
                    mark.format.setBackground(DiffPaint::changedText());
                    marks.append(mark);
                }
            }
        }
        for (; b.isValid(); b = b.next())
            b.setUserState(-1);
        side.tv->setExtraSelections(marks);
        side.tv->viewport()->update();
    }
}

void DiffEditorController::go(int delta)
{
    if (m_hunks.isEmpty())
        return;
    const int base = m_current >= 0 ? m_current : delta > 0 ? -1 : int(m_hunks.size());
    m_current = std::clamp(base + delta, 0, int(m_hunks.size()) - 1);
    paint();
    reveal(m_current);
    m_gutter->update();
    Q_EMIT changed();
}

void DiffEditorController::reveal(int index)
{
    if (index < 0 || index >= m_hunks.size())
        return;
    DiffTextView *tv = m_left.tv;
    const QList<int> &starts = tv->lineStarts();
    const auto [start, end] = m_hunks[index];
    if (start >= starts.size())
        return;
    const auto first = rowRect(start), last = rowRect(end - 1);
    const int height = tv->viewport()->height();
    if (first && last && first->top() >= 0 && last->bottom() <= height)
        return;
    // Scrolling is by lines: put the block's first line a few lines below the top.
    tv->verticalScrollBar()->setValue(std::max(0, start - 3));
    m_right.tv->verticalScrollBar()->setValue(tv->verticalScrollBar()->value());
}

std::optional<QRectF> DiffEditorController::rowRect(int row) const
{
    DiffTextView *tv = m_left.tv;
    const QList<int> &starts = tv->lineStarts();
    if (row < 0 || row >= starts.size())
        return std::nullopt;
    // Every row is one line of one height (no wrapping, no line separators): rows away from the
    // visible ones are placed from the first visible line, whose layout exists.
    const QTextBlock first = tv->firstVisible();
    if (!first.isValid())
        return std::nullopt;
    const QRectF r = tv->blockRect(first);
    const qreal h = r.height() > 0 ? r.height() : tv->fontMetrics().lineSpacing();
    return QRectF(r.left(), r.top() + (row - first.blockNumber()) * h, r.width(), h);
}

QList<DiffEditorController::Band> DiffEditorController::visibleBands() const
{
    QList<Band> out;
    DiffTextView *tv = m_left.tv;
    if (m_hunks.isEmpty() || tv->document()->isEmpty())
        return out;
    const QTextBlock first = tv->firstVisible();
    if (!first.isValid())
        return out;
    const int firstLine = first.blockNumber();
    const QRectF r = tv->blockRect(first);
    const qreal h = r.height() > 0 ? r.height() : tv->fontMetrics().lineSpacing();
    const int lastLine = firstLine + int((tv->viewport()->height() - r.top()) / h);
    const qreal offset = tv->viewport()->mapTo(m_container, QPoint(0, 0)).y() - m_gutter->y();
    for (qsizetype i = 0; i < m_hunks.size(); ++i) {
        const auto [start, end] = m_hunks[i];
        if (start > lastLine || end <= firstLine)
            continue;
        const auto top = rowRect(start), bottom = rowRect(end - 1);
        if (top && bottom)
            out.append({ int(i), top->top() + offset, bottom->bottom() + offset });
    }
    return out;
}

QColor DiffEditorController::bandColor(int index) const
{
    if (index < 0 || index >= m_hunks.size())
        return Qt::transparent;
    const DiffRow::Kind kind = m_rows[m_hunks[index].first].kind;
    int code = kind == DiffRow::Kind::removed ? 2 : kind == DiffRow::Kind::added ? 3 : 1;
    if (index == m_current)
        code += 10;
    return DiffPaint::color(code).value_or(Qt::transparent);
}

void DiffEditorController::copyBlock(int index, bool toRight)
{
    if (index < 0 || index >= m_hunks.size() || m_appliedGen != m_editGen) {
        beep();
        return;
    }
    DiffSide &dest = toRight ? m_right : m_left;
    if (!dest.editable)
        return;
    const QList<int> &starts = dest.tv->lineStarts();
    if (starts.size() != m_rows.size()) {
        beep();
        return;
    }
    const auto [start, end] = m_hunks[index];
    QString text;
    for (int i = start; i < end; ++i) {
        const auto src = rowText(m_rows[i], toRight ? 0 : 1);
        if (src)
            text += toPane(*src) + u'\n';
    }
    QTextDocument *doc = dest.tv->document();
    const int from = starts[start];
    const int to = end < starts.size() ? starts[end] : doc->characterCount() - 1;
    QTextCursor c(doc);
    c.beginEditBlock();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    c.insertText(text);
    c.endEditBlock();
    scheduleRefresh(20);
}

void DiffEditorController::textChangedIn(DiffSide &side)
{
    if (m_rebuilding)
        return;
    side.tv->dropCachedStarts();
    m_liveGen->store(++m_editGen);
    setDirty(side, true);
    m_gutter->update();
    scheduleRefresh(500);
}

void DiffEditorController::contentsChangedIn(DiffSide &side, int from, int added)
{
    // The controller's own rewrites set the origins themselves.
    if (m_rebuilding)
        return;
    QTextDocument *doc = side.tv->document();
    const int last = doc->characterCount() - 1;
    const QTextBlock first = doc->findBlock(std::clamp(from, 0, last));
    const QTextBlock end = doc->findBlock(std::clamp(from + added, 0, last));
    // The blocks before the change and after its end are the ones they were; the old blocks
    // between were replaced by the new ones. The first new block still starts as the first old
    // one did, and the last ends as the last old one did: each keeps that line's origin while
    // it keeps some of it (a split line's origin goes with its first part, unless that part is
    // empty).
    const int newCount = doc->blockCount();
    const int oldCount = int(side.origins.size());
    const int b0 = first.blockNumber();
    const int tail = newCount - 1 - end.blockNumber();
    const int e0 = oldCount - 1 - tail;
    const int e1 = end.blockNumber();
    if (b0 < 0 || e0 < b0 || e1 < b0) {
        // Not a change this model can follow: every origin from the change on is dropped, which
        // costs kept bytes, never correctness.
        side.origins.resize(newCount, -1);
        for (int i = std::max(b0, 0); i < newCount; ++i)
            side.origins[i] = -1;
        return;
    }
    const int head = side.origins.value(b0, -1), tailOrigin = side.origins.value(e0, -1);
    const bool keepsStart = from > first.position();
    // The last new block keeps the last old line's end when text is left after the change, or
    // when the change ended where that line began (a line inserted or deleted before it).
    const bool keepsEnd = from + added < end.position() + end.length() - 1
        || (from + added == end.position() && (e1 > b0 || e0 > b0));
    QList<int> replaced(e1 - b0 + 1, -1);
    if (replaced.size() == 1) {
        replaced[0] = keepsStart || !keepsEnd ? head : tailOrigin;
    } else {
        if (keepsStart || !keepsEnd)
            replaced.front() = head;
        if (keepsEnd && !(b0 == e0 && keepsStart))
            replaced.back() = tailOrigin;
    }
    side.origins.remove(b0, e0 - b0 + 1);
    side.origins.insert(b0, replaced.size(), -1);
    std::copy(replaced.begin(), replaced.end(), side.origins.begin() + b0);
    if (added <= 0)
        return;
    // Text typed on a filler line makes it a real line.
    for (QTextBlock b = first; b.isValid() && b.position() <= from + added; b = b.next())
        if (DiffTextView::isFiller(b.userState()))
            b.setUserState(b.userState() & ~DiffTextView::kFillerBit);
}

void DiffEditorController::layoutPanes()
{
    const int w = m_container->width(), h = m_container->height();
    const int half = int((w - 46) * 0.5);
    m_rulers[0]->setGeometry(0, 0, 46, h);
    m_left.tv->setGeometry(46, 0, half - 46, h);
    m_gutter->setGeometry(half, 0, 46, h);
    m_rulers[1]->setGeometry(half + 46, 0, 46, h);
    m_right.tv->setGeometry(half + 92, 0, w - half - 92, h);
}

void DiffEditorController::scrolled(int index)
{
    m_gutter->update();
    m_rulers[0]->update();
    m_rulers[1]->update();
    if (m_syncing)
        return;
    m_syncing = true;
    DiffTextView *from = index == 0 ? m_left.tv : m_right.tv;
    DiffTextView *to = index == 0 ? m_right.tv : m_left.tv;
    to->verticalScrollBar()->setValue(from->verticalScrollBar()->value());
    m_syncing = false;
}

} // namespace vostrel
