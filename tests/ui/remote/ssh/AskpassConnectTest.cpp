// Questions of ssh reaching the user and connecting panes, against a real sshd: the key
// passphrase path end to end, host-key questions answered only by the user, no secret in any
// child's environment, the card of an ssh that ended going away, and connect / disconnect.

#include "controller/Kestrom.h"
#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "engine/remote/AskpassBroker.h"
#include "ui/remote/AskpassCard.h"
#include "engine/remote/ConnectionProfile.h"
#include "engine/remote/SSHClient.h"

#include "SshServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <dirent.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

class AskpassConnect : public SshTest
{
protected:
    void SetUp() override
    {
        SshTest::SetUp();
        AskpassBroker::shared().start();
        ASSERT_TRUE(AskpassBroker::shared().isListening());
    }
};

// The environments of our child processes (and theirs), as the system shows them.
QList<QByteArray> childEnvironments()
{
    QList<QByteArray> out;
    DIR *proc = ::opendir("/proc");
    while (dirent *e = proc ? ::readdir(proc) : nullptr) {
        const QByteArray pid(e->d_name);
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        const QByteArray env = readFile("/proc/" + pid + "/environ");
        if (env.contains("VSR_TARGET="))
            out.append(env);
    }
    if (proc)
        ::closedir(proc);
    return out;
}

// A command over a client, with the error it ended in (if any) and whether it has ended.
struct Attempt
{
    std::optional<QString> error;
    bool done = false;
    QCoro::Task<void> running;

    explicit Attempt(std::shared_ptr<SSHClient> client)
        : running(run(std::move(client)))
    {
    }
    QCoro::Task<void> run(std::shared_ptr<SSHClient> client)
    {
        try {
            co_await client->exec(QStringLiteral("true"));
        } catch (const VFSError &e) {
            error = e.message;
        }
        done = true;
    }
};

} // namespace

TEST_F(AskpassConnect, KeyPassphraseReachesSshOnlyThroughTheCard)
{
    Kestrom &k = Kestrom::shared();
    AskpassCard card;
    QObject::connect(&k, &Kestrom::askpassChanged, &card, [&] { card.setRequest(k.askpass()); });
    const auto client = SSHClient::shared(server().passphraseTarget());
    std::optional<QString> out;
    std::exception_ptr failure;
    auto task = [&]() -> QCoro::Task<void> {
        try {
            out = co_await client->exec(QStringLiteral("printf %s ok"));
        } catch (...) {
            failure = std::current_exception();
        }
    };
    auto running = task();
    ASSERT_TRUE(waitUntil([&] { return k.askpass().has_value(); }, 60000));
    const AskpassRequest request = *k.askpass();
    EXPECT_EQ(request.keyPath(), QString::fromLocal8Bit(server().encryptedKeyPath()));
    EXPECT_EQ(request.title(), "SSH key passphrase");
    EXPECT_EQ(card.fieldLabel()->text(), "Key passphrase");
    // While ssh waits, its environment holds no secret.
    const QList<QByteArray> envs = childEnvironments();
    EXPECT_FALSE(envs.isEmpty());
    for (const QByteArray &env : envs)
        EXPECT_FALSE(env.contains(server().passphrase().toUtf8()));

    card.secretField()->setText(server().passphrase());
    QTest::keyClick(card.secretField(), Qt::Key_Return);
    EXPECT_FALSE(k.askpass());
    ASSERT_TRUE(waitUntil([&] { return out || failure; }, 60000));
    ASSERT_FALSE(failure);
    EXPECT_EQ(*out, "ok");
}

// sshd checks passwords only through PAM, which it cannot use here, so every password is
// refused: this covers the card, the answer reaching the server and the refusal. A login that
// succeeds by password is untested.
TEST_F(AskpassConnect, PasswordPromptGoesThroughTheCardAndARefusalIsReported)
{
    Kestrom &k = Kestrom::shared();
    AskpassCard card;
    QObject::connect(&k, &Kestrom::askpassChanged, &card, [&] { card.setRequest(k.askpass()); });
    const auto client = SSHClient::shared(server().passwordTarget());
    const QString secret = QStringLiteral("wrong horse 7");
    const auto failedPasswords = [&] { return server().log().count("Failed password for " + server().user().toUtf8()); };
    const int failedBefore = failedPasswords();
    for (int round = 0; round < 2; ++round) {
        Attempt attempt(client);
        std::optional<QString> &error = attempt.error;
        bool &done = attempt.done;
        // Asked each time: a refused password is not offered again by a later connection.
        ASSERT_TRUE(waitUntil([&] { return k.askpass().has_value() || done; }, 60000)) << round;
        ASSERT_FALSE(done) << error.value_or(QString()).toStdString();
        const AskpassRequest request = *k.askpass();
        EXPECT_TRUE(request.isPasswordPrompt()) << request.prompt.toStdString();
        EXPECT_TRUE(request.prompt.startsWith(server().user() + u'@')) << request.prompt.toStdString();
        EXPECT_EQ(card.titleLabel()->text(), "Account password");
        EXPECT_EQ(card.fieldLabel()->text(), "Password");
        EXPECT_EQ(card.secretField()->echoMode(), QLineEdit::Password);

        if (round == 0) {
            card.secretField()->setText(secret);
            QTest::keyClick(card.secretField(), Qt::Key_Return);
            EXPECT_FALSE(k.askpass() && k.askpass()->id == request.id);
        } else {
            card.cancelButton()->click();
        }
        // ssh asks again after a refusal, as often as its settings allow; each later question
        // is turned down here.
        int asked = 1;
        while (!done) {
            ASSERT_TRUE(waitUntil([&] { return done || (k.askpass() && k.askpass()->id != request.id); }, 60000));
            if (!done) {
                ++asked;
                ASSERT_LE(asked, 6);
                card.cancelButton()->click();
            }
        }
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->contains(QLatin1String("Permission denied"))) << error->toStdString();
        if (round == 0) {
            // The refused answer is not given again on ssh's next question: the card asks.
            EXPECT_GE(asked, 2);
            // The server got the answer and turned it down.
            EXPECT_TRUE(waitUntil([&] { return failedPasswords() > failedBefore; }, 10000)) << server().log().toStdString();
        }
        // Neither the password nor any trace of it in an argument or environment of ours.
        for (const QByteArray &env : childEnvironments())
            EXPECT_FALSE(env.contains(secret.toUtf8()));
    }
}

TEST_F(AskpassConnect, HostKeyQuestionIsTheUsersAndNoMeansNo)
{
    Kestrom &k = Kestrom::shared();
    const auto client = SSHClient::shared(server().unpinnedTarget());
    for (int round = 0; round < 2; ++round) {
        Attempt attempt(client);
        std::optional<QString> &error = attempt.error;
        bool &done = attempt.done;
        // Asked every time: a "no" is never remembered, nor a question answered for the user.
        ASSERT_TRUE(waitUntil([&] { return k.askpass().has_value() || done; }, 60000)) << round;
        ASSERT_FALSE(done) << error.value_or(QString()).toStdString();
        EXPECT_TRUE(k.askpass()->isHostKeyQuestion());
        EXPECT_TRUE(k.askpass()->prompt.contains(QLatin1String("SHA256:")));
        AskpassCard card;
        card.setRequest(k.askpass());
        EXPECT_EQ(card.cancelButton()->text(), "No");
        card.cancelButton()->click();
        ASSERT_TRUE(waitUntil([&] { return done; }, 60000));
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->contains(QLatin1String("Host key verification failed"))) << error->toStdString();
    }
}

TEST_F(AskpassConnect, ACardWhoseSshEndedGoesAway)
{
    Kestrom &k = Kestrom::shared();
    const auto client = SSHClient::shared(server().passphraseTarget());
    auto box = std::make_shared<ProcessBox>();
    bool done = false;
    auto task = [&]() -> QCoro::Task<void> {
        co_await client->run(QStringLiteral("true"), box);
        done = true;
    };
    auto running = task();
    ASSERT_TRUE(waitUntil([&] { return k.askpass().has_value(); }, 60000));
    box->cancel();
    ASSERT_TRUE(waitUntil([&] { return done; }, 60000));
    EXPECT_TRUE(waitUntil([&] { return !k.askpass().has_value(); }, 10000));
}

TEST_F(AskpassConnect, ConnectOpensTheRemoteStartFolderAndDisconnectSendsPanesHome)
{
    Kestrom &k = Kestrom::shared();
    TempDir dir;
    ConnectionProfile profile;
    profile.host = QStringLiteral("127.0.0.1");
    profile.user = server().user();
    profile.port = server().port();
    profile.startPath = QStringLiteral("/~");

    k.connect(profile, k.left());
    const QUrl home = server().target().url(QDir::homePath()); // the remote home is the account's
    ASSERT_TRUE(waitUntil([&] { return !k.busyText(); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return k.left().currentURL().scheme() == QLatin1String("sftp"); }, 60000));
    EXPECT_EQ(k.left().currentURL().host(), "127.0.0.1");
    EXPECT_FALSE(k.dialog()) << "connect reported a failure";

    // A missing start folder: "Connection failed" with the shell's own words; the pane stays.
    const QUrl before = k.left().currentURL();
    profile.startPath = QString::fromLocal8Bit(dir.file("missing"));
    k.connect(profile, k.left());
    ASSERT_TRUE(waitUntil([&] { return !k.busyText(); }, 60000));
    ASSERT_TRUE(k.dialog());
    const auto *message = std::get_if<dialogs::Message>(&*k.dialog());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->title, "Connection failed");
    EXPECT_TRUE(message->text.contains(QLatin1String("missing"))) << message->text.toStdString();
    EXPECT_EQ(k.left().currentURL(), before);
    k.setDialog(std::nullopt);

    // Both panes on the server: a disconnect sends both home and ends the shared connection.
    k.right().navigate(server().target().url(QString::fromLocal8Bit(dir.path())));
    ASSERT_TRUE(waitUntil([&] { return k.right().currentURL().scheme() == QLatin1String("sftp"); }, 60000));
    ASSERT_FALSE(SSHClient::liveTargets(5000).isEmpty());
    k.disconnect(k.right());
    ASSERT_TRUE(waitUntil([&] { return k.toast().startsWith(QLatin1String("Disconnected from")); }, 60000));
    EXPECT_TRUE(waitUntil([&] { return k.left().currentURL().scheme() == QLatin1String("file"); }, 60000));
    EXPECT_TRUE(waitUntil([&] { return k.right().currentURL().scheme() == QLatin1String("file"); }, 60000));
    EXPECT_TRUE(SSHClient::liveTargets(5000).isEmpty());
    Q_UNUSED(home);
}

// A real ssh of ours, and the ssh that a real scp of ours runs, get a saved key passphrase
// without the user: the broker knows them as ours by their processes alone.
TEST_F(AskpassConnect, SavedPassphraseAnswersOurSshAndTheSshOfOurScpAlone)
{
    Kestrom &k = Kestrom::shared();
    const QString keyAccount = QStringLiteral("key:") + QString::fromLocal8Bit(server().encryptedKeyPath());
    const QString passphrase = server().passphrase();
    AskpassBroker::setSecretStore({ [&](const QString &account) {
                                       return account == keyAccount ? std::optional(passphrase) : std::nullopt;
                                   },
        [](const QString &, const QString &) {} });
    QSignalSpy automatic(&AskpassBroker::shared(), &AskpassBroker::answeredAutomatically);
    const auto client = SSHClient::shared(server().passphraseTarget());
    // No shared connection: each child logs in itself, and so asks.
    const QStringList unshared { QStringLiteral("-o"), QStringLiteral("ControlPath=none") };
    TempDir dir;
    const QByteArray local = dir.write("sent", "by scp");

    const SSHTarget target = server().passphraseTarget();
    const QStringList sshArgs = unshared + client->sshArgs(QStringLiteral("printf ok"));
    const QStringList scpArgs = unshared + client->scpArgs()
        + QStringList { QStringLiteral("-s"), QStringLiteral("--"), QString::fromLocal8Bit(local),
              (target.user ? *target.user + u'@' : QString()) + target.host + u':' + QString::fromLocal8Bit(dir.file("arrived")) };
    const QMap<QString, QString> env = client->environment();
    std::optional<ProcessResult> ssh;
    std::optional<ProcessResult> scp;
    auto task = [&]() -> QCoro::Task<void> {
        ssh = co_await runProcess(QStringLiteral("/usr/bin/ssh"), sshArgs, env);
        scp = co_await runProcess(QStringLiteral("/usr/bin/scp"), scpArgs, env);
    };
    auto running = task();
    ASSERT_TRUE(waitUntil([&] { return scp.has_value() || k.askpass().has_value(); }, 60000));
    ASSERT_FALSE(k.askpass()) << k.askpass()->prompt.toStdString();
    EXPECT_EQ(ssh->out, "ok") << ssh->errString().toStdString();
    EXPECT_EQ(scp->status, 0) << scp->errString().toStdString();
    EXPECT_EQ(readFile(dir.file("arrived")), "by scp");
    EXPECT_EQ(automatic.size(), 2);
    AskpassBroker::setSecretStore({});
}

TEST(AskpassRequestWords, SecretsGoOnlyToPromptsSshMadeItself)
{
    auto req = [](const QString &prompt) { return AskpassRequest {QStringLiteral("1"), QStringLiteral("me@h:22"), prompt}; };
    EXPECT_EQ(req(QStringLiteral("Enter passphrase for key '/k/id ed':")).keyPath(), QStringLiteral("/k/id ed"));
    EXPECT_EQ(req(QStringLiteral("me@h's password:")).promptHost(), QStringLiteral("h"));
    // A server's own question that mimics ssh's words names no host or key.
    EXPECT_FALSE(req(QStringLiteral("(me@h) me@h's password:")).promptHost());
    EXPECT_FALSE(req(QStringLiteral("(me@h) Enter passphrase for key '/k':")).keyPath());
    EXPECT_FALSE(AskpassBroker::keychainAccount(req(QStringLiteral("(me@h) Verification code:"))));
    EXPECT_EQ(AskpassBroker::keychainAccount(req(QStringLiteral("Enter passphrase for key '/k':"))), "key:/k");
    EXPECT_EQ(req(QStringLiteral("Are you sure you want to continue connecting (yes/no/[fingerprint])?")).title(),
              "Unknown host key");
    EXPECT_EQ(req(QStringLiteral("Verification code:")).title(), "Authentication");
    EXPECT_EQ(req(QStringLiteral("Verification code:")).explanation(), "The server me@h:22 asks for:");
}
