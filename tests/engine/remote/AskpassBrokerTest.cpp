// The askpass broker answers by itself only the helper of an ssh this program started for
// that target; every other asker of our user, with or without a token, gets the card. The
// real helper program is the asker, started as ssh would start it.

#include "engine/remote/AskpassBroker.h"
#include "engine/remote/SSHClient.h"

#include "TestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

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

} // namespace

TEST(AskpassBroker, AnswersAloneOnlyTheHelperOfOurOwnSsh)
{
    AskpassBroker &broker = AskpassBroker::shared();
    broker.start();
    ASSERT_TRUE(broker.isListening());
    std::optional<AskpassRequest> shown;
    AskpassBroker::setPresenter(
        { [&] { return shown; }, [&](const AskpassRequest &r) { shown = r; }, [&] { shown.reset(); } });
    QSignalSpy automatic(&broker, &AskpassBroker::answeredAutomatically);

    const SSHTarget target { QStringLiteral("me"), QStringLiteral("host.invalid"), std::nullopt };
    const SSHTarget other { QStringLiteral("me"), QStringLiteral("other.invalid"), std::nullopt };
    const QString password = QStringLiteral("s3cret pw");
    SSHClient::rememberPassword(target.key(), password);
    const QString prompt = QStringLiteral("me@host.invalid's password: ");
    const QMap<QString, QString> ours = SSHClient::shared(target)->environment();
    const QString otherToken = SSHClient::shared(other)->environment().value(QStringLiteral("VSR_ASKPASS_TOKEN"));
    ASSERT_FALSE(ours.value(QStringLiteral("VSR_ASKPASS_TOKEN")).isEmpty());
    const QString helper = SSHClient::askpassProgram();

    struct Case
    {
        const char *name;
        std::optional<QString> token; // nothing: none in the environment
        bool orphan = false; // runs outside this program's processes
        bool answeredAlone = false;
    } cases[] = {
        { "our ssh's helper", ours.value(QStringLiteral("VSR_ASKPASS_TOKEN")), false, true },
        { "no token", std::nullopt },
        { "a made-up token", QStringLiteral("00112233445566778899aabbccddeeff") },
        { "another target's token", otherToken },
        { "a real token, outside our processes", ours.value(QStringLiteral("VSR_ASKPASS_TOKEN")), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QMap<QString, QString> vars = ours;
        vars.remove(QStringLiteral("VSR_ASKPASS_TOKEN"));
        if (c.token)
            vars.insert(QStringLiteral("VSR_ASKPASS_TOKEN"), *c.token);
        QProcess asker;
        asker.setProcessEnvironment(environmentOf(vars));
        if (c.orphan) {
            // The helper waits until the shell that started it has ended, so that no process of
            // ours is above it when it asks.
            asker.start(QStringLiteral("/bin/sh"),
                { QStringLiteral("-c"),
                    QStringLiteral(
                        "(while kill -0 $$ 2>/dev/null; do sleep 0.02; done; exec \"$0\" \"$1\" >/dev/null) &"),
                    helper, prompt });
            ASSERT_TRUE(asker.waitForFinished(10000));
        } else {
            asker.start(helper, { prompt });
        }
        const int before = int(automatic.size());
        ASSERT_TRUE(waitUntil([&] { return shown || (asker.state() == QProcess::NotRunning && !c.orphan); }, 10000));
        // waitForFinished() is false for a process that has already ended.
        const auto ended = [&] { return asker.state() == QProcess::NotRunning || asker.waitForFinished(10000); };
        if (c.answeredAlone) {
            ASSERT_TRUE(ended());
            EXPECT_EQ(asker.exitCode(), 0);
            EXPECT_EQ(asker.readAllStandardOutput(), (password + u'\n').toUtf8());
            EXPECT_EQ(automatic.size(), before + 1);
            EXPECT_FALSE(shown);
            continue;
        }
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->prompt, prompt.trimmed());
        EXPECT_EQ(automatic.size(), before);
        broker.cancel(*shown);
        EXPECT_FALSE(shown);
        if (!c.orphan) {
            ASSERT_TRUE(ended());
            EXPECT_EQ(asker.exitCode(), 1);
            EXPECT_TRUE(asker.readAllStandardOutput().isEmpty());
        }
    }
    AskpassBroker::setPresenter({});
}
