// import-csv / import-dump: the whole conversion of a CSV file or a MySQL dump into a new
// SQLite file, as the table view runs it, printing its final status text.
#include "BenchCommand.h"

#include "engine/database/DumpImport.h"
#include "platform/Paths.h"

#include <cstdio>

namespace vostrel::bench {

namespace {

int runImport(const BenchArgs &args, DumpKind kind, const char *name)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: vostrel-bench %s FILE DB\n", name);
        return 2;
    }
    ImportControl ctl;
    QString last;
    try {
        DumpImport::convert(platform::localURL(args[0]), kind, ctl, platform::localURL(args[1]),
                            [&](double, const QString &status) { last = status; });
    } catch (const ImportError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message));
        return 1;
    }
    std::printf("%s\n", last.toUtf8().constData());
    return 0;
}

int importCSV(const BenchArgs &args)
{
    return runImport(args, DumpKind::csv, "import-csv");
}

int importDump(const BenchArgs &args)
{
    return runImport(args, DumpKind::mysql, "import-dump");
}

const BenchCommand csvCommand("import-csv", "FILE DB", importCSV);
const BenchCommand dumpCommand("import-dump", "FILE DB", importDump);

} // namespace

} // namespace vostrel::bench
