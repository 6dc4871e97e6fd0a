#include "engine/tools/SyncModel.h"
#include "TestSupport.h"

#include "engine/transfer/TransferJob.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace syncmodeltest {

void setTime(const QByteArray &path, qint64 sec, long nsec = 0)
{
    const struct timespec t[2] = { { sec, nsec }, { sec, nsec } };
    ::utimensat(AT_FDCWD, path.constData(), t, AT_SYMLINK_NOFOLLOW);
}

struct Fixture
{
    TempDir dir;
    std::unique_ptr<SyncModel> m;
    QList<std::shared_ptr<TransferJob>> jobs;

    Fixture()
    {
        dir.mkdir("L");
        dir.mkdir("R");
    }
    void open()
    {
        m = std::make_unique<SyncModel>(dir.url("L"), dir.url("R"), nullptr);
        m->enqueue = [this](std::shared_ptr<TransferJob> job) { jobs.append(job); };
    }
    void compare()
    {
        if (!m)
            open();
        await(m->compare());
    }
    const SyncRow *row(const QString &rel) const
    {
        for (const SyncRow &r : m->rows)
            if (r.rel == rel)
                return &r;
        return nullptr;
    }
    QStringList rels() const
    {
        QStringList out;
        for (const SyncRow &r : m->rows)
            out.append(r.rel);
        return out;
    }
};

} // namespace syncmodeltest

using namespace syncmodeltest;

TEST(SyncModel, RowRuleByTimeSizeAndContent)
{
    Fixture f;
    const qint64 t = 1700000000;
    struct Case
    {
        QByteArray name, left, right;
        long dt; // left minus right, in milliseconds
        SyncAction expected;
    };
    const QList<Case> cases {
        { "same15", "aa", "bb", 1500, SyncAction::equal },
        { "newerL", "aa", "bb", 3000, SyncAction::toRight },
        { "newerR", "aa", "bb", -3000, SyncAction::toLeft },
        { "sizeNear", "a", "bbb", 2000, SyncAction::conflict },
        { "sizeFar", "a", "bbb", 10000, SyncAction::toRight },
    };
    for (const Case &c : cases) {
        setTime(f.dir.write("L/" + c.name, c.left), t + c.dt / 1000, (c.dt % 1000) * 1000000);
        setTime(f.dir.write("R/" + c.name, c.right), t);
    }
    f.compare();
    for (const Case &c : cases) {
        const SyncRow *r = f.row(c.name);
        ASSERT_TRUE(r) << c.name.constData();
        EXPECT_EQ(r->action, c.expected) << c.name.constData();
        EXPECT_EQ(r->checked, c.expected == SyncAction::toRight || c.expected == SyncAction::toLeft);
    }
    f.m->ignoreDate = true;
    f.compare();
    EXPECT_EQ(f.row("newerL")->action, SyncAction::equal);
    EXPECT_EQ(f.row("sizeFar")->action, SyncAction::conflict);

    // By content decides only between equal and the newer side.
    Fixture g;
    setTime(g.dir.write("L/same", "xyz"), t + 10);
    setTime(g.dir.write("R/same", "xyz"), t);
    setTime(g.dir.write("L/diff", "xyz"), t + 10);
    setTime(g.dir.write("R/diff", "xyw"), t);
    g.open();
    g.m->byContent = true;
    g.compare();
    EXPECT_EQ(g.row("same")->action, SyncAction::equal);
    EXPECT_EQ(g.row("diff")->action, SyncAction::toRight);
}

TEST(SyncModel, TreesOrderFoldersAndClashes)
{
    Fixture f;
    f.dir.write("L/file10");
    f.dir.write("L/file2");
    f.dir.write("L/a/x");
    f.dir.mkdir("L/e");
    f.dir.write("L/.hidden");
    f.dir.mkdir("R/a");
    f.dir.write("R/clash");
    f.dir.write("L/clash/inner");
    f.compare();
    // The folder a is on both sides, empty on the right: only what is inside it is copied.
    // The empty folder e, on the left only, is an entry of its own.
    EXPECT_EQ(f.rels(), (QStringList { ".hidden", "a/x", "clash", "e", "file2", "file10" }));
    EXPECT_EQ(f.row("a/x")->action, SyncAction::toRight);
    EXPECT_EQ(f.row("e")->action, SyncAction::toRight);
    // A file against a non-empty folder of its name: one conflict, nothing copied below it.
    EXPECT_EQ(f.row("clash")->action, SyncAction::conflict);
    EXPECT_FALSE(f.row("clash")->checked);
    EXPECT_EQ(f.m->status, "6 entries · 5 to synchronize · 0 equal");
    // Everything offered is copied: nothing is left out as changed since Compare.
    f.m->synchronize();
    EXPECT_FALSE(f.m->status.contains("left out")) << qPrintable(f.m->status);
    ASSERT_EQ(f.jobs.size(), 1);

    f.m->subdirs = false;
    f.compare();
    EXPECT_EQ(f.row("a")->action, SyncAction::equal);
    EXPECT_EQ(f.row("clash")->action, SyncAction::conflict);
}

TEST(SyncModel, NestedRootsAndUnlistableFoldersAreErrors)
{
    Fixture f;
    f.dir.write("L/sub/x");
    f.m = std::make_unique<SyncModel>(f.dir.url("L"), f.dir.url("L/sub"), nullptr);
    f.compare();
    EXPECT_TRUE(f.m->status.startsWith("Error: ")) << qPrintable(f.m->status);
    EXPECT_TRUE(f.m->rows.isEmpty());
    EXPECT_FALSE(f.m->scanning);

    // The same folder reached through a link is the same folder.
    f.dir.mkdir("L/linux");
    ASSERT_EQ(::symlink("L", f.dir.file("Llink").constData()), 0);
    for (const auto &[left, right] : { std::pair<QByteArray, QByteArray> { "L", "Llink/linux" }, { "Llink/linux", "L" },
             { "Llink", "L" }, { "L/linux", "Llink/linux/." } }) {
        SCOPED_TRACE(left.constData());
        f.m = std::make_unique<SyncModel>(f.dir.url(left), f.dir.url(right), nullptr);
        f.compare();
        EXPECT_EQ(f.m->status, "Error: the two folders are the same, or one holds the other");
        EXPECT_TRUE(f.m->rows.isEmpty());
    }

    Fixture g;
    g.open();
    g.m->rightText = g.dir.qpath() + "/missing";
    g.compare();
    EXPECT_TRUE(g.m->status.startsWith("Error: "));
    g.m->rightText = "";
    const QString before = g.m->status;
    g.compare();
    EXPECT_EQ(g.m->status, before);
}

TEST(SyncModel, CycleAndStatusCountOnlyWhatCanBeCopied)
{
    Fixture f;
    f.dir.write("L/only");
    f.dir.write("R/right");
    f.dir.write("L/eq", "s");
    f.dir.write("R/eq", "s");
    setTime(f.dir.file("L/eq"), 1700000000);
    setTime(f.dir.file("R/eq"), 1700000000);
    f.compare();
    EXPECT_EQ(f.m->status, "3 entries · 2 to synchronize · 1 equal");
    f.m->cycle("only");
    EXPECT_EQ(f.row("only")->action, SyncAction::toLeft);
    EXPECT_TRUE(f.row("only")->checked);
    // A left-only row pointing left copies nothing, so it is not counted.
    EXPECT_EQ(f.m->status, "3 entries · 1 to synchronize · 1 equal");
    f.m->cycle("only");
    EXPECT_EQ(f.row("only")->action, SyncAction::skip);
    EXPECT_FALSE(f.row("only")->checked);
    f.m->cycle("only");
    EXPECT_EQ(f.row("only")->action, SyncAction::toRight);
    f.m->cycle("eq");
    EXPECT_EQ(f.row("eq")->action, SyncAction::toRight);
    EXPECT_TRUE(f.row("eq")->checked);
    f.m->showEqual = false;
    EXPECT_TRUE(f.m->visible(*f.row("only")));
    EXPECT_EQ(toString(SyncAction::conflict), "≠");
    EXPECT_EQ(syncActionFromString("←"), SyncAction::toLeft);
    EXPECT_FALSE(syncActionFromString("x"));
}

// End to end: the job copies the checked rows; unchecked, equal and conflict rows and
// destinations changed since Compare keep their bytes.
TEST(SyncModel, SynchronizeCopiesOnlyWhatWasCompared)
{
    Fixture f;
    const qint64 t = 1700000000;
    setTime(f.dir.write("L/new.txt", "left new"), t + 100);
    setTime(f.dir.write("R/new.txt", "right old"), t);
    f.dir.write("L/deep/tree/file", "deep");
    f.dir.write("R/fromright", "r");
    f.dir.write("L/unchecked", "keep out");
    setTime(f.dir.write("L/conf", "1"), t);
    setTime(f.dir.write("R/conf", "22"), t);
    setTime(f.dir.write("L/moved", "mine"), t + 100);
    setTime(f.dir.write("R/moved", "theirs"), t);
    f.compare();
    f.m->setChecked("unchecked", false);
    // The destination changes after the comparison: it is left out and named.
    f.dir.write("R/moved", "changed meanwhile");
    f.m->showNewerLeft = false; // hidden rows are still copied
    f.m->synchronize();
    ASSERT_EQ(f.jobs.size(), 1);
    auto job = f.jobs.first();
    EXPECT_EQ(job->presetPolicy(), ConflictChoice::overwriteAll);
    EXPECT_EQ(job->items().size(), 3);
    EXPECT_TRUE(f.m->status.startsWith("Synchronizing 3 item(s)… press Compare again when finished"));
    EXPECT_TRUE(f.m->status.contains("moved"));
    job->start();
    ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }, 60000));
    EXPECT_EQ(readFile(f.dir.file("R/new.txt")), "left new");
    EXPECT_EQ(readFile(f.dir.file("R/deep/tree/file")), "deep");
    EXPECT_EQ(readFile(f.dir.file("L/fromright")), "r");
    EXPECT_FALSE(exists(f.dir.file("R/unchecked")));
    EXPECT_EQ(readFile(f.dir.file("R/conf")), "22");
    EXPECT_EQ(readFile(f.dir.file("L/conf")), "1");
    EXPECT_EQ(readFile(f.dir.file("R/moved")), "changed meanwhile");

    // Edited roots only ask for a new comparison.
    f.m->rightText = f.dir.qpath() + "/L/deep";
    f.m->synchronize();
    EXPECT_EQ(f.jobs.size(), 1);
    EXPECT_TRUE(f.m->status.contains("press Compare"));

    Fixture nothing;
    nothing.dir.write("L/x", "s");
    nothing.dir.write("R/x", "s");
    setTime(nothing.dir.file("L/x"), t);
    setTime(nothing.dir.file("R/x"), t);
    nothing.compare();
    nothing.m->synchronize();
    EXPECT_EQ(nothing.m->status, "Nothing to synchronize");
    EXPECT_TRUE(nothing.jobs.isEmpty());
}

TEST(SyncModel, ContentComparisonNeverOpensSpecialFiles)
{
    TempDir dir;
    dir.write("a", "x");
    ASSERT_EQ(::mkfifo(dir.file("fifo").constData(), 0600), 0);
    EXPECT_FALSE(SyncModel::sameContent(dir.url("a"), dir.url("fifo")));
    EXPECT_FALSE(SyncModel::sameContent(dir.url("a"), dir.url("missing")));
    EXPECT_TRUE(SyncModel::sameContent(dir.url("a"), dir.url("a")));
}

// A file against a folder of one name: whichever way the row points, the synchronization
// refuses it with one line and neither side loses anything.
TEST(SyncModel, AFileAgainstAFolderIsRefusedInBothDirections)
{
    for (const SyncAction direction : { SyncAction::toLeft, SyncAction::toRight }) {
        Fixture f;
        f.dir.write("L/x", "the left file");
        f.dir.write("R/x/inside.txt", "the right folder's file");
        f.dir.write("L/y/inside.txt", "the left folder's file");
        f.dir.write("R/y", "the right file");
        f.compare();
        for (const QString &rel : { QStringLiteral("x"), QStringLiteral("y") }) {
            ASSERT_NE(f.row(rel), nullptr) << rel.toStdString();
            while (f.row(rel)->action != direction)
                f.m->cycle(rel);
        }
        f.m->synchronize();
        EXPECT_TRUE(f.jobs.isEmpty());
        EXPECT_EQ(f.m->status,
            QStringLiteral("Nothing to synchronize · a file and a folder of one name are never synchronized: x, y"));
        for (const std::shared_ptr<TransferJob> &job : std::as_const(f.jobs)) {
            job->start();
            waitUntil([&] { return job->isFinished(); }, 60000);
        }
        EXPECT_EQ(readFile(f.dir.file("L/x")), "the left file");
        EXPECT_EQ(readFile(f.dir.file("R/x/inside.txt")), "the right folder's file");
        EXPECT_EQ(readFile(f.dir.file("L/y/inside.txt")), "the left folder's file");
        EXPECT_EQ(readFile(f.dir.file("R/y")), "the right file");
    }
}

// Links that a comparison brings in: a link on one side that leads to the very file it would
// replace, and a link to a folder on the other side, are never written through.
TEST(SyncModel, LinksInRowsAreNeverWrittenThrough)
{
    const qint64 t = 1700000000;
    for (const SyncAction direction : { SyncAction::toRight, SyncAction::toLeft }) {
        Fixture f;
        const QByteArray from = direction == SyncAction::toRight ? "L" : "R";
        const QByteArray to = direction == SyncAction::toRight ? "R" : "L";
        setTime(f.dir.write(to + "/report.txt", "precious"), t);
        ASSERT_EQ(
            ::symlink(f.dir.file(to + "/report.txt").constData(), f.dir.file(from + "/report.txt").constData()), 0);
        setTime(f.dir.file(from + "/report.txt"), t + 100);
        // A folder on the source side against a link to a folder outside both trees.
        f.dir.write(from + "/sub/new.txt", "new");
        f.dir.write("outside/new.txt", "outside's own");
        setTime(f.dir.file("outside/new.txt"), t);
        ASSERT_EQ(::symlink(f.dir.file("outside").constData(), f.dir.file(to + "/sub").constData()), 0);
        f.compare();
        // Nothing below the folder is a row of its own: the folder against the link is one.
        EXPECT_EQ(f.row(QStringLiteral("sub/new.txt")), nullptr);
        for (const QString &rel : { QStringLiteral("report.txt"), QStringLiteral("sub") }) {
            ASSERT_NE(f.row(rel), nullptr) << rel.toStdString();
            for (int i = 0; i < 5 && f.row(rel)->action != direction; ++i)
                f.m->cycle(rel);
            f.m->setChecked(rel, true);
        }
        f.m->synchronize();
        for (const std::shared_ptr<TransferJob> &job : std::as_const(f.jobs)) {
            job->start();
            ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }, 60000));
        }
        EXPECT_EQ(readFile(f.dir.file(to + "/report.txt")), "precious") << from.constData();
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(f.dir.file(to + "/report.txt").constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << from.constData();
        EXPECT_EQ(readFile(f.dir.file("outside/new.txt")), "outside's own") << from.constData();
    }
}

namespace syncmodeltest {

// What find sees below a folder: each entry's path, kind, size and modification time.
QString snapshot(const QByteArray &folder)
{
    QProcess find;
    find.start(QStringLiteral("find"), { QString::fromUtf8(folder), QStringLiteral("-printf"), QStringLiteral("%P %y %s %T@\\n") });
    EXPECT_TRUE(find.waitForFinished(60000));
    QStringList lines = QString::fromUtf8(find.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines.join(u'\n');
}

// diff -r's report of two trees, links compared as links.
QString differences(const QByteArray &a, const QByteArray &b)
{
    QProcess diff;
    diff.start(QStringLiteral("diff"),
        { QStringLiteral("-r"), QStringLiteral("--no-dereference"), QString::fromUtf8(a), QString::fromUtf8(b) });
    EXPECT_TRUE(diff.waitForFinished(60000));
    return QString::fromUtf8(diff.readAllStandardOutput()).trimmed();
}

void runAll(const QList<std::shared_ptr<TransferJob>> &jobs)
{
    for (const std::shared_ptr<TransferJob> &job : jobs) {
        job->start();
        ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }, 60000));
    }
}

} // namespace syncmodeltest

// A folder on one side against a link to a folder outside both trees on the other: the link
// is one conflict row and nothing below the folder is a row, so a synchronization writes
// nothing outside. After it the trees differ, by diff -r, only there, and the folder outside is
// as it was.
TEST(SyncModel, NothingBelowALinkToAFolderIsARow)
{
    for (const bool linkOnTheRight : { true, false }) {
        SCOPED_TRACE(linkOnTheRight ? "link on the right" : "link on the left");
        Fixture f;
        const QByteArray folderSide = linkOnTheRight ? "L" : "R";
        const QByteArray linkSide = linkOnTheRight ? "R" : "L";
        f.dir.write(folderSide + "/d/x", "below the folder");
        f.dir.write(folderSide + "/d/e/y", "deeper below");
        f.dir.write("L/a", "left only");
        f.dir.write("R/b", "right only");
        f.dir.write("outside/kept", "outside's own");
        ASSERT_EQ(::symlink(f.dir.file("outside").constData(), f.dir.file(linkSide + "/d").constData()), 0);
        const QString outsideBefore = snapshot(f.dir.file("outside"));
        f.compare();
        EXPECT_EQ(f.rels(), QStringList({ "a", "b", "d" }));
        ASSERT_NE(f.row(QStringLiteral("d")), nullptr);
        EXPECT_EQ(f.row(QStringLiteral("d"))->action, SyncAction::conflict);
        EXPECT_FALSE(f.row(QStringLiteral("d"))->checked);
        f.m->synchronize();
        runAll(f.jobs);
        EXPECT_EQ(snapshot(f.dir.file("outside")), outsideBefore);
        const QString folder = QStringLiteral("a directory"), link = QStringLiteral("a symbolic link");
        EXPECT_EQ(differences(f.dir.file("L"), f.dir.file("R")).toStdString(),
            (QStringLiteral("File ") + f.dir.qpath() + QStringLiteral("/L/d is ") + (linkOnTheRight ? folder : link)
                + QStringLiteral(" while file ") + f.dir.qpath() + QStringLiteral("/R/d is ")
                + (linkOnTheRight ? link : folder))
                .toStdString());
    }
}

// A folder swapped for a link to a folder outside both trees after the comparison: the copy
// reaches each destination from its root without following a link, so the rows below it fail
// with a line and nothing is written outside.
TEST(SyncModel, AFolderSwappedForALinkAfterTheComparisonIsNotWrittenThrough)
{
    for (const bool toRight : { true, false }) {
        SCOPED_TRACE(toRight ? "to the right" : "to the left");
        Fixture f;
        const QByteArray from = toRight ? "L" : "R";
        const QByteArray to = toRight ? "R" : "L";
        f.dir.write(from + "/d/x", "new");
        f.dir.write(from + "/d/deeper/z", "new too");
        f.dir.write(to + "/d/y", "theirs");
        f.dir.write(from + "/plain", "a plain row");
        f.dir.write("outside/kept", "outside's own");
        f.compare();
        ASSERT_NE(f.row(QStringLiteral("d/x")), nullptr);
        EXPECT_TRUE(f.row(QStringLiteral("d/x"))->checked);
        ASSERT_EQ(::rename(f.dir.file(to + "/d").constData(), f.dir.file("aside").constData()), 0);
        ASSERT_EQ(::symlink(f.dir.file("outside").constData(), f.dir.file(to + "/d").constData()), 0);
        const QString outsideBefore = snapshot(f.dir.file("outside"));
        f.m->synchronize();
        ASSERT_EQ(f.jobs.size(), 1);
        runAll(f.jobs);
        EXPECT_EQ(snapshot(f.dir.file("outside")), outsideBefore);
        EXPECT_EQ(readFile(f.dir.file(to + "/plain")), "a plain row");
        const QStringList errors = f.jobs.first()->errors();
        EXPECT_TRUE(errors.join(u'\n').contains(QStringLiteral("a folder on the way is a link")))
            << errors.join(u'\n').toStdString();
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(f.dir.file(to + "/d").constData(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}
