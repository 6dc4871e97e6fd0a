// Uploads, downloads and copies between hosts through the transfer engine against the private
// sshd (remote paths are paths of this machine): exact bytes of hostile names, links kept as
// links, the conflict rules, and nothing written in place: a cancel or a cut connection
// leaves the old target whole and no partial behind.

#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/files/FileItem.h"
#include "engine/panes/PaneModel.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "engine/remote/SSHClient.h"

#include "tests/engine/transfer/TransferSupport.h"
#include "SshServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

class RemoteTransfer : public SshTest
{
protected:
    QUrl remote(const QByteArray &path) const { return SshServer::shared().url(path); }
    // The same host and port without a user: another target, so copies go through the relay.
    QUrl otherTarget(const QByteArray &path) const
    {
        QUrl url = remote(path);
        url.setUserName({});
        return url;
    }
};

const QList<QByteArray> kHostileTransferNames {
    "a blank", "it's", "a\"b", "$(touch pwned)", "star*", "line\nbreak", "-leading", "bad\xff" "byte",
};

QByteArray printable(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes.left(40)) {
        if (c >= 0x20 && c < 0x7f)
            out += c;
        else
            out += "\\x" + QByteArray::number(uchar(c), 16);
    }
    return out;
}

// Everything below a folder, one line per entry: relative path, then its content (the start),
// "-> target" for a link, "/" for a folder.
std::string treeOf(const QByteArray &root)
{
    QMap<QByteArray, QByteArray> tree;
    std::function<void(const QByteArray &, const QByteArray &)> walk = [&](const QByteArray &dir, const QByteArray &rel) {
        QList<QByteArray> names;
        platform::readDirectoryNames(dir, names);
        for (const QByteArray &name : std::as_const(names)) {
            const QByteArray path = dir + '/' + name;
            const QByteArray key = rel.isEmpty() ? name : rel + '/' + name;
            const auto st = platform::linkStatus(path);
            if (st->isSymlink()) {
                QByteArray text;
                platform::readLinkText(path, text);
                tree.insert(key, "-> " + text);
            } else if (st->isDirectory()) {
                tree.insert(key, "/");
                walk(path, key);
            } else {
                tree.insert(key, readFile(path));
            }
        }
    };
    walk(root, {});
    QByteArray text;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        text += printable(it.key()) + " = " + printable(it.value()) + '\n';
    return text.toStdString();
}

// Error lines and name lists as one text, so that a failure shows them.
std::string lines(const QStringList &list)
{
    return list.join(u'\n').toStdString();
}

QStringList vsrNames(const QByteArray &folder)
{
    return QDir(QString::fromUtf8(folder)).entryList({QStringLiteral("*vsr-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

QByteArray tmpDir()
{
    return QDir::tempPath().toLocal8Bit();
}

// Relay folders ("vsr-" and six letters or digits) in the temporary folder, which also holds
// the test's own folders.
QStringList relayFolders()
{
    QStringList names = QDir(QDir::tempPath()).entryList({QStringLiteral("vsr-??????")}, QDir::AllEntries | QDir::Hidden);
    names.removeIf([](const QString &name) { return name.indexOf(u'-', 4) >= 0; });
    return names;
}

void makeSparse(const QByteArray &path, qint64 size)
{
    ASSERT_EQ(sh(QStringLiteral("truncate -s %1 '%2'").arg(size).arg(QString::fromUtf8(path))), 0);
}

} // namespace

// Files and a folder with hostile names go up, come back down and are copied on the host and
// between two targets: every byte and name arrives, links stay links, nothing else is touched.
TEST_F(RemoteTransfer, HostileNamesArriveByteIdenticalEveryWay)
{
    TempDir local;
    TempDir far;
    const QByteArray src = local.mkdir("src");
    for (const QByteArray &name : kHostileTransferNames)
        local.write("src/" + name, "content of " + name + QByteArray(3000, 'x'));
    // A folder with a hostile name holding a file, a link out to a private folder and a loop.
    const QByteArray folder = "dir $(touch pwned) ' \xff\n-x";
    // Made by exact bytes: write() makes missing folders from decoded text.
    ASSERT_EQ(platform::makeFolder(local.file("src/" + folder)), 0);
    FILE *inner = std::fopen(local.file("src/" + folder + "/inner*").constData(), "wb");
    ASSERT_TRUE(inner);
    std::fputs("inner", inner);
    std::fclose(inner);
    local.write("private/secret", "do not send");
    ASSERT_EQ(::symlink(local.file("private").constData(), local.file("src/" + folder + "/out").constData()), 0);
    ASSERT_EQ(::symlink(".", local.file("src/" + folder + "/loop").constData()), 0);
    // A wildcard must not pick its look-alikes.
    local.write("src/starry", "look-alike");
    const std::string want = treeOf(src);

    const auto copyAll = [&](const QByteArray &from, const std::function<QUrl(const QByteArray &)> &fromURL,
                             const std::function<QUrl(const QByteArray &)> &toURL, const QByteArray &to) {
        QList<TransferItem> items;
        QList<QByteArray> names = kHostileTransferNames;
        names << folder << "starry";
        for (const QByteArray &name : names)
            items.append({fromURL(from + '/' + name), toURL(to + '/' + name)});
        return runJob(TransferKind::copy, items);
    };
    const auto localURL = [](const QByteArray &p) { return platform::localURL(p); };
    const auto remoteURL = [this](const QByteArray &p) { return remote(p); };
    const auto otherURL = [this](const QByteArray &p) { return otherTarget(p); };

    struct Leg
    {
        const char *name;
        std::function<QUrl(const QByteArray &)> from, to;
    };
    const QList<Leg> legs {
        {"upload", localURL, remoteURL},
        {"download", remoteURL, localURL},
        {"same host", remoteURL, remoteURL},
        {"relay", remoteURL, otherURL},
    };
    QByteArray previous = src;
    int n = 0;
    for (const Leg &leg : legs) {
        SCOPED_TRACE(leg.name);
        const QByteArray to = far.mkdir(QByteArray::number(++n));
        const auto job = copyAll(previous, leg.from, leg.to, to);
        EXPECT_EQ(lines(job->state().errors()), lines(QStringList()));
        EXPECT_EQ(treeOf(to), want);
        EXPECT_EQ(lines(vsrNames(to)), lines(QStringList()));
        previous = to;
    }
    EXPECT_EQ(lines(relayFolders()), lines(QStringList()));
    EXPECT_FALSE(exists("pwned"));
    EXPECT_FALSE(exists(qgetenv("HOME") + "/pwned"));
}

// The conflict rules on remote targets, up and down: the resumed rule skips a target of the
// same size and date and asks about any other; an answer of overwrite replaces; a file never
// replaces a folder; a folder under another name never lands on an existing entry.
TEST_F(RemoteTransfer, ConflictsOnRemoteTargets)
{
    TempDir dir;
    dir.write("a/same", "same");
    dir.write("a/other", "new content");
    dir.write("a/folder", "a file");
    dir.write("a/A/x", "x");
    dir.write("b/same", "same");
    dir.write("b/other", "old");
    dir.mkdir("b/folder");
    dir.mkdir("b/B");
    ASSERT_EQ(sh(QStringLiteral("touch -d @1600000000 %1/a/same %1/b/same").arg(dir.qpath())), 0);

    struct Case
    {
        const char *name;
        bool up;
    };
    for (const Case &c : {Case {"upload", true}, Case {"download", false}}) {
        SCOPED_TRACE(c.name);
        const auto srcURL = [&](const QByteArray &name) {
            return c.up ? platform::localURL(dir.file("a/" + name)) : remote(dir.file("a/" + name));
        };
        const auto dstURL = [&](const QByteArray &name) {
            return c.up ? remote(dir.file("b/" + name)) : platform::localURL(dir.file("b/" + name));
        };
        int asked = 0;
        const auto job = runJob(TransferKind::copy,
                                {{srcURL("same"), dstURL("same")},
                                 {srcURL("other"), dstURL("other")},
                                 {srcURL("folder"), dstURL("folder")},
                                 {srcURL("A"), dstURL("B")}},
                                ConflictChoice::skipIfSame, [](const ConflictInfo &) { return ConflictChoice::overwrite; },
                                &asked);
        EXPECT_EQ(asked, 2); // "other", and the folder B
        EXPECT_EQ(lines(job->state().errors()),
                  "folder: A folder named folder already exists\nA: Cannot copy folder over existing B under a different name");
        EXPECT_EQ(readFile(dir.file("b/other")), "new content");
        EXPECT_EQ(readFile(dir.file("b/same")), "same");
        EXPECT_TRUE(platform::linkStatus(dir.file("b/folder"))->isDirectory());
        EXPECT_EQ(lines(vsrNames(dir.file("b"))), "");
        ASSERT_EQ(sh(QStringLiteral("printf old > %1/b/other").arg(dir.qpath())), 0);
    }
}

// "If content differs" takes the remote side's digest on its host: an equal file is left
// alone (its date too), a different one of the same size is replaced.
TEST_F(RemoteTransfer, ContentComparisonTakesTheRemoteDigest)
{
    TempDir dir;
    dir.write("a/equal", "same bytes");
    dir.write("a/changed", "new bytes!");
    dir.write("b/equal", "same bytes");
    dir.write("b/changed", "old bytes!");
    ASSERT_EQ(sh(QStringLiteral("touch -d @1600000000 %1/b/equal").arg(dir.qpath())), 0);
    for (const bool up : {true, false}) {
        SCOPED_TRACE(up ? "upload" : "download");
        const auto src = [&](const QByteArray &name) {
            return up ? platform::localURL(dir.file("a/" + name)) : remote(dir.file("a/" + name));
        };
        const auto dst = [&](const QByteArray &name) {
            return up ? remote(dir.file("b/" + name)) : platform::localURL(dir.file("b/" + name));
        };
        const auto job = runJob(TransferKind::copy, {{src("equal"), dst("equal")}, {src("changed"), dst("changed")}},
                                ConflictChoice::overwriteIfContentDiffers);
        EXPECT_TRUE(job->state().errors().isEmpty()) << lines(job->state().errors());
        EXPECT_EQ(readFile(dir.file("b/changed")), "new bytes!");
        EXPECT_EQ(platform::linkStatus(dir.file("b/equal"))->mtimeSec, 1600000000);
        ASSERT_EQ(sh(QStringLiteral("printf 'old bytes!' > %1/b/changed").arg(dir.qpath())), 0);
    }
}

// A folder onto an existing folder of the same name merges: new entries arrive, existing
// files are replaced, others stay.
TEST_F(RemoteTransfer, FolderOverFolderMerges)
{
    TempDir dir;
    for (const bool up : {true, false}) {
        SCOPED_TRACE(up ? "upload" : "download");
        removeTree(dir.file("a"));
        removeTree(dir.file("b"));
        dir.write("a/F/new", "new");
        dir.write("a/F/sub/both", "from a");
        dir.write("b/F/keep", "keep");
        dir.write("b/F/sub/both", "from b");
        const QUrl src = up ? platform::localURL(dir.file("a/F")) : remote(dir.file("a/F"));
        const QUrl dst = up ? remote(dir.file("b/F")) : platform::localURL(dir.file("b/F"));
        const auto job = runJob(TransferKind::copy, {{src, dst}}, ConflictChoice::overwriteAll);
        EXPECT_EQ(lines(job->state().errors()), lines(QStringList()));
        EXPECT_EQ(treeOf(dir.file("b/F")), "keep = keep\nnew = new\nsub = /\nsub/both = from a\n");
        EXPECT_EQ(lines(vsrNames(dir.file("b"))), "");
    }
}

// Cancelling mid-stream, or cutting the shared connection, leaves the old target byte-identical
// and no partial name behind, on either side; a cancelled move keeps its source.
TEST_F(RemoteTransfer, CancelOrCutLeavesOldTargetWhole)
{
    TempDir dir;
    makeSparse(dir.file("big"), qint64(1) << 30);
    dir.write("out/big", "old target");
    enum class Stop { cancel, cut };
    struct Case
    {
        const char *name;
        bool up;
        Stop stop;
    };
    const QList<Case> cases {{"upload, cancel", true, Stop::cancel},
                             {"download, cancel", false, Stop::cancel},
                             {"upload, cut", true, Stop::cut},
                             {"download, cut", false, Stop::cut}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl src = c.up ? platform::localURL(dir.file("big")) : remote(dir.file("big"));
        const QUrl dst = c.up ? remote(dir.file("out/big")) : platform::localURL(dir.file("out/big"));
        auto job = std::make_shared<TransferJob>(TransferKind::move, QList<TransferItem> {{src, dst}}, QStringLiteral("t"), false);
        job->setPresetPolicy(ConflictChoice::overwriteAll);
        job->start();
        // Wait until the partial is there with data in it, then stop.
        ASSERT_TRUE(waitUntil([&] {
            if (job->isFinished())
                return true;
            for (const QString &name : vsrNames(dir.file("out")))
                if (QFileInfo(dir.qpath() + "/out/" + name).size() > 0)
                    return true;
            return false;
        }, 120000));
        ASSERT_FALSE(job->isFinished()) << lines(job->state().errors());
        if (c.stop == Stop::cancel) {
            job->cancel();
        } else {
            SSHClient::disconnectAllSync();
        }
        ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }, 60000));
        ASSERT_EQ(job->state().errors().size(), 1);
        if (c.stop == Stop::cancel) {
            EXPECT_EQ(job->state().errors().first(), QStringLiteral("Cancelled"));
        }
        EXPECT_EQ(readFile(dir.file("out/big")), "old target");
        EXPECT_TRUE(waitUntil([&] { return vsrNames(dir.file("out")).isEmpty(); }, 10000)) << vsrNames(dir.file("out")).join(u',').toStdString();
        EXPECT_TRUE(exists(dir.file("big")));
    }
}

// An upload asks its host three things: the set-up (its folder made sure of and the target
// looked up, in one round trip), the copy and the rename onto the target, the first and the
// last through the SFTP subsystem, which starts no shell. Its progress comes from what scp has
// sent, never from looking at the host while it runs, and a cancel part-way leaves the old
// target whole and nothing under a hidden name.
TEST_F(RemoteTransfer, UploadAsksTheHostOnlyBeforeAndAfterTheCopyAndCountsWhatIsSent)
{
    TempDir dir;
    makeSparse(dir.file("big"), qint64(2) << 30);
    dir.write("small", "small content");
    dir.write("out/big", "old target");
    const QByteArray log = dir.file("commands");
    const QByteArray sftpLog = dir.file("sftp");
    // The host writes down every command it is given (NUL after each; an SFTP session comes as
    // the subsystem's command), and each SFTP server what it was asked, one line a request,
    // between the lines of its session's opening and closing.
    server().setForcedCommand("printf '%s\\0' \"$SSH_ORIGINAL_COMMAND\" >> '" + log
        + "'\n"
          "[ \"$SSH_ORIGINAL_COMMAND\" = internal-sftp ] && exec /usr/lib/openssh/sftp-server -e -l VERBOSE 2>> '"
        + sftpLog
        + "'\n"
          "exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"");
    struct Restore
    {
        ~Restore() { SshServer::shared().setForcedCommand({}); }
    } restore;
    const auto commands = [&] {
        // The SFTP sessions in the order they opened; a session opened while another is open
        // would be asked during the copy, and shows as "overlapping".
        QList<QByteArray> sessions;
        bool open = false;
        for (const QByteArray &line : readFile(sftpLog).split('\n')) {
            if (line.contains("session opened")) {
                if (open)
                    return std::string("overlapping");
                open = true;
                sessions.append(QByteArray());
            } else if (line.contains("session closed")) {
                open = false;
            } else if (open) {
                sessions.last() += line + '\n';
            }
        }
        QStringList kinds;
        for (QByteArray command : readFile(log).split('\0')) {
            if (command.isEmpty())
                continue;
            // The line a shell command prints first, so that its own output can be found.
            if (command.startsWith("echo vsr-output-begins"))
                command = command.mid(command.indexOf("; ") + 2);
            const bool hidden = command.contains(".vsr-");
            if (command == "internal-sftp") {
                const QByteArray asked = sessions.isEmpty() ? QByteArray() : sessions.takeFirst();
                if (asked.contains("open \"") && asked.contains(".vsr-") && !asked.contains("rename"))
                    kinds << QStringLiteral("copy");
                else if (asked.contains("mkdir name") && asked.contains("stat name") && !asked.contains("open \""))
                    kinds << QStringLiteral("set-up");
                else if (asked.contains("posix-rename old") && asked.contains(".vsr-") && !asked.contains("open \""))
                    kinds << QStringLiteral("rename");
                else
                    kinds << QStringLiteral("sftp: ") + QString::fromUtf8(asked.left(60));
            } else if (hidden && command.startsWith("rm -f -- ")) {
                kinds << QStringLiteral("clean-up");
            } else {
                kinds << QString::fromUtf8(command.left(60));
            }
        }
        return kinds.join(u' ').toStdString();
    };
    const auto upload = [&](const QByteArray &name) {
        auto job = std::make_shared<TransferJob>(TransferKind::copy,
            QList<TransferItem> { { platform::localURL(dir.file(name)),
                server().url(dir.file("out/" + name), server().forcedTarget()) } },
            QStringLiteral("t"), false);
        job->setPresetPolicy(ConflictChoice::overwriteAll);
        job->start();
        return job;
    };

    auto job = upload("small");
    ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }, 60000));
    EXPECT_EQ(lines(job->state().errors()), "");
    EXPECT_EQ(readFile(dir.file("out/small")), "small content");
    EXPECT_EQ(commands(), "set-up copy rename");

    ASSERT_EQ(sh(QStringLiteral("rm -f '%1' '%2'").arg(QString::fromUtf8(log), QString::fromUtf8(sftpLog))), 0);
    job = upload("big");
    // Progress moves while scp runs (a reading every 0.6 s of a copy of some seconds).
    ASSERT_TRUE(waitUntil([&] { return job->isFinished() || job->state().snapshot().fileDone > 0; }, 120000));
    ASSERT_FALSE(job->isFinished()) << lines(job->state().errors());
    EXPECT_LE(job->state().snapshot().fileDone, qint64(2) << 30);
    job->cancel();
    ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }, 60000));
    EXPECT_EQ(lines(job->state().errors()), "Cancelled");
    EXPECT_EQ(readFile(dir.file("out/big")), "old target");
    EXPECT_EQ(lines(vsrNames(dir.file("out"))), "");
    EXPECT_EQ(commands(), "set-up copy clean-up");
}

// Remote to remote: a move on one host is one command; between two targets the item goes
// through a private relay folder that is gone after success, failure and cancel. A resumed
// move whose item already arrived counts as done.
TEST_F(RemoteTransfer, RemoteToRemoteAndTheRelayFolder)
{
    TempDir dir;
    dir.write("src/file", "payload");
    dir.write("src/tree/x", "x");

    // Same host: a move, then a copy back under the same names.
    auto job = runJob(TransferKind::move, {{remote(dir.file("src/file")), remote(dir.file("dst/file"))},
                                           {remote(dir.file("src/tree")), remote(dir.file("dst/tree"))}});
    EXPECT_EQ(lines(job->state().errors()), lines(QStringList()));
    EXPECT_EQ(readFile(dir.file("dst/file")), "payload");
    EXPECT_EQ(readFile(dir.file("dst/tree/x")), "x");
    EXPECT_FALSE(exists(dir.file("src/file")));
    EXPECT_EQ(lines(relayFolders()), lines(QStringList()));

    // The move again, resumed after an interruption: the items are there already.
    job = runJob(TransferKind::move, {{remote(dir.file("src/file")), remote(dir.file("dst/file"))},
                                      {remote(dir.file("src/file")), otherTarget(dir.file("dst/file"))}},
                 ConflictChoice::skipIfSame);
    EXPECT_EQ(lines(job->state().errors()), lines(QStringList()));

    // Relay: success (a move), failure (the target's folder is a file).
    dir.write("blocker", "a file");
    job = runJob(TransferKind::move, {{remote(dir.file("dst/file")), otherTarget(dir.file("relayed"))},
                                      {remote(dir.file("dst/tree")), otherTarget(dir.file("blocker/tree"))}});
    ASSERT_EQ(job->state().errors().size(), 1);
    EXPECT_TRUE(job->state().errors().first().startsWith(QStringLiteral("tree: ")));
    EXPECT_EQ(readFile(dir.file("relayed")), "payload");
    EXPECT_FALSE(exists(dir.file("dst/file")));
    EXPECT_TRUE(exists(dir.file("dst/tree/x")));
    EXPECT_EQ(lines(relayFolders()), lines(QStringList()));

    // Relay, cancelled while the item is in the relay folder, which is private meanwhile.
    makeSparse(dir.file("big"), qint64(1) << 30);
    auto relayJob = std::make_shared<TransferJob>(
        TransferKind::copy, QList<TransferItem> {{remote(dir.file("big")), otherTarget(dir.file("big2"))}}, QStringLiteral("t"), false);
    relayJob->start();
    QByteArray relay;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList names = relayFolders();
        if (names.isEmpty())
            return false;
        relay = tmpDir() + '/' + names.first().toLocal8Bit();
        return true;
    }, 60000));
    EXPECT_EQ(platform::linkStatus(relay)->mode & 0777, 0700u);
    relayJob->cancel();
    ASSERT_TRUE(waitUntil([&] { return relayJob->isFinished(); }, 60000));
    EXPECT_EQ(lines(relayJob->state().errors()), lines(QStringList({QStringLiteral("Cancelled")})));
    EXPECT_EQ(lines(relayFolders()), lines(QStringList()));
    EXPECT_FALSE(exists(dir.file("big2")));
}

// F5 in a pane through the real controller: from a local pane to an sftp pane and back.
TEST_F(RemoteTransfer, F5CopiesBetweenLocalAndRemotePanes)
{
    Kestrom &k = Kestrom::shared();
    AppSettings::shared().setConfirmCopy(true);
    TempDir dir;
    dir.write("l/up $(x)'.txt", "up");
    dir.write("r/down\n.txt", "down");
    const auto show = [](PaneModel &pane, const QUrl &url) {
        pane.navigate(url);
        ASSERT_TRUE(waitUntil([&] { return !pane.loading() && pane.currentURL() == url && !pane.items().isEmpty(); }, 60000));
    };
    show(k.left(), platform::localURL(dir.file("l")));
    show(k.right(), remote(dir.file("r")));
    struct Case
    {
        PaneSide side;
        QString name;
        QByteArray arrived, content;
    };
    const QList<Case> cases {{PaneSide::left, QStringLiteral("up $(x)'.txt"), "r/up $(x)'.txt", "up"},
                             {PaneSide::right, QStringLiteral("down\n.txt"), "l/down\n.txt", "down"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arrived.toStdString());
        PaneModel &pane = c.side == PaneSide::left ? k.left() : k.right();
        for (const FileItem &item : pane.items())
            if (item.fileName() == c.name)
                pane.setCursorID(item.id());
        k.setDialog(std::nullopt);
        QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
        k.handleKey(&f5, c.side);
        ASSERT_TRUE(k.dialog().has_value());
        const auto *copy = std::get_if<dialogs::CopyMove>(&*k.dialog());
        ASSERT_TRUE(copy);
        const CopyMoveRequest request = copy->request;
        k.setDialog(std::nullopt); // the dialog's OK
        await(k.executeCopyMove(request, request.dest));
        ASSERT_TRUE(waitUntil([&] { return !k.currentJob() && k.pendingJobs().isEmpty(); }, 60000));
        EXPECT_EQ(readFile(dir.file(c.arrived)), c.content);
        EXPECT_FALSE(k.dialog().has_value());
    }
}

// F5 of items whose names are not UTF-8, from a local pane into a remote pane and back: the
// copies carry the very bytes of the names (no replacement characters), and the pane that
// receives them lists them under those bytes.
TEST_F(RemoteTransfer, F5KeepsNamesThatAreNotUtf8BothWays)
{
    Kestrom &k = Kestrom::shared();
    AppSettings::shared().setConfirmCopy(true);
    TempDir dir;
    const QByteArray file = "bad\xff\xfename.txt";
    const QByteArray folder = "dir\xe9latin1";
    ASSERT_EQ(platform::makeFolder(dir.mkdir("l") + '/' + folder), 0);
    FILE *f = std::fopen((dir.file("l/") + file).constData(), "wb");
    ASSERT_TRUE(f);
    std::fputs("bytes", f);
    std::fclose(f);
    dir.mkdir("r");
    dir.mkdir("back");
    const auto show = [](PaneModel &pane, const QUrl &url) {
        pane.navigate(url);
        ASSERT_TRUE(
            waitUntil([&] { return !pane.loading() && pane.currentURL() == url && !pane.items().isEmpty(); }, 60000));
    };
    const auto leafOf = [](const QUrl &url) {
        const QByteArray path = url.scheme() == QLatin1String("file")
            ? platform::nativePath(url)
            : QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        return path.mid(path.lastIndexOf('/') + 1);
    };
    struct Case
    {
        const char *name;
        QUrl from, to;
        QByteArray arrived;
    };
    const QList<Case> cases { { "upload", platform::localURL(dir.file("l")), remote(dir.file("r")), dir.file("r") },
        { "download", remote(dir.file("r")), platform::localURL(dir.file("back")), dir.file("back") } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show(k.left(), c.from);
        show(k.right(), c.to);
        QSet<QString> ids;
        for (const FileItem &item : k.left().items())
            if (leafOf(item.url()) == file || leafOf(item.url()) == folder)
                ids.insert(item.id());
        ASSERT_EQ(ids.size(), 2);
        k.left().setMarked(ids);
        k.setDialog(std::nullopt);
        QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
        k.handleKey(&f5, PaneSide::left);
        ASSERT_TRUE(k.dialog().has_value());
        const auto *copy = std::get_if<dialogs::CopyMove>(&*k.dialog());
        ASSERT_TRUE(copy);
        const CopyMoveRequest request = copy->request;
        k.setDialog(std::nullopt);
        await(k.executeCopyMove(request, request.dest));
        ASSERT_TRUE(waitUntil([&] { return !k.currentJob() && k.pendingJobs().isEmpty(); }, 60000));
        QList<QByteArray> names;
        platform::readDirectoryNames(c.arrived, names);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(printable(names.join('|')).toStdString(), printable(file + '|' + folder).toStdString());
        EXPECT_EQ(readFile(c.arrived + '/' + file), "bytes");
        k.right().reload();
        ASSERT_TRUE(waitUntil(
            [&] {
                QList<QByteArray> listed;
                for (const FileItem &item : k.right().items())
                    listed.append(leafOf(item.url()));
                return listed.contains(file) && listed.contains(folder);
            },
            60000));
    }
}
