/*
 * Asks the kernel who holds the other end of a local socket, and reads /proc to describe a process
 * by its id. The two halves meet in peerParentPid, which passes the id from peerPid to parentPid.
 * Nothing is kept between calls, and a failed lookup comes back as an empty result.
 */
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

std::optional<pid_t> peerPid(int socketFd)
{
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred) || cred.pid <= 0)
        return std::nullopt;
    return cred.pid;
}

std::optional<pid_t> peerParentPid(int socketFd)
{
    const std::optional<pid_t> peer = peerPid(socketFd);
    return peer ? parentPid(*peer) : std::nullopt;
}

namespace {

std::string executablePath(pid_t pid)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink adds no terminating null and cuts a long target silently, so a result that fills
    // the buffer counts as failure; at most 4095 bytes pass.
    return n > 0 && size_t(n) < sizeof buffer ? std::string(buffer, size_t(n)) : std::string();
}

} // namespace

std::string processProgram(pid_t pid)
{
    if (std::string path = executablePath(pid); !path.empty())
        return path;
    // The exe link cannot be read for kernel threads and often not for other users' processes,
    // while comm still can.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.empty())
        return {};
    return "[" + name + "]";
}

std::string executableName(pid_t pid)
{
    std::string path = executablePath(pid);
    // A file replaced while it runs (an upgrade) is shown with this after its name.
    const std::string replaced = " (deleted)";
    if (path.size() > replaced.size() && path.compare(path.size() - replaced.size(), replaced.size(), replaced) == 0)
        path.resize(path.size() - replaced.size());
    // Without a slash, rfind gives npos and npos + 1 wraps to 0, so an empty path yields an empty
    // name.
    return path.substr(path.rfind('/') + 1);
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
    // For "7 (a) b) S 1 7" this leaves " S 1 7", so state reads "S" and parent 1.
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long parent = 0;
    // The kernel gives 0 for a process without a visible parent, such as init.
    if (!(fields >> state >> parent) || parent <= 0)
        return std::nullopt;
    return pid_t(parent);
}

uid_t currentUid()
{
    return ::getuid();
}

} // namespace vostrel::platform
