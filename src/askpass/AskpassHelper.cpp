// vostrel-askpass: the program ssh and scp run (SSH_ASKPASS) for every password, passphrase
// or host-key question. It hands the question and the target key to the running file manager
// over the private socket in VSR_ASKPASS_DIR and prints the answer it gets back. It holds no
// secret of its own and writes nothing to disk. The file manager knows its ssh and scp
// children by their process ids: nothing this program is given says who it is.
//
// Exchange: we send the target key, a NUL, the question, a NUL; the broker answers with "A"
// and the answer, "C" when the user cancelled, or "E" and why it did not take the question,
// and closes. Exit status 0 with the answer and a line feed on standard output, else 1 (ssh
// then takes it as no answer).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool sendAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const char *dir = std::getenv("VSR_ASKPASS_DIR");
    const char *target = std::getenv("VSR_TARGET");
    if (!dir || !*dir)
        return 1;
    const std::string question = argc > 1 ? argv[1] : "";
    const std::string path = std::string(dir) + "/askpass.sock";

    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path))
        return 1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
        return 1;

    std::string request = target ? target : "";
    request.push_back('\0');
    request += question;
    request.push_back('\0');
    if (!sendAll(fd, request))
        return 1;

    // The answer may take as long as the user does; when ssh (our parent) goes away first,
    // we go too, and the broker takes the question off the screen.
    const pid_t parent = ::getppid();
    std::string reply;
    for (;;) {
        pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 500);
        if (ready < 0 && errno != EINTR)
            return 1;
        if (ready <= 0) {
            if (::getppid() != parent)
                return 1;
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        reply.append(buffer, size_t(n));
        if (reply.size() > 65536)
            return 1;
    }
    ::close(fd);
    if (!reply.empty() && reply[0] == 'E') {
        std::fprintf(stderr, "vostrel-askpass: %s\n", reply.c_str() + 1);
        return 1;
    }
    if (reply.empty() || reply[0] != 'A')
        return 1;
    reply.erase(0, 1);
    reply.push_back('\n');
    return std::fwrite(reply.data(), 1, reply.size(), stdout) == reply.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
