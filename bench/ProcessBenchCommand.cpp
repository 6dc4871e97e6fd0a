// Child processes: the "run" command of the command table.
#include "BenchCommand.h"
#include "ProcessBench.h"

#include <QStringList>

namespace vostrel::bench {

namespace {

int run(const BenchArgs &args)
{
    QStringList list;
    for (const QByteArray &arg : args)
        list.append(QString::fromLocal8Bit(arg));
    return runProcessBench(list);
}

const BenchCommand runCommand("run", "-- CMD ARGS...", run);

} // namespace

} // namespace vostrel::bench
