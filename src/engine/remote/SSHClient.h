#pragma once

// The shared-connection runner of ssh commands, one client per target for the whole process.
//
// Every ssh child of a target shares one OpenSSH master connection through a control socket
// in a private folder ($XDG_RUNTIME_DIR/vostrel-cm when that folder is ours and 0700, else one
// in the user's cache folder, else one of a random name under /tmp), so a target logs in once. Password, passphrase and host-key questions go to the askpass
// broker through our askpass helper; no secret is ever put in an argument or the
// environment. Remote commands are POSIX shell lines; paths in them are quoted by quote()
// (exact bytes) or remotePath() (start folders, where "/~" is the home folder).

#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "engine/remote/SSHTarget.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace vostrel {

struct ConnectionProfile;

// A text without its leading and trailing blanks (tabs and every space separator, where
// QString::trimmed would also take line breaks that belong to a typed value).
QString blanksTrimmed(const QString &text);

// The host refused to let us log in: "Cannot log in to user@host: <why>". Every further
// command to that host would only be refused again (and count as one more failed login).
class LoginRefused : public VFSError
{
public:
    using VFSError::VFSError;
    void raise() const override { throw *this; }
    LoginRefused *clone() const override { return new LoginRefused(*this); }
};

class SSHClient
{
public:
    // How long one connection check may take before it counts as not answering.
    static constexpr int kCheckLimitMs = 1000;
    // How long a command may run before it counts as not answering: a look-up, a listing, a
    // new folder; and one whose work grows with the data (a remove, a size, a copy on the
    // host). Time while a password is asked for does not count. VSR_CHILD_LIMIT_MS replaces
    // both (childLimitMs).
    static constexpr int kCommandLimitMs = 5 * 60 * 1000;
    static constexpr int kLongCommandLimitMs = 60 * 60 * 1000;
    // How long an exchange with the SFTP subsystem may take.
    static constexpr int kSFTPLimitMs = 60 * 1000;
    // How long asking the shared connection to end may take.
    static constexpr int kControlLimitMs = 30 * 1000;
    // How long a file that streams to or from the host (a copy for the viewer, an edited file
    // sent back) may go without a byte moving.
    static constexpr int kStreamStallMs = 5 * 60 * 1000;

    // The ssh and scp programs every exchange runs (tests point them elsewhere).
    static QString &program();
    static QString &scpProgram();

    // The one client of the target, made and registered on first use. Any thread.
    static std::shared_ptr<SSHClient> shared(const SSHTarget &target);

    const SSHTarget &target() const { return m_target; }

    // The options of every ssh and scp child of this target: connection sharing, time-out,
    // host-key policy, log level, prompt count, the target's registered extra arguments and
    // the words of VSR_SSH_EXTRA.
    QStringList commonOptions() const;
    // commonOptions, then "-P" and the port when the target has one.
    QStringList scpArgs() const;
    // The whole argument list of ssh running one command line on the target.
    QStringList sshArgs(const QString &command) const;
    // The extra environment of every ssh and scp child: the askpass helper and where it finds
    // the broker, the target key and its jump hosts. Never a secret.
    QMap<QString, QString> environment() const;

    // Runs one command line on the target. Throws VFSError when the target is refused, ssh
    // cannot be started or the command passes its time limit (the box's, when it has one);
    // a non-zero status is returned as it is. A refused login forgets the target's
    // remembered password and the broker's answers for it. The standard output is the
    // command's own: whatever the account's shell printed as it started is left out.
    QCoro::Task<ProcessResult> run(
        QString command, std::shared_ptr<ProcessBox> box = nullptr, int limitMs = kCommandLimitMs);
    // The same, blocking the calling thread (for workers that already run off the main thread);
    // a refused login throws LoginRefused, a cancel of the thread's CancelScope CancelledError.
    ProcessResult runSync(
        const QString &command, const std::shared_ptr<ProcessBox> &box = nullptr, int limitMs = kCommandLimitMs);
    // runSync with exec's rules: the standard output, else a VFSError.
    QString execSync(const QString &command, int limitMs = kCommandLimitMs);
    // The host's SFTP subsystem fed with requests (SFTPRequests), its input kept open until
    // judge(output) says every answer is in, and the exchange ended at once when it says the
    // output cannot be one. Nothing while the hidden names of an earlier run wait to be
    // removed: the shell command the caller then runs in its place removes them first.
    // Throws LoginRefused as runSync does, VFSError past the time limit, CancelledError.
    std::optional<ProcessResult> sftpSync(
        const QByteArray &requests, const std::function<FeedState(const QByteArray &)> &judge);

    // Runs a shell command line on the target and returns its standard output. Fails with a
    // VFSError: the command's trimmed error output, or "ssh: command failed (N)".
    QCoro::Task<QString> exec(QString command, int limitMs = kCommandLimitMs);

    // The line every command prints first, so that its own output is told from what the
    // account's shell printed as it started; and the output after it (all of it without one).
    static QString outputMarkCommand();
    static QByteArray ownOutput(const QByteArray &out);

    // Asks the shared master connection to exit. Nothing when the connection is closed now,
    // else why it is not.
    QCoro::Task<std::optional<QString>> disconnect();

    // The targets of all clients whose shared connection answers a check, sorted by key. The
    // checks run side by side, each with the given limit; a check that does not answer in
    // time counts as not answering and is left to end on its own, so the caller waits at most
    // about one limit. Blocks the calling thread.
    static QList<SSHTarget> liveTargets(int limitMs = kCheckLimitMs);
    // Closes every live master connection, one after the other (at quit). Blocks.
    static void disconnectAllSync();

    // A path as a start folder gives it, quoted for the remote POSIX shell: "/~" is the home
    // folder, "/~/rest" a path below it, anything else single-quoted.
    static QString remotePath(const QString &path);
    // Any text as one single-quoted shell word; "~" is an ordinary character here.
    static QString quote(const QString &text);

    // The private folder of the control sockets and the broker's socket (made on first use,
    // mode 0700, owner checked), and the ControlPath pattern in it.
    static QString controlFolder();
    static QString controlPath();
    // The folder controlFolder() would choose now, as the environment stands: the session's
    // runtime folder when it is ours and 0700, else one in the user's cache folder, else a
    // folder of a random name in /tmp (made, checked, and removed again at once).
    static QString chooseControlFolder();
    // Removes the control folder when it was made for this run alone (at the end of the run).
    static void removeControlFolder();
    // Removes the control folders in `base` that ended runs of our user left behind; those
    // of running programs and of other users stay.
    static void removeStaleControlFolders(const QByteArray &base = "/tmp");
    // The askpass helper program: beside the running program, else the one of the build.
    static QString askpassProgram();

    // The extra ssh arguments of a saved connection: identity file, jump host, options.
    static QStringList profileArgs(const ConnectionProfile &profile);
    // The host names of a comma-separated jump host list.
    static QStringList jumpHostNames(const QString &spec);

    // The per-target tables, keyed by SSHTarget::key(). Any thread.
    static void registerProfile(const QString &key, const QStringList &extraArgs, const QStringList &jumpHosts);
    static QStringList extraArgs(const QString &key);
    static QStringList jumpHosts(const QString &key);
    static std::optional<QString> sessionPassword(const QString &key);
    // A password the user typed for the target's own prompt; clears its refusal.
    static void rememberPassword(const QString &key, const QString &password);
    static bool isRejected(const QString &key);
    // The target refused its login: its remembered password is forgotten and none is offered
    // until the user types a new one.
    static void markRefused(const QString &key);

    // How one connection check and one disconnect are done. Empty members use ssh; tests put
    // in their own.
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

    // ssh -O <operation> for the target, synchronously; true when it exits with 0.
    bool controlSync(const QString &operation, int limitMs = -1) const;
    QStringList controlArgs(const QString &operation) const;
    // Forgets the remembered password and the broker's answers after a refused login; true
    // when the result is one.
    bool noteRefusedLogin(const ProcessResult &result) const;
    void throwIfRefused(const ProcessResult &result) const;
    // A box that ends the child at the limit, holding while a password is asked for.
    static std::shared_ptr<ProcessBox> limited(std::shared_ptr<ProcessBox> box, int limitMs);
    // Throws CancelledError after the thread's cancel, VFSError after the time limit.
    void throwIfStopped(const ProcessResult &result, int limitMs) const;

    SSHTarget m_target;
};

} // namespace vostrel
