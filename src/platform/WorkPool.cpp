#include "platform/WorkPool.h"

#include <QMutex>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>

namespace vostrel::platform {

namespace {

struct Registry
{
    QMutex lock;
    std::vector<std::pair<QThreadPool *, int>> pools; // with the count each was made with
    int limit = 0;
};

Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

void applyLimit(QThreadPool *pool, int natural, int limit)
{
    pool->setMaxThreadCount(limit > 0 ? std::min(natural, limit) : natural);
}

QThreadPool *makePool()
{
    auto *p = new QThreadPool;
    p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    p->setExpiryTimeout(30000);
    registerPool(p);
    return p;
}

QThreadPool &helperPool()
{
    static QThreadPool *pool = makePool();
    return *pool;
}

// Shared with helpers that may start after the call has returned; they then find no index
// left and never touch fn.
struct Shared
{
    explicit Shared(qsizetype count, const std::function<void(qsizetype)> &work)
        : n(count)
        , fn(&work)
    { }
    const qsizetype n;
    const std::function<void(qsizetype)> *fn;
    std::atomic<qsizetype> next { 0 };
    std::mutex lock;
    std::condition_variable done;
    qsizetype finished = 0;
    std::exception_ptr error;

    // Takes indexes until none is left.
    void drain()
    {
        for (;;) {
            const qsizetype i = next.fetch_add(1);
            if (i >= n)
                return;
            std::exception_ptr failure;
            try {
                (*fn)(i);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard l(lock);
            if (failure && !error)
                error = failure;
            if (++finished == n)
                done.notify_all();
        }
    }
};

} // namespace

QThreadPool &workPool()
{
    static QThreadPool *pool = makePool();
    return *pool;
}

void parallelFor(qsizetype n, const std::function<void(qsizetype)> &fn)
{
    if (n <= 0)
        return;
    if (n == 1) {
        fn(0);
        return;
    }
    auto shared = std::make_shared<Shared>(n, fn);
    QThreadPool &pool = helperPool();
    const qsizetype helpers = std::min<qsizetype>(n - 1, pool.maxThreadCount());
    for (qsizetype h = 0; h < helpers; ++h)
        pool.start([shared] { shared->drain(); });
    shared->drain();
    std::unique_lock l(shared->lock);
    shared->done.wait(l, [&] { return shared->finished == shared->n; });
    if (shared->error)
        std::rethrow_exception(shared->error);
}

void registerPool(QThreadPool *pool)
{
    Registry &r = registry();
    QMutexLocker l(&r.lock);
    const int natural = pool->maxThreadCount();
    r.pools.emplace_back(pool, natural);
    applyLimit(pool, natural, r.limit);
}

void limitPools(int threads)
{
    Registry &r = registry();
    QMutexLocker l(&r.lock);
    r.limit = std::max(0, threads);
    static const int globalNatural = QThreadPool::globalInstance()->maxThreadCount();
    applyLimit(QThreadPool::globalInstance(), globalNatural, r.limit);
    for (const auto &[pool, natural] : r.pools)
        applyLimit(pool, natural, r.limit);
}

int poolLimit()
{
    Registry &r = registry();
    QMutexLocker l(&r.lock);
    return r.limit;
}

void tuneAllocator()
{
    // The mmap threshold is left to move: a fixed one makes every big buffer (a viewer's text
    // window, a copy's block) a fresh mapping whose pages fault in on each use. The big arrays
    // a dropped listing leaves inside the arenas go back to the system through
    // releaseFreedMemory, called where they are freed.
    ::mallopt(M_ARENA_MAX, 4);
}

void releaseFreedMemory()
{
    ::malloc_trim(0);
}

void adviseLargePages(void *data, qsizetype size)
{
    constexpr quintptr kLarge = quintptr(2) << 20;
    if (size < qsizetype(kLarge))
        return;
    // Only pages wholly inside the buffer: a large page never takes in memory of another one.
    const quintptr begin = (quintptr(data) + kLarge - 1) & ~(kLarge - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(kLarge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace vostrel::platform
