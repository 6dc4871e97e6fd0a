#pragma once

#include "KestromSupport.h"

#include <QThreadPool>

namespace vostrel::test {

// A controller fixture that lets the panes' loads finish before it ends: a load still under
// way when the test process exits would show up as leaked memory.
class SettledKestromTest : public KestromTest
{
protected:
    void TearDown() override
    {
        waitUntil([&] { return !L().loading() && !R().loading(); }, 20000);
        for (int i = 0; i < 5; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
        KestromTest::TearDown();
    }
};

} // namespace vostrel::test
