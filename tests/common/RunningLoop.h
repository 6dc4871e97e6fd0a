#pragma once

#include <functional>

namespace vostrel::test {

// Pumps the event loop until pred holds or the timeout passes, with the loop run as the
// program runs it: widgets thrown away with deleteLater() go as they would there, also those
// thrown away by calls from the test body (which a plain processEvents keeps for ever). Tests
// of views that come and go use it rather than waitUntil.
bool waitRunning(const std::function<bool()> &pred, int timeoutMs = 5000);

} // namespace vostrel::test
