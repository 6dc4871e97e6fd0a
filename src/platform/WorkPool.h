#pragma once

#include <QThreadPool>

#include <functional>

namespace vostrel::platform {

// Long work of the engine (listings, sorts, walks, searches) runs here rather than on Qt's
// global pool: the raster paint engine shares painting out to the global pool and waits for
// it on the main thread, so a global pool filled with long tasks freezes the window.
QThreadPool &workPool();

// Runs fn(i) for every i in [0, n). Helper threads of a pool of its own take indexes from a
// shared counter while the calling thread takes them too, and the caller waits only for
// indexes a helper has already begun. So it never deadlocks, whatever thread calls it (a
// task of any pool, a nested call) and however few threads the pools have: at worst the
// caller does all the work itself.
void parallelFor(qsizetype n, const std::function<void(qsizetype)> &fn);

// Pools of our own register here so that one call can bound them all; a pool made later gets
// the bound when it registers.
void registerPool(QThreadPool *pool);

// Limits the global pool and every registered pool to `threads` threads: tests run like the
// smallest machine, where waits on a pool's own work would deadlock. 0 lifts the limit.
void limitPools(int threads);

// The limit limitPools set, 0 when none.
int poolLimit();

// Sets the allocator up for lists of a million small records made and freed on many threads:
// few arenas mean few half-used pages left behind. Called once at start, before any thread is made.
void tuneAllocator();

// Gives the free pages of the allocator back to the system, on the calling thread. After the rows
// of a big listing are freed the allocator would otherwise hold their pages until the process ends.
void releaseFreedMemory();

// Asks for the whole 2 MiB pages inside a big buffer not yet written to be backed by large pages:
// each small page of a fresh buffer costs a fault on its first write, which on some machines
// (virtual ones most) costs more than the write itself. Small buffers are left alone.
void adviseLargePages(void *data, qsizetype size);

} // namespace vostrel::platform
