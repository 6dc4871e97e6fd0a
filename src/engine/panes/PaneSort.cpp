// The order of a pane's rows.
#include "engine/panes/PaneModel.h"

#include "engine/panes/PaneLocations.h"

#include "platform/WorkPool.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QPointer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vostrel {

namespace {

// Natural order: letters case-insensitively in the user's locale order, digit runs as
// numbers. The C locale would switch numeric comparison off, so it gets a neutral one.
QCollator naturalCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Sort keys turn each comparison into a byte compare; making them is the costly part, so
// big lists share it out between threads (a collator serves one thread).
using Keys = std::vector<std::optional<QCollatorSortKey>>;
constexpr size_t kParallelFrom = 20000;
constexpr size_t kChunk = 8192;

template <typename TextOf> void makeKeys(Keys &keys, const std::vector<int> &rows, TextOf textOf)
{
    auto fill = [&](size_t from, size_t to) {
        const QCollator collator = naturalCollator();
        for (size_t i = from; i < to; ++i)
            keys[size_t(rows[i])] = collator.sortKey(textOf(rows[i]));
    };
    if (rows.size() < kParallelFrom) {
        fill(0, rows.size());
        return;
    }
    std::vector<std::pair<size_t, size_t>> chunks;
    for (size_t from = 0; from < rows.size(); from += kChunk)
        chunks.emplace_back(from, std::min(rows.size(), from + kChunk));
    platform::parallelFor(
        qsizetype(chunks.size()), [&](qsizetype k) { fill(chunks[size_t(k)].first, chunks[size_t(k)].second); });
}

// A stable sort of row numbers that shares big lists out between threads: contiguous parts are
// sorted on their own and then merged pairwise (a merge keeps the left part first on ties).
template <typename Less> void stableSortRows(int *first, int *last, Less less)
{
    const size_t n = size_t(last - first);
    const size_t parts = std::clamp<size_t>(size_t(QThread::idealThreadCount()), 1, 8);
    if (n < kParallelFrom || parts == 1) {
        std::stable_sort(first, last, less);
        return;
    }
    using Range = std::pair<size_t, size_t>;
    std::vector<Range> ranges;
    for (size_t k = 0; k < parts; ++k)
        ranges.emplace_back(n * k / parts, n * (k + 1) / parts);
    platform::parallelFor(qsizetype(ranges.size()), [&](qsizetype k) {
        const Range &r = ranges[size_t(k)];
        std::stable_sort(first + r.first, first + r.second, less);
    });
    std::vector<int> merged(n);
    int *from = first;
    int *to = merged.data();
    while (ranges.size() > 1) {
        struct Merge
        {
            size_t from, middle, to;
        };
        std::vector<Merge> merges;
        std::vector<Range> next;
        for (size_t k = 0; k < ranges.size(); k += 2) {
            const size_t end = k + 1 < ranges.size() ? ranges[k + 1].second : ranges[k].second;
            merges.push_back({ ranges[k].first, ranges[k].second, end });
            next.emplace_back(ranges[k].first, end);
        }
        platform::parallelFor(qsizetype(merges.size()), [&](qsizetype k) {
            const Merge &m = merges[size_t(k)];
            std::merge(from + m.from, from + m.middle, from + m.middle, from + m.to, to + m.from, less);
        });
        std::swap(from, to);
        ranges = std::move(next);
    }
    if (from != first)
        std::copy(from, from + n, first);
}

// Puts the element at order[p] into place p for every p, following each cycle once.
void permute(FileItem *data, const std::vector<int> &order)
{
    std::vector<bool> placed(order.size());
    for (size_t start = 0; start < order.size(); ++start) {
        if (placed[start])
            continue;
        placed[start] = true;
        if (size_t(order[start]) == start)
            continue;
        FileItem held = std::move(data[start]);
        size_t at = start;
        for (;;) {
            const size_t from = size_t(order[at]);
            if (from == start) {
                data[at] = std::move(held);
                break;
            }
            data[at] = std::move(data[from]);
            placed[from] = true;
            at = from;
        }
    }
}

int compareKeys(const Keys &keys, int a, int b)
{
    return keys[size_t(a)]->compare(*keys[size_t(b)]);
}

// Parent row, then folders, then files, in both directions.
int groupOf(const FileItem &item)
{
    return item.isParentUp() ? 0 : item.isDirectory() ? 1 : 2;
}

} // namespace

QList<FileItem> PaneModel::sort(QList<FileItem> items, SortKey key, bool ascending)
{
    return sortRows(std::move(items), key, ascending, std::nullopt);
}

QList<FileItem> PaneModel::sortRows(
    QList<FileItem> items, SortKey key, bool ascending, const std::optional<FileItem> &head)
{
    const int n = int(items.size());
    if (n < 2 && !head)
        return items;
    // Read through a const view: the key makers run on several threads.
    const QList<FileItem> &view = items;
    const size_t count = size_t(n);
    std::vector<int> rows(count);
    std::iota(rows.begin(), rows.end(), 0);
    std::vector<int> group(count);
    for (int i = 0; i < n; ++i)
        group[size_t(i)] = groupOf(view[i]);
    // a comes first when its key result r is "before" ascending or "after" descending.
    const int direction = ascending ? 1 : -1;

    Keys names(count);
    auto byName = [&](int a, int b) { return direction * compareKeys(names, a, b) < 0; };

    if (key == SortKey::name || key == SortKey::ext) {
        makeKeys(names, rows, [&](int i) { return key == SortKey::name ? view[i].fileName() : view[i].baseName(); });
        Keys exts(key == SortKey::ext ? count : 0);
        if (key == SortKey::ext)
            makeKeys(exts, rows, [&](int i) { return view[i].ext(); });
        stableSortRows(rows.data(), rows.data() + count, [&](int a, int b) {
            if (group[size_t(a)] != group[size_t(b)])
                return group[size_t(a)] < group[size_t(b)];
            int r = key == SortKey::ext ? compareKeys(exts, a, b) : 0;
            if (r == 0)
                r = compareKeys(names, a, b);
            return direction * r < 0;
        });
    } else {
        // Size and date compare numbers first; names are collated only among equal numbers.
        std::vector<qint64> value(count);
        for (int i = 0; i < n; ++i) {
            const FileItem &item = view[i];
            value[size_t(i)] = key == SortKey::size ? (item.isDirectory() ? item.calculatedSize().value_or(0) : item.size())
                                                    : item.modMSecs();
        }
        stableSortRows(rows.data(), rows.data() + count, [&](int a, int b) {
            if (group[size_t(a)] != group[size_t(b)])
                return group[size_t(a)] < group[size_t(b)];
            const qint64 va = value[size_t(a)];
            const qint64 vb = value[size_t(b)];
            return ascending ? va < vb : va > vb;
        });
        // Runs of equal numbers are put in name order; only their names need keys.
        std::vector<std::pair<size_t, size_t>> runs;
        for (size_t start = 0; start < count;) {
            size_t end = start + 1;
            while (end < count && group[size_t(rows[start])] == group[size_t(rows[end])]
                && value[size_t(rows[start])] == value[size_t(rows[end])])
                ++end;
            if (end - start > 1)
                runs.emplace_back(start, end);
            start = end;
        }
        std::vector<int> tied;
        for (const auto &[start, end] : runs)
            tied.insert(tied.end(), rows.begin() + qsizetype(start), rows.begin() + qsizetype(end));
        makeKeys(names, tied, [&](int i) { return view[i].fileName(); });
        for (const auto &[start, end] : runs)
            stableSortRows(rows.data() + start, rows.data() + end, byName);
    }

    if (!items.isDetached()) {
        QList<FileItem> out;
        out.reserve(n + (head ? 1 : 0));
        if (head)
            out.append(*head);
        for (int row : rows)
            out.append(view[row]);
        return out;
    }
    // Reorder in place: the rows are already in memory, while a new list of this size would
    // cost a page fault for every few rows it fills. A leading row takes a slot at the end,
    // which growth by appending has almost always left free.
    std::vector<int> order;
    if (head) {
        items.resize(n + 1);
        order.reserve(count + 1);
        order.push_back(n);
        order.insert(order.end(), rows.begin(), rows.end());
    } else {
        order = std::move(rows);
    }
    FileItem *data = items.data();
    permute(data, order);
    if (head)
        data[0] = *head;
    return items;
}

namespace {

struct SortedRows
{
    QList<FileItem> items;
    RowIndex index;
};

} // namespace

QCoro::Task<void> PaneModel::resortInBackground(quint64 token)
{
    QPointer<PaneModel> self(this);
    const quint64 itemsVersion = m_itemsVersion;
    // Handed over through a holder that the pool thread empties: a copy kept by this frame
    // would be the last owner of the old rows and free them here, on the main thread.
    auto rows = std::make_shared<QList<FileItem>>(m_items);
    auto work = [rows, key = m_sortKey, asc = m_sortAscending] {
        SortedRows out;
        out.items = PaneModel::sort(std::exchange(*rows, {}), key, asc);
        out.index = RowIndex(out.items);
        return out;
    };
    QFuture<SortedRows> job = QtConcurrent::run(&platform::workPool(), work);
    SortedRows done = co_await job;
    // A short sort can be over before the call that started it returns; its result still
    // comes after any request the caller makes next.
    co_await pane::NextTurn();
    if (!self || token != m_sortToken) {
        // A later sort has taken over (and tells whether one still runs).
        pane::dropElsewhere(false, std::move(done));
        co_return;
    }
    if (itemsVersion != m_itemsVersion) {
        // Rows changed while they were sorted: sort the new ones.
        pane::dropElsewhere(false, std::move(done));
        resort();
        if (m_sortRunning == token)
            setSortRunning(0);
        co_return;
    }
    swapInItems(std::move(done.items), std::move(done.index));
    bumpVersion();
    setSortRunning(0);
}

void PaneModel::swapInItems(QList<FileItem> items, RowIndex index)
{
    QList<FileItem> old = std::exchange(m_items, std::move(items));
    std::optional<RowIndex> oldIndex = std::exchange(m_idIndexCache, std::move(index));
    // The same rows in another order: marks made meanwhile in the background still hold.
    Q_EMIT itemsChanged();
    pane::dropElsewhere(false, std::move(old), std::move(oldIndex));
}

void PaneModel::swapInMarks(QSet<QString> ids)
{
    QSet<QString> old = std::exchange(m_marked, std::move(ids));
    Q_EMIT markedChanged();
    // Each mark is a string of its own: a million of them leave pages behind when freed.
    const bool trim = old.size() >= backgroundFrom();
    pane::dropElsewhere(trim, std::move(old));
}

QCoro::Task<void> PaneModel::markInBackground(quint64 token, bool invert)
{
    QPointer<PaneModel> self(this);
    const quint64 itemsVersion = m_itemsVersion;
    auto held = std::make_shared<std::pair<QList<FileItem>, QSet<QString>>>(m_items, m_marked);
    auto work = [held, invert] {
        const auto [items, marked] = std::exchange(*held, {});
        QSet<QString> ids;
        ids.reserve(items.size());
        for (const FileItem &item : items) {
            if (!item.isParentUp() && !(invert && marked.contains(item.id())))
                ids.insert(item.id());
        }
        return std::make_pair(ids, ids == marked);
    };
    QFuture<std::pair<QSet<QString>, bool>> job = QtConcurrent::run(&platform::workPool(), work);
    std::pair<QSet<QString>, bool> result = co_await job;
    co_await pane::NextTurn();
    QSet<QString> ids = std::move(result.first);
    const bool same = result.second;
    if (!self)
        co_return;
    if (token != m_markToken) {
        // The marks were changed meanwhile, or a later mark took over.
        pane::dropElsewhere(false, std::move(ids));
        if (m_markRunning == token)
            setMarkRunning(0);
        co_return;
    }
    if (itemsVersion != m_itemsVersion) {
        // The rows were listed again meanwhile (a reload): the mark is made again on the rows now
        // shown, from the marks they kept.
        pane::dropElsewhere(false, std::move(ids));
        if (invert)
            invertMarks();
        else
            selectAll();
        if (m_markRunning == token)
            setMarkRunning(0);
        co_return;
    }
    if (same)
        pane::dropElsewhere(false, std::move(ids));
    else
        swapInMarks(std::move(ids));
    bumpVersion();
    setMarkRunning(0);
}

} // namespace vostrel
