// A saved remote job resumed after a restart: it logs in the way its connection did (the
// connection's own key), and a host that refuses the login ends the job at once with one
// clear line instead of one refused login per item.

#include "controller/Kestrom.h"
#include "engine/remote/SSHClient.h"
#include "engine/transfer/QueuedTransfer.h"
#include "platform/Paths.h"

#include "SshServer.h"
#include "TestSupport.h"
#include "tests/engine/transfer/TransferSupport.h"

using namespace vostrel;
using namespace vostrel::test;

namespace {

class RemoteResume : public SshTest
{
protected:
    void TearDown() override { SSHClient::registerProfile(target().key(), {}, {}); }
    SSHTarget target() { return server().keylessTarget(); }
    QUrl remote(const QByteArray &path) { return target().url(QString::fromUtf8(path)); }
    // The login attempts the server turned away so far.
    qsizetype refusedLogins() { return server().log().count("Connection closed by authenticating user"); }
    // What a restart leaves of the way the host was reached: nothing but the saved job.
    void restart()
    {
        // Ended by its own request, which waits however busy the machine is: a check with a
        // time limit could miss a slow master and leave it logged in.
        SSHClient::registerProfile(target().key(), {}, {});
        await(SSHClient::shared(target())->disconnect());
    }
};

std::string resumeLines(const QStringList &list)
{
    return list.join(u'\n').toStdString();
}

} // namespace

TEST_F(RemoteResume, ResumedJobLogsInAsItsConnectionDid)
{
    TempDir dir;
    QList<TransferItem> items;
    for (const char *name : { "a", "b", "c" })
        items.append(
            { platform::localURL(dir.write(QByteArray("up/") + name, name)), remote(dir.file("far/") + name) });
    // Reached with the key chosen for the connection.
    SSHClient::registerProfile(target().key(), { QStringLiteral("-i"), QString::fromUtf8(server().keyPath()) }, {});
    const TransferJob saved(TransferKind::copy, items, QStringLiteral("up"), false);
    const std::optional<QueuedTransfer> record = Kestrom::record(saved, true);
    ASSERT_TRUE(record);
    const auto decoded = QueueFile::decode(QueueFile::encode({ *record }));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(QueueFile::encode(*decoded).contains("password"));

    restart();
    auto jobs = Kestrom::jobs(*decoded);
    ASSERT_EQ(jobs.size(), 1);
    auto job = runJob(TransferKind::copy, jobs.first()->items());
    EXPECT_EQ(resumeLines(job->state().errors()), "");
    EXPECT_EQ(readFile(dir.file("far/c")), "c");

    // Without the way in (a job saved before it was kept), the host refuses: one line, one attempt, and
    // the job ends, whether the first step is an upload or a download.
    restart();
    for (const bool up : { true, false }) {
        SCOPED_TRACE(up ? "upload" : "download");
        QList<TransferItem> work;
        for (const char *name : { "a", "b", "c", "d" }) {
            if (up)
                work.append({ platform::localURL(dir.file("up/a")), remote(dir.file("far2/") + name) });
            else
                work.append({ remote(dir.file("far/a")), platform::localURL(dir.file("down/") + name) });
        }
        const qsizetype before = refusedLogins();
        job = runJob(TransferKind::copy, work);
        EXPECT_EQ(resumeLines(job->state().errors()),
            "Cannot log in to " + server().user().toStdString()
                + "@sshd-keyless: Permission denied (publickey,password).");
        EXPECT_TRUE(waitUntil([&] { return refusedLogins() > before; }, 10000));
        EXPECT_EQ(refusedLogins(), before + 1) << server().log().toStdString();
        EXPECT_FALSE(exists(dir.file("far2")));
        EXPECT_FALSE(exists(dir.file("down")));
    }
}
