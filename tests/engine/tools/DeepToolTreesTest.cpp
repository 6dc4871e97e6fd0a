// The tools walk trees deeper than the longest path the system takes in one call (4,096
// bytes): they go from one open folder to the next. The standard tools they are compared with
// (find, sha256sum) are run so that they reach every entry the same way: find walks by
// itself, sha256sum is started by find inside each folder.

#include "engine/files/LocalVFS.h"
#include "engine/files/VFS.h"
#include "engine/tools/ChecksumEngine.h"
#include "engine/tools/SearchModel.h"
#include "engine/tools/SyncModel.h"
#include "engine/transfer/TransferTypes.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

using namespace vostrel;
using namespace vostrel::test;

namespace deep_tool_trees_test {

// 25 levels of 200-byte names: about 5,000 bytes below the tree's root.
constexpr int kLevels = 25;

QByteArray levelName(int level)
{
    return "d" + QByteArray::number(level).rightJustified(2, '0') + QByteArray(197, 'y');
}

void writeAt(int at, const QByteArray &name, const QByteArray &content)
{
    const int fd = ::openat(at, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name.constData();
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

// "<root>/tree": a chain of folders, each holding a text file with a name that is not UTF-8, a
// file of another kind and the next folder; at the bottom a link back up (never entered) and a
// link to a file (an entry, never read).
void buildTree(const QByteArray &root, const QByteArray &extraAtTheBottom = {})
{
    int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::mkdirat(fd, "tree", 0755), 0);
    const int tree = ::openat(fd, "tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = tree;
    for (int level = 0; level < kLevels; ++level) {
        ASSERT_GE(fd, 0);
        writeAt(fd, "note\xff" + QByteArray::number(level) + ".txt", "level " + QByteArray::number(level) + "\n");
        writeAt(fd, "data.bin", QByteArray(100 + level, char(level)));
        ASSERT_EQ(::mkdirat(fd, levelName(level).constData(), 0755), 0);
        const int next = ::openat(fd, levelName(level).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    writeAt(fd, "bottom.txt", "bottom\n");
    if (!extraAtTheBottom.isEmpty())
        writeAt(fd, extraAtTheBottom, "extra\n");
    ASSERT_EQ(::symlinkat("..", fd, "up"), 0);
    ASSERT_EQ(::symlinkat("bottom.txt", fd, "bottom-link.txt"), 0);
    ::close(fd);
}

// A standard tool's output, run in a folder; fails the test on a non-zero exit.
QByteArray run(const QString &program, const QStringList &args, const QByteArray &folder)
{
    QProcess process;
    process.setWorkingDirectory(QString::fromUtf8(folder));
    process.start(program, args);
    EXPECT_TRUE(process.waitForFinished(-1));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return process.readAllStandardOutput();
}

// find's NUL-separated paths, each without its "./".
std::set<QByteArray> foundBy(const QByteArray &folder, const QStringList &args)
{
    std::set<QByteArray> out;
    const QStringList all = QStringList { QStringLiteral(".") } + args + QStringList { QStringLiteral("-print0") };
    for (const QByteArray &path : run(QStringLiteral("find"), all, folder).split('\0'))
        if (path.startsWith("./"))
            out.insert(path.mid(2));
    return out;
}

// The paths in one set and not the other, each shortened to its last 60 bytes.
std::string difference(const std::set<QByteArray> &a, const std::set<QByteArray> &b)
{
    std::string out;
    for (const auto &[from, other, mark] : { std::tuple(&a, &b, "+ "), std::tuple(&b, &a, "- ") })
        for (const QByteArray &path : *from)
            if (!other->contains(path))
                out += mark + std::to_string(path.size()) + " ..." + path.right(60).toStdString() + "\n";
    return out;
}

// sha256sum's hash of every file find selects in a folder, by its path there. find starts
// sha256sum in each file's own folder, where the name is short: one line per file,
// "HASH  ./NAME"; its paths come from a second find in the same order.
std::set<std::pair<QByteArray, QByteArray>> sha256sums(const QByteArray &folder, const QStringList &select)
{
    const QList<QByteArray> sums = run(QStringLiteral("find"),
        select + QStringList { QStringLiteral("-execdir"), QStringLiteral("sha256sum"), QStringLiteral("{}"),
                     QStringLiteral(";") },
        folder)
                                       .split('\n');
    const QList<QByteArray> paths
        = run(QStringLiteral("find"), select + QStringList { QStringLiteral("-print0") }, folder).split('\0');
    std::set<std::pair<QByteArray, QByteArray>> out;
    for (qsizetype i = 0; i < paths.size() && i < sums.size(); ++i)
        if (!paths[i].isEmpty())
            out.insert({ paths[i], sums[i].left(64) });
    return out;
}

std::set<std::pair<QByteArray, QByteArray>> resultsOf(const ChecksumEngine::Report &report)
{
    std::set<std::pair<QByteArray, QByteArray>> out;
    for (const ChecksumEngine::ListEntry &e : report.results)
        out.insert({ e.name, e.hash.toLatin1() });
    return out;
}

} // namespace deep_tool_trees_test

using namespace deep_tool_trees_test;

// Find by name lists every entry find lists, at every depth, with the exact bytes of each
// path in its result's address; links are entries, never entered.
TEST(DeepToolTrees, FindByNameReachesEveryLevelAsFindDoes)
{
    TempDir dir;
    buildTree(dir.path());
    const QByteArray root = dir.file("tree");
    struct Case
    {
        const char *mask;
        bool includeDirs;
        QStringList findArgs;
    };
    const QList<Case> cases {
        { "*.txt", true, { "-mindepth", "1", "-name", "*.txt" } },
        { "*", true, { "-mindepth", "1" } },
        { "*", false, { "-mindepth", "1", "!", "-type", "d" } },
    };
    for (const Case &c : cases) {
        SearchModel::Params p;
        p.dir = platform::localURL(root);
        p.mask = QString::fromLatin1(c.mask);
        p.includeDirs = c.includeDirs;
        p.skipJunk = false;
        Flag flag;
        SearchModel::Walked walked;
        std::set<QByteArray> found;
        walked = SearchModel::scanLocal(p, std::nullopt, flag, [&](QList<SearchResult> portion, qint64) {
            for (const SearchResult &r : portion) {
                const QByteArray path = platform::nativePath(r.url);
                EXPECT_TRUE(path.startsWith(root + '/')) << path.left(300).constData();
                found.insert(path.mid(root.size() + 1));
            }
        });
        const std::set<QByteArray> expected = foundBy(root, c.findArgs);
        EXPECT_GT(std::ranges::count_if(expected, [](const QByteArray &p) { return p.size() > 4096; }), 0);
        EXPECT_TRUE(found == expected) << c.mask << "\n" << difference(found, expected);
        EXPECT_EQ(walked.unreadableFolders, 0) << c.mask;
    }
}

// A row found by name alone gets its size and date when it is shown, at any depth: the ones
// find prints for the same entry (a link's own, never its target's).
TEST(DeepToolTrees, FoundRowsShowSizeAndDateAtAnyDepth)
{
    TempDir dir;
    buildTree(dir.path());
    const QByteArray root = dir.file("tree");
    for (const char *mask : { "bottom.txt", "bottom-link.txt", "d24*" }) {
        SearchModel::Params p;
        p.dir = platform::localURL(root);
        p.mask = QString::fromLatin1(mask);
        p.includeDirs = true;
        p.skipJunk = false;
        SearchModel model;
        model.start(p);
        ASSERT_TRUE(waitUntil([&] { return !model.searching(); })) << mask;
        ASSERT_EQ(model.results().size(), 1) << mask;
        const QByteArray path = platform::nativePath(model.results().first().url);
        ASSERT_GT(path.size(), 4096) << mask;
        const QList<QByteArray> facts = run(QStringLiteral("find"),
            { QStringLiteral("."), QStringLiteral("-name"), QString::fromLatin1(mask), QStringLiteral("-printf"),
                QStringLiteral("%y %s %T@") },
            root)
                                            .split(' ');
        ASSERT_EQ(facts.size(), 3) << mask;
        const SearchResult *r = model.withFacts(0);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->factsRead);
        EXPECT_EQ(r->size, facts[0] == "d" ? 0 : facts[1].toLongLong()) << mask;
        ASSERT_TRUE(r->date.isValid()) << mask;
        // Seconds and nanoseconds as find writes them; the row keeps milliseconds.
        const QList<QByteArray> time = facts[2].split('.');
        ASSERT_EQ(time.size(), 2) << mask;
        EXPECT_EQ(r->date.toMSecsSinceEpoch(), time[0].toLongLong() * 1000 + time[1].left(3).toLongLong()) << mask;
    }
}

// The checksums of a picked deep folder are sha256sum's for every regular file, each named by
// its path from the folder that holds the pick, links left out.
TEST(DeepToolTrees, ChecksumsOfEveryLevelAreSha256sums)
{
    TempDir dir;
    buildTree(dir.path());
    const std::optional<FileItem> tree = LocalVFS::item(dir.url("tree"));
    ASSERT_TRUE(tree);
    ProgressState state;
    const ChecksumEngine::Report report = ChecksumEngine::create({ *tree }, HashAlgo::sha256, state, 4);
    EXPECT_EQ(report.failed, 0) << qPrintable(report.text().left(2000));

    const std::set<std::pair<QByteArray, QByteArray>> expected = sha256sums(
        dir.path(), { QStringLiteral("tree"), QStringLiteral("-type"), QStringLiteral("f") });
    const std::set<std::pair<QByteArray, QByteArray>> got = resultsOf(report);
    EXPECT_EQ(expected.size(), size_t(2 * kLevels + 1));
    EXPECT_EQ(got, expected);
}

// A picked folder deeper than the descriptors the process may hold is hashed whole, as
// sha256sum hashes it, and a folder in it that cannot be read is named in the report as an
// error, never passed over without a word.
TEST(DeepToolTrees, ChecksumsReachBelowTheDescriptorLimitAndTellAnUnreadableFolder)
{
    // Root reads every folder: the unreadable one needs an ordinary user.
    if (::getuid() == 0 && !isUnprivilegedChild()) {
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    constexpr int kChain = 300;
    TempDir dir;
    // "chain/c0/c1/…", each folder holding a file of its own; beside c5 an unreadable folder.
    ASSERT_EQ(::mkdir(dir.file("chain").constData(), 0755), 0);
    int fd = ::open(dir.file("chain").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < kChain; ++level) {
        ASSERT_GE(fd, 0);
        writeAt(fd, "f" + QByteArray::number(level), "level " + QByteArray::number(level) + "\n");
        if (level == 5) {
            ASSERT_EQ(::mkdirat(fd, "closed", 0755), 0);
            const int closed = ::openat(fd, "closed", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            writeAt(closed, "hidden", "never read\n");
            ::close(closed);
            ASSERT_EQ(::fchmodat(fd, "closed", 0, 0), 0);
        }
        const QByteArray name = "c" + QByteArray::number(level);
        ASSERT_EQ(::mkdirat(fd, name.constData(), 0755), 0);
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    const std::optional<FileItem> chain = LocalVFS::item(dir.url("chain"));
    ASSERT_TRUE(chain);
    ChecksumEngine::Report report;
    {
        DescriptorLimit limit(256);
        ASSERT_TRUE(limit.ok());
        ProgressState state;
        report = ChecksumEngine::create({ *chain }, HashAlgo::sha256, state, 4);
    }

    // find leaves the closed folder out (it would only complain of it).
    const std::set<std::pair<QByteArray, QByteArray>> expected = sha256sums(dir.path(),
        { QStringLiteral("chain"), QStringLiteral("-name"), QStringLiteral("closed"), QStringLiteral("-prune"),
            QStringLiteral("-o"), QStringLiteral("-type"), QStringLiteral("f") });
    const std::set<std::pair<QByteArray, QByteArray>> got = resultsOf(report);
    EXPECT_EQ(expected.size(), size_t(kChain));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(report.ok, kChain);
    EXPECT_EQ(report.failed, 1);
    const QString closed = QStringLiteral("chain/c0/c1/c2/c3/c4/closed");
    EXPECT_TRUE(report.lines.contains(
        QStringLiteral("ERROR  ") + closed + QStringLiteral(": the folder cannot be read: ") + platform::errorText(EACCES)))
        << qPrintable(report.text().left(3000));
}

// Two deep trees that differ in one file at the bottom compare as that one row to copy and the
// rest equal, each row's file named by the exact bytes of its path; links are rows, never
// entered.
TEST(DeepToolTrees, SynchronizeComparesEveryLevel)
{
    TempDir dir;
    dir.mkdir("L");
    dir.mkdir("R");
    buildTree(dir.file("L"));
    buildTree(dir.file("R"), "extra.txt");
    SyncModel model(dir.url("L"), dir.url("R"), nullptr);
    await(model.compare());
    // Per level a note and data.bin; at the bottom bottom.txt, two links and, on the right, extra.txt.
    EXPECT_EQ(model.status.toStdString(), "54 entries · 1 to synchronize · 53 equal");
    QByteArray below = "tree";
    for (int level = 0; level < kLevels; ++level)
        below += '/' + levelName(level);
    for (const SyncRow &row : std::as_const(model.rows)) {
        if (!row.rel.endsWith(QLatin1String("extra.txt")))
            continue;
        EXPECT_EQ(row.action, SyncAction::toLeft);
        EXPECT_FALSE(row.left);
        ASSERT_TRUE(row.right);
        EXPECT_EQ(platform::nativePath(row.right->url()), dir.file("R/" + below + "/extra.txt"));
    }
    // The last note lies in the folder above the bottom one.
    const QByteArray note = below.left(below.lastIndexOf('/'))
        + "/note\xff"
          "24.txt";
    const auto deepNote = std::find_if(model.rows.cbegin(), model.rows.cend(),
        [&](const SyncRow &row) { return row.left && platform::nativePath(row.left->url()) == dir.file("L/" + note); });
    ASSERT_NE(deepNote, model.rows.cend());
    EXPECT_EQ(deepNote->action, SyncAction::equal);
    ASSERT_TRUE(deepNote->right);
    EXPECT_EQ(platform::nativePath(deepNote->right->url()), dir.file("R/" + note));
}
