#pragma once

// The shared-connection runner of ssh commands, one client per target for the whole process.
//
// The SSH subsystem is not built yet: commands fail with "Not available yet", no connection is
// ever live and closing one reports that nothing was closed. What the rest of the program
// relies on is already here: one client per target, the quoting of remote paths, and
// connection checks that never hold their caller longer than their time limit.

#include "remote/SSHTarget.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace vostrel {

class SSHClient
{
public:
    // How long one connection check may take before it counts as not answering.
    static constexpr int kCheckLimitMs = 1000;

    // The one client of the target, made and registered on first use. Any thread.
    static std::shared_ptr<SSHClient> shared(const SSHTarget &target);

    const SSHTarget &target() const { return m_target; }

    // Runs a shell command line on the target and returns its standard output. Fails with a
    // VFSError: the command's trimmed error output, or "ssh: command failed (N)".
    QCoro::Task<QString> exec(QString command);

    // Asks the shared master connection to exit. Nothing when the connection is closed now,
    // else why it is not.
    QCoro::Task<std::optional<QString>> disconnect();

    // The targets of all clients whose shared connection answers a check, sorted by key. The
    // checks run side by side, each with the given limit; a check that does not answer in
    // time counts as not answering and is left to end on its own, so the caller waits at most
    // about one limit. Blocks the calling thread: call it away from the main thread.
    static QList<SSHTarget> liveTargets(int limitMs = kCheckLimitMs);

    // A path as a pane shows it, quoted for the remote POSIX shell: "/~" is the home folder,
    // "/~/rest" a path below it, anything else single-quoted.
    static QString remotePath(const QString &path);

    // How one connection check and one disconnect are done. The SSH subsystem supplies the
    // real ones; tests put in their own.
    struct Backend
    {
        // True when the target's master connection answers within the limit. Any thread.
        std::function<bool(const SSHTarget &, int limitMs)> check;
        std::function<QCoro::Task<QString>(SSHTarget, QString)> exec;
        std::function<QCoro::Task<std::optional<QString>>(SSHTarget)> disconnect;
    };
    static void setBackend(Backend backend);

private:
    explicit SSHClient(SSHTarget target)
        : m_target(std::move(target))
    { }

    SSHTarget m_target;
};

} // namespace vostrel
