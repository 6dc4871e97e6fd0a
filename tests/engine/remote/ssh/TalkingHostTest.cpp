// Hosts that answer what no honest host answers, against the real sftp-server behind the
// private sshd (a forced command stands for the host's shell): a start-up file that prints a
// line, packets that cannot be answers, a rename said to be done that was not. Each exchange
// ends at once with a message that names the cause, or at its time limit; none hangs a job,
// and the job's cancel ends each one sooner.

#include "engine/remote/RemoteLeftovers.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"
#include "engine/transfer/TransferJob.h"
#include "platform/Paths.h"

#include "tests/engine/transfer/TransferSupport.h"
#include "SshServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <mutex>
#include <thread>

using namespace vostrel;
using namespace vostrel::test;

namespace talking_host_test {

const QByteArray kFilter = VOSTREL_FIXTURES "/remote/sftp_hostile.py";

class TalkingHost : public SshTest
{
protected:
    void TearDown() override
    {
        server().setForcedCommand({});
        qunsetenv("VSR_CHILD_LIMIT_MS");
        // A misbehaving host leaves its shared connection as it was: start the next case afresh.
        SSHClient::disconnectAllSync();
    }
    QUrl at(const QByteArray &path) const { return SshServer::shared().url(path, SshServer::shared().forcedTarget()); }
};

// The forced command: `before` runs first for every session; the SFTP subsystem runs
// `subsystem` (the real server unless told otherwise); a shell command that contains `match`
// runs `bad` instead; everything else runs as it is.
QByteArray forced(const QByteArray &before, const QByteArray &subsystem = "exec /usr/lib/openssh/sftp-server",
    const QByteArray &match = {}, const QByteArray &bad = {})
{
    QByteArray script = before + "\nc=$SSH_ORIGINAL_COMMAND\ncase $c in internal-sftp|sftp|'') " + subsystem + " ;; esac\n";
    if (!match.isEmpty())
        script += "case $c in *'" + match + "'*) " + bad + " ;; esac\n";
    return script + "exec /bin/sh -c \"$c\"";
}

// The message of the error a call throws, "" when it throws none, and how long it took.
template <typename F> std::pair<std::string, qint64> failure(F call)
{
    QElapsedTimer clock;
    clock.start();
    try {
        call();
    } catch (const std::exception &error) {
        return { errorText(error).toStdString(), clock.elapsed() };
    }
    return { std::string(), clock.elapsed() };
}

std::shared_ptr<TransferJob> startJob(const QUrl &src, const QUrl &dst)
{
    auto job = std::make_shared<TransferJob>(TransferKind::copy, QList<TransferItem> { { src, dst } }, QStringLiteral("t"), false);
    job->setPresetPolicy(ConflictChoice::overwriteAll);
    job->start();
    return job;
}

std::string lines(const std::shared_ptr<TransferJob> &job)
{
    return job->state().errors().join(u'\n').toStdString();
}

QStringList hiddenNames(const QByteArray &folder)
{
    return QDir(QString::fromUtf8(folder)).entryList({ QStringLiteral(".vsr-*") }, QDir::AllEntries | QDir::Hidden);
}

} // namespace talking_host_test

using namespace talking_host_test;

// echo "hello" at the top of the account's start-up file: uploads and downloads say so within
// two seconds, and listings and commands are not touched by it.
TEST_F(TalkingHost, AStartUpFileThatPrintsIsNamedAndChangesNoListing)
{
    server().setForcedCommand(forced("echo hello"));
    TempDir dir;
    for (const QByteArray name : { "a;b.txt", "plain.txt", "x{}y.txt" })
        dir.write("r/" + name, name);
    dir.mkdir("r/sub");
    dir.write("up.txt", "up");

    QStringList names;
    for (const FileItem &item : await(SFTPVFS().list(at(dir.file("r")))))
        names.append(item.fileName());
    names.sort();
    EXPECT_EQ(names.join(u'|').toStdString(), "a;b.txt|plain.txt|sub|x{}y.txt");
    EXPECT_EQ(SSHClient::shared(server().forcedTarget())->execSync(QStringLiteral("printf %s ok")).toStdString(), "ok");

    const auto [lookUp, took] = failure([&] { SFTPVFS().fileInfoSync(at(dir.file("r/plain.txt"))); });
    EXPECT_LT(took, 15000);
    EXPECT_NE(lookUp.find("prints text when it starts"), std::string::npos) << lookUp;
    EXPECT_NE(lookUp.find("hello"), std::string::npos) << lookUp;
    EXPECT_NE(lookUp.find("~/.bashrc"), std::string::npos) << lookUp;

    for (const bool up : { true, false }) {
        SCOPED_TRACE(up ? "upload" : "download");
        QElapsedTimer clock;
        clock.start();
        const auto job = up ? startJob(platform::localURL(dir.file("up.txt")), at(dir.file("r/up.txt")))
                            : startJob(at(dir.file("r/plain.txt")), platform::localURL(dir.file("down.txt")));
        ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }, 30000));
        EXPECT_LT(clock.elapsed(), 15000);
        ASSERT_EQ(job->state().errors().size(), 1) << lines(job);
        EXPECT_NE(lines(job).find("prints text when it starts"), std::string::npos) << lines(job);
        EXPECT_TRUE(hiddenNames(dir.file("r")).isEmpty());
    }
}

// Packets no honest server sends end the exchange at the first of them, with what was wrong;
// a reply cut short and then silence ends at the time limit.
TEST_F(TalkingHost, RepliesThatCannotBeAnswersEndTheExchangeWithTheirCause)
{
    TempDir dir;
    dir.write("file", "12345");
    // The version packet of a server, then what follows it; the server then reads on, for ever.
    const QByteArray version = "printf '\\000\\000\\000\\005\\002\\000\\000\\000\\003'; ";
    struct Case
    {
        const char *name;
        QByteArray subsystem;
        const char *expected;
    };
    const QList<Case> cases {
        { "a banner before the version", "echo 'Welcome to host'; exec /usr/lib/openssh/sftp-server",
            "prints text when it starts (\u201CWelcome to host\u201D)" },
        { "a reply to another request",
            version + "printf '\\000\\000\\000\\021\\145\\000\\000\\000\\007\\000\\000\\000\\002\\000\\000\\000\\000\\000\\000\\000\\000'; exec cat >/dev/null",
            "answered request 7 where 1 was due" },
        { "a length of 0xFFFFFFF0", version + "printf '\\377\\377\\377\\360\\145'; exec cat >/dev/null",
            "a packet of 4294967280 bytes" },
        { "a status of success for a look-up",
            version + "printf '\\000\\000\\000\\021\\145\\000\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000'; exec cat >/dev/null",
            "answered a look-up without its attributes" },
        { "a short packet, then silence", version + "printf '\\000\\000\\000\\040\\145\\000'; exec cat >/dev/null",
            "did not answer within 2 s" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only silence waits for the limit; the rest end at their first wrong byte.
        if (QByteArray(c.expected).startsWith("did not answer"))
            qputenv("VSR_CHILD_LIMIT_MS", "1500");
        server().setForcedCommand(forced({}, c.subsystem));
        const auto [message, took] = failure([&] { SFTPVFS().fileInfoSync(at(dir.file("file"))); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_LT(took, 20000);
        SSHClient::disconnectAllSync();
    }
}

// A host that says its rename was done (or answers it with attributes) while a folder stands
// where the file was to go: the upload fails, the folder is untouched, and the hidden copy is
// neither left on the host nor left unrecorded.
TEST_F(TalkingHost, ARenameTheHostDidNotDoIsNoFinishedUpload)
{
    TempDir dir;
    dir.write("up.txt", "new content");
    for (const QByteArray mode : { "rename-ok", "rename-attrs" }) {
        SCOPED_TRACE(mode.toStdString());
        server().setForcedCommand(forced({}, "exec python3 '" + kFilter + "' " + mode));
        const QByteArray folder = dir.file(mode);
        dir.mkdir(mode);
        const auto job = startJob(platform::localURL(dir.file("up.txt")), at(folder + "/target"));
        ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }, 30000));
        ASSERT_EQ(job->state().errors().size(), 1) << lines(job);
        const auto target = platform::linkStatus(folder + "/target");
        ASSERT_TRUE(target && target->isDirectory());
        EXPECT_EQ(readFile(folder + "/target/inside"), QByteArray());
        EXPECT_EQ(hiddenNames(folder).join(u',').toStdString(), "");
        EXPECT_TRUE(RemoteLeftovers::pending(server().forcedTarget().key()).isEmpty());
    }
}

// Every exchange a transfer has with a child, against a host that says nothing and never
// ends, and one that sends garbage and never ends: each ends within its limit with a message,
// and the job's cancel (the worker's cancel, for a call outside a job) ends it sooner.
TEST_F(TalkingHost, EveryExchangeEndsAtItsLimitOrOnCancel)
{
    TempDir dir;
    dir.write("file", "content");
    dir.write("folder/inside", "content");
    dir.mkdir("out");
    const QByteArray stuck = dir.file("stuck");
    const QByteArray touch = "touch '" + stuck + "'; ";
    // What the test and an exchange share; the exchange may outlive a failed case.
    struct Run
    {
        std::atomic<bool> cancel { false };
        std::atomic<bool> ended { false };
        std::mutex lock;
        std::string message;
    };
    struct Exchange
    {
        const char *name;
        // The forced command for a silent or a garbage-writing host.
        std::function<QByteArray(bool garbage)> script;
        // Starts the exchange; it runs until the returned check says it ended.
        std::function<std::function<bool()>(std::shared_ptr<Run>)> start;
    };
    const auto misbehave = [&](bool garbage) {
        return touch + (garbage ? "printf 'garbage\\n\\001\\377'; " : "") + "sleep 30";
    };
    // A call of the worker's own, on a thread whose CancelScope the test's flag drives.
    const auto onWorker = [](std::function<void()> call) {
        return [call](std::shared_ptr<Run> run) -> std::function<bool()> {
            std::thread([call, run] {
                const CancelScope scope([run] { return run->cancel.load(); });
                std::string message = "(none)";
                try {
                    call();
                } catch (const CancelledError &) {
                    message = "Cancelled";
                } catch (const std::exception &error) {
                    message = errorText(error).toStdString();
                }
                std::lock_guard guard(run->lock);
                run->message = message;
                run->ended = true;
            }).detach();
            return [run] { return run->ended.load(); };
        };
    };
    const auto asJob = [](QUrl src, QUrl dst) {
        return [src, dst](std::shared_ptr<Run> run) -> std::function<bool()> {
            auto job = startJob(src, dst);
            auto sent = std::make_shared<bool>(false);
            return [job, run, sent] {
                if (run->cancel && !*sent) {
                    *sent = true;
                    job->cancel();
                }
                if (!job->isFinished())
                    return false;
                std::lock_guard guard(run->lock);
                run->message = lines(job);
                return true;
            };
        };
    };
    const QList<Exchange> exchanges {
        { "ssh command",
            [&](bool garbage) { return forced({}, "exec /usr/lib/openssh/sftp-server", "exchange", misbehave(garbage)); },
            onWorker([&] { SSHClient::shared(server().forcedTarget())->execSync(QStringLiteral("echo exchange")); }) },
        { "sftp look-up", [&](bool garbage) { return forced({}, misbehave(garbage)); },
            onWorker([&] { SFTPVFS().fileInfoSync(at(dir.file("file"))); }) },
        { "scp upload",
            [&](bool garbage) {
                return forced("export STUCK='" + stuck + "'",
                    "exec python3 '" + kFilter + "' " + (garbage ? "garbage-open" : "silent-open"));
            },
            asJob(platform::localURL(dir.file("file")), at(dir.file("out/up"))) },
        { "scp download",
            [&](bool garbage) {
                return forced("export STUCK='" + stuck + "'",
                    "exec python3 '" + kFilter + "' " + (garbage ? "garbage-open" : "silent-open"));
            },
            asJob(at(dir.file("file")), platform::localURL(dir.file("out/down"))) },
        { "stream upload",
            [&](bool garbage) { return forced({}, "exec /usr/lib/openssh/sftp-server", "tar -x", misbehave(garbage)); },
            asJob(platform::localURL(dir.file("folder")), at(dir.file("out/folder-up"))) },
        { "stream download",
            [&](bool garbage) { return forced({}, "exec /usr/lib/openssh/sftp-server", "tar --format", misbehave(garbage)); },
            asJob(at(dir.file("folder")), platform::localURL(dir.file("out/folder-down"))) },
    };
    constexpr int kLimitMs = 1500;
    for (const Exchange &exchange : exchanges) {
        for (const bool garbage : { false, true }) {
            for (const bool cancelled : { false, true }) {
                SCOPED_TRACE(std::string(exchange.name) + (garbage ? ", garbage" : ", silent")
                    + (cancelled ? ", cancelled" : ", at the limit"));
                ::unlink(stuck.constData());
                server().setForcedCommand(exchange.script(garbage));
                if (cancelled)
                    qunsetenv("VSR_CHILD_LIMIT_MS");
                else
                    qputenv("VSR_CHILD_LIMIT_MS", QByteArray::number(kLimitMs));
                auto run = std::make_shared<Run>();
                const std::function<bool()> ended = exchange.start(run);
                const auto message = [&] {
                    std::lock_guard guard(run->lock);
                    return run->message;
                };
                QElapsedTimer clock;
                clock.start();
                if (cancelled) {
                    // Cancelled once the host has started to misbehave (or the exchange ended).
                    ASSERT_TRUE(waitUntil([&] { return exists(stuck) || ended(); }, 30000));
                    clock.restart();
                    run->cancel = true;
                    ASSERT_TRUE(waitUntil(ended, 30000));
                    // About a second: ssh sharing a connection takes most of one to leave when
                    // its output goes to a file (the folder download).
                    EXPECT_LT(clock.elapsed(), 10000);
                    EXPECT_EQ(message(), "Cancelled");
                } else {
                    ASSERT_TRUE(waitUntil(ended, 60000));
                    // The limit, a grace period for a child that ignores SIGTERM, and the
                    // periods of the watchers.
                    EXPECT_LT(clock.elapsed(), kLimitMs + 20000);
                    const std::string text = message();
                    EXPECT_FALSE(text.empty() || text == "(none)" || text == "Cancelled") << text;
                }
                SSHClient::disconnectAllSync();
            }
        }
    }
}
