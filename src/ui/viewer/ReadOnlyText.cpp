#include "ui/viewer/ReadOnlyText.h"

#include "engine/render/CodePreview.h"
#include "engine/render/TextFind.h"
#include "ui/common/FocusSoon.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QShortcut>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

namespace vostrel {

namespace {

// Whether some line of the text runs longer than a piece (or a "\r\n" needs a map); lines
// are counted from line feeds only, which can only make a line look longer.
bool needsMap(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype lineStart = 0;
    while (lineStart < n) {
        qsizetype end = text.indexOf(u'\n', lineStart);
        if (end < 0)
            end = n;
        if (end - lineStart > ShownLayout::kPieceLength || (end > lineStart && end < n && text[end - 1] == u'\r'))
            return true;
        lineStart = end + 1;
    }
    return false;
}

} // namespace

ShownLayout ShownLayout::of(const QString &text)
{
    ShownLayout layout;
    layout.m_source = text;
    layout.m_length = text.size();
    if (!needsMap(text)) {
        layout.m_doc = text;
        return layout;
    }
    const QChar *d = text.constData();
    const qsizetype n = text.size();
    QString doc;
    doc.reserve(n + n / kPieceLength + 1);
    qsizetype shift = 0;
    // Laying out a line costs time in proportion to its length (more for a long word), all of
    // it before any of it is drawn: a long line goes into the document in pieces. A piece ends
    // at a blank where one is near, and the blank itself becomes the break, so that no word is
    // cut, every character keeps its place and the pieces of a wrapped line look like its rows.
    // A line without blanks is cut between two characters (never inside a pair of surrogates,
    // and not before a combining mark while a few more characters will do).
    const auto takeLine = [&](qsizetype from, qsizetype to) {
        while (to - from > kPieceLength) {
            const qsizetype cut = from + kPieceLength;
            qsizetype blank = cut - 1;
            while (blank > cut - kPieceLength / 8 && d[blank] != u' ' && d[blank] != u'\t')
                --blank;
            if (d[blank] == u' ' || d[blank] == u'\t') {
                doc.append(QStringView(d + from, blank - from));
                doc += u'\n';
                from = blank + 1;
                continue;
            }
            qsizetype at = cut;
            while (at < to && (d[at].isLowSurrogate() || (d[at].isMark() && at < cut + 32)))
                ++at;
            if (at >= to)
                break;
            doc.append(QStringView(d + from, at - from));
            doc += u'\n';
            layout.m_at.push_back(at - 1);
            layout.m_shift.push_back(++shift);
            from = at;
        }
        doc.append(QStringView(d + from, to - from));
    };
    qsizetype i = 0;
    while (i < n) {
        qsizetype end = i;
        while (end < n && d[end] != u'\n' && d[end] != u'\r' && d[end] != QChar::ParagraphSeparator)
            ++end;
        takeLine(i, end);
        if (end == n)
            break;
        if (d[end] == u'\r' && end + 1 < n && d[end + 1] == u'\n') {
            // One break in the document for the two characters; the line feed is the one dropped.
            doc += u'\n';
            layout.m_at.push_back(end);
            layout.m_shift.push_back(--shift);
            i = end + 2;
        } else {
            // A lone carriage return breaks the line as it does in the document; written as a
            // line feed it cannot join a line feed made above into one more pair.
            doc += d[end] == u'\r' ? QChar(u'\n') : d[end];
            i = end + 1;
        }
    }
    layout.m_doc = std::move(doc);
    return layout;
}

bool ShownLayout::startsWith(const ShownLayout &start) const
{
    const qsizetype had = start.m_doc.size();
    return start.identity() && (m_at.empty() || m_at.front() >= start.m_length) && m_doc.size() > had
        && m_doc[had] == u'\n' && QStringView(m_doc).first(had) == start.m_doc;
}

qsizetype ShownLayout::toDocument(qsizetype offset) const
{
    // The changes after characters before `offset` apply to it.
    const auto before = std::lower_bound(m_at.cbegin(), m_at.cend(), offset) - m_at.cbegin();
    return offset + (before ? m_shift[size_t(before - 1)] : 0);
}

qsizetype ShownLayout::fromDocument(qsizetype position) const
{
    if (identity())
        return position;
    // The first offset that lands at or after the position.
    qsizetype lo = 0, hi = m_length;
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (toDocument(mid) < position)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

namespace {

// Copies what the text holds between the ends of the selection, not the document's breaks
// between the pieces of a long line.
class ShownEdit : public QPlainTextEdit
{
public:
    ShownEdit(const ReadOnlyText *owner, QWidget *parent)
        : QPlainTextEdit(parent)
        , m_owner(owner)
    { }

protected:
    QMimeData *createMimeDataFromSelection() const override
    {
        const QTextCursor cursor = textCursor();
        if (!cursor.hasSelection())
            return QPlainTextEdit::createMimeDataFromSelection();
        auto *data = new QMimeData;
        data->setText(m_owner->textBetween(cursor.selectionStart(), cursor.selectionEnd()));
        return data;
    }

private:
    const ReadOnlyText *m_owner;
};

} // namespace

QString ReadOnlyText::textBetween(int documentFrom, int documentTo) const
{
    const qsizetype from = m_layout.fromDocument(documentFrom);
    return m_shown.mid(from, m_layout.fromDocument(documentTo) - from);
}

QColor ReadOnlyText::hitColor()
{
    return QColor(255, 204, 0, int(0.45 * 255));
}

QColor ReadOnlyText::curColor()
{
    return QColor(255, 149, 0, int(0.85 * 255));
}

ReadOnlyText::ReadOnlyText(const Props &props, QWidget *parent)
    : QWidget(parent)
    , m_props(props)
    , m_edit(new ShownEdit(this, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    m_edit->setReadOnly(true);
    m_edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->document()->setDocumentMargin(6);
    m_edit->setUndoRedoEnabled(false);
    setFocusProxy(m_edit);

    if (props.useFindBar) {
        m_bar = new QWidget(this);
        auto *row = new QHBoxLayout(m_bar);
        row->setContentsMargins(6, 3, 6, 3);
        m_barField = new QLineEdit(m_bar);
        m_barField->setPlaceholderText(QStringLiteral("Find"));
        m_barField->setClearButtonEnabled(true);
        m_barReport = new QLabel(m_bar);
        row->addWidget(m_barField, 1);
        row->addWidget(m_barReport);
        layout->addWidget(m_bar);
        m_bar->hide();
        auto *open = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(open, &QShortcut::activated, this, [this] {
            m_bar->show();
            m_barField->setFocus();
            m_barField->selectAll();
        });
        connect(m_barField, &QLineEdit::textChanged, this, [this](const QString &text) {
            m_props.query = text;
            updateFind();
        });
        connect(m_barField, &QLineEdit::returnPressed, this,
            [this] { stepFromBar(QApplication::keyboardModifiers() & Qt::ShiftModifier); });
        m_props.onMatches = [this, external = props.onMatches](int current, int total) {
            m_barReport->setText(m_props.query.isEmpty() ? QString()
                    : total > 0                          ? QStringLiteral("%1/%2").arg(current).arg(total)
                                                         : QStringLiteral("no matches"));
            if (external)
                external(current, total);
        };
    }
    if (props.takesFocus)
        focusSoon(m_edit);
    update(props);
}

void ReadOnlyText::stepFromBar(bool backward)
{
    m_props.findBackward = backward;
    ++m_props.findStep;
    updateFind();
}

void ReadOnlyText::update(const Props &incoming)
{
    Props props = incoming;
    if (m_bar) {
        // The find bar drives the find of a view that has one.
        props.query = m_props.query;
        props.findStep = m_props.findStep;
        props.findBackward = m_props.findBackward;
        props.onMatches = m_props.onMatches;
    }
    m_props = std::move(props);

    const QString &text = m_props.text;
    const Attributed &attributed = m_props.attributed;
    const bool sameText = m_shown.size() == text.size() && (m_shown.constData() == text.constData() || m_shown == text);
    bool apply = false;
    bool attributedForm = false;
    if (!sameText) {
        apply = true;
        attributedForm = bool(attributed);
    } else if (attributed && (!m_lastAttrSet || m_lastAttr != attributed)) {
        apply = true;
        attributedForm = true;
    } else if (!attributed && m_lastAttrSet) {
        apply = true;
    } else if (m_lastFont != m_props.fontSize) {
        apply = true;
        attributedForm = bool(attributed);
    }
    // Wrapping before the content, so that a new text is laid out once.
    if (m_props.wrap) {
        m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    if (apply)
        applyContent(attributedForm);

    updateFind();
}

void ReadOnlyText::applyContent(bool attributedForm)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(m_props.fontSize);
    font.setWeight(QFont::Normal);
    const Attributed &attributed = m_props.attributed;
    // Old marks hold positions in the old content.
    m_edit->setExtraSelections({});
    m_matches.clear();
    m_extraHits.clear();
    m_hasCurrentMark = false;
    if (attributedForm) {
        // The font first: set after the text, it would lay the whole text out a second time.
        m_edit->setFont(font);
        if (m_shown.size() != attributed->text.size() || m_shown != attributed->text)
            setShown(attributed->text);
        m_colours.text.clear();
        m_colours.runs.clear();
        m_colours.runs.reserve(attributed->runs.size());
        for (const ColorRun &run : attributed->runs) {
            const qsizetype start = m_layout.toDocument(run.start);
            m_colours.runs.append(CodePreview::Run { int(start),
                int(m_layout.toDocument(qsizetype(run.start) + run.length) - start), run.cls });
        }
        paintColours();
    } else {
        const bool differs = m_shown.size() != m_props.text.size() || m_shown != m_props.text;
        m_edit->setFont(font);
        if (differs || m_lastAttr != attributed) {
            m_colours.runs.clear();
            if (differs)
                setShown(m_props.text);
            else
                paintColours();
        }
    }
    takePalette();
    m_lastAttr = attributed;
    m_lastAttrSet = bool(attributed);
    m_lastFont = m_props.fontSize;
    m_lastQuery.clear();
}

void ReadOnlyText::setShown(const QString &text)
{
    const auto &made = m_props.layout;
    ShownLayout layout = made && made->source().constData() == text.constData() && made->source().size() == text.size()
        ? *made
        : ShownLayout::of(text);
    // The whole window of a long text after the first screen of it (its first lines): what is in
    // the document stays, scrolled as it is, and only the rest goes in.
    const qsizetype had = m_shown.size();
    const bool extends = m_pendingFrom < 0 && had > 0 && text.size() > had && text[had] == u'\n'
        && QStringView(text).first(had) == m_shown && layout.startsWith(m_layout);
    m_shown = text;
    m_layout = std::move(layout);
    m_painted = false;
    ++m_generation;
    ++m_colourGeneration;
    m_colouring = false;
    if (extends) {
        m_pendingFrom = had + 1;
        takeRest();
        return;
    }
    const QString &doc = m_layout.documentText();
    // A long text shows its first screen at once: its start goes in now, cut at a line break,
    // and the rest in the next turn of the event loop.
    const qsizetype cut = doc.size() > kFirstPart ? doc.indexOf(u'\n', kFirstPart) : -1;
    if (cut < 0) {
        m_edit->setPlainText(doc);
        return;
    }
    m_edit->setPlainText(doc.first(cut));
    m_pendingFrom = cut + 1;
    // The rest goes in once the first screen has been drawn. A view built with its text is
    // shown by its owner right after: it waits for that first paint too, and only a view
    // still hidden in the next turn of the event loop (which will not paint) takes the rest then.
    m_edit->viewport()->installEventFilter(this);
    if (!m_edit->viewport()->isVisible()) {
        QMetaObject::invokeMethod(
            this,
            [this, generation = m_generation] {
                if (generation == m_generation && m_pendingFrom >= 0 && !m_edit->viewport()->isVisible()) {
                    m_edit->viewport()->removeEventFilter(this);
                    takeRest();
                }
            },
            Qt::QueuedConnection);
    }
}

bool ReadOnlyText::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit->viewport() && event->type() == QEvent::Paint) {
        m_edit->viewport()->removeEventFilter(this);
        takeRest();
    }
    return QWidget::eventFilter(watched, event);
}

void ReadOnlyText::takeRest()
{
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation] {
            if (generation != m_generation || m_pendingFrom < 0)
                return;
            // A slice at a time, each ending at a break, so that no turn of the event loop
            // takes more than a slice's worth of text in; a key typed meanwhile goes first.
            const QString &doc = m_layout.documentText();
            qsizetype to = doc.size();
            if (to - m_pendingFrom > kSlice) {
                const qsizetype cut = doc.indexOf(u'\n', m_pendingFrom + kSlice);
                if (cut >= 0)
                    to = cut;
            }
            QTextCursor end(m_edit->document());
            end.movePosition(QTextCursor::End);
            end.insertBlock();
            end.insertText(QStringView(doc).sliced(m_pendingFrom, to - m_pendingFrom).toString());
            if (to < doc.size()) {
                m_pendingFrom = to + 1;
                takeRest();
                return;
            }
            m_pendingFrom = -1;
            // What waited for the whole document: colours, marks and the current match.
            if (!m_colours.runs.isEmpty())
                paintColours();
            if (!m_matches.isEmpty()) {
                rebuildMarks();
                if (m_hasCurrentMark)
                    reveal(m_matches[m_current]);
            }
            if (!m_colouring)
                Q_EMIT completed();
        },
        Qt::QueuedConnection);
}

bool ReadOnlyText::complete() const
{
    return m_pendingFrom < 0 && !m_colouring;
}

bool ReadOnlyText::inDocument(const TextRange &range) const
{
    return m_pendingFrom < 0 || m_layout.toDocument(range.location + range.length) < m_pendingFrom;
}

void ReadOnlyText::paintColours()
{
    // A document without colours has nothing to take off.
    if (m_colours.runs.isEmpty() && !m_painted)
        return;
    m_dark = CodePreview::isDark(palette());
    m_painted = !m_colours.runs.isEmpty();
    // The first slice (the top of the text) now, the rest a slice a turn.
    const quint64 generation = ++m_colourGeneration;
    paintColoursFrom(m_edit->document()->begin(), generation);
}

void ReadOnlyText::paintColoursFrom(QTextBlock from, quint64 generation)
{
    const QTextBlock next = CodePreview::applyColours(m_edit->document(), m_colours, m_dark, from, kSlice);
    m_colouring = next.isValid();
    if (!m_colouring) {
        if (m_pendingFrom < 0)
            Q_EMIT completed();
        return;
    }
    const int at = next.blockNumber();
    QMetaObject::invokeMethod(
        this,
        [this, at, generation] {
            if (generation == m_colourGeneration && m_colouring)
                paintColoursFrom(m_edit->document()->findBlockByNumber(at), generation);
        },
        Qt::QueuedConnection);
}

void ReadOnlyText::takePalette()
{
    QPalette p = m_edit->palette();
    p.setColor(QPalette::Text, palette().color(QPalette::Text));
    p.setColor(QPalette::Base, palette().color(QPalette::Base));
    m_edit->setPalette(p);
}

void ReadOnlyText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    takePalette();
    // The same runs in the other variant of the palette.
    if (m_painted && CodePreview::isDark(palette()) != m_dark)
        paintColours();
}

QList<TextRange> ReadOnlyText::collectMatches(QStringView text, QStringView query, qsizetype from, int limit)
{
    QList<TextRange> out;
    if (query.isEmpty())
        return out;
    qsizetype p = from;
    const qsizetype length = text.size();
    while (p < length && out.size() < limit) {
        const qsizetype found = textfind::next(text, query, p);
        if (found < 0)
            break;
        out.append({ found, query.size() });
        p = found + qMax<qsizetype>(query.size(), 1);
    }
    return out;
}

qsizetype ReadOnlyText::visibleStart() const
{
    return m_layout.fromDocument(m_edit->cursorForPosition(QPoint(0, 0)).position());
}

void ReadOnlyText::updateFind()
{
    const QString &s = m_shown;
    const qsizetype length = s.size();
    if (m_props.query != m_lastQuery) {
        m_lastQuery = m_props.query;
        m_lastStep = m_props.findStep;
        m_matches.clear();
        m_extraHits.clear();
        m_hasCurrentMark = false;
        m_current = 0;
        if (m_props.query.isEmpty()) {
            rebuildMarks();
            report();
            return;
        }
        m_matches = collectMatches(s, m_props.query, 0, kMaxMatches);
        qsizetype start = visibleStart();
        if (m_props.startLine > 1 && !m_usedStartLine && !s.isEmpty()) {
            m_usedStartLine = true;
            start = 0;
            for (int i = 0; i < m_props.startLine - 1; ++i) {
                if (start >= length)
                    break;
                const qsizetype lf = s.indexOf(QLatin1Char('\n'), start);
                if (lf < 0)
                    break;
                start = lf + 1;
            }
        }
        const auto first = std::lower_bound(m_matches.cbegin(), m_matches.cend(), start,
            [](const TextRange &r, qsizetype pos) { return r.location < pos; });
        m_current = first == m_matches.cend() ? 0 : int(first - m_matches.cbegin());
        m_hasCurrentMark = !m_matches.isEmpty();
        rebuildMarks();
        if (m_hasCurrentMark)
            reveal(m_matches[m_current]);
        report();
        return;
    }
    if (m_props.findStep == m_lastStep)
        return;
    m_lastStep = m_props.findStep;
    if (m_matches.isEmpty())
        return;
    const int count = int(m_matches.size());
    if (m_current >= kMaxMarked && !m_extraHits.contains(m_current))
        m_extraHits.append(m_current);
    m_current = (m_current + (m_props.findBackward ? count - 1 : 1)) % count;
    m_hasCurrentMark = true;
    rebuildMarks();
    reveal(m_matches[m_current]);
    report();
}

void ReadOnlyText::rebuildMarks()
{
    QList<QTextEdit::ExtraSelection> marks;
    QTextDocument *doc = m_edit->document();
    const auto mark = [&](const TextRange &range, const QColor &colour) {
        if (!inDocument(range))
            return; // marked once the rest of the text is in
        QTextEdit::ExtraSelection sel;
        sel.cursor = QTextCursor(doc);
        sel.cursor.setPosition(int(m_layout.toDocument(range.location)));
        sel.cursor.setPosition(int(m_layout.toDocument(range.location + range.length)), QTextCursor::KeepAnchor);
        sel.format.setBackground(colour);
        marks.append(sel);
    };
    const int marked = qMin<int>(int(m_matches.size()), kMaxMarked);
    marks.reserve(marked + m_extraHits.size() + 1);
    for (int i = 0; i < marked; ++i)
        if (!(m_hasCurrentMark && i == m_current))
            mark(m_matches[i], hitColor());
    for (int i : m_extraHits)
        if (!(m_hasCurrentMark && i == m_current))
            mark(m_matches[i], hitColor());
    // The current match last, so that it is drawn over the others.
    if (m_hasCurrentMark && m_current < m_matches.size())
        mark(m_matches[m_current], curColor());
    m_edit->setExtraSelections(marks);
}

int ReadOnlyText::hitMarkCount() const
{
    int n = 0;
    for (const auto &sel : m_edit->extraSelections())
        n += sel.format.background().color() == hitColor();
    return n;
}

std::optional<TextRange> ReadOnlyText::currentMark() const
{
    for (const auto &sel : m_edit->extraSelections())
        if (sel.format.background().color() == curColor()) {
            const qsizetype start = m_layout.fromDocument(sel.cursor.selectionStart());
            return TextRange { start, m_layout.fromDocument(sel.cursor.selectionEnd()) - start };
        }
    return std::nullopt;
}

void ReadOnlyText::reveal(const TextRange &range)
{
    if (!inDocument(range))
        return;
    QTextCursor cursor(m_edit->document());
    cursor.setPosition(int(m_layout.toDocument(range.location + range.length)));
    m_edit->setTextCursor(cursor);
    m_edit->ensureCursorVisible();
}

void ReadOnlyText::report()
{
    const int total = int(m_matches.size());
    const int shown = total > 0 ? m_current + 1 : 0;
    QPointer<ReadOnlyText> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, shown, total] {
            if (self && self->m_props.onMatches)
                self->m_props.onMatches(shown, total);
        },
        Qt::QueuedConnection);
}

} // namespace vostrel
