// The pane's cursor, its marks and quick search. Everything here changes only in-memory state
// on the main thread; cursor and marks are entry ids, looked up through index().
#include "engine/panes/PaneModel.h"

#include "platform/WorkPool.h"

#include "engine/files/Fmt.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace vostrel {

namespace {

// Keeps the pool's order. An empty pattern keeps the whole pool, while an invalid expression or a
// spent time budget gives an empty list, which the caller cannot tell from a pattern that matched
// nothing.
QList<FileItem> matching(const QList<FileItem> &pool, const QString &pattern, bool regex)
{
    if (pattern.isEmpty())
        return pool;
    std::optional<QRegularExpression> expression;
    if (regex) {
        expression.emplace(pattern, QRegularExpression::CaseInsensitiveOption);
        if (!expression->isValid())
            return {};
    }
    // Each match is bounded (the wildcard matcher is linear, the expression engine has its own
    // step limit), so checking the clock between names bounds the whole run.
    const QDeadlineTimer deadline(PaneModel::kPatternBudgetMs);
    QList<FileItem> out;
    for (const FileItem &item : pool) {
        // Rows matched so far are dropped too, so a partial result is not mistaken for the full
        // one.
        if (deadline.hasExpired())
            return {};
        // The expression may match anywhere in the name unless the pattern anchors itself: "b.d"
        // finds "abcd".
        if (expression ? expression->match(item.fileName()).hasMatch() : wildcardMatch(item.fileName(), pattern))
            out.append(item);
    }
    return out;
}

// A blank or a tab; other white space belongs to the pattern.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Strips blanks and tabs from both ends only, so "  a b " becomes "a b"; text made up of blanks
// ends with from equal to to and gives an empty string.
QString trimmedBlanks(const QString &text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// The first row, trying each row once from start on in steps of step (wrapping at both ends),
// that is not the parent row and whose lower-cased name passes the test.
template <typename Test>
std::optional<int> findRow(const QList<FileItem> &items, int start, int step, Test test)
{
    const int n = int(items.size());
    for (int k = 0; k < n; ++k) {
        // The remainder of a negative number is negative in C++, so n is added before the second
        // one. With 5 rows, start -1 and step -1, the first rows tried are 4 and 3.
        const int row = (((start + k * step) % n) + n) % n;
        const FileItem &item = items.at(row);
        if (!item.isParentUp() && test(item.fileName().toLower()))
            return row;
    }
    return std::nullopt;
}

} // namespace

// --- Derived lists ----------------------------------------------------------------------------

QList<FileItem> PaneModel::realItems() const
{
    QList<FileItem> out;
    out.reserve(m_items.size());
    for (const FileItem &item : m_items)
        if (!item.isParentUp())
            out.append(item);
    return out;
}

// Follows the listing's order, since markedRows() returns sorted rows.
QList<FileItem> PaneModel::markedItems() const
{
    const std::vector<int> rows = markedRows();
    QList<FileItem> out;
    out.reserve(qsizetype(rows.size()));
    for (const int row : rows)
        out.append(m_items[row]);
    return out;
}

std::optional<FileItem> PaneModel::cursorItem() const
{
    const int row = cursorRow();
    if (row < 0)
        return std::nullopt;
    return m_items.at(row);
}

// Marks take precedence over the cursor, which counts only when nothing is marked. A cursor on the
// parent row yields an empty list, so ".." does not become a target that way.
QList<FileItem> PaneModel::targetItems() const
{
    QList<FileItem> marked = markedItems();
    if (!marked.isEmpty())
        return marked;
    const std::optional<FileItem> cursor = cursorItem();
    if (cursor && !cursor->isParentUp())
        return {*cursor};
    return {};
}

// Gives -1 both when there is no cursor and when its id is not in the current listing.
int PaneModel::cursorRow() const
{
    if (!m_cursorID)
        return -1;
    return index(*m_cursorID).value_or(-1);
}

// --- Cursor -------------------------------------------------------------------------------------

void PaneModel::setCursor(int row)
{
    if (m_items.isEmpty())
        return;
    // Out-of-range rows go to the nearest end: with 10 rows, 12 becomes 9 and -3 becomes 0. The
    // empty check above is needed because clamp requires a valid range.
    setCursorID(m_items.at(std::clamp(row, 0, int(m_items.size()) - 1)).id());
}

void PaneModel::moveCursor(int delta)
{
    if (m_items.isEmpty())
        return;
    // A missing cursor counts as row 0, so a delta of 1 then lands on row 1.
    setCursor(std::max(cursorRow(), 0) + delta);
}

// --- Marks --------------------------------------------------------------------------------------

void PaneModel::markByHand(const QSet<QString> &ids)
{
    // setMarked() returns early for an unchanged set without raising the token. Raising it here
    // lets a choice made by hand overrule a background mark even when the set stays the same.
    ++m_markToken;
    setMarked(ids);
}

void PaneModel::toggleMark(const FileItem &item)
{
    if (item.isParentUp())
        return;
    // Edits a copy, because setMarked() compares the new set with m_marked to decide whether to
    // signal.
    QSet<QString> marked = m_marked;
    if (!marked.remove(item.id()))
        marked.insert(item.id());
    markByHand(marked);
    bumpVersion();
}

// Adds the rows between the cursor and the item, both ends included and in either direction, to
// the existing marks. With the cursor on row 7 and the item on row 3, rows 3 to 7 are marked.
void PaneModel::markRange(const FileItem &item)
{
    const int a = cursorRow();
    const std::optional<int> b = index(item.id());
    if (a < 0 || !b)
        return;
    QSet<QString> marked = m_marked;
    for (int row = std::min(a, *b); row <= std::max(a, *b); ++row)
        if (!m_items.at(row).isParentUp())
            marked.insert(m_items.at(row).id());
    markByHand(marked);
    bumpVersion();
}

void PaneModel::selectAll()
{
    if (m_items.size() >= backgroundFrom()) {
        // Taking a new token makes this the latest mark request; any later mark by hand raises the
        // counter beyond it.
        const quint64 token = ++m_markToken;
        setMarkRunning(token);
        markInBackground(token, false);
        return;
    }
    QSet<QString> ids;
    for (const FileItem &item : m_items)
        if (!item.isParentUp())
            ids.insert(item.id());
    markByHand(ids);
    bumpVersion();
}

void PaneModel::clearMarks()
{
    markByHand({});
    bumpVersion();
}

void PaneModel::invertMarks()
{
    if (m_items.size() >= backgroundFrom()) {
        const quint64 token = ++m_markToken;
        setMarkRunning(token);
        markInBackground(token, true);
        return;
    }
    // Built from the rows rather than from the old marks, so a marked id without a row drops out.
    QSet<QString> ids;
    for (const FileItem &item : m_items)
        if (!item.isParentUp() && !m_marked.contains(item.id()))
            ids.insert(item.id());
    markByHand(ids);
    bumpVersion();
}

void PaneModel::selectSameExtension(bool select)
{
    const std::optional<FileItem> cursor = cursorItem();
    if (!cursor || cursor->isDirectory() || cursor->isParentUp()) {
        alertSound();
        return;
    }
    // Lower-casing both sides lets "JPG" and "jpg" count as the same extension.
    const QString key = cursor->ext().toLower();
    QSet<QString> marked = m_marked;
    for (const FileItem &item : m_items) {
        if (item.isParentUp() || item.isDirectory() || item.ext().toLower() != key)
            continue;
        if (select)
            marked.insert(item.id());
        else
            marked.remove(item.id());
    }
    markByHand(marked);
    bumpVersion();
}

// Replaces the current marks with those saved ids that still have a row. If none has one, the
// current marks stay and the result is false.
bool PaneModel::restoreSelection()
{
    QSet<QString> candidate;
    for (const FileItem &item : m_items)
        if (m_savedSelection.contains(item.id()))
            candidate.insert(item.id());
    if (candidate.isEmpty())
        return false;
    markByHand(candidate);
    bumpVersion();
    return true;
}

// Parameters are taken by value because the coroutine can outlive the caller's arguments. The rows
// are copied before the suspension and the job does not use the model, so later changes to the
// listing do not affect the result.
QCoro::Task<QList<FileItem>> PaneModel::matchingItems(QString mask, bool regex, bool includeDirs) const
{
    QList<FileItem> pool = realItems();
    if (!includeDirs)
        pool.removeIf([](const FileItem &item) { return item.isDirectory(); });
    const QString pattern = trimmedBlanks(mask);
    auto work = [pool, pattern, regex] { return matching(pool, pattern, regex); };
    co_return co_await QtConcurrent::run(&platform::workPool(), work);
}

// --- Quick search ---------------------------------------------------------------------------

void PaneModel::beginQuickSearch(const QString &text)
{
    // An empty text still opens the search, as an empty string differs from no search at all, but
    // leaves the cursor in place.
    setQuickSearch(text);
    if (!text.isEmpty())
        quickSearchJump(0, true);
}

void PaneModel::quickSearchAppend(const QString &text)
{
    setQuickSearch(m_quickSearch.value_or(QString()) + text);
    // Starts at the cursor's own row, so typing on keeps the cursor there while its name still
    // starts with the longer text.
    quickSearchJump(std::max(cursorRow(), 0), true);
}

void PaneModel::quickSearchBackspace()
{
    if (!m_quickSearch || m_quickSearch->isEmpty())
        return;
    QString text = *m_quickSearch;
    // A character outside the basic plane is two code units; both go.
    text.chop(text.size() >= 2 && text.back().isLowSurrogate() && text[text.size() - 2].isHighSurrogate() ? 2 : 1);
    setQuickSearch(text);
    // Searches again from the top, as the shorter text may match an earlier row. Once the text is
    // empty, the search stays open and the cursor stays put.
    if (!text.isEmpty())
        quickSearchJump(0, true);
}

// Moves to the next or previous name that starts with the text, by the sign of delta. Names merely
// containing it are skipped, unlike in quickSearchJump().
void PaneModel::quickSearchStep(int delta)
{
    if (!m_quickSearch || m_items.isEmpty())
        return;
    const QString needle = m_quickSearch->toLower();
    if (needle.isEmpty())
        return;
    const int base = std::max(cursorRow(), 0);
    // The last row tried is the cursor's own, so a single match keeps the cursor there.
    if (auto row = findRow(m_items, base + delta, delta, [&](const QString &name) { return name.startsWith(needle); }))
        setCursor(*row);
}

void PaneModel::quickSearchJump(int from, bool includeCurrent)
{
    if (!m_quickSearch || m_items.isEmpty())
        return;
    const QString needle = m_quickSearch->toLower();
    if (needle.isEmpty())
        return;
    // May be one past the last row; findRow() wraps it to the first.
    const int start = includeCurrent ? from : from + 1;
    // Names starting with the text win over names merely containing it.
    std::optional<int> row = findRow(m_items, start, 1, [&](const QString &name) { return name.startsWith(needle); });
    // Runs only after the prefix pass has tried the whole list, so a distant prefix match beats a
    // nearer partial one: for "note", "notes" wins over an earlier "keynote".
    if (!row)
        row = findRow(m_items, start, 1, [&](const QString &name) { return name.contains(needle); });
    if (row)
        setCursor(*row);
}

} // namespace vostrel
