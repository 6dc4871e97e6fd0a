// The entries that arrive inside a tree or in a resumed move get the care the picked items
// get: no entry replaces what it is itself, a resumed move removes only what was copied whole,
// and every folder ends with its source's mode and date, also after the process was killed.

#include "TransferSupport.h"

#include "engine/transfer/PartFiles.h"
#include "engine/transfer/TransferEngine.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace treeentrytest {

TransferItem itemFromTo(const QByteArray &src, const QByteArray &dst)
{
    return { platform::localURL(src), platform::localURL(dst) };
}

void setFileTime(const QByteArray &path, qint64 sec)
{
    const struct timespec t[2] = { { sec, 0 }, { sec, 0 } };
    ::utimensat(AT_FDCWD, path.constData(), t, AT_SYMLINK_NOFOLLOW);
}

// Every entry below a folder by its path relative to it, folders with a trailing slash.
QStringList entriesBelow(const QByteArray &root)
{
    QStringList out;
    QDirIterator it(QString::fromUtf8(root), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    const qsizetype skip = root.size() + 1;
    while (it.hasNext()) {
        it.next();
        out.append(it.filePath().mid(skip)
            + (it.fileInfo().isDir() && !it.fileInfo().isSymLink() ? QStringLiteral("/") : QString()));
    }
    out.sort();
    return out;
}

// Mode and modification time of every folder below (and of) the root.
QMap<QString, QPair<int, qint64>> folderAttributes(const QByteArray &root)
{
    QMap<QString, QPair<int, qint64>> out;
    const auto one = [&](const QString &rel) {
        const auto s = platform::linkStatus(root + (rel.isEmpty() ? QByteArray() : "/" + rel.toUtf8()));
        out.insert(rel, { s ? int(s->mode & 07777) : -1, s ? s->mtimeSec : -1 });
    };
    one({});
    for (const QString &rel : entriesBelow(root)) {
        if (rel.endsWith(u'/'))
            one(rel.chopped(1));
    }
    return out;
}

} // namespace treeentrytest

using namespace treeentrytest;

// A link inside the source that leads to the very file it would replace: copy, merging move
// on one volume and move across volumes, answered Overwrite or run with Overwrite All.
TEST(TreeEntries, ALinkToTheFileItWouldReplaceIsRefusedAndTheRestGoesOn)
{
    ShmDir other;
    ASSERT_TRUE(other.ok());
    struct Case
    {
        const char *what;
        TransferKind kind;
        bool acrossVolumes;
        std::optional<ConflictChoice> preset;
    };
    const QList<Case> cases {
        { "copy, asked", TransferKind::copy, false, std::nullopt },
        { "copy, overwrite all", TransferKind::copy, false, ConflictChoice::overwriteAll },
        { "move on one volume, asked", TransferKind::move, false, std::nullopt },
        { "move on one volume, overwrite all", TransferKind::move, false, ConflictChoice::overwriteAll },
        { "move across volumes, asked", TransferKind::move, true, std::nullopt },
        { "move across volumes, overwrite all", TransferKind::move, true, ConflictChoice::overwriteAll },
        { "copy across volumes, overwrite all", TransferKind::copy, true, ConflictChoice::overwriteAll },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QByteArray left = c.acrossVolumes ? other.file("L") : dir.file("L");
        removeTree(left);
        ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(left + "/A")));
        dir.write("R/A/report.txt", "precious");
        ASSERT_EQ(symlink(dir.file("R/A/report.txt").constData(), (left + "/A/report.txt").constData()), 0);
        if (c.acrossVolumes)
            other.write("L/A/zz-after.txt", "after");
        else
            dir.write("L/A/zz-after.txt", "after");
        int asked = 0;
        auto job = runJob(
            c.kind, { itemFromTo(left + "/A", dir.file("R/A")) }, c.preset,
            [](const ConflictInfo &) { return ConflictChoice::overwrite; }, &asked);
        EXPECT_EQ(asked, c.preset ? 0 : 1);
        EXPECT_EQ(job->errors(), QStringList { QStringLiteral("A/report.txt: Source and destination are the same") });
        EXPECT_EQ(readFile(dir.file("R/A/report.txt")), "precious");
        EXPECT_FALSE(platform::linkStatus(dir.file("R/A/report.txt"))->isSymlink());
        EXPECT_EQ(readFile(dir.file("R/A/zz-after.txt")), "after");
        // The link that was not moved stays where it was, and so does its folder.
        EXPECT_EQ(linkText(left + "/A/report.txt"), dir.file("R/A/report.txt"));
        EXPECT_EQ(exists(left + "/A/zz-after.txt"), c.kind == TransferKind::copy);
        removeTree(left);
    }
}

// A resumed move takes a target of the same size and date for the source's earlier copy only
// when the bytes are equal; otherwise the source stays and the user is asked.
TEST(TreeEntries, AResumedMoveRemovesOnlySourcesWhoseBytesAreAtTheTarget)
{
    ShmDir other;
    ASSERT_TRUE(other.ok());
    TempDir dir;
    const qint64 t = 1600000000;
    const QByteArray src = other.file("r");
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(src)));
    for (const auto &[rel, content] :
        { std::pair { "r/same.txt", "SAME\n" }, std::pair { "r/differs.txt", "AAAA\n" } }) {
        setFileTime(other.write(rel, content), t);
    }
    setFileTime(dir.write("r/same.txt", "SAME\n"), t);
    setFileTime(dir.write("r/differs.txt", "BBBB\n"), t);
    QList<QString> questions;
    auto resumed = runJob(TransferKind::move, { itemFromTo(src, dir.file("r")) }, ConflictChoice::skipIfSame,
        [&](const ConflictInfo &info) {
            questions.append(info.name);
            return ConflictChoice::skip;
        });
    EXPECT_EQ(questions, QList<QString> { QStringLiteral("differs.txt") });
    EXPECT_EQ(resumed->errors(), QStringList());
    EXPECT_FALSE(exists(src + "/same.txt"));
    EXPECT_EQ(readFile(src + "/differs.txt"), "AAAA\n");
    EXPECT_EQ(readFile(dir.file("r/differs.txt")), "BBBB\n");
    EXPECT_EQ(readFile(dir.file("r/same.txt")), "SAME\n");

    // A copy keeps its rule: the same size and date count as done.
    setFileTime(dir.write("c/differs.txt", "BBBB\n"), t);
    auto copied = runJob(TransferKind::copy, { itemFromTo(src, dir.file("c")) }, ConflictChoice::skipIfSame);
    EXPECT_EQ(copied->errors(), QStringList());
    EXPECT_EQ(readFile(dir.file("c/differs.txt")), "BBBB\n");
}

// A folder merged into by a move gets the source folder's mode and date, on one volume and
// across volumes.
TEST(TreeEntries, AMoveGivesEveryFolderItMergesIntoTheSourcesModeAndDate)
{
    ShmDir other;
    ASSERT_TRUE(other.ok());
    for (const bool across : { false, true }) {
        SCOPED_TRACE(across ? "across volumes" : "one volume");
        TempDir dir;
        const QByteArray src = across ? other.file("m") : dir.file("m");
        removeTree(src);
        if (across)
            other.write("m/sub/f.txt", "f");
        else
            dir.write("m/sub/f.txt", "f");
        ASSERT_EQ(::chmod((src + "/sub").constData(), 0750), 0);
        ASSERT_EQ(::chmod(src.constData(), 0705), 0);
        setFileTime(src + "/sub", 1500000000);
        setFileTime(src, 1400000000);
        ASSERT_EQ(sh(QStringLiteral("cp -a '%1' '%2/ref'").arg(QString::fromUtf8(src), dir.qpath())), 0);
        dir.mkdir("out/m/sub");
        auto job = runJob(TransferKind::move, { itemFromTo(src, dir.file("out/m")) }, ConflictChoice::overwriteAll);
        EXPECT_EQ(job->errors(), QStringList());
        EXPECT_FALSE(exists(src));
        EXPECT_EQ(folderAttributes(dir.file("out/m")), folderAttributes(dir.file("ref")));
    }
}

// The child of the test below: a move across volumes into an existing folder that kills its
// own process halfway through.
TEST(TreeEntriesCrash, Child)
{
    const QByteArray src = qgetenv("VSR_TEST_TREE_SRC");
    const QByteArray dst = qgetenv("VSR_TEST_TREE_DST");
    if (src.isEmpty() || dst.isEmpty())
        GTEST_SKIP() << "runs only as the child of KilledMidwayAndResumed";
    auto job = std::make_shared<TransferJob>(
        TransferKind::move, QList<TransferItem> { itemFromTo(src, dst) }, QStringLiteral("move"), false);
    job->setPresetPolicy(ConflictChoice::overwriteAll);
    const std::shared_ptr<ProgressState> state = job->stateRef();
    std::thread killer([state] {
        for (;;) {
            const ProgressState::Snapshot s = state->snapshot();
            if (s.total > 1 && s.done * 2 >= s.total)
                ::kill(::getpid(), SIGKILL);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    killer.detach();
    job->start();
    waitUntil([&] { return job->isFinished(); }, 110000);
    ADD_FAILURE() << "the move ended before it was killed";
}

TEST(TreeEntriesCrash, KilledMidwayAndResumedEndsWithEveryFileAndEveryFolderAsTheSource)
{
    ShmDir other;
    ASSERT_TRUE(other.ok());
    TempDir dir;
    const QByteArray src = other.file("tree");
    const QByteArray dst = dir.file("tree");
    // Folders of several modes and old dates, files of a few sizes.
    const QByteArray content(48 * 1024, 'x');
    for (int d = 0; d < 6; ++d) {
        const QByteArray rel = "tree/d" + QByteArray::number(d).rightJustified(2, '0');
        const QByteArray folder = other.file(rel);
        for (int i = 0; i < 12; ++i) {
            for (const QByteArray &at : { rel, rel + "/inner" })
                other.write(at + "/f" + QByteArray::number(i),
                    QByteArray::number(d * 100 + i) + content.left((d * 7 + i) * 911));
        }
        ASSERT_EQ(::chmod((folder + "/inner").constData(), d % 2 ? 0750 : 0705), 0);
        ASSERT_EQ(::chmod(folder.constData(), d % 3 ? 0755 : 0711), 0);
        setFileTime(folder + "/inner", 1300000000 + d);
        setFileTime(folder, 1200000000 + d);
    }
    ASSERT_EQ(::chmod(src.constData(), 0750), 0);
    setFileTime(src, 1100000000);
    ASSERT_EQ(sh(QStringLiteral("cp -a '%1' '%2/ref'").arg(QString::fromUtf8(src), dir.qpath())), 0);
    const QStringList all = entriesBelow(dir.file("ref"));
    dir.mkdir("tree");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VSR_TEST_TREE_SRC"), QString::fromUtf8(src));
    env.insert(QStringLiteral("VSR_TEST_TREE_DST"), QString::fromUtf8(dst));
    env.insert(QString::fromLatin1(kUnprivilegedChildVar), QStringLiteral("1")); // keep this HOME
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=TreeEntriesCrash.Child") });
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

    // Killed halfway: whatever left the source is whole at the target.
    const auto checkNothingLost = [&] {
        int moved = 0;
        for (const QString &rel : all) {
            if (rel.endsWith(u'/') || exists(src + "/" + rel.toUtf8()))
                continue;
            ++moved;
            EXPECT_EQ(readFile(dst + "/" + rel.toUtf8()), readFile(dir.file("ref/") + rel.toUtf8()))
                << rel.toStdString();
        }
        return moved;
    };
    const int movedBeforeKill = checkNothingLost();
    EXPECT_GT(movedBeforeKill, 0);
    EXPECT_LT(movedBeforeKill, all.size());

    // The next start clears partial files; the queue resumes the job with its rule.
    PartFiles::removeLeftovers();
    int asked = 0;
    auto resumed = runJob(TransferKind::move, { itemFromTo(src, dst) }, ConflictChoice::skipIfSame, {}, &asked);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(resumed->errors(), QStringList());
    checkNothingLost();
    EXPECT_FALSE(exists(src));
    EXPECT_EQ(entriesBelow(dst), all);
    EXPECT_EQ(sh(QStringLiteral("diff -r '%1/ref' '%1/tree'").arg(dir.qpath())), 0);
    EXPECT_EQ(folderAttributes(dst), folderAttributes(dir.file("ref")));
}
