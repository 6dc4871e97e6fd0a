// sqlite-page: the table model of the database browser, headless, to its first page and count.
#include "BenchCommand.h"

#include "engine/database/DBTableModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>

namespace vostrel::bench {

namespace {

// Runs one table model from start() until it has neither a page nor a count outstanding, then
// prints the row count to stdout and the timings to stderr. The filter and both callbacks are set
// before start(), so the first load already uses the filter and no early report is missed. A model
// error ends the wait at once and gives exit code 1.
int sqlitePage(const BenchArgs &args)
{
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: vostrel-bench sqlite-page DB TABLE [FILTER]\n");
        return 2;
    }
    DBTableModel model(args[0], DBTableModel::Source::table(QString::fromUtf8(args[1]), false));
    if (args.size() == 3)
        model.setFilterNow(QString::fromUtf8(args[2]));
    int pageRows = 0;
    qint64 pageMs = -1;
    QElapsedTimer clock;
    clock.start();
    model.onPage = [&](int from, int to) {
        // The -1 in pageMs means no page yet, so a later report from row 0 leaves the first time
        // and size alone.
        if (from == 0 && pageMs < 0) {
            pageRows = to;
            pageMs = clock.elapsed();
        }
    };
    QEventLoop loop;
    QObject::connect(&model, &DBTableModel::changed, &loop, [&] {
        // Page and count can finish in either order, so the loop ends only when both flags are
        // down.
        if (model.error() || (!model.loading() && !model.counting()))
            loop.quit();
    });
    model.start();
    loop.exec();
    if (model.error()) {
        std::fprintf(stderr, "%s\n", model.error()->toUtf8().constData());
        return 1;
    }
    std::printf("rows=%d page=%d\n", model.rowCount(), pageRows);
    // How long the first rows took, apart from the count.
    std::fprintf(stderr, "page0=%lldms total=%lldms\n", pageMs, clock.elapsed());
    return 0;
}

const BenchCommand command("sqlite-page", "DB TABLE [FILTER]", sqlitePage);

} // namespace

} // namespace vostrel::bench
