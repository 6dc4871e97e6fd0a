/*
 * Builds cursor moves, marking, quick search and sorting out of a PaneModel's plain getters and
 * setters. The wrapper keeps no state of its own: the cursor is an item id and the marks are a set
 * of ids, both held by the model, and rows are looked up from them on each call. Cursor changes go
 * through setCursor(), which clamps the row. The marking methods work out a complete new set,
 * store it, then raise the model's version by one.
 */
#pragma once

// TEMPORARY SHIM, private to the controller: the pane's cursor, marking and quick-search
// operations and its sort and size commands under their own names, until PaneModel has them.
// Remove this file (and write `pane.x()` for `ops(pane).x()`) once they are members there.

#include "controller/Kestrom.h"
#include "model/PaneModel.h"

#include <QApplication>

#include <algorithm>
#include <optional>

namespace vostrel {

// Holds a reference and owns nothing, so an instance must not outlive its pane.
class PaneOps
{
public:
    explicit PaneOps(PaneModel &pane)
        : p(pane)
    { }

    QList<FileItem> realItems() const
    {
        QList<FileItem> out;
        for (const FileItem &item : p.items())
            if (!item.isParentUp)
                out.append(item);
        return out;
    }
    // Walks the items rather than the mark set, so the result is in row order and a marked id that
    // is no longer listed is left out.
    QList<FileItem> markedItems() const
    {
        QList<FileItem> out;
        for (const FileItem &item : p.items())
            if (p.marked().contains(item.id))
                out.append(item);
        return out;
    }
    std::optional<FileItem> cursorItem() const
    {
        if (!p.cursorID())
            return std::nullopt;
        // The id can name an item that is not in the list; that counts as no cursor.
        const auto row = p.index(*p.cursorID());
        if (!row)
            return std::nullopt;
        return p.items().at(*row);
    }
    // What a file command acts on: the marked items if there are any, else the item under the
    // cursor. The parent entry is never taken from the cursor, so the result can be empty and
    // callers must cope with that.
    QList<FileItem> targetItems() const
    {
        const QList<FileItem> marked = markedItems();
        if (!marked.isEmpty())
            return marked;
        const auto cursor = cursorItem();
        if (cursor && !cursor->isParentUp)
            return { *cursor };
        return {};
    }
    // Gives -1 both for no cursor and for a cursor id without a row. Callers that do arithmetic on
    // it first raise it to 0.
    int cursorRow() const
    {
        if (!p.cursorID())
            return -1;
        return p.index(*p.cursorID()).value_or(-1);
    }
    void setCursor(int index)
    {
        if (p.items().isEmpty())
            return;
        // Clamping lets callers pass rows beyond either end. It needs a non-empty list, as the
        // upper bound would otherwise be -1, below the lower one.
        p.setCursorID(p.items().at(std::clamp(index, 0, int(p.items().size()) - 1)).id);
    }
    void moveCursor(int delta)
    {
        if (p.items().isEmpty())
            return;
        // With 10 rows and the cursor on row 8, a delta of 5 asks for row 13 and lands on row 9.
        // Without a cursor the move counts from row 0.
        setCursor(std::max(cursorRow(), 0) + delta);
    }
    void toggleMark(const FileItem &item)
    {
        if (item.isParentUp)
            return;
        QSet<QString> marked = p.marked();
        // QSet::remove() tells whether the id was there, so a single call both unmarks a marked
        // item and detects an unmarked one.
        if (!marked.remove(item.id))
            marked.insert(item.id);
        p.setMarked(marked);
        p.setVersion(p.version() + 1);
    }
    void selectAll()
    {
        QSet<QString> ids;
        for (const FileItem &item : realItems())
            ids.insert(item.id);
        p.setMarked(ids);
        p.setVersion(p.version() + 1);
    }
    void clearMarks()
    {
        p.setMarked({});
        p.setVersion(p.version() + 1);
    }
    void invertMarks()
    {
        // Starts from an empty set and adds only the unmarked rows, so marks on ids outside the
        // list are dropped too.
        QSet<QString> ids;
        for (const FileItem &item : realItems())
            if (!p.marked().contains(item.id))
                ids.insert(item.id);
        p.setMarked(ids);
        p.setVersion(p.version() + 1);
    }
    void selectSameExtension(bool select)
    {
        const auto cursor = cursorItem();
        if (!cursor || cursor->isDirectory || cursor->isParentUp) {
            QApplication::beep();
            Q_EMIT p.beeped();
            return;
        }
        // Compared in lower case, so "JPG" and "jpg" are one extension. An empty extension is a
        // key like the others and matches the other files without one.
        const QString key = cursor->ext.toLower();
        QSet<QString> marked = p.marked();
        for (const FileItem &item : realItems()) {
            if (item.isDirectory || item.ext.toLower() != key)
                continue;
            if (select)
                marked.insert(item.id);
            else
                marked.remove(item.id);
        }
        p.setMarked(marked);
        p.setVersion(p.version() + 1);
    }
    bool restoreSelection()
    {
        QSet<QString> candidate;
        for (const FileItem &item : p.items())
            if (p.savedSelection().contains(item.id))
                candidate.insert(item.id);
        // With none of the saved items in the list, the present marks stay as they are and the
        // caller learns it from the result.
        if (candidate.isEmpty())
            return false;
        p.setMarked(candidate);
        p.setVersion(p.version() + 1);
        return true;
    }
    void beginQuickSearch(const QString &text)
    {
        p.setQuickSearch(text);
        if (!text.isEmpty())
            quickSearchJump(0, true);
    }
    // The search resumes at the cursor row itself, so the cursor stays put while its item still
    // matches the longer text.
    void quickSearchAppend(const QString &s)
    {
        p.setQuickSearch(p.quickSearch().value_or(QString()) + s);
        quickSearchJump(std::max(cursorRow(), 0), true);
    }
    void quickSearchBackspace()
    {
        if (!p.quickSearch() || p.quickSearch()->isEmpty())
            return;
        QString text = *p.quickSearch();
        text.chop(1);
        // Removing the last character leaves an empty search text, not an absent one, and the
        // cursor does not move.
        p.setQuickSearch(text);
        if (!text.isEmpty())
            quickSearchJump(0, true);
    }
    void quickSearchStep(int delta)
    {
        if (!p.quickSearch() || p.quickSearch()->isEmpty() || p.items().isEmpty())
            return;
        const QString needle = p.quickSearch()->toLower();
        const int n = int(p.items().size());
        const int base = std::max(cursorRow(), 0);
        for (int k = 1; k <= n; ++k) {
            // The second "+ n" and "% n" bring a negative remainder back into range: from row 0 of
            // 5 with delta -1, the first step gives -1, then 4. With a delta of 1 or -1 the last
            // step returns to the starting row.
            const int r = (((base + k * delta) % n) + n) % n;
            const FileItem &item = p.items().at(r);
            if (!item.isParentUp && item.fileName.toLower().startsWith(needle)) {
                setCursor(r);
                return;
            }
        }
    }
    void quickSearchJump(int from, bool includeCurrent)
    {
        if (!p.quickSearch() || p.quickSearch()->isEmpty() || p.items().isEmpty())
            return;
        const QString needle = p.quickSearch()->toLower();
        const int n = int(p.items().size());
        const int s = includeCurrent ? from : from + 1;
        // The first pass takes names that start with the text; only if the whole list has none
        // does the second accept it anywhere in the name. So "port" prefers "portal.txt" to a
        // nearer "report.txt". Both passes wrap round the end, and `from` must not be negative.
        for (int pass = 0; pass < 2; ++pass) {
            for (int k = 0; k < n; ++k) {
                const int r = (s + k) % n;
                const FileItem &item = p.items().at(r);
                const QString name = item.fileName.toLower();
                if (!item.isParentUp && (pass == 0 ? name.startsWith(needle) : name.contains(needle))) {
                    setCursor(r);
                    return;
                }
            }
        }
    }

    // Choosing the current key again reverses the direction, while a new key starts ascending. The
    // session is saved in both cases.
    void toggleSort(SortKey key)
    {
        if (p.sortKey() == key) {
            p.setSortAscending(!p.sortAscending());
        } else {
            p.setSortKey(key);
            p.setSortAscending(true);
        }
        p.saveSession();
    }
    // Not there yet: folder sizes and the branch view.
    void calcSize(const FileItem &) { notAvailable(); }
    void calcAllSizes() { notAvailable(); }
    void toggleBranchView() { notAvailable(); }

private:
    static void notAvailable() { Kestrom::shared().showToast(Kestrom::notAvailableText()); }

    PaneModel &p;
};

inline PaneOps ops(PaneModel &pane)
{
    return PaneOps(pane);
}

} // namespace vostrel
