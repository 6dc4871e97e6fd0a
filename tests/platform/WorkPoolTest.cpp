/*
 * Drives platform::parallelFor and the pool limits through their hard cases: nested loops on a
 * starved pool, a body that throws, an empty range and a pool registered after the limit was set.
 * The limit outlives a test, so a test that changes it holds a PoolLimit, which puts the old one
 * back when it goes out of scope.
 */
#include "platform/WorkPool.h"

#include "TestSupport.h"

#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace vostrel;

namespace {
// Restores the tests' usual bound however a test ends.
struct PoolLimit
{
    explicit PoolLimit(int threads)
        : before(platform::poolLimit())
    {
        platform::limitPools(threads);
    }
    ~PoolLimit() { platform::limitPools(before); }
    int before;
};
} // namespace

// Every thread of the pool is a task that shares its own work out again, twice nested: with
// one thread each, only a caller that does the work itself gets anywhere.
TEST(WorkPool, NestedSharingFromEveryPoolThreadFinishesWithOneThread)
{
    PoolLimit limit(1);
    std::vector<QFuture<qint64>> outer;
    for (int t = 0; t < 4; ++t) {
        outer.push_back(QtConcurrent::run(&platform::workPool(), [] {
            std::atomic<qint64> sum { 0 };
            platform::parallelFor(
                50, [&](qsizetype i) { platform::parallelFor(20, [&](qsizetype j) { sum += i * 20 + j; }); });
            return sum.load();
        }));
    }
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (auto &f : outer)
                if (!f.isFinished())
                    return false;
            return true;
        },
        60000));
    // With i up to 49 and j up to 19, i * 20 + j takes each value from 0 to 999 once, so each
    // task's sum is 499500.
    for (auto &f : outer)
        EXPECT_EQ(f.result(), qint64(999) * 1000 / 2);
}

TEST(WorkPool, EveryIndexRunsOnceAndTheFirstFailureReachesTheCaller)
{
    std::vector<std::atomic<int>> seen(10000);
    platform::parallelFor(qsizetype(seen.size()), [&](qsizetype i) { ++seen[size_t(i)]; });
    for (const auto &s : seen)
        ASSERT_EQ(s.load(), 1);

    std::atomic<int> ran { 0 };
    EXPECT_THROW(platform::parallelFor(100,
                     [&](qsizetype i) {
                         ++ran;
                         if (i == 37)
                             throw std::runtime_error("part 37");
                     }),
        std::runtime_error);
    // The throw at 37 does not stop the loop: the other 99 indices still run before the caller
    // gets the exception.
    EXPECT_EQ(ran.load(), 100);
    platform::parallelFor(0, [](qsizetype) { FAIL(); });
}

TEST(WorkPool, APoolMadeAfterTheLimitGetsIt)
{
    PoolLimit limit(2);
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(16);
    platform::registerPool(pool);
    EXPECT_EQ(pool->maxThreadCount(), 2);
    // A limit of 0 lifts the bound, and the pool gets back the 16 it had when registered.
    platform::limitPools(0);
    EXPECT_EQ(pool->maxThreadCount(), 16);
}
