// Every exchange the program has with a child (ssh, scp, the SFTP subsystem, bsdtar, zip)
// against a child that says nothing and never ends, and one that writes garbage without end:
// each ends within its limit with a message that says why, and the job's cancel ends it sooner.

#include "engine/archive/ArchiveIndexCache.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/archive/ArchiveURL.h"
#include "engine/files/FileItem.h"
#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "engine/remote/RemoteCache.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"
#include "engine/transfer/TransferEngine.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"

#include "tests/engine/transfer/TransferSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QScopeGuard>

#include <atomic>
#include <iostream>
#include <thread>

#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

namespace child_exchange_test {

enum class Program { ssh, scp, tar, zip };

// The programs as they were, and back when the test ends.
struct Substitute
{
    Substitute(Program which, const QByteArray &stub)
    {
        switch (which) {
        case Program::ssh:
            SSHClient::program() = QString::fromUtf8(stub);
            break;
        case Program::scp:
            SSHClient::scpProgram() = QString::fromUtf8(stub);
            break;
        case Program::tar:
            ArchiveSupport::programs().tar = stub;
            break;
        case Program::zip:
            ArchiveSupport::programs().zip = stub;
            break;
        }
    }
    ~Substitute()
    {
        SSHClient::program() = ssh;
        SSHClient::scpProgram() = scp;
        ArchiveSupport::programs() = archive;
    }
    const QString ssh = SSHClient::program();
    const QString scp = SSHClient::scpProgram();
    const ArchiveSupport::Programs archive = ArchiveSupport::programs();
};

// A stub program: it marks that it runs, then does what `body` says, whatever its arguments.
QByteArray stub(const TempDir &dir, const QByteArray &name, const QByteArray &body)
{
    const QByteArray path = dir.write(name, "#!/bin/sh\n: > \"$VSR_TEST_STARTED\"\n" + body + "\n");
    ::chmod(path.constData(), 0755);
    return path;
}

const QByteArray kSilent = "exec sleep 100000";
// Bytes no reply of any of these programs holds, without end, from one process that reads
// nothing (a shell loop would start a program per turn, whose start-up reads count as work).
const QByteArray kGarbage = "exec perl -e '$| = 1; while (1) { print \"garbage\\0\\1\\377 \\n\"; "
                            "print STDERR \"noise\\0\\n\"; select(undef, undef, undef, 0.05) }'";

struct Exchange
{
    const char *name;
    Program program;
    // Runs the exchange on the calling thread; the message it ends with ("" for none).
    std::function<QString(const TempDir &)> run;
    // Whether a job's cancel reaches it (the exchanges that run outside any job have none).
    bool underJob;
};

QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const CancelledError &) {
        return QStringLiteral("Cancelled");
    } catch (const std::exception &error) {
        return errorText(error);
    }
    return {};
}

const QUrl kHost(QStringLiteral("sftp://u@vsr-stub.invalid/tmp/file.txt"));

// An archive of one member for the exchanges that read one; `indexed` lists it with the real
// bsdtar first, so that what follows is the stub's alone.
QUrl archive(const TempDir &dir, bool indexed)
{
    dir.write("packed/member.txt", "member");
    EXPECT_EQ(sh(QStringLiteral("cd '%1/packed' && /usr/bin/bsdtar -cf ../a.tar member.txt").arg(dir.qpath())), 0);
    const QUrl url = platform::localURL(dir.file("a.tar"));
    if (indexed) {
        const ArchiveSupport::Programs stubbed = ArchiveSupport::programs();
        ArchiveSupport::programs() = ArchiveSupport::Programs {};
        (void)ArchiveIndexCache::shared().indexNow(url);
        ArchiveSupport::programs() = stubbed;
    }
    return url;
}

const QList<Exchange> &exchanges()
{
    static const QList<Exchange> all {
        { "ssh command", Program::ssh,
            [](const TempDir &) {
                return messageOf([] { SSHClient::shared(*SSHTarget::fromURL(kHost))->execSync(QStringLiteral("true")); });
            },
            true },
        { "SFTP subsystem", Program::ssh,
            [](const TempDir &) { return messageOf([] { (void)SFTPVFS().fileInfoSync(kHost); }); }, true },
        { "ssh -O exit", Program::ssh,
            [](const TempDir &) {
                return await(SSHClient::shared(*SSHTarget::fromURL(kHost))->disconnect()).value_or(QString());
            },
            false },
        { "download for the viewer", Program::ssh,
            [](const TempDir &) {
                const FileItem item(kHost, QStringLiteral("file.txt"), 10, QDateTime::currentDateTime(), false, false,
                    false, QStringLiteral("-rw-r--r--"), 1);
                await(RemoteCache::shared().ensure(item, true, true));
                EXPECT_FALSE(RemoteCache::shared().isReady(item));
                return RemoteCache::shared().failure(item);
            },
            false },
        { "scp", Program::scp,
            [](const TempDir &dir) {
                auto state = std::make_shared<ProgressState>();
                TransferEngine engine(state, ConflictChoice::overwriteAll);
                return messageOf([&] {
                    // The upload's own reading of its progress.
                    engine.runScp({ QString::fromUtf8(dir.file("x")), QStringLiteral("u@vsr-stub.invalid:/tmp/x") }, {},
                        [](pid_t child) { return platform::bytesReadBy(child); }, 100);
                });
            },
            true },
        { "bsdtar listing", Program::tar,
            [](const TempDir &dir) {
                const QUrl url = archive(dir, false);
                return messageOf([&] { (void)ArchiveIndexCache::shared().indexNow(url); });
            },
            true },
        { "bsdtar extraction of members", Program::tar,
            [](const TempDir &dir) {
                const QUrl url = archive(dir, true);
                return messageOf([&] {
                    const auto staged = ArchiveSupport::stageNow({ ArchiveURL::make(url, QStringLiteral("member.txt")) });
                    platform::removeTree(platform::nativePath(staged.root));
                });
            },
            true },
        { "bsdtar unpacking", Program::tar,
            [](const TempDir &dir) {
                const QUrl url = archive(dir, false);
                const QByteArray into = dir.mkdir("into");
                return messageOf([&] { (void)ArchiveSupport::extractAllNow(url, platform::localURL(into)); });
            },
            true },
        { "bsdtar packing", Program::tar,
            [](const TempDir &dir) {
                dir.write("src/a.txt", "a");
                return messageOf([&] {
                    ArchiveSupport::packNow({ QStringLiteral("a.txt") }, platform::localURL(dir.file("src")),
                        platform::localURL(dir.file("out.tar")), PackFormat::tar);
                });
            },
            true },
        { "zip packing", Program::zip,
            [](const TempDir &dir) {
                dir.write("src/a.txt", "a");
                return messageOf([&] {
                    ArchiveSupport::packNow({ QStringLiteral("a.txt") }, platform::localURL(dir.file("src")),
                        platform::localURL(dir.file("out.zip")), PackFormat::zip);
                });
            },
            true },
    };
    return all;
}

class ChildExchange : public ::testing::Test
{
protected:
    void TearDown() override
    {
        qunsetenv("VSR_CHILD_LIMIT_MS");
        qunsetenv("VSR_TEST_STARTED");
    }
};

} // namespace child_exchange_test

using namespace child_exchange_test;

TEST_F(ChildExchange, EachEndsWithinItsLimitWithAMessage)
{
    constexpr int kLimitMs = 2000;
    qputenv("VSR_CHILD_LIMIT_MS", QByteArray::number(kLimitMs));
    for (const auto &[kind, body] : { std::pair { "silent", kSilent }, std::pair { "garbage", kGarbage } }) {
        for (const Exchange &exchange : exchanges()) {
            SCOPED_TRACE(std::string(kind) + ", " + exchange.name);
            TempDir dir;
            qputenv("VSR_TEST_STARTED", dir.file("started"));
            const Substitute substitute(exchange.program, stub(dir, "stub", body));
            QElapsedTimer clock;
            clock.start();
            const QString message = exchange.run(dir);
            EXPECT_TRUE(exists(dir.file("started")));
            // The limit, the grace a stopped child gets and a loaded machine's slack; never minutes.
            EXPECT_LT(clock.elapsed(), kLimitMs + 12000);
            EXPECT_FALSE(message.isEmpty());
            EXPECT_NE(message, QStringLiteral("Cancelled"));
            std::cout << kind << ", " << exchange.name << ": " << message.toStdString() << " (" << clock.elapsed()
                      << " ms)" << std::endl;
        }
    }
}

TEST_F(ChildExchange, TheJobsCancelEndsEachSooner)
{
    // A limit far away: only the cancel can end the exchange within the test's bound.
    qputenv("VSR_CHILD_LIMIT_MS", "600000");
    for (const auto &[kind, body] : { std::pair { "silent", kSilent }, std::pair { "garbage", kGarbage } }) {
        for (const Exchange &exchange : exchanges()) {
            if (!exchange.underJob)
                continue;
            SCOPED_TRACE(std::string(kind) + ", " + exchange.name);
            TempDir dir;
            qputenv("VSR_TEST_STARTED", dir.file("started"));
            const Substitute substitute(exchange.program, stub(dir, "stub", body));
            std::atomic<bool> cancelled { false };
            std::atomic<bool> done { false };
            QString message;
            std::thread worker([&] {
                // What the job's worker holds while it runs: the job's cancel reaches every child.
                const CancelScope scope([&] { return cancelled.load(); });
                message = exchange.run(dir);
                done = true;
            });
            const bool started = waitUntil([&] { return exists(dir.file("started")) || done.load(); }, 60000);
            QElapsedTimer clock;
            clock.start();
            cancelled = true;
            const bool ended = waitUntil([&] { return done.load(); }, 60000);
            worker.join();
            EXPECT_TRUE(started);
            EXPECT_TRUE(ended);
            EXPECT_LT(clock.elapsed(), 10000);
            // A garbage writer may be ended for its garbage first; else the cancel says so.
            if (QByteArray(kind) == "silent")
                EXPECT_EQ(message.toStdString(), "Cancelled");
            else
                EXPECT_FALSE(message.isEmpty());
        }
    }
}
