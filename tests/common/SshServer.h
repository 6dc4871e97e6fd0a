#pragma once

// A private OpenSSH server for tests that need a real remote host.
//
//   class MyTest : public vostrel::test::SshTest {};          // starts and stops the server
//   TEST_F(MyTest, X) { auto &s = server(); s.url("/tmp/..."); s.target(); ... }
//
// The server is /usr/sbin/sshd -D on 127.0.0.1 on a free port, with keys made in the test's
// private HOME (StrictModes no, UsePAM no; as root it needs /run/sshd, which is made). It
// lets the current user in with a generated key. The client side is set up for this process
// through VSR_SSH_EXTRA (which only tests and vostrel-bench honour): "-F" a config of our own
// and "-o UserKnownHostsFile=" a known_hosts file that pins the server's host key, so ssh
// never reads the real user's ~/.ssh (ssh finds that through the password database, not
// $HOME). Per host alias of the config:
//   127.0.0.1  logs in with the plain key, without any question;
//   localhost  logs in with a key protected by passphrase() (the passphrase path);
//   sshd-forced  logs in with a key of its own whose commands all go through the forced
//                command setForcedCommand() writes (a server that rewrites answers); it
//                reaches the server as "localhost", so that it shares no connection with
//                the 127.0.0.1 alias;
//   sshd-password  logs in by password only (always refused: no PAM here);
//   sshd-rewriting  logs in with a key bound to a forced command: the shell of a hostile host,
//                   which answers chosen commands with what the test wants (rewrite()).
//   sshd-keyless  offers only a key the server does not know: it logs in only when a
//                 connection adds "-i" keyPath() (SSHClient::registerProfile).
//   [::1] is not used.
// hostKeyUnknown(): an alias ("sshd-unpinned") that resolves to 127.0.0.1 but whose host key
// is in no known_hosts file, for host-key questions.
// Files for the remote side live on this same machine: remote paths are local paths.

#include "engine/remote/SSHTarget.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

#include <sys/types.h>

namespace vostrel::test {

class SshServer
{
public:
    // The server of this test process, started on first use.
    static SshServer &shared();

    bool running() const { return m_pid > 0; }
    // Why the server could not be started.
    QString error() const { return m_error; }

    int port() const { return m_port; }
    QString user() const { return m_user; }
    // The current user on 127.0.0.1 at the server's port (plain key).
    SSHTarget target() const;
    // The same user through "localhost" (the passphrase-protected key).
    SSHTarget passphraseTarget() const;
    // The same server through an alias whose host key nobody pinned.
    SSHTarget unpinnedTarget() const;
    // The same user through an alias whose every command runs the forced command.
    SSHTarget forcedTarget() const;
    // The forced command's shell script (after "#!/bin/sh"); it finds the command the client
    // sent in $SSH_ORIGINAL_COMMAND. Empty: run that command unchanged.
    void setForcedCommand(const QByteArray &script);
    // The same user through an alias that logs in by password only. Without PAM, sshd
    // cannot check a password here, so every password is refused.
    SSHTarget passwordTarget() const;
    // The same user through an alias whose own key is refused (see keyPath()).
    SSHTarget keylessTarget() const;
    // The same user through a host whose shell rewrites answers (see rewrite()).
    SSHTarget rewritingTarget() const;
    // From now on, a command of the rewriting host that contains commandPart is not run: the
    // host answers with what the shell script prints instead. An empty commandPart ends it.
    void rewrite(const QByteArray &commandPart, const QByteArray &script = {}) const;
    // What the server logged so far (failed logins included).
    QByteArray log() const;
    QString passphrase() const { return passphraseSetting(); }
    // The passphrase the next started server gives its protected key.
    static QString &passphraseSetting()
    {
        static QString passphrase = QStringLiteral("correct horse");
        return passphrase;
    }
    QByteArray encryptedKeyPath() const { return m_dir + "/user_enc"; }
    // The plain key that logs in without any question.
    QByteArray keyPath() const { return m_dir + "/user"; }

    // "sftp://user@127.0.0.1:port" + path (exact bytes, percent-encoded), or that path on
    // another alias of the server.
    QUrl url(const QByteArray &path, const std::optional<SSHTarget> &on = std::nullopt) const;
    // The words set in VSR_SSH_EXTRA.
    QString extraArgs() const { return m_extra; }

    // Ends every shared connection of the test's clients and the server.
    void stop();

private:
    SshServer();
    bool start();

    QByteArray m_dir;
    QString m_user;
    QString m_extra;
    QString m_error;
    int m_port = 0;
    pid_t m_pid = -1;
};

// Base of tests that talk to the server: fails the test when the server cannot run, and
// stops it (and the shared connections) afterwards.
class SshTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SshServer::shared().running()) << SshServer::shared().error().toStdString();
    }
    static void TearDownTestSuite() { SshServer::shared().stop(); }
    SshServer &server() { return SshServer::shared(); }
};

} // namespace vostrel::test
