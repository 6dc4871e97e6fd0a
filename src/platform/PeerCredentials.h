#pragma once

// Who is at the other end of a local (Unix-domain) socket.

#include <optional>
#include <string>
#include <sys/types.h>

namespace vostrel::platform {

// The user id of the process that connected to a local socket; nothing when the system
// cannot say.
std::optional<uid_t> peerUid(int socketFd);

// The parent of the process that connected to a local socket (for a helper program, the
// program that started it); nothing when the system cannot say.
std::optional<pid_t> peerParentPid(int socketFd);

// The process that connected to a local socket; nothing when the system cannot say.
std::optional<pid_t> peerPid(int socketFd);

// The parent of a process; nothing when it is gone or the system cannot say.
std::optional<pid_t> parentPid(pid_t pid);

// The executable file a process runs (its path as the system gives it); else the name the
// process gives itself, in brackets; empty when it is gone.
std::string processProgram(pid_t pid);

// The file name of the executable a process runs ("ssh"); empty when the system cannot say.
std::string executableName(pid_t pid);

// Our own user id.
uid_t currentUid();

} // namespace vostrel::platform
