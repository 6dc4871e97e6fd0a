// Host aliases read from ~/.ssh/config and its Include files, and one alias turned into a
// profile by the real ssh's evaluation of the configuration.

#include "engine/remote/ConnectionStore.h"

#include "Fuzz.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

QByteArray home()
{
    return QFile::encodeName(QDir::homePath());
}

// Writes files below ~/.ssh (their names relative to it); removes what an earlier row left.
void writeSsh(const QList<std::pair<QByteArray, QByteArray>> &files)
{
    removeTree(home() + "/.ssh");
    for (const auto &[name, content] : files) {
        const QByteArray path = home() + "/.ssh/" + name;
        QDir().mkpath(QFile::decodeName(path.left(path.lastIndexOf('/'))));
        QFile file(QFile::decodeName(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
}

// Waits for done; when it does not come, frees whatever is stuck on ~/.ssh/fifo, so that the
// test fails instead of hanging.
bool endsOrFreesTheFifo(const std::atomic<bool> &done)
{
    if (waitUntil([&] { return done.load(); }, 60000))
        return true;
    const int fd = ::open((home() + "/.ssh/fifo").constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
    return false;
}

} // namespace

TEST(SSHConfig, ListsTheAliasesOfHostLinesWhereTheyStand)
{
    struct Row
    {
        const char *what;
        QList<std::pair<QByteArray, QByteArray>> files;
        QStringList aliases;
    };
    const QList<Row> rows = {
        {"no configuration", {}, {}},
        {"patterns and repeats",
         {{"config", "Host web db\n  User x\nHost db *\nhost !bastion a? b*\nHOST=alpha\nHost\nHost = beta  \n"}},
         {"web", "db", "alpha", "beta"}},
        {"comments, blanks and odd line ends",
         {{"config", "# Host hidden\n\t Host\tone\r\nHost two\x0bHost three\xc2\x85Host four\xe2\x80\xa8\n"}},
         {"one", "two", "three", "four"}},
        {"a globbed include stands where its line is",
         {{"config", "Host first\nInclude conf.d/*.conf\nHost last\n"},
          {"conf.d/b.conf", "Host b1\n"},
          {"conf.d/a.conf", "Host a1 a2\n"},
          {"conf.d/skip.txt", "Host skipped\n"}},
         {"first", "a1", "a2", "b1", "last"}},
        {"quotes and absolute and tilde paths",
         {{"config", "Include \"q\" ~/.ssh/t /nonexistent/* \"with space\"\n"},
          {"q", "Host q\n"},
          {"t", "Host t\n"},
          {"with space", "Host spaced\n"}},
         {"q", "t"}},
        {"a file that includes itself ends, each alias once",
         {{"config", "Host top\nInclude config\nHost bottom\n"}},
         {"top", "bottom"}},
        {"Match blocks are not evaluated",
         {{"config", "Match host x exec \"false\"\n  Host inmatch\nMatch all\nInclude m\n"}, {"m", "Host fromm\n"}},
         {"inmatch", "fromm"}},
        {"a file that is not UTF-8 is skipped", {{"config", "Host ok\nInclude bad\n"}, {"bad", "Host b\xff\n"}}, {"ok"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        writeSsh(row.files);
        EXPECT_EQ(ConnectionStore::sshConfigHosts(), row.aliases);
    }

    // Depth: a chain of includes is read down to the eighth file (depth 7) and no deeper.
    QList<std::pair<QByteArray, QByteArray>> chain {{"config", "Host d0\nInclude c1\n"}};
    for (int i = 1; i <= 9; ++i)
        chain.append({"c" + QByteArray::number(i), "Host d" + QByteArray::number(i) + "\nInclude c" + QByteArray::number(i + 1) + "\n"});
    writeSsh(chain);
    EXPECT_EQ(ConnectionStore::sshConfigHosts(),
              QStringList({"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"}));
}

TEST(SSHConfig, ReaderSurvivesDamagedFiles)
{
    const QList<QByteArray> fixtures {
        "Host a b\n  HostName 1.2.3.4\nInclude conf.d/*\nHost=c\n# x\nMatch all\n",
        "Include \"~/.ssh/config\" config\nHOST \t d\r\n",
    };
    writeSsh({{"conf.d/x", "Host x\n"}});
    int cases = 0;
    fuzzInputs(fixtures, 2000, 7, [&](const QByteArray &input) {
        QFile file(QFile::decodeName(home() + "/.ssh/config"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(input);
        file.close();
        const QStringList hosts = ConnectionStore::sshConfigHosts();
        ++cases;
        for (const QString &h : hosts)
            ASSERT_FALSE(h.isEmpty() || h.contains(u'*') || h.contains(u'?') || h.startsWith(u'!'));
        ASSERT_EQ(QSet<QString>(hosts.begin(), hosts.end()).size(), hosts.size());
    });
    EXPECT_GT(cases, 2000);
}

TEST(SSHConfig, ImportKeepsOnlyWhatTheAliasSetsItself)
{
    writeSsh({{"config", "Host box\n  HostName 127.0.0.1\n  User alice\n  Port 2200\n"
                         "  IdentityFile ~/.ssh/k1\n  IdentityFile ~/.ssh/k2\n  ProxyJump gw\n"
                         "\nHost proxied\n  ProxyCommand nc %h %p\n\n"
                         "Host plain\n  HostName 10.1.2.3\n\n"
                         "Host twentytwo\n  Port 22\n\n"
                         "Host -oLocalCommand=touch\n  User x\n\n"
                         "Host *\n  Port 2222\n  ServerAliveInterval 30\n"}});
    EXPECT_EQ(ConnectionStore::sshConfigHosts(), QStringList({"box", "proxied", "plain", "twentytwo", "-oLocalCommand=touch"}));

    const ConnectionProfile box = await(ConnectionStore::profileFromSSHConfig(QStringLiteral("box")));
    EXPECT_EQ(box.name, "box");
    EXPECT_EQ(box.host, "box");
    EXPECT_EQ(box.user, "alice");
    EXPECT_EQ(box.port, 2200);
    EXPECT_EQ(box.jumpHost, "gw");
    EXPECT_EQ(box.identityFile, "~/.ssh/k1");
    EXPECT_EQ(box.startPath, "/~");
    EXPECT_EQ(box.extraOptions.split(u'\n').last(), "IdentityFile ~/.ssh/k2") << box.extraOptions.toStdString();
    EXPECT_FALSE(box.extraOptions.contains(QLatin1String("serveraliveinterval"))) << "set for every host";

    // Options that run commands come along like any other (the dialog flags them).
    EXPECT_EQ(await(ConnectionStore::profileFromSSHConfig(QStringLiteral("proxied"))).extraOptions,
              "proxycommand nc %h %p");

    for (const char *alias : {"plain", "twentytwo"}) {
        SCOPED_TRACE(alias);
        const ConnectionProfile p = await(ConnectionStore::profileFromSSHConfig(QString::fromLatin1(alias)));
        EXPECT_TRUE(p.user.isEmpty());
        EXPECT_FALSE(p.port) << "a catch-all port and port 22 both give none";
        EXPECT_TRUE(p.identityFile.isEmpty());
        EXPECT_TRUE(p.extraOptions.isEmpty()) << p.extraOptions.toStdString();
    }
    // An alias that looks like an option is evaluated as a host name and runs nothing.
    const ConnectionProfile odd = await(ConnectionStore::profileFromSSHConfig(QStringLiteral("-oLocalCommand=touch")));
    EXPECT_EQ(odd.name, "-oLocalCommand=touch");
    EXPECT_FALSE(QFile::exists(QStringLiteral("touch")));

    const QString saved = ConnectionStore::sshProgram();
    ConnectionStore::sshProgram() = QStringLiteral("/nonexistent/ssh");
    const ConnectionProfile missing = await(ConnectionStore::profileFromSSHConfig(QStringLiteral("box")));
    ConnectionStore::sshProgram() = saved;
    EXPECT_EQ(missing.name, "box");
    EXPECT_EQ(missing.host, "box");
    EXPECT_TRUE(missing.user.isEmpty());
    EXPECT_FALSE(missing.port);
}

// Files that include each other, a device and a FIFO: the reader ends soon with each alias
// once, reads each file once, and neither waits on the FIFO nor reads a device without end.
TEST(SSHConfig, IncludeLoopsDevicesAndFifosEnd)
{
    QList<std::pair<QByteArray, QByteArray>> files {
        {"config", "Host top\nInclude d/* d/* d/* config config config config config config\n"
                   "Include /dev/zero /dev/null fifo\nHost bottom\n"}};
    for (int i = 0; i < 6; ++i)
        files.append({"d/f" + QByteArray::number(i), "Host h" + QByteArray::number(i) + "\nInclude d/* config\n"});
    writeSsh(files);
    ASSERT_EQ(::mkfifo((home() + "/.ssh/fifo").constData(), 0600), 0);

    std::atomic<bool> done {false};
    QStringList hosts;
    std::thread reader([&] {
        hosts = ConnectionStore::sshConfigHosts();
        done = true;
    });
    const bool ended = endsOrFreesTheFifo(done);
    reader.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(hosts, QStringList({"top", "h0", "h1", "h2", "h3", "h4", "h5", "bottom"}));
}

// ssh itself opens an included FIFO and waits for a writer that never comes: the import gives
// up after its time limit with a line that says so, and ssh is gone. A configuration ssh
// refuses is said too.
TEST(SSHConfig, ImportOfAConfigSshCannotEvaluateEndsWithAClearLine)
{
    writeSsh({ { "config", "Host box\n  User alice\nInclude fifo\n" } });
    ASSERT_EQ(::mkfifo((home() + "/.ssh/fifo").constData(), 0600), 0);
    const int savedLimit = ConnectionStore::sshEvaluateLimitMs();
    ConnectionStore::sshEvaluateLimitMs() = 1000;
    auto problem = std::make_shared<QString>();
    std::atomic<bool> done { false };
    ConnectionProfile box;
    auto import = [&]() -> QCoro::Task<void> {
        box = co_await ConnectionStore::profileFromSSHConfig(QStringLiteral("box"), problem);
        done = true;
    };
    import();
    const bool ended = endsOrFreesTheFifo(done);
    if (!ended)
        waitUntil([&] { return done.load(); }, 60000);
    ConnectionStore::sshEvaluateLimitMs() = savedLimit;
    EXPECT_TRUE(ended);
    EXPECT_EQ(box.host, "box");
    EXPECT_TRUE(box.user.isEmpty());
    EXPECT_TRUE(
        problem->startsWith(QStringLiteral("Cannot read the ssh configuration for \u201Cbox\u201D: ssh -G gave no "
                                           "answer within 1 s")))
        << problem->toStdString();

    writeSsh({ { "config", "Host box\n  NoSuchOption yes\n" } });
    *problem = QString();
    done = false;
    import();
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, 60000));
    EXPECT_TRUE(problem->startsWith(QStringLiteral("Cannot read the ssh configuration for \u201Cbox\u201D: ")));
    EXPECT_TRUE(problem->contains(QStringLiteral("NoSuchOption"), Qt::CaseInsensitive)) << problem->toStdString();
}
