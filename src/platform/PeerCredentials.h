#pragma once

// Who is at the other end of a local (Unix-domain) socket.

#include <optional>
#include <sys/types.h>

namespace vostrel::platform {

// The user id of the process that connected to a local socket; nothing when the system
// cannot say.
std::optional<uid_t> peerUid(int socketFd);

// Our own user id.
uid_t currentUid();

} // namespace vostrel::platform
