/*
 * Builds each pool on its first call, once even when threads race for it, and keeps it until the
 * process ends.
 */
#include "engine/transfer/TransferPool.h"

#include "platform/WorkPool.h"

namespace vostrel::TransferPool {

QThreadPool &workers()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        // Four jobs run at once; further ones wait in the pool's queue.
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(30000);
        platform::registerPool(p);
        return p;
    }();
    return *pool;
}

QThreadPool &copiers()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(8);
        p->setExpiryTimeout(30000);
        platform::registerPool(p);
        return p;
    }();
    return *pool;
}

} // namespace vostrel::TransferPool
