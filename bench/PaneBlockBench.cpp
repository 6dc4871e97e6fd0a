// How long a pane's commands on a big listing keep the main thread from its event loop, and
// how much memory the process keeps once the listing is left.
#include "BenchCommand.h"

#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace vostrel::bench {

namespace {

qint64 residentBytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return qint64(resident) * ::sysconf(_SC_PAGESIZE);
}

qint64 threadCpuNanoseconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The longest stretch, and how much of it the main thread spent working: on a busy machine the
// rest is time it waited for a processor.
struct Block
{
    qint64 ms = 0;
    qint64 busyMs = 0;
};

// Runs the event loop until `done` holds, and gives the longest stretch in which it did not
// come round: a zero timer fires on every turn, so the gap between two firings is how long
// the main thread was busy elsewhere. The command itself runs inside the first stretch.
Block longestBlock(const std::function<void()> &command, const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 lastCpu = threadCpuNanoseconds();
    Block longest;
    QEventLoop loop;
    QTimer beat;
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNanoseconds();
        if ((now - last) / 1000000 > longest.ms)
            longest = { (now - last) / 1000000, (cpu - lastCpu) / 1000000 };
        last = now;
        lastCpu = cpu;
        if (done())
            loop.quit();
    });
    beat.start();
    QTimer::singleShot(0, &loop, [&] {
        last = clock.nsecsElapsed();
        lastCpu = threadCpuNanoseconds();
        command();
    });
    loop.exec();
    return longest;
}

bool navigated(PaneModel &pane, const QUrl &url)
{
    const int version = pane.version();
    bool failed = false;
    longestBlock([&] { pane.navigate(url); },
        [&] {
            failed = pane.errorMessage().has_value();
            return failed || (pane.version() > version && !pane.loading());
        });
    if (failed)
        std::fprintf(stderr, "vostrel-bench pane-block: %s\n", qPrintable(*pane.errorMessage()));
    return !failed;
}

// vostrel-bench pane-block DIR EMPTY: lists DIR in a pane, then sorts it by each key, marks all,
// inverts and clears the marks, printing for each the longest time the event loop stood
// still until the result was installed; then goes to the empty folder EMPTY and prints the
// resident memory before DIR was listed, with it listed, and a second after it was left.
int paneBlock(const BenchArgs &args)
{
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: vostrel-bench pane-block DIR EMPTY\n");
        return 2;
    }
    const QUrl big = platform::localURL(args[0]);
    const QUrl empty = platform::localURL(args[1]);
    auto *pane = new PaneModel(PaneSide::left, { empty });
    if (!navigated(*pane, empty))
        return 1;
    const qint64 before = residentBytes();
    if (!navigated(*pane, big))
        return 1;
    std::printf("%lld rows\n", static_cast<long long>(pane->items().size()));

    auto sortBy = [&](SortKey key, bool ascending) {
        pane->setSortKey(key);
        pane->setSortAscending(ascending);
    };
    struct Step
    {
        const char *name;
        std::function<void()> run;
    };
    const Step steps[] = {
        // As the sort keys do, without saving the order in the user's settings.
        { "sort ext", [&] { sortBy(SortKey::ext, true); } },
        { "sort size", [&] { sortBy(SortKey::size, true); } },
        { "sort date", [&] { sortBy(SortKey::date, true); } },
        { "sort name", [&] { sortBy(SortKey::name, true); } },
        { "sort name descending", [&] { sortBy(SortKey::name, false); } },
        { "mark all", [&] { pane->selectAll(); } },
        { "invert marks", [&] { pane->invertMarks(); } },
        { "invert marks again", [&] { pane->invertMarks(); } },
        { "clear marks", [&] { pane->clearMarks(); } },
    };
    Block worst;
    for (const Step &step : steps) {
        const int version = pane->version();
        const Block block = longestBlock(step.run, [&] { return pane->version() > version; });
        if (block.ms > worst.ms)
            worst = block;
        std::printf("%-20s longest block %lld ms (main thread busy %lld ms of it)\n", step.name,
            static_cast<long long>(block.ms), static_cast<long long>(block.busyMs));
    }
    const qint64 listed = residentBytes();
    if (!navigated(*pane, empty))
        return 1;
    // The freed pages go back from a pool thread a moment after the rows are dropped.
    auto waitMs = [](int ms) {
        bool waited = false;
        QTimer::singleShot(ms, [&] { waited = true; });
        longestBlock([] {}, [&] { return waited; });
    };
    waitMs(1000);
    const qint64 after = residentBytes();
    waitMs(4000);
    const qint64 later = residentBytes();
    std::printf("longest block %lld ms (main thread busy %lld ms of it)\n", static_cast<long long>(worst.ms),
        static_cast<long long>(worst.busyMs));
    std::printf("resident before %lld MB, listed %lld MB, a second after leaving %lld MB, five seconds after %lld MB\n",
        static_cast<long long>(before >> 20), static_cast<long long>(listed >> 20),
        static_cast<long long>(after >> 20), static_cast<long long>(later >> 20));
    return 0;
}

const BenchCommand paneBlockCommand("pane-block", "DIR EMPTY", paneBlock);

} // namespace

} // namespace vostrel::bench
