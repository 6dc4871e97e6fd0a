#pragma once

#include <QStringList>

// vostrel-bench run -- CMD ARGS...: runs one child through runProcess and prints how many
// bytes came back on each stream, its status and the time it took.
int runProcessBench(const QStringList &args);
