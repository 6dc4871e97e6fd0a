// vostrel-bench copy [--threads N] SRC... DST: a copy job built as the copy command builds it,
// run headless on the transfer engine (N copy threads, the program's own number by default).
// vostrel-bench move SRC... DST: the same for a move (a folder onto an existing one merges into
// it). Exits non-zero when the job has any error line.

#include "BenchCommand.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "engine/transfer/TransferEngine.h"

#include <cstdio>

namespace vostrel::bench {

namespace {

int transferCommand(TransferKind kind, const BenchArgs &given)
{
    BenchArgs args = given;
    if (args.size() >= 2 && args[0] == "--threads") {
        TransferEngine::setCopyThreads(args[1].toInt());
        args = args.mid(2);
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: vostrel-bench copy|move [--threads N] SRC... DST\n");
        return 2;
    }
    const QByteArray dst = platform::cleanPath(args.last());
    const BenchArgs sources = args.mid(0, args.size() - 1);
    QList<TransferItem> items;
    // One source and no destination yet: the destination is the copy. Otherwise each source
    // goes into the destination folder under its own name.
    if (sources.size() == 1 && !platform::linkStatus(dst)) {
        items.append({platform::localURL(platform::cleanPath(sources[0])), platform::localURL(dst)});
    } else {
        for (const QByteArray &src : sources) {
            const QUrl from = platform::localURL(platform::cleanPath(src));
            items.append({from, platform::appendingName(platform::localURL(dst), platform::lastComponent(from))});
        }
    }
    auto state = std::make_shared<ProgressState>();
    TransferEngine engine(state, std::nullopt);
    engine.run(kind, items);
    const QStringList errors = state->errors();
    for (const QString &line : errors)
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    return errors.isEmpty() ? 0 : 1;
}

int copyCommand(const BenchArgs &args)
{
    return transferCommand(TransferKind::copy, args);
}

int moveCommand(const BenchArgs &args)
{
    return transferCommand(TransferKind::move, args);
}

const BenchCommand copy("copy", "[--threads N] SRC... DST", copyCommand);
const BenchCommand move("move", "[--threads N] SRC... DST", moveCommand);

} // namespace

} // namespace vostrel::bench
