// A folder through a pane's own pipeline: list, filter, sort, install.
#include "BenchCommand.h"

#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace vostrel::bench {

namespace {

// vostrel-bench navigate DIR [--sort name|ext|size|date]: one headless listing of DIR as a
// pane shows it; prints the number of rows and the time until they were installed.
int navigate(const BenchArgs &args)
{
    QByteArray dir;
    SortKey key = SortKey::name;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--sort" && i + 1 < args.size()) {
            const auto parsed = sortKeyFromString(QString::fromUtf8(args[++i]));
            if (!parsed) {
                std::fprintf(stderr, "vostrel-bench navigate: unknown sort key %s\n", args[i].constData());
                return 2;
            }
            key = *parsed;
        } else if (dir.isEmpty()) {
            dir = args[i];
        }
    }
    if (dir.isEmpty()) {
        std::fprintf(stderr, "usage: vostrel-bench navigate DIR [--sort name|ext|size|date]\n");
        return 2;
    }

    QElapsedTimer timer;
    timer.start();
    // Like the program's panes, this one lives as long as the process: its rows are left to
    // the end of the process rather than freed one by one.
    auto *pane = new PaneModel(PaneSide::left, { platform::localURL(dir) });
    // The order is read when the listing is prepared, so it can still be set now.
    pane->setSortKey(key);
    pane->setSortAscending(true);
    int status = 0;
    QObject::connect(pane, &PaneModel::versionChanged, qApp, [] { QCoreApplication::exit(0); });
    QObject::connect(pane, &PaneModel::errorMessageChanged, qApp, [&] {
        std::fprintf(stderr, "vostrel-bench navigate: %s\n", qPrintable(pane->errorMessage().value_or(QString())));
        status = 1;
        QCoreApplication::exit(1);
    });
    QCoreApplication::exec();
    std::printf("%lld rows in %lld ms\n", static_cast<long long>(pane->items().size()),
        static_cast<long long>(timer.elapsed()));
    return status;
}

const BenchCommand navigateCommand("navigate", "DIR [--sort name|ext|size|date]", navigate);

} // namespace

} // namespace vostrel::bench
