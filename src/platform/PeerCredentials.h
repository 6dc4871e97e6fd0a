#pragma once

// Who is at the other end of a local (Unix-domain) socket.

#include <optional>
#include <sys/types.h>

namespace vostrel::platform {

// The user id of the process that connected to a local socket; nothing when the system
// cannot say.
std::optional<uid_t> peerUid(int socketFd);

// The parent of the process that connected to a local socket (for a helper program, the
// program that started it); nothing when the system cannot say.
std::optional<pid_t> peerParentPid(int socketFd);

// The parent of a process; nothing when it is gone or the system cannot say.
std::optional<pid_t> parentPid(pid_t pid);

// Our own user id.
uid_t currentUid();

} // namespace vostrel::platform
