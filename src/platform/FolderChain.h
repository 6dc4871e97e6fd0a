#pragma once

// The way down a walk has taken, of which only its top and the last few folders stay open: a
// tree deeper than the descriptors a process may hold is walked all the same. A folder let go
// is opened again when the walk comes back up to it, by ".." from the folder below, or else by
// its names from the nearest open folder above, each step never following a link. Either way
// it must be the very folder (device and inode) that was entered: a folder moved meanwhile is
// never taken for it.

#include "platform/OpenFolder.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace vostrel::platform {

class FolderChain
{
public:
    // targets: folders to make entries in, which may be written and searched but not read
    // (see OpenFolder::openTarget).
    explicit FolderChain(bool targets = false, int keptOpen = kKeptOpen);

    // Goes down into a folder just opened, named `name` in the last one (the first is the top).
    void push(std::shared_ptr<OpenFolder> folder, const QByteArray &name);
    // Comes back up; the folder above is open again afterwards (0), or it could not be had
    // again and last() is empty (the reason).
    int pop();
    // The folder the walk is in.
    const std::shared_ptr<OpenFolder> &last() const { return m_levels.back().open; }
    qsizetype size() const { return qsizetype(m_levels.size()); }
    const QByteArray &name(qsizetype level) const { return m_levels[size_t(level)].name; }

    static constexpr int kKeptOpen = 8;

private:
    struct Level
    {
        std::shared_ptr<OpenFolder> open;
        QByteArray name;
        quint64 device = 0;
        quint64 inode = 0;
    };
    std::shared_ptr<OpenFolder> openAs(At at, const Level &level, int *error) const;

    std::vector<Level> m_levels;
    // Levels from here down are open (or failed to open again); those above it, but the top,
    // were let go.
    size_t m_firstOpen = 1;
    bool m_targets;
    int m_keptOpen;
};

} // namespace vostrel::platform
