#pragma once

// Local copies of remote files and archive members, for the viewer, previews, the editor and
// file comparison. Each item gets a folder of its own under the cache root, named by the
// djb2 hash of its id (made unique when two ids share a hash); folders are 0700 and copies
// 0600 with the remote file's modification time. At most three ordinary downloads run at a
// time, first come first served; urgent ones start at once. The whole root is removed at
// launch and at quit. Main thread only.

#include "engine/files/FileItem.h"

#include <QHash>
#include <QList>
#include <QUrl>

#include <coroutine>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace vostrel {

class RemoteCache
{
public:
    static RemoteCache &shared();

    // The cache folder, created (0700) when missing.
    static QUrl root();
    // Deletes the cache folder with everything in it; errors are ignored.
    static void clearAll();
    // The djb2 hash of the text's UTF-8 bytes in lower-case hexadecimal.
    static QString hash(const QString &text);

    // Fetches the item into the cache (at once when not forced and already ready). A request
    // that is not urgent waits for a free place among the background fetches; one for an item
    // already on its way waits for that fetch. Reports nothing; the caller checks the cached
    // file afterwards. A forced fetch that fails leaves no copy behind.
    QCoro::Task<void> ensure(FileItem item, bool force, bool urgent);
    // Why the last fetch of the item failed, where that is known ("a.zip is encrypted");
    // empty otherwise.
    QString failure(const FileItem &item) const;
    // The cache holds a copy of the item whose size equals its listed size.
    bool isReady(const FileItem &item) const;
    // Where the cache keeps its copy of the item.
    QUrl localURL(const FileItem &item) const;

    // How one item is fetched into a file: true when it was. The default fetches remote
    // files over ssh and archive members through the archive stager; tests put in their own.
    using Fetcher = std::function<QCoro::Task<bool>(FileItem item, QUrl destination)>;
    static void setFetcher(Fetcher fetcher);

    // The slot gate, for tests: slots in use and callers waiting.
    int running() const { return m_running; }
    int queued() const { return int(m_queue.size()); }

private:
    RemoteCache() = default;

    QHash<QString, QString> m_failures;

    struct Wait
    {
        QList<std::coroutine_handle<>> &list;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { list.append(handle); }
        void await_resume() const noexcept { }
    };

    QCoro::Task<void> acquire();
    void release();
    QString folderName(const QString &id) const;
    QCoro::Task<bool> fetch(FileItem item, QUrl part);

    QHash<QString, QList<std::coroutine_handle<>>> m_waiters;
    int m_running = 0;
    QList<std::coroutine_handle<>> m_queue;
    // Folder names handed out in this run, both ways, so two ids never share one.
    mutable QHash<QString, QString> m_folderOf;
    mutable QHash<QString, QString> m_idOf;
};

} // namespace vostrel
