#include "engine/panes/RowIndex.h"

#include <bit>

namespace vostrel {

RowIndex::RowIndex(const QList<FileItem> &rows)
{
    const size_t size = std::bit_ceil(size_t(rows.size()) * 2 + 2);
    m_slots.assign(size, -1);
    m_mask = size - 1;
    std::vector<size_t> hashes(size_t(rows.size()));
    for (qsizetype row = 0; row < rows.size(); ++row)
        hashes[size_t(row)] = rows[row].idHash();
    // In row order, so that the first row with an id is the one found first.
    for (qsizetype row = 0; row < rows.size(); ++row) {
        size_t at = hashes[size_t(row)] & m_mask;
        while (m_slots[at] >= 0)
            at = (at + 1) & m_mask;
        m_slots[at] = int(row);
    }
}

std::optional<int> RowIndex::find(const QList<FileItem> &rows, QStringView id) const
{
    std::optional<int> found;
    forEach(rows, id, [&](int row) {
        if (!found)
            found = row;
    });
    return found;
}

} // namespace vostrel
