// vostrel-bench: runs one engine operation on the paths it is given, so that it can be timed
// as a whole process beside the standard tool that does the same job.
#include "BenchCommand.h"

#include "platform/AppIdentity.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace vostrel::bench {

BenchCommand::BenchCommand(const char *name, const char *usage, BenchFunction run)
    : name(name)
    , usage(usage)
    , run(run)
{
    registry().append(this);
}

QList<const BenchCommand *> &BenchCommand::registry()
{
    static QList<const BenchCommand *> commands;
    return commands;
}

const QList<const BenchCommand *> &BenchCommand::all()
{
    return registry();
}

} // namespace vostrel::bench

// Needs a widget application of its own, so it takes over before the core one is made.
int paneViewBench(int argc, char **argv);
int viewBench(int argc, char **argv);

static int usage()
{
    std::fprintf(stderr, "usage: vostrel-bench COMMAND ARGS...\n");
    std::fprintf(stderr, "  paneview DIR [--create N]\n");
    std::fprintf(stderr, "  view FILE\n");
    for (const auto *command : vostrel::bench::BenchCommand::all())
        std::fprintf(stderr, "  %s %s\n", command->name, command->usage);
    return 2;
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "paneview") == 0)
        return paneViewBench(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "view") == 0)
        return viewBench(argc, argv);
    vostrel::platform::initAppIdentity();
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return usage();
    vostrel::bench::BenchArgs args;
    for (int i = 2; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    for (const auto *command : vostrel::bench::BenchCommand::all()) {
        if (std::strcmp(command->name, argv[1]) == 0)
            return command->run(args);
    }
    std::fprintf(stderr, "vostrel-bench: unknown command %s\n", argv[1]);
    return usage();
}
