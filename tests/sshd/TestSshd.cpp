// A private sshd for the self test's SSH suite: starts the server of the tests, prints the
// variables that lead the self test to it, and keeps it running until it is ended (sshd ends
// with it).
//
//   test-sshd            prints VSR_TEST_SSH=port:key:user, VSR_TEST_PASSPHRASE_KEY=path and
//                        VSR_SSH_EXTRA=words, one per line, then waits.

#include "SshServer.h"
#include "selftest/SelfTest.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace vostrel;

namespace {

volatile std::sig_atomic_t ended = 0;

void end(int)
{
    ended = 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The askpass group answers the protected key with its own passphrase.
    test::SshServer::passphraseSetting() = SelfTest::testPassphrase();
    test::SshServer &server = test::SshServer::shared();
    if (!server.running()) {
        std::fprintf(stderr, "test-sshd: %s\n", server.error().toLocal8Bit().constData());
        return 1;
    }
    std::printf("VSR_TEST_SSH=%d:%s:%s\n", server.port(), server.keyPath().constData(), server.user().toLocal8Bit().constData());
    std::printf("VSR_TEST_PASSPHRASE_KEY=%s\n", server.encryptedKeyPath().constData());
    std::printf("VSR_SSH_EXTRA=%s\n", server.extraArgs().toLocal8Bit().constData());
    std::fflush(stdout);
    std::signal(SIGTERM, end);
    std::signal(SIGINT, end);
    while (!ended)
        ::pause();
    server.stop();
    return 0;
}
