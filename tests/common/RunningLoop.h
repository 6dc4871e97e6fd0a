#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace vostrel::test {

// Pumps the event loop until pred holds or the timeout passes, with the loop run as the
// program runs it: widgets thrown away with deleteLater() go as they would there, also those
// thrown away by calls from the test body (which a plain processEvents keeps for ever). Tests
// of views that come and go use it rather than waitUntil.
bool waitRunning(const std::function<bool()> &pred, int timeoutMs = 5000);

// The longest time the event loop did not get to a timer that asks to run every 5 ms, since
// it was made or last reset; a gap still open counts too.
class LoopProbe
{
public:
    LoopProbe()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_clock.start();
        m_timer.start();
    }
    void reset()
    {
        m_longest = 0;
        m_clock.restart();
    }
    qint64 longest() const { return std::max(m_longest, m_clock.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

} // namespace vostrel::test
