// Folder comparison: what the Synchronize Directories window does on Compare.
#include "BenchCommand.h"

#include "platform/Paths.h"
#include "engine/tools/SyncModel.h"

#include <cstdio>

namespace vostrel::bench {

namespace {

// Compares two folders through the model's coroutine, run to its end by runTask, and prints the
// resulting status line.
int syncCompare(const BenchArgs &args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: vostrel-bench sync-compare L R\n");
        return 2;
    }
    SyncModel model(platform::localURL(args[0]), platform::localURL(args[1]), nullptr);
    // The model is a parameter, not a capture: captures live in the temporary lambda object, while
    // parameters are kept in the coroutine's own frame.
    runTask([](SyncModel &m) -> QCoro::Task<int> {
        co_await m.compare();
        co_return 0;
    }(model));
    std::printf("%s\n", qPrintable(model.status));
    // The exit code hangs on the wording of the status.
    return model.status.startsWith(QLatin1String("Error")) ? 1 : 0;
}

const BenchCommand syncCompareCommand("sync-compare", "L R", syncCompare);

} // namespace

} // namespace vostrel::bench
