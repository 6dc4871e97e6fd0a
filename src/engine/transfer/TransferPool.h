#pragma once

#include <QThreadPool>

namespace vostrel::TransferPool {

// The threads the job workers run on. Kept apart from the global pool: a worker blocks for as
// long as its job runs (and while it waits for an answer), which must not starve the short
// tasks of the rest of the program.
QThreadPool &workers();
// The threads that copy independent files of one folder copy side by side.
QThreadPool &copiers();

} // namespace vostrel::TransferPool
