#include "platform/PeerCredentials.h"

#include <fstream>
#include <sstream>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace vostrel::platform {

std::optional<uid_t> peerUid(int socketFd)
{
#if defined(SO_PEERCRED)
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred))
        return std::nullopt;
    return cred.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(socketFd, &uid, &gid) != 0)
        return std::nullopt;
    return uid;
#endif
}

std::optional<pid_t> peerParentPid(int socketFd)
{
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred) || cred.pid <= 0)
        return std::nullopt;
    return parentPid(cred.pid);
}

std::optional<pid_t> parentPid(pid_t pid)
{
    // /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks and parentheses, so
    // the fields are counted from the last ")".
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(fields >> state >> parent) || parent <= 0)
        return std::nullopt;
    return pid_t(parent);
}

uid_t currentUid()
{
    return ::getuid();
}

} // namespace vostrel::platform
