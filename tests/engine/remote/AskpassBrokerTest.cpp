// The askpass broker answers by itself only a question from below an ssh or scp this program
// runs for that target; every other asker of our user gets a card that names it, and what the
// user answers there is kept nowhere. The real helper program is the asker, started as ssh
// would start it (or as another program run by the user could).

#include "engine/files/Process.h"
#include "engine/remote/AskpassBroker.h"
#include "engine/remote/SSHClient.h"

#include "Fuzz.h"
#include "TestSupport.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

QProcessEnvironment environmentOf(const QMap<QString, QString> &vars)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    for (auto it = vars.begin(); it != vars.end(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

// The broker listening, its questions shown on a stand-in for the card.
struct Broker
{
    Broker()
    {
        broker.start();
        AskpassBroker::setPresenter(
            { [this] { return shown; }, [this](const AskpassRequest &r) { shown = r; }, [this] { shown.reset(); } });
    }
    ~Broker()
    {
        if (shown)
            broker.cancel(*shown);
        AskpassBroker::setPresenter({});
    }
    AskpassBroker &broker = AskpassBroker::shared();
    std::optional<AskpassRequest> shown;
    QSignalSpy automatic { &broker, &AskpassBroker::answeredAutomatically };
};

// A child run the way every ssh is run, with its result once it has ended.
struct ChildRun
{
    std::optional<ProcessResult> result;
    QCoro::Task<void> running;

    ChildRun(QString program, QStringList args, QMap<QString, QString> env, std::shared_ptr<ProcessBox> box = nullptr)
        : running(go(std::move(program), std::move(args), std::move(env), std::move(box)))
    {
    }
    QCoro::Task<void> go(QString program, QStringList args, QMap<QString, QString> env, std::shared_ptr<ProcessBox> box)
    {
        result = co_await runProcess(program, args, env, std::nullopt, box);
    }
};

} // namespace

TEST(AskpassBroker, AnswersAloneOnlyQuestionsFromBelowOurOwnSsh)
{
    Broker b;
    ASSERT_TRUE(b.broker.isListening());
    TempDir dir;
    // A shell under the name "ssh": run as we run ssh, its child's question is our ssh's.
    const QByteArray fakeSsh = dir.file("ssh");
    ASSERT_EQ(test::sh(QStringLiteral("cp /bin/sh ") + QString::fromUtf8(fakeSsh)), 0);
    ASSERT_EQ(::chmod(fakeSsh.constData(), 0755), 0);

    const SSHTarget target { QStringLiteral("me"), QStringLiteral("host.invalid"), std::nullopt };
    const SSHTarget other { QStringLiteral("me"), QStringLiteral("other.invalid"), std::nullopt };
    const QString password = QStringLiteral("s3cret pw");
    SSHClient::rememberPassword(target.key(), password);
    const QString prompt = QStringLiteral("me@host.invalid's password: ");
    const QMap<QString, QString> ours = SSHClient::shared(target)->environment();
    const QString helper = SSHClient::askpassProgram();
    // The helper as a child of the shell, which waits for it (no exec in its place), saying
    // it asks for `target` (what any asker may claim).
    const QStringList asks { QStringLiteral("-c"), QStringLiteral("VSR_TARGET=\"$2\" \"$0\" \"$1\"; :"), helper, prompt,
        target.key() };

    // Run by us as ssh is: answered alone.
    {
        ChildRun run(QString::fromUtf8(fakeSsh), asks, ours);
        ASSERT_TRUE(waitUntil([&] { return run.result.has_value() || b.shown; }, 10000));
        ASSERT_FALSE(b.shown) << b.shown->title().toStdString();
        EXPECT_EQ(run.result->out, (password + u'\n').toUtf8());
        EXPECT_EQ(b.automatic.size(), 1);
    }

    struct Case
    {
        const char *name;
        QString program;
        bool runByUs = false; // started as our ssh children are
        QMap<QString, QString> env;
        bool orphan = false; // runs outside this program's processes
    } cases[] = {
        { "a shell of ours, not an ssh", QStringLiteral("/bin/sh"), true, ours },
        { "our ssh of another target", QString::fromUtf8(fakeSsh), true, SSHClient::shared(other)->environment() },
        { "an ssh not run as ours", QString::fromUtf8(fakeSsh), false, ours },
        { "outside our processes", QStringLiteral("/bin/sh"), false, ours, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QMap<QString, QString> &env = c.env;
        const int before = int(b.automatic.size());
        std::optional<ChildRun> run;
        QProcess asker;
        if (c.runByUs) {
            run.emplace(c.program, asks, env);
        } else if (c.orphan) {
            // The helper waits until the shell that started it has ended, so that no process
            // of ours is above it when it asks.
            asker.setProcessEnvironment(environmentOf(env));
            asker.start(c.program,
                { QStringLiteral("-c"),
                    QStringLiteral("(while kill -0 $$ 2>/dev/null; do sleep 0.02; done; VSR_TARGET=\"$2\" exec \"$0\" "
                                   "\"$1\" >/dev/null) &"),
                    helper, prompt, target.key() });
            ASSERT_TRUE(asker.waitForFinished(10000));
        } else {
            asker.setProcessEnvironment(environmentOf(env));
            asker.start(c.program, asks);
        }
        ASSERT_TRUE(waitUntil([&] { return b.shown.has_value(); }, 10000));
        EXPECT_EQ(b.shown->prompt, prompt.trimmed());
        EXPECT_TRUE(b.shown->stranger);
        EXPECT_EQ(b.automatic.size(), before);
        b.broker.cancel(*b.shown);
        EXPECT_FALSE(b.shown);
        if (run) {
            ASSERT_TRUE(waitUntil([&] { return run->result.has_value(); }, 10000));
            EXPECT_TRUE(run->result->out.isEmpty());
        } else if (!c.orphan) {
            ASSERT_TRUE(asker.waitForFinished(10000));
            EXPECT_TRUE(asker.readAllStandardOutput().isEmpty());
        }
    }
}

// A program run in the terminal may read everything a real ssh of ours was given (its
// environment is readable by our user) and ask with it: it gets no password, only a card that
// names it.
TEST(AskpassBroker, WhatARealSshWasGivenGetsAnotherProgramNoPassword)
{
    Broker b;
    const SSHTarget target { QStringLiteral("me"), QStringLiteral("waiting.invalid"), std::nullopt };
    const QString password = QStringLiteral("the real one");
    SSHClient::rememberPassword(target.key(), password);
    // An ssh that waits for a server that never speaks.
    SSHClient::registerProfile(target.key(), { QStringLiteral("-o"), QStringLiteral("ProxyCommand=exec sleep 60") }, {});
    const auto client = SSHClient::shared(target);
    auto box = std::make_shared<ProcessBox>();
    ChildRun ssh(QStringLiteral("/usr/bin/ssh"), client->sshArgs(QStringLiteral("true")), client->environment(), box);
    QByteArray environ;
    ASSERT_TRUE(waitUntil([&] {
        if (const auto pid = box->pid())
            environ = readFile("/proc/" + QByteArray::number(*pid) + "/environ");
        return environ.contains("VSR_TARGET=");
    }, 10000));
    QMap<QString, QString> taken;
    for (const QByteArray &entry : environ.split('\0')) {
        const qsizetype eq = entry.indexOf('=');
        if (entry.startsWith("VSR_") || entry.startsWith("SSH_ASKPASS"))
            taken.insert(QString::fromUtf8(entry.left(eq)), QString::fromUtf8(entry.mid(eq + 1)));
    }

    QProcess asker;
    asker.setProcessEnvironment(environmentOf(taken));
    asker.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("\"$0\" \"$1\"; :"), SSHClient::askpassProgram(),
            QStringLiteral("me@waiting.invalid's password: ") });
    ASSERT_TRUE(waitUntil([&] { return b.shown.has_value() || asker.state() == QProcess::NotRunning; }, 10000));
    ASSERT_TRUE(b.shown) << asker.readAllStandardOutput().toStdString();
    EXPECT_EQ(b.automatic.size(), 0);
    ASSERT_TRUE(b.shown->stranger);
    EXPECT_TRUE(b.shown->stranger->contains(QStringLiteral("(process "))) << b.shown->stranger->toStdString();
    b.broker.cancel(*b.shown);
    ASSERT_TRUE(asker.waitForFinished(10000));
    EXPECT_TRUE(asker.readAllStandardOutput().isEmpty());

    box->cancel();
    ASSERT_TRUE(waitUntil([&] { return ssh.result.has_value(); }, 30000));
    SSHClient::registerProfile(target.key(), {}, {});
}

// A stranger's question (any process of our user may ask) gets a card that says where it
// comes from and offers no keeping; what the user answers goes to that asker alone, not into
// the target's session password, the answers of this run or the secret store.
TEST(AskpassBroker, AStrangersAnswerIsKeptNowhere)
{
    Broker b;
    QStringList stored;
    AskpassBroker::setSecretStore({ [](const QString &) { return std::optional<QString>(); },
        [&](const QString &, const QString &account) { stored.append(account); } });
    const SSHTarget target { QStringLiteral("me"), QStringLiteral("planted.invalid"), std::nullopt };
    const QString prompt = QStringLiteral("me@planted.invalid's password: ");
    QMap<QString, QString> env = SSHClient::shared(target)->environment();
    env.insert(QStringLiteral("VSR_ASKPASS_TOKEN"), QStringLiteral("00112233445566778899aabbccddeeff"));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QProcess asker;
        asker.setProcessEnvironment(environmentOf(env));
        asker.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("\"$0\" \"$1\"; :"), SSHClient::askpassProgram(), prompt });
        // Asked each time: the first answer was not kept for the second.
        ASSERT_TRUE(waitUntil([&] { return b.shown.has_value() || asker.state() == QProcess::NotRunning; }, 10000));
        ASSERT_TRUE(b.shown) << asker.readAllStandardOutput().toStdString();
        const AskpassRequest request = *b.shown;
        ASSERT_TRUE(request.stranger);
        // The shell that ran the helper is named, not the helper.
        EXPECT_TRUE(request.stranger->contains(QStringLiteral("sh"))) << request.stranger->toStdString();
        EXPECT_FALSE(request.stranger->contains(QStringLiteral("vostrel-askpass"))) << request.stranger->toStdString();
        EXPECT_TRUE(request.explanation().contains(QStringLiteral("does not come from one of Vostrel's connections")))
            << request.explanation().toStdString();
        EXPECT_TRUE(request.explanation().contains(*request.stranger));
        EXPECT_NE(request.title(), QStringLiteral("Account password"));
        EXPECT_FALSE(AskpassBroker::keychainAccount(request));

        b.broker.answer(request, QStringLiteral("planted"), true);
        ASSERT_TRUE(asker.waitForFinished(10000));
        EXPECT_EQ(asker.readAllStandardOutput(), "planted\n");
        EXPECT_FALSE(SSHClient::sessionPassword(target.key()));
        EXPECT_TRUE(stored.isEmpty()) << stored.join(u' ').toStdString();
        EXPECT_EQ(b.automatic.size(), 0);
    }
    AskpassBroker::setSecretStore({});
}

// A connection that says nothing, or says what no helper would, is ended with a reason within
// the limit; meanwhile it holds neither the broker (a real question is still taken up) nor
// the time limits of ssh children.
TEST(AskpassBroker, SilentOrGarbledAskerIsEndedAndHoldsNothing)
{
    Broker b;
    QLocalSocket silent;
    silent.connectToServer(b.broker.socketPath());
    ASSERT_TRUE(silent.waitForConnected(5000));
    QLocalSocket garbled;
    garbled.connectToServer(b.broker.socketPath());
    ASSERT_TRUE(garbled.waitForConnected(5000));
    garbled.write(QByteArray("me@h\x1b[2J", 9));
    garbled.flush();
    ASSERT_TRUE(waitUntil([&] { return garbled.state() == QLocalSocket::UnconnectedState; }, 5000));
    const QByteArray why = garbled.readAll();
    EXPECT_TRUE(why.startsWith("E") && why.contains("not a target key")) << why.toStdString();

    // The silent one is still open: a real question gets through, and no limit stands still.
    EXPECT_EQ(silent.state(), QLocalSocket::ConnectedState);
    EXPECT_FALSE(AskpassBroker::questionsOpen());
    QProcess asker;
    asker.setProcessEnvironment(environmentOf(SSHClient::shared({ std::nullopt, QStringLiteral("h"), std::nullopt })->environment()));
    asker.start(SSHClient::askpassProgram(), { QStringLiteral("Verification code:") });
    ASSERT_TRUE(waitUntil([&] { return b.shown.has_value(); }, 5000));
    b.broker.cancel(*b.shown);
    ASSERT_TRUE(asker.waitForFinished(10000));

    ASSERT_TRUE(waitUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; },
        AskpassBroker::kRequestLimitMs + 20000));
    const QByteArray late = silent.readAll();
    EXPECT_TRUE(late.startsWith("E") && late.contains("within")) << late.toStdString();
    EXPECT_FALSE(b.shown);
}

// What a helper sends is judged as it arrives: a valid request and each of its beginnings are
// never refused; anything else never crashes the judge.
TEST(AskpassBroker, RequestJudgeRefusesOnlyWhatCannotBeAQuestion)
{
    const QList<QByteArray> valid { QByteArray("me@host:22\0me@host's password: \0", 32),
        QByteArray("h\0The authenticity of host 'h' can't be established.\nAre you sure (yes/no/[fingerprint])? \0", 91),
        QByteArray("\0\0", 2) };
    for (const QByteArray &request : valid)
        for (qsizetype n = 0; n <= request.size(); ++n)
            EXPECT_FALSE(AskpassBroker::requestFault(request.left(n))) << request.left(n).toStdString();
    const QList<QByteArray> invalid { QByteArray("me\x1b@h", 5), QByteArray("h\0pw\x07", 5),
        QByteArray("h\0pw\0token\0", 11), QByteArray(20000, 'a') };
    for (const QByteArray &request : invalid)
        EXPECT_TRUE(AskpassBroker::requestFault(request)) << request.toStdString();
    int refused = 0;
    fuzzInputs(valid + invalid, 5000, 61, [&](const QByteArray &data) { refused += AskpassBroker::requestFault(data) ? 1 : 0; });
    EXPECT_GT(refused, 0);
}
