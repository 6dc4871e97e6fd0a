// vostrel-bench: runs one engine operation on the paths it is given, so that it can be timed
// as a whole process beside the standard tool that does the same job.
#include "ProcessBench.h"
#include "platform/AppIdentity.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>

// Needs a widget application of its own, so it takes over before the core one is made.
int paneViewBench(int argc, char **argv);

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "paneview") == 0)
        return paneViewBench(argc, argv);
    vostrel::platform::initAppIdentity();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: vostrel-bench COMMAND ARGS...\n");
        return 2;
    }
    if (args.first() == QLatin1String("run"))
        return runProcessBench(args.mid(1));
    std::fprintf(stderr, "vostrel-bench: unknown command %s\n", qPrintable(args.first()));
    return 2;
}
