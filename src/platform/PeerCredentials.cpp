#include "platform/PeerCredentials.h"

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

uid_t currentUid()
{
    return ::getuid();
}

} // namespace vostrel::platform
