#pragma once

namespace vostrel::platform {

// Asks the system to let the pipe hold up to bytes (Linux F_SETPIPE_SZ), so that a child that
// writes many small lines is not stopped at every one of them. Best effort: a refusal (the
// per-user pipe limit) leaves the pipe as it was.
void enlargePipe(int fd, int bytes);

} // namespace vostrel::platform
