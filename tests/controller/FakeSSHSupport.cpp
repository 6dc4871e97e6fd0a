/*
 * Stands in for the SSH client's backend: creating a FakeSSH clears its static script and installs
 * functions that read it, so a test fills the script after creating the object.
 */
#include "FakeSSHSupport.h"

#include "engine/files/VFS.h"

namespace vostrel::test {

namespace {

QCoro::Task<QString> fakeExec(SSHTarget, QString command)
{
    // Recorded before the failure is thrown, so a command that fails is in the list as well.
    FakeSSH::commands.append(command);
    if (FakeSSH::failure)
        throw VFSError(*FakeSSH::failure);
    co_return FakeSSH::output;
}

QCoro::Task<std::optional<QString>> fakeDisconnect(SSHTarget target)
{
    FakeSSH::disconnected.append(target);
    // A failure set for this host wins over the general one returned below.
    if (const auto found = FakeSSH::disconnectFailures.constFind(target.host);
        found != FakeSSH::disconnectFailures.cend())
        co_return *found;
    co_return FakeSSH::disconnectFailure;
}

} // namespace

FakeSSH::FakeSSH()
{
    live.clear();
    commands.clear();
    output.clear();
    failure.reset();
    disconnectFailure.reset();
    disconnectFailures.clear();
    disconnected.clear();
    SSHClient::setBackend(
        { [](const SSHTarget &target, int) { return live.contains(target); }, fakeExec, fakeDisconnect });
}

FakeSSH::~FakeSSH()
{
    SSHClient::setBackend({});
}

} // namespace vostrel::test
