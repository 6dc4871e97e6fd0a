#pragma once

#include "engine/files/FileItem.h"

#include <QList>
#include <QStringView>

#include <optional>
#include <vector>

namespace vostrel {

// Rows by id. The rows' ids are never made: a row's hash is taken from its parts and a found
// row compared with the id asked for in place, so a big listing's index costs a few bytes a row.
class RowIndex
{
public:
    RowIndex() = default;
    explicit RowIndex(const QList<FileItem> &rows);

    // The first row with this id.
    std::optional<int> find(const QList<FileItem> &rows, QStringView id) const;
    // Every row with this id, in row order.
    template <typename Visit> void forEach(const QList<FileItem> &rows, QStringView id, Visit visit) const
    {
        if (m_slots.empty())
            return;
        for (size_t at = FileItem::idHash(id) & m_mask; m_slots[at] >= 0; at = (at + 1) & m_mask) {
            const int row = m_slots[at];
            if (row < rows.size() && rows[row].hasID(id))
                visit(row);
        }
    }

private:
    // Open addressing; -1 marks a free slot. Kept at most half full.
    std::vector<int> m_slots;
    size_t m_mask = 0;
};

} // namespace vostrel
