// vostrel-bench delete PATH...: the permanent delete job of the paths, built as the delete
// command builds it and run headless on the transfer engine as the queue runs it. Exits
// non-zero when the job has any error line.

#include "BenchCommand.h"

#include "platform/Paths.h"
#include "engine/transfer/TransferEngine.h"

#include <cstdio>

namespace vostrel::bench {

namespace {

int deleteCommand(const BenchArgs &args)
{
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: vostrel-bench delete PATH...\n");
        return 2;
    }
    QList<TransferItem> items;
    for (const QByteArray &path : args)
        items.append({ platform::localURL(platform::cleanPath(path)), std::nullopt });
    auto state = std::make_shared<ProgressState>();
    TransferEngine engine(state, std::nullopt);
    engine.run(TransferKind::delete_, items);
    const QStringList errors = state->errors();
    for (const QString &line : errors)
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    return errors.isEmpty() ? 0 : 1;
}

const BenchCommand deleteBench("delete", "PATH...", deleteCommand);

} // namespace

} // namespace vostrel::bench
