/*
 * Keeps a walk's way down as a stack of levels while limiting the open descriptors. push records
 * each folder's device and inode and closes the oldest ones below the top; pop opens the level
 * above again if needed, and openAs accepts it only when that identity matches. pop needs at least
 * one level.
 */
#include "platform/FolderChain.h"

#include <cerrno>

namespace vostrel::platform {

FolderChain::FolderChain(bool targets, int keptOpen)
    : m_targets(targets)
    , m_keptOpen(std::max(1, keptOpen))
{ }

void FolderChain::push(std::shared_ptr<OpenFolder> folder, const QByteArray &name)
{
    Level level { std::move(folder), name };
    if (level.open) {
        if (const auto st = level.open->status()) {
            level.device = st->device;
            level.inode = st->inode;
        }
    }
    m_levels.push_back(std::move(level));
    // With 8 kept open, pushing level 9 closes level 1; the top is not counted and stays open as
    // the last resort for pop.
    while (m_levels.size() - m_firstOpen > size_t(m_keptOpen) && m_firstOpen + 1 < m_levels.size())
        m_levels[m_firstOpen++].open.reset();
}

std::shared_ptr<OpenFolder> FolderChain::openAs(At at, const Level &level, int *error) const
{
    auto folder = m_targets ? OpenFolder::openTarget(at, false, error) : OpenFolder::open(at, false, error);
    if (!folder)
        return nullptr;
    const auto st = folder->status();
    if (!st || st->device != level.device || st->inode != level.inode) {
        *error = ENOENT;
        return nullptr;
    }
    return folder;
}

int FolderChain::pop()
{
    const Level gone = std::move(m_levels.back());
    m_levels.pop_back();
    const size_t n = m_levels.size();
    // The level above is still open unless m_firstOpen has reached n.
    if (n <= 1 || m_firstOpen < n) {
        m_firstOpen = std::max<size_t>(1, std::min(m_firstOpen, n));
        return 0;
    }
    m_firstOpen = n - 1;
    Level &up = m_levels.back();
    int rc = 0;
    // ".." from the folder just left is one step at any depth; should it lead elsewhere (the
    // folder was moved, or is the top of a mount seen through a bind), the names decide.
    if (gone.open)
        up.open = openAs(gone.open->at(".."), up, &rc);
    if (!up.open) {
        // The search ends at level 0 at the latest, then each name is opened and checked on the
        // way down.
        size_t from = n - 2;
        while (from > 0 && !m_levels[from].open)
            --from;
        std::shared_ptr<OpenFolder> at = m_levels[from].open;
        for (size_t i = from + 1; at && i < n; ++i)
            at = openAs(at->at(m_levels[i].name), m_levels[i], &rc);
        up.open = std::move(at);
    }
    return up.open ? 0 : rc ? rc : ENOENT;
}

} // namespace vostrel::platform
