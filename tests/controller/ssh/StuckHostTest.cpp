// A host that stops answering in the middle of a reply never holds the transfer queue: the
// card's cancel ends the job within a second, and a local job queued behind it then runs.

#include "controller/Kestrom.h"
#include "engine/remote/SSHClient.h"
#include "engine/transfer/TransferJob.h"
#include "platform/Paths.h"

#include "SshServer.h"
#include "TestSupport.h"

#include <QElapsedTimer>

#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

class StuckHost : public SshTest
{
protected:
    void TearDown() override
    {
        server().setForcedCommand({});
        SSHClient::disconnectAllSync();
    }
};

} // namespace

TEST_F(StuckHost, CancelEndsTheJobAtOnceAndTheQueueGoesOn)
{
    Kestrom &k = Kestrom::shared();
    TempDir dir;
    dir.write("up.txt", "up");
    dir.write("local.txt", "local");
    const QByteArray stuck = dir.file("stuck");
    // The version packet, then the start of a reply that never comes whole.
    server().setForcedCommand("c=$SSH_ORIGINAL_COMMAND\ncase $c in internal-sftp|sftp|'') touch '" + stuck
        + "'; printf '\\000\\000\\000\\005\\002\\000\\000\\000\\003\\000\\000\\000\\040\\145\\000'; exec cat >/dev/null ;; "
          "esac\nexec /bin/sh -c \"$c\"");
    const QUrl remote = server().url(dir.file("up-remote.txt"), server().forcedTarget());

    auto upload = std::make_shared<TransferJob>(TransferKind::copy,
        QList<TransferItem> { { platform::localURL(dir.file("up.txt")), remote } }, QStringLiteral("up"), false);
    auto local = std::make_shared<TransferJob>(TransferKind::copy,
        QList<TransferItem> { { platform::localURL(dir.file("local.txt")), platform::localURL(dir.file("copied.txt")) } },
        QStringLiteral("local"), false);
    k.enqueue(upload);
    k.enqueue(local);
    ASSERT_EQ(k.currentJob(), upload);
    ASSERT_TRUE(waitUntil([&] { return exists(stuck); }, 30000));

    // What Esc and the Cancel button of the card call.
    QElapsedTimer clock;
    clock.start();
    k.currentJob()->cancel();
    ASSERT_TRUE(waitUntil([&] { return upload->isFinished(); }, 30000));
    // Well inside the exchange's own limit: the cancel ended it (a second on a quiet machine).
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(upload->state().errors().join(u'\n').toStdString(), "Cancelled");
    ASSERT_TRUE(waitUntil([&] { return local->isFinished(); }, 30000));
    EXPECT_EQ(readFile(dir.file("copied.txt")), "local");
    EXPECT_FALSE(exists(dir.file("up-remote.txt")));
    EXPECT_TRUE(waitUntil([&] { return !k.currentJob() && k.pendingJobs().isEmpty(); }, 30000));
}
