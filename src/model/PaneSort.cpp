// The order of a pane's rows.
#include "model/PaneModel.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <numeric>
#include <optional>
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

template <typename TextOf>
void makeKeys(Keys &keys, const std::vector<int> &rows, TextOf textOf)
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
    QtConcurrent::blockingMap(chunks, [&](const std::pair<size_t, size_t> &chunk) { fill(chunk.first, chunk.second); });
}

int compareKeys(const Keys &keys, int a, int b)
{
    return keys[size_t(a)]->compare(*keys[size_t(b)]);
}

// Parent row, then folders, then files, in both directions.
int groupOf(const FileItem &item)
{
    return item.isParentUp ? 0 : item.isDirectory ? 1 : 2;
}

} // namespace

QList<FileItem> PaneModel::sort(QList<FileItem> items, SortKey key, bool ascending)
{
    const int n = int(items.size());
    if (n < 2)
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
        makeKeys(names, rows, [&](int i) { return key == SortKey::name ? view[i].fileName : view[i].baseName; });
        Keys exts(key == SortKey::ext ? count : 0);
        if (key == SortKey::ext)
            makeKeys(exts, rows, [&](int i) { return view[i].ext; });
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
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
            value[size_t(i)] = key == SortKey::size
                ? (item.isDirectory ? item.calculatedSize.value_or(0) : item.size)
                : item.modDate.toMSecsSinceEpoch();
        }
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
            if (group[size_t(a)] != group[size_t(b)])
                return group[size_t(a)] < group[size_t(b)];
            const qint64 va = value[size_t(a)];
            const qint64 vb = value[size_t(b)];
            return ascending ? va < vb : va > vb;
        });
        std::vector<int> tied;
        auto sameRun = [&](int a, int b) {
            return group[size_t(a)] == group[size_t(b)] && value[size_t(a)] == value[size_t(b)];
        };
        for (size_t start = 0; start < rows.size();) {
            size_t end = start + 1;
            while (end < rows.size() && sameRun(rows[start], rows[end]))
                ++end;
            if (end - start > 1)
                tied.insert(tied.end(), rows.begin() + qsizetype(start), rows.begin() + qsizetype(end));
            start = end;
        }
        if (!tied.empty()) {
            makeKeys(names, tied, [&](int i) { return view[i].fileName; });
            for (size_t start = 0; start < rows.size();) {
                size_t end = start + 1;
                while (end < rows.size() && sameRun(rows[start], rows[end]))
                    ++end;
                if (end - start > 1)
                    std::stable_sort(rows.begin() + qsizetype(start), rows.begin() + qsizetype(end), byName);
                start = end;
            }
        }
    }

    QList<FileItem> out;
    out.reserve(n);
    for (int row : rows)
        out.append(std::move(items[row]));
    return out;
}

} // namespace vostrel
