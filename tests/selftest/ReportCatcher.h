#pragma once

// Catches the self test's report lines for one test and starts its counters afresh.

#include "selftest/SelfTest.h"

#include <QStringList>

#include <functional>

namespace vostrel::test {

struct Report
{
    QStringList lines;
    std::function<void(const QString &)> kept;
    Report()
        : kept(SelfTest::output())
    {
        SelfTest::checks = 0;
        SelfTest::failures = 0;
        SelfTest::output() = [this](const QString &line) { lines.append(line); };
    }
    ~Report() { SelfTest::output() = kept; }
};

} // namespace vostrel::test
