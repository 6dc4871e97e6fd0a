// Folder listings: what a pane does with a folder before it sorts it.
#include "BenchCommand.h"

#include "engine/files/LocalVFS.h"
#include "platform/Paths.h"

#include <cstdio>

namespace vostrel::bench {

namespace {

int list(const BenchArgs &args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: vostrel-bench list DIR\n");
        return 2;
    }
    try {
        const QList<FileItem> items = runTask(LocalVFS().list(platform::localURL(args[0])));
        std::printf("%lld\n", static_cast<long long>(items.size()));
        return 0;
    } catch (const VFSError &e) {
        std::fprintf(stderr, "vostrel-bench: %s: %s\n", args[0].constData(), qPrintable(e.message));
        return 1;
    }
}

const BenchCommand listCommand("list", "DIR", list);

} // namespace

} // namespace vostrel::bench
