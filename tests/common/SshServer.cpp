/*
 * Runs a private sshd on the loopback address for tests, with its keys, configuration and log
 * under HOME/sshd. start() makes the keys and scripts, then tries ports until a forked server
 * answers, and finally publishes the client options in VSR_SSH_EXTRA. The target functions all
 * name that one server; the host name in each picks a block of ssh_config, and so the key offered
 * and any forced command tied to it. setForcedCommand() and rewrite() swap the scripts behind
 * those commands while the server runs.
 */
#include "SshServer.h"

#include "TestSupport.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"

#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vostrel::test {

namespace {

// Binding to port 0 lets the kernel choose, and getsockname() reads the choice back. The socket is
// closed before sshd binds, so another process can take the port in between; start() makes up for
// that by retrying. A failure gives 0.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(addr);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool answers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// The mode is set with chmod after writing, so neither the umask nor the mode of an existing file
// affects the result.
void writeText(const QByteArray &path, const QByteArray &text, int mode = 0600)
{
    QFile f(QFile::decodeName(path));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    f.close();
    ::chmod(path.constData(), mode_t(mode));
}

} // namespace

SshServer &SshServer::shared()
{
    // Not deleted at exit; the parent-death signal set in the child ends sshd with the test
    // process.
    static SshServer *server = new SshServer();
    return *server;
}

SshServer::SshServer()
{
    if (const passwd *pw = ::getpwuid(::getuid()))
        m_user = QString::fromLocal8Bit(pw->pw_name);
    m_dir = qgetenv("HOME") + "/sshd";
    // Fills in a general message where start() failed without leaving one of its own.
    if (!start() && m_error.isEmpty())
        m_error = QStringLiteral("sshd did not start");
}

bool SshServer::start()
{
    if (::access("/usr/sbin/sshd", X_OK) != 0) {
        m_error = QStringLiteral("/usr/sbin/sshd is missing (openssh-server)");
        return false;
    }
    if (::getuid() == 0)
        ::mkdir("/run/sshd", 0755);
    ::mkdir(m_dir.constData(), 0700);
    const QByteArray d = m_dir;
    const QString q = QString::fromLocal8Bit(d);
    // The keys differ in what they lead to: user and user_enc log in normally, the latter after
    // its passphrase. For user_forced and user_scripted, sshd runs the command named in
    // authorized_keys and hands the requested one over in SSH_ORIGINAL_COMMAND.
    if (sh(QStringLiteral(
            "cd '%1' && ssh-keygen -q -t ed25519 -N '' -f host && ssh-keygen -q -t ed25519 -N '' -f user "
            "&& ssh-keygen -q -t ed25519 -N '%2' -f user_enc && ssh-keygen -q -t ed25519 -N '' -f user_forced "
            "&& ssh-keygen -q -t ed25519 -N '' -f user_scripted "
            "&& cat user.pub user_enc.pub > authorized_keys "
            "&& printf 'command=\"/bin/sh %1/forced.sh\" %s\\n' \"$(cat user_forced.pub)\" >> authorized_keys "
            "&& printf 'command=\"%1/forced\" ' >> authorized_keys && cat user_scripted.pub >> authorized_keys")
                .arg(q, passphrase()))
        != 0) {
        m_error = QStringLiteral("ssh-keygen failed");
        return false;
    }
    // The shell of the rewriting host: a command that matches a line of rewrite.match gets
    // what rewrite.sh prints instead of its own answer; every other command runs as usual.
    writeText(d + "/forced.sh",
        "c=$SSH_ORIGINAL_COMMAND\n"
        "case $c in internal-sftp|sftp|'') exec /usr/lib/openssh/sftp-server ;; esac\n"
        "if [ -s '"
            + d + "/rewrite.match' ] && printf '%s\\n' \"$c\" | grep -qF -f '" + d
            + "/rewrite.match'; then exec /bin/sh '" + d
            + "/rewrite.sh'; fi\n"
              "exec \"${SHELL:-/bin/sh}\" -c \"$c\"\n",
        0700);
    // Puts the pass-through script in place before the first login with user_scripted can ask for
    // it.
    setForcedCommand({});
    // Keeps the key type and the key itself and drops the trailing comment, ready to follow a host
    // name in known_hosts.
    const QByteArray hostKey = readFile(d + "/host.pub").trimmed().split(' ').mid(0, 2).join(' ');

    // Each attempt takes a new port, and the files that contain it are written again.
    for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) {
        m_port = freePort();
        const QByteArray port = QByteArray::number(m_port);
        writeText(d + "/sshd_config",
                  "Port " + port + "\nListenAddress 127.0.0.1\nHostKey " + d + "/host\nAuthorizedKeysFile " + d
                      + "/authorized_keys\nStrictModes no\nUsePAM no\nPidFile none\nPermitRootLogin yes\n"
                        "PasswordAuthentication yes\nKbdInteractiveAuthentication no\nMaxSessions 100\n"
                        "MaxStartups 100\nLogLevel INFO\n"
                        // scp speaks SFTP to the server, as a stock sshd offers it.
                        "Subsystem sftp internal-sftp\n"
                        // The account's own shell start-up files (a slow one makes every command
                        // slow) stay out: the remote home is the test's home.
                        "SetEnv HOME=" + qgetenv("HOME") + "\n");
        // ssh looks up a host on a non-standard port in this bracketed form. The name
        // sshd-unpinned has no line, and its HostKeyAlias makes ssh look for that name, so its
        // host key counts as unknown.
        writeText(d + "/known_hosts", "[127.0.0.1]:" + port + " " + hostKey + "\n[localhost]:" + port + " " + hostKey + "\n");
        writeText(d + "/empty_known_hosts", "");
        // Host blocks match the name given to ssh, not its HostName, so sshd-forced offers
        // user_scripted although it resolves to localhost. sshd-keyless offers the host key, which
        // authorized_keys does not list. IdentitiesOnly keeps keys from an agent out of the
        // choice.
        writeText(d + "/ssh_config",
            "Host sshd-unpinned\n  HostName 127.0.0.1\n  HostKeyAlias sshd-unpinned\n"
            "  IdentityFile "
                + d
                + "/user\n"
                  "Host 127.0.0.1\n  IdentityFile "
                + d
                + "/user\n"
                  "Host localhost\n  IdentityFile "
                + d
                + "/user_enc\n"
                  "Host sshd-keyless\n  HostName 127.0.0.1\n  IdentityFile "
                + d
                + "/host\n"
                  "Host sshd-rewriting\n  HostName 127.0.0.1\n  IdentityFile "
                + d
                + "/user_forced\n"
                  "Host sshd-forced\n  HostName localhost\n  IdentityFile "
                + d
                + "/user_scripted\n"
                  "Host sshd-password\n  HostName 127.0.0.1\n  PubkeyAuthentication no\n"
                  "  PreferredAuthentications password\n"
                  "Host *\n  IdentitiesOnly yes\n  GlobalKnownHostsFile /dev/null\n  ServerAliveInterval 0\n");
        const pid_t pid = ::fork();
        // setsid() gives sshd a process group of its own, which the negative pid in the kill calls
        // addresses. The parent-death signal follows the thread that forked, so the first shared()
        // call belongs on a thread that outlives the tests' use of the server. With -D sshd stays
        // in the foreground, and the pid remains its own.
        if (pid == 0) {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const QByteArray config = d + "/sshd_config";
            const QByteArray log = d + "/sshd.log";
            ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.constData(), "-E", log.constData(), nullptr);
            ::_exit(127);
        }
        // Waits about 2 s at most (200 times 10 ms), and gives up sooner if sshd has exited, for
        // example because its port was taken.
        for (int i = 0; i < 200; ++i) {
            if (answers(m_port)) {
                m_pid = pid;
                break;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                break;
            QThread::msleep(10);
        }
        if (m_pid <= 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, WNOHANG);
        }
    }
    if (m_pid <= 0) {
        m_error = QStringLiteral("sshd did not start: ") + QString::fromLocal8Bit(readFile(d + "/sshd.log"));
        return false;
    }
    // The known_hosts line for the unpinned alias must not come from the pinned file.
    m_extra = QStringLiteral("-F %1/ssh_config -o UserKnownHostsFile=%1/known_hosts").arg(q);
    // Set after a successful start alone, so a failed one leaves the variable untouched.
    qputenv("VSR_SSH_EXTRA", m_extra.toLocal8Bit());
    return true;
}

SSHTarget SshServer::target() const
{
    return SSHTarget {m_user, QStringLiteral("127.0.0.1"), m_port};
}

SSHTarget SshServer::passphraseTarget() const
{
    return SSHTarget {m_user, QStringLiteral("localhost"), m_port};
}

SSHTarget SshServer::forcedTarget() const
{
    return SSHTarget { m_user, QStringLiteral("sshd-forced"), m_port };
}

void SshServer::setForcedCommand(const QByteArray &script)
{
    // The script is completed and made executable under another name and then renamed over the old
    // one, so a login meets either the old or the new script, not half of one. An empty script
    // means running the requested command unchanged.
    const QByteArray path = m_dir + "/forced";
    const QByteArray tmp = path + ".new";
    writeText(tmp,
        "#!/bin/sh\n" + (script.isEmpty() ? QByteArray("exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"") : script) + "\n");
    ::chmod(tmp.constData(), 0755);
    ::rename(tmp.constData(), path.constData());
}

SSHTarget SshServer::passwordTarget() const
{
    return SSHTarget {m_user, QStringLiteral("sshd-password"), m_port};
}

QByteArray SshServer::log() const
{
    return readFile(m_dir + "/sshd.log");
}

SSHTarget SshServer::keylessTarget() const
{
    return SSHTarget { m_user, QStringLiteral("sshd-keyless"), m_port };
}

SSHTarget SshServer::rewritingTarget() const
{
    return SSHTarget { m_user, QStringLiteral("sshd-rewriting"), m_port };
}

void SshServer::rewrite(const QByteArray &commandPart, const QByteArray &script) const
{
    // The script goes first, so a new pattern does not meet the previous script. commandPart is
    // matched as literal text anywhere in the command; an empty one leaves rewrite.match empty,
    // which turns rewriting off.
    writeText(m_dir + "/rewrite.sh", script);
    writeText(m_dir + "/rewrite.match", commandPart.isEmpty() ? QByteArray() : commandPart + '\n');
}

SSHTarget SshServer::unpinnedTarget() const
{
    return SSHTarget {m_user, QStringLiteral("sshd-unpinned"), m_port};
}

QUrl SshServer::url(const QByteArray &path, const std::optional<SSHTarget> &on) const
{
    QUrl u = on.value_or(target()).url(QStringLiteral("/"));
    // Encoding the raw bytes keeps names that are not valid UTF-8 intact: byte 0xFF becomes %FF
    // and a literal percent sign %25, while slashes stay separators.
    u.setPath(QString::fromLatin1(path.toPercentEncoding("/")), QUrl::TolerantMode);
    return u;
}

void SshServer::stop()
{
    if (m_pid <= 0)
        return;
    // Clients are disconnected while the server still runs. The wait that follows the signal
    // blocks until sshd is gone, and the reset m_pid makes a second call do nothing.
    SSHClient::disconnectAllSync();
    ::kill(-m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

} // namespace vostrel::test
