/*
 * Keeps the table of benchmark commands and hands the command line to one of them. Static command
 * objects add their own addresses to a shared list as they are constructed; the dispatcher then
 * searches that list by exact name and returns the chosen command's result as its own.
 */
#include "BenchCommand.h"

#include "platform/AppIdentity.h"
#include "platform/WorkPool.h"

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
    // Built on the first call, so a static command in another file can register whatever order the
    // files are initialised in.
    static QList<const BenchCommand *> commands;
    return commands;
}

const QList<const BenchCommand *> &BenchCommand::all()
{
    return registry();
}

} // namespace vostrel::bench

namespace vostrel::bench {

int runCommand(int argc, char **argv, const char *program, const QStringList &moreUsage)
{
    auto usage = [&] {
        std::fprintf(stderr, "usage: %s COMMAND ARGS...\n", program);
        for (const QString &line : moreUsage)
            std::fprintf(stderr, "  %s\n", qPrintable(line));
        for (const auto *command : BenchCommand::all())
            std::fprintf(stderr, "  %s %s\n", command->name, command->usage);
        return 2;
    };
    platform::tuneAllocator();
    platform::initAppIdentity();
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return usage();
    BenchArgs args;
    // Starts past the program and command names: `prog diff a b` hands the command just a and b.
    for (int i = 2; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    for (const auto *command : BenchCommand::all()) {
        if (std::strcmp(command->name, argv[1]) == 0)
            return command->run(args);
    }
    std::fprintf(stderr, "%s: unknown command %s\n", program, argv[1]);
    return usage();
}

} // namespace vostrel::bench
