/*
 * Remembers directory sizes for a limited time and limits how many size walks run at once. The two
 * halves are separate: directorySize() neither reads nor fills the table, which changes through
 * store(), size() and invalidate(). A walk first waits for a place among the local or the remote
 * ones, and gives it back when its coroutine ends. Neither the table nor the places have a lock.
 */
#include "engine/files/DirSizeCache.h"

#include "engine/files/FileItem.h"
#include "engine/files/VFS.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <deque>

namespace vostrel::DirSizeCache {

QHash<QString, Entry> &entries()
{
    static QHash<QString, Entry> table;
    return table;
}

void store(const QString &id, qint64 size)
{
    // Replaces an earlier size for the id and restarts its age. The time is in UTC, so a change of
    // time zone does not alter the age.
    entries().insert(id, Entry { size, QDateTime::currentDateTimeUtc() });
}

std::optional<qint64> size(const QString &id)
{
    auto &table = entries();
    auto it = table.find(id);
    if (it == table.end())
        return std::nullopt;
    // Age is checked on lookup, with no timer: an expired entry nobody asks for stays in the table
    // until it is replaced or invalidated.
    if (it->stored.msecsTo(QDateTime::currentDateTimeUtc()) > kMaxAgeSeconds * 1000) {
        table.erase(it);
        return std::nullopt;
    }
    return it->size;
}

namespace {

QString withSlash(const QString &id)
{
    // The closing slash makes a prefix test stop at whole names: "/a/b/" is no prefix of "/a/bc".
    // An id that already ends in one, such as "/", is left alone.
    return id.endsWith(u'/') ? id : id + u'/';
}

} // namespace

QList<QString> touchedIDs(const QList<QString> &ids, const QList<QUrl> &touching, bool includingBelow)
{
    QList<QString> out;
    if (ids.isEmpty())
        return out;
    QList<QString> touched;
    touched.reserve(touching.size());
    for (const QUrl &url : touching)
        touched.append(FileItem::makeID(url));
    for (const QString &key : ids) {
        for (const QString &t : touched) {
            // A change at /a/b/c affects /a/b/c itself and the folders above it, /a/b and /a,
            // because their sizes include it. With includingBelow, /a/b/c/d counts as well; /a/bx
            // does not.
            if (key == t || t.startsWith(withSlash(key)) || (includingBelow && key.startsWith(withSlash(t)))) {
                out.append(key);
                // One match is enough; going on could list the same key twice.
                break;
            }
        }
    }
    return out;
}

void invalidate(const QList<QUrl> &touching, bool includingBelow)
{
    auto &table = entries();
    // keys() returns a separate list, so removing from the table does not disturb the loop.
    for (const QString &id : touchedIDs(table.keys(), touching, includingBelow))
        table.remove(id);
}

namespace {

// A counting semaphore for coroutines on the main thread. A released place passes straight
// to the oldest waiter, which resumes on a later turn of the event loop.
class Places
{
public:
    explicit Places(int limit)
        : m_limit(limit)
    { }

    struct Awaiter
    {
        Places &places;
        bool await_ready() noexcept
        {
            // Returning true takes the place and lets the coroutine go on without suspending.
            // Returning false leads to await_suspend().
            if (places.m_running < places.m_limit) {
                ++places.m_running;
                return true;
            }
            return false;
        }
        // The waiter is not counted as running yet; release() gives it a place that is already
        // counted.
        void await_suspend(std::coroutine_handle<> waiter) { places.m_waiting.push_back(waiter); }
        void await_resume() noexcept { }
    };

    Awaiter acquire() { return Awaiter { *this }; }

    void release()
    {
        // With no one waiting, the place becomes free and the count drops.
        if (m_waiting.empty()) {
            --m_running;
            return;
        }
        // The count stays as it is because the place changes hands: at a limit of 4 it remains 4,
        // so a newcomer cannot slip in before the waiter resumes.
        const std::coroutine_handle<> next = m_waiting.front();
        m_waiting.pop_front();
        // Queued rather than resumed here, because release() runs from a destructor in the
        // finishing coroutine, which should unwind before the next walk starts.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
    }

    int running() const { return m_running; }
    int waiting() const { return int(m_waiting.size()); }

private:
    int m_limit;
    int m_running = 0;
    std::deque<std::coroutine_handle<>> m_waiting;
};

// A handful of tree walks keeps a local disk busy without thrashing it; remote servers
// allow about ten sessions on one connection, shared with listings and downloads.
constexpr int kLocalPlaces = 4;
constexpr int kRemotePlaces = 4;

// Local and remote walks have separate places, so slow servers cannot hold up walks on a local
// disk.
Places &localPlaces()
{
    static Places places(kLocalPlaces);
    return places;
}

Places &remotePlaces()
{
    static Places places(kRemotePlaces);
    return places;
}

bool isRemote(const QUrl &url)
{
    return url.scheme() == QLatin1String("sftp") || url.scheme() == QLatin1String("ssh");
}

} // namespace

QCoro::Task<qint64> directorySize(QUrl url)
{
    Places &places = isRemote(url) ? remotePlaces() : localPlaces();
    co_await places.acquire();
    // Declared after the place is obtained, so the destructor returns just that one place, also
    // when the walk throws.
    struct Release
    {
        Places &places;
        ~Release() { places.release(); }
    } release { places };
    // Fetched once a place is held, and kept in a local so that the file system outlives the
    // suspended walk.
    const std::shared_ptr<VFS> fs = vfs(url);
    const qint64 size = co_await fs->directorySize(url);
    co_return size;
}

// Includes places already passed to a waiter that has yet to resume. The two limits of 4 cap the
// sum at 8.
int runningCount()
{
    return localPlaces().running() + remotePlaces().running();
}

int waitingCount()
{
    return localPlaces().waiting() + remotePlaces().waiting();
}

} // namespace vostrel::DirSizeCache
