#pragma once

// Local copies of remote files and archive members, as the controller uses them.

#include "model/FileItem.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

namespace vostrel {

class RemoteCache
{
public:
    static RemoteCache &shared();

    // Fetches the item into the cache (at once when not forced and already ready). A request
    // that is not urgent waits for a free place among the background fetches. Reports
    // nothing; the caller checks the cached file afterwards.
    QCoro::Task<void> ensure(FileItem item, bool force, bool urgent);
    // The cache holds a copy of the item whose size equals its listed size.
    bool isReady(const FileItem &item) const;
    // Where the cache keeps its copy of the item.
    QUrl localURL(const FileItem &item) const;

private:
    RemoteCache() = default;
};

} // namespace vostrel
