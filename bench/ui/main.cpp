// vostrel-bench-ui: the operations that need the windows, timed as whole processes: a pane's
// table filling and scrolling (paneview), the viewer's first screen (view), and
// how long F5 of many marked items keeps the window from reacting (request), and how long the
// diff editor keeps it from reacting on load and per edit (diffedit).
#include "BenchCommand.h"

#include <cstring>

// Each needs a widget application of its own, so it takes over before the core one is made.
int paneViewBench(int argc, char **argv);
int viewBench(int argc, char **argv);
int requestBench(int argc, char **argv);
int diffEditBench(int argc, char **argv);

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "paneview") == 0)
        return paneViewBench(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "view") == 0)
        return viewBench(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "request") == 0)
        return requestBench(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "diffedit") == 0)
        return diffEditBench(argc, argv);
    return vostrel::bench::runCommand(
        argc, argv, "vostrel-bench-ui", { QStringLiteral("paneview DIR [--create N]"), QStringLiteral("view FILE"),
                                  QStringLiteral("request DIR DST [--create N]"),
                                  QStringLiteral("diffedit A B [EDITS]") });
}
