// What a remote transfer leaves behind when it is cut short: a program killed with -9 takes
// its scp with it, and the hidden partial it left on the host goes at the next connection; a
// killed tool is reported by its signal; "." and ".." are never the name of a copy.

#include "platform/Paths.h"
#include "engine/remote/SSHClient.h"
#include "engine/remote/SSHTarget.h"

#include "tests/engine/transfer/TransferSupport.h"
#include "SshServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

#include <sys/types.h>

using namespace vostrel;
using namespace vostrel::test;

namespace transfer_leftovers_test {

// Set in a copy of this test program that plays the file manager: "upload <src> <url>" runs
// an upload and waits, "connect <url>" runs one command on the host and ends.
constexpr const char *kHelperVar = "VSR_TEST_TRANSFER_HELPER";

// Processes whose command line holds the text (this program's own excepted).
QList<pid_t> processesWith(const QByteArray &program, const QByteArray &text)
{
    QList<pid_t> out;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool ok = false;
        const pid_t pid = it.fileName().toInt(&ok);
        if (!ok || pid == ::getpid())
            continue;
        QFile file(it.filePath() + QStringLiteral("/cmdline"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = file.readAll();
        if (line.startsWith(program + '\0') && line.contains(text))
            out.append(pid);
    }
    return out;
}

QStringList hiddenParts(const QByteArray &folder)
{
    return QDir(QString::fromUtf8(folder)).entryList({QStringLiteral(".vsr-*.part")}, QDir::AllEntries | QDir::Hidden);
}

bool partHasData(const QByteArray &folder)
{
    for (const QString &name : hiddenParts(folder)) {
        if (QFileInfo(QString::fromUtf8(folder) + u'/' + name).size() > 0)
            return true;
    }
    return false;
}

// Starts a copy of this program as the helper; it shares our HOME, XDG folders (so the same
// record of leftovers and the same shared connections) and ssh settings.
void startHelper(QProcess &p, const QStringList &words)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kHelperVar), words.join(u'\n'));
    env.insert(QString::fromLatin1(kUnprivilegedChildVar), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(info->test_suite_name()),
                                                         QString::fromUtf8(info->name()))});
}

// The helper's side.
void runHelper(const QStringList &words)
{
    const QUrl url(words.value(words.size() - 1));
    if (words.first() == QLatin1String("upload")) {
        auto job = std::make_shared<TransferJob>(TransferKind::copy,
                                                 QList<TransferItem> {{platform::localURL(words[1].toUtf8()), url}},
                                                 QStringLiteral("t"), false);
        job->start();
        waitUntil([&] { return job->isFinished(); }, 600000);
        return;
    }
    SSHClient::shared(*SSHTarget::fromURL(url))->execSync(QStringLiteral("true"));
}

class TransferLeftovers : public SshTest
{
protected:
    // The helper plays the program only: it neither starts nor stops a server of its own.
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(kHelperVar))
            SshTest::SetUp();
    }
    static void TearDownTestSuite()
    {
        if (!qEnvironmentVariableIsSet(kHelperVar))
            SshTest::TearDownTestSuite();
    }
    QUrl remote(const QByteArray &path) const { return SshServer::shared().url(path); }
};

} // namespace transfer_leftovers_test

using namespace transfer_leftovers_test;

TEST_F(TransferLeftovers, AKilledProgramTakesItsToolsAlongAndItsPartGoesNextTime)
{
    if (qEnvironmentVariableIsSet(kHelperVar)) {
        runHelper(qEnvironmentVariable(kHelperVar).split(u'\n'));
        return;
    }
    TempDir dir;
    const QByteArray src = dir.file("big-killed");
    ASSERT_EQ(sh(QStringLiteral("truncate -s 4G '%1'").arg(QString::fromUtf8(src))), 0);
    const QByteArray out = dir.mkdir("out");
    // The shared connection is ours, so that it ends with this suite: the helpers only join it.
    SSHClient::shared(SshServer::shared().target())->execSync(QStringLiteral("true"));

    QProcess program;
    startHelper(program, {QStringLiteral("upload"), QString::fromUtf8(src), remote(out + "/big-killed").toString()});
    ASSERT_TRUE(waitUntil([&] { return partHasData(out) || program.state() == QProcess::NotRunning; }, 120000));
    ASSERT_EQ(program.state(), QProcess::Running);
    EXPECT_FALSE(processesWith("/usr/bin/scp", src).isEmpty());

    program.kill();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_TRUE(waitUntil([&] { return processesWith("/usr/bin/scp", src).isEmpty(); }, 30000))
        << "scp still runs after the program was killed";
    EXPECT_FALSE(hiddenParts(out).isEmpty()) << "nothing was left for the next connection to remove";

    QProcess next;
    startHelper(next, {QStringLiteral("connect"), remote(out).toString()});
    ASSERT_TRUE(next.waitForFinished(120000));
    EXPECT_EQ(next.exitCode(), 0);
    EXPECT_EQ(hiddenParts(out), QStringList());
}

TEST_F(TransferLeftovers, AKilledToolIsReportedByItsSignal)
{
    TempDir dir;
    const QByteArray src = dir.file("big-signal");
    ASSERT_EQ(sh(QStringLiteral("truncate -s 4G '%1'").arg(QString::fromUtf8(src))), 0);
    const QByteArray out = dir.mkdir("out");
    auto job = std::make_shared<TransferJob>(TransferKind::copy,
                                             QList<TransferItem> {{platform::localURL(src), remote(out + "/big-signal")}},
                                             QStringLiteral("t"), false);
    job->start();
    ASSERT_TRUE(waitUntil([&] { return partHasData(out) || job->isFinished(); }, 120000));
    ASSERT_FALSE(job->isFinished());
    const QList<pid_t> scp = processesWith("/usr/bin/scp", src);
    ASSERT_EQ(scp.size(), 1);
    ::kill(scp.first(), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }, 60000));
    ASSERT_EQ(job->state().errors().size(), 1);
    EXPECT_TRUE(job->state().errors().first().contains(QLatin1String("scp was ended by signal 9")))
        << job->state().errors().first().toStdString();
    EXPECT_TRUE(waitUntil([&] { return hiddenParts(out).isEmpty(); }, 30000));
}

// "." and ".." as the last piece of a source or a target, in either direction and on one
// host: refused before anything is written.
TEST_F(TransferLeftovers, DotNamesAreNeverCopyNames)
{
    TempDir dir;
    dir.write("in/f", "content");
    const QByteArray out = dir.mkdir("deep/out");
    const QList<TransferItem> items {
        {remote(dir.file("in/f")), platform::localURL(out + "/..")},
        {remote(dir.file("in/f")), platform::localURL(out + "/.")},
        {platform::localURL(dir.file("in/f")), remote(out + "/..")},
        {remote(dir.file("in/..")), platform::localURL(out + "/x")},
        {remote(dir.file("in/f")), remote(out + "/..")},
    };
    for (const TransferItem &item : items) {
        SCOPED_TRACE(item.src.toString().toStdString() + " -> " + item.dst->toString().toStdString());
        const auto job = runJob(TransferKind::copy, {item}, ConflictChoice::overwriteAll);
        ASSERT_EQ(job->state().errors().size(), 1);
        EXPECT_TRUE(job->state().errors().first().contains(QLatin1String("cannot be the name of a copied item")))
            << job->state().errors().first().toStdString();
    }
    EXPECT_EQ(QDir(QString::fromUtf8(dir.file("deep"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"out"}));
    EXPECT_TRUE(QDir(QString::fromUtf8(out)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}
