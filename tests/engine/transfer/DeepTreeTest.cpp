// Trees deeper than the longest path the system takes in one call (4,096 bytes) are copied and
// moved whole: the walk goes from one open folder to the next, never by the full path. The
// fixtures are built and read the same way, since the shell's tools stop at that length.

#include "TransferSupport.h"

#include "engine/transfer/PartFiles.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QProcess>

#include <algorithm>
#include <climits>
#include <functional>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

namespace deeptreetest {

// 30 levels of 200-byte names: about 6,000 bytes below the tree's root.
constexpr int kLevels = 30;

QByteArray levelName(int level)
{
    return "d" + QByteArray::number(level).rightJustified(2, '0') + QByteArray(197, 'x');
}

int openFolder(int at, const QByteArray &name)
{
    return ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void writeAt(int at, const QByteArray &name, const QByteArray &content, mode_t mode, qint64 sec)
{
    const int fd = ::openat(at, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name.constData();
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ASSERT_EQ(::fchmod(fd, mode), 0);
    const struct timespec t[2] = { { sec, 0 }, { sec, 123456789 } };
    ASSERT_EQ(::futimens(fd, t), 0);
    ::close(fd);
}

// The tree "<root>/tree": a chain of kLevels folders, each holding a file before the next
// folder and one after it ("zz-after.txt"), and at the bottom a link and a larger file. Every
// folder gets a mode and date of its own once its content is in.
void buildDeepTree(const QByteArray &root)
{
    int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::mkdirat(fd, "tree", 0700), 0);
    std::vector<int> chain { fd, openFolder(fd, "tree") };
    ASSERT_GE(chain.back(), 0);
    for (int level = 0; level < kLevels; ++level) {
        const int here = chain.back();
        writeAt(here, "a-file.txt", "level " + QByteArray::number(level), 0640, 1500000000 + level);
        writeAt(
            here, "zz-after.txt", "after " + QByteArray::number(level), level % 2 ? 0604 : 0600, 1400000000 + level);
        ASSERT_EQ(::mkdirat(here, levelName(level).constData(), 0700), 0);
        const int next = openFolder(here, levelName(level));
        ASSERT_GE(next, 0);
        chain.push_back(next);
    }
    QByteArray big(300 * 1024, 0);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 131) >> 7);
    writeAt(chain.back(), "bottom.bin", big, 0644, 1600000000);
    ASSERT_EQ(::symlinkat("bottom.bin", chain.back(), "link-to-bottom"), 0);
    // Deepest first, so that no folder's date moves after it was set.
    for (size_t i = chain.size() - 1; i >= 1; --i) {
        const int level = int(i) - 1;
        const mode_t mode = level % 3 == 0 ? 0750 : level % 3 == 1 ? 0705 : 0755;
        ASSERT_EQ(::fchmod(chain[i], mode), 0);
        const struct timespec t[2] = { { 1300000000, 0 }, { 1300000000 + level, 5000 } };
        ASSERT_EQ(::futimens(chain[i], t), 0);
        ::close(chain[i]);
    }
    ::close(chain[0]);
}

QList<QByteArray> namesAt(int fd)
{
    QList<QByteArray> names;
    DIR *dir = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!dir)
        return names;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// One line per entry below (and of) the folder: its path relative to the root, kind, mode,
// modification time to the nanosecond and, for a file, its content's digest, for a link its
// text.
void describe(int fd, const QByteArray &rel, QStringList &out)
{
    struct stat own;
    if (::fstat(fd, &own) != 0)
        return;
    out.append(QStringLiteral("%1/ d %2 %3.%4")
                   .arg(QString::fromUtf8(rel))
                   .arg(own.st_mode & 07777, 0, 8)
                   .arg(own.st_mtim.tv_sec)
                   .arg(own.st_mtim.tv_nsec));
    for (const QByteArray &name : namesAt(fd)) {
        struct stat st;
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QByteArray path = rel + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            const int sub = openFolder(fd, name);
            if (sub < 0) {
                out.append(QString::fromUtf8(path) + QStringLiteral(" unreadable"));
                continue;
            }
            describe(sub, path, out);
            ::close(sub);
            continue;
        }
        QByteArray what;
        if (S_ISLNK(st.st_mode)) {
            // Buffers on the heap: the walk recurses once per level of a tree hundreds deep.
            QByteArray text(PATH_MAX, Qt::Uninitialized);
            const ssize_t n = ::readlinkat(fd, name.constData(), text.data(), size_t(text.size()));
            what = "l " + text.left(n < 0 ? 0 : int(n));
        } else {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            const int file = ::openat(fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            QByteArray buffer(65536, Qt::Uninitialized);
            for (ssize_t n; file >= 0 && (n = ::read(file, buffer.data(), size_t(buffer.size()))) > 0;)
                hash.addData(QByteArrayView(buffer.constData(), n));
            if (file >= 0)
                ::close(file);
            what = "f " + QByteArray::number(st.st_mode & 07777, 8) + " "
                + QByteArray::number(qint64(st.st_mtim.tv_sec)) + "." + QByteArray::number(qint64(st.st_mtim.tv_nsec))
                + " " + hash.result().toHex();
        }
        out.append(QString::fromUtf8(path) + u' ' + QString::fromUtf8(what));
    }
}

QStringList describeTree(const QByteArray &path)
{
    QStringList out;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return out;
    describe(fd, {}, out);
    ::close(fd);
    return out;
}

QList<QByteArray> chainTo(int levels, const QByteArray &last)
{
    QList<QByteArray> parts { "tree" };
    for (int level = 0; level < levels; ++level)
        parts.append(levelName(level));
    parts.append(last);
    return parts;
}

// The folder that holds the last of the parts below the root, opened one folder at a time.
int openHolder(const QByteArray &root, const QList<QByteArray> &parts)
{
    int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (qsizetype i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        const int next = openFolder(fd, parts[i]);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// The status of an entry below the root, reached one folder at a time.
std::optional<struct stat> deepStatus(const QByteArray &root, const QList<QByteArray> &parts)
{
    const int fd = openHolder(root, parts);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    const bool ok = ::fstatat(fd, parts.last().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(fd);
    return ok ? std::optional(st) : std::nullopt;
}

// Runs `body` for a copy and for a move to another volume (`other`), each in a fresh folder
// that holds an empty "src".
void forCopyAndMoveAcross(const std::function<void(TransferKind, const TempDir &, const ShmDir &)> &body)
{
    ShmDir other;
    ASSERT_TRUE(other.ok());
    for (const TransferKind kind : { TransferKind::copy, TransferKind::move }) {
        SCOPED_TRACE(kind == TransferKind::copy ? "copy" : "move across volumes");
        TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("src").constData(), 0755), 0);
        body(kind, dir, other);
    }
}

} // namespace deeptreetest

using namespace deeptreetest;

// Copy and move, on one volume and across volumes, fresh and into a target that a killed run
// left half made: every entry arrives with its content, mode and date, the entries after the
// deep folder included, and a move leaves nothing of the source.
TEST(DeepTrees, AreCopiedAndMovedWholeWithEveryModeAndDate)
{
    ShmDir other;
    ASSERT_TRUE(other.ok());
    struct Case
    {
        const char *what;
        TransferKind kind;
        bool acrossVolumes;
        bool halfMade; // the target holds the upper part of the chain already, as a killed run leaves it
        std::optional<ConflictChoice> preset;
    };
    const QList<Case> cases {
        { "copy", TransferKind::copy, false, false, std::nullopt },
        { "copy across volumes", TransferKind::copy, true, false, std::nullopt },
        { "move across volumes", TransferKind::move, true, false, std::nullopt },
        { "move on one volume", TransferKind::move, false, false, std::nullopt },
        { "resumed copy", TransferKind::copy, true, true, ConflictChoice::skipIfSame },
        { "resumed move across volumes", TransferKind::move, true, true, ConflictChoice::skipIfSame },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("src").constData(), 0755), 0);
        buildDeepTree(dir.file("src"));
        const QStringList source = describeTree(dir.file("src/tree"));
        ASSERT_GT(source.size(), 3 * kLevels);
        const QByteArray out = c.acrossVolumes ? other.file("out") : dir.file("out");
        ASSERT_EQ(::mkdir(out.constData(), 0755), 0);
        if (c.halfMade) {
            // Owner-only folders with today's date, and a file that was copied whole.
            int fd = ::open(out.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (const QByteArray &part : chainTo(kLevels / 2, {})) {
                if (part.isEmpty())
                    break;
                ASSERT_EQ(::mkdirat(fd, part.constData(), 0700), 0);
                const int next = openFolder(fd, part);
                ::close(fd);
                fd = next;
            }
            // The folder of the last level made holds the next level's file.
            const int level = kLevels / 2;
            writeAt(fd, "a-file.txt", "level " + QByteArray::number(level), 0640, 1500000000 + level);
            ::close(fd);
        }
        auto job = runJob(
            c.kind, { { platform::localURL(dir.file("src/tree")), platform::localURL(out + "/tree") } }, c.preset);
        EXPECT_EQ(job->errors(), QStringList());
        EXPECT_EQ(describeTree(out + "/tree"), source);
        EXPECT_TRUE(deepStatus(out, chainTo(kLevels, "bottom.bin")).has_value());
        EXPECT_EQ(deepStatus(dir.file("src"), { "tree" }).has_value(), c.kind == TransferKind::copy);
        EXPECT_TRUE(partNames(out).isEmpty());
        platform::removeTree(out);
        platform::removeTree(dir.file("src"));
    }
}

// An entry that cannot be read, deep in the tree, has its own line; its siblings, the rest of
// the tree and every folder's mode and date arrive, and a move keeps the whole source.
TEST(DeepTrees, AnEntryThatFailsDeepInsideStopsNothingElse)
{
    if (getuid() == 0 && !isUnprivilegedChild()) {
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    forCopyAndMoveAcross([](TransferKind kind, const TempDir &dir, const ShmDir &other) {
        buildDeepTree(dir.file("src"));
        // "a-file.txt" two levels above the bottom cannot be read.
        const int level = kLevels - 2;
        QList<QByteArray> parts = chainTo(level, "a-file.txt");
        {
            int fd = ::open(dir.file("src").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
                const int next = openFolder(fd, parts[i]);
                ::close(fd);
                fd = next;
            }
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fchmodat(fd, "a-file.txt", 0, 0), 0);
            ::close(fd);
        }
        QByteArray unreadable = dir.file("src");
        for (const QByteArray &part : parts)
            unreadable += "/" + part;
        const QStringList source = describeTree(dir.file("src/tree"));
        const QByteArray out = other.file("out");
        ASSERT_EQ(::mkdir(out.constData(), 0755), 0);
        auto job = runJob(kind, { { platform::localURL(dir.file("src/tree")), platform::localURL(out + "/tree") } });
        // The line names the entry from the picked folder down.
        EXPECT_EQ(job->errors(),
            QStringList { platform::displayPath(parts.join('/')) + QStringLiteral(": Cannot read ")
                + platform::displayPath(unreadable) + QStringLiteral(": ") + platform::errorText(EACCES) });
        // Everything but that one file, as in the source.
        QStringList expected = source;
        expected.removeIf([](const QString &line) { return line.contains(QStringLiteral("/a-file.txt f 0 ")); });
        EXPECT_EQ(expected.size(), source.size() - 1);
        EXPECT_EQ(describeTree(out + "/tree"), expected);
        // A move that did not copy everything removes nothing.
        EXPECT_EQ(describeTree(dir.file("src/tree")), source);
        EXPECT_TRUE(partNames(out).isEmpty());
        platform::removeTree(out);
        // The unreadable file's folder is writable: the fixture goes with it.
        platform::removeTree(dir.file("src"));
    });
}

// "Overwrite if content differs" reads both files deep in the tree: the file with the same
// bytes stays as it is (its own date), the one of the same size with other bytes is replaced.
TEST(DeepTrees, ContentIsComparedAtAnyDepthBeforeOverwriting)
{
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("src").constData(), 0755), 0);
    buildDeepTree(dir.file("src"));
    const QStringList source = describeTree(dir.file("src/tree"));
    const QByteArray out = dir.file("out");
    ASSERT_EQ(::mkdir(out.constData(), 0755), 0);
    const TransferItem item { platform::localURL(dir.file("src/tree")), platform::localURL(out + "/tree") };
    EXPECT_EQ(runJob(TransferKind::copy, { item })->errors(), QStringList());
    ASSERT_EQ(describeTree(out + "/tree"), source);

    constexpr qint64 kTheirDate = 1700000000;
    {
        const int bottom = openHolder(out, chainTo(kLevels, "bottom.bin"));
        ASSERT_GE(bottom, 0);
        const struct timespec t[2] = { { kTheirDate, 0 }, { kTheirDate, 0 } };
        ASSERT_EQ(::utimensat(bottom, "bottom.bin", t, AT_SYMLINK_NOFOLLOW), 0);
        ::close(bottom);
        const int above = openHolder(out, chainTo(kLevels - 1, "a-file.txt"));
        ASSERT_GE(above, 0);
        ASSERT_EQ(::unlinkat(above, "a-file.txt", 0), 0);
        writeAt(above, "a-file.txt", "LEVEL " + QByteArray::number(kLevels - 1), 0640, kTheirDate);
        ::close(above);
    }
    auto job = runJob(TransferKind::copy, { item }, ConflictChoice::overwriteIfContentDiffers);
    EXPECT_EQ(job->errors(), QStringList());
    QStringList expected = source;
    for (QString &line : expected) {
        if (line.contains(QStringLiteral("/bottom.bin f ")))
            line.replace(QStringLiteral(" 1600000000.123456789 "), QStringLiteral(" %1.0 ").arg(kTheirDate));
    }
    ASSERT_NE(expected, source);
    EXPECT_EQ(describeTree(out + "/tree"), expected);
}

// Partial files and folders a killed copy left deep in a tree are found by their recorded
// paths and removed at the next start; nothing beside them is touched.
TEST(DeepTrees, PartialFilesLeftDeepInsideAreRemovedAtTheNextStart)
{
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("src").constData(), 0755), 0);
    buildDeepTree(dir.file("src"));
    const QStringList before = describeTree(dir.file("src/tree"));
    QByteArray bottom = dir.file("src");
    for (const QByteArray &part : chainTo(kLevels, "bottom.bin"))
        bottom += "/" + part;
    ASSERT_GT(bottom.size(), 4096);
    const QUrl filePart = PartFiles::begin(platform::localURL(bottom));
    const QUrl folderPart = PartFiles::begin(platform::localURL(bottom));
    const QByteArray fileName = platform::lastComponent(filePart);
    const QByteArray folderName = platform::lastComponent(folderPart);
    {
        const int fd = openHolder(dir.file("src"), chainTo(kLevels, "bottom.bin"));
        ASSERT_GE(fd, 0);
        writeAt(fd, fileName, "half a file", 0600, 1700000000);
        ASSERT_EQ(::mkdirat(fd, folderName.constData(), 0700), 0);
        const int inner = openFolder(fd, folderName);
        ASSERT_GE(inner, 0);
        writeAt(inner, "inside", "half a tree", 0600, 1700000000);
        ::close(inner);
        ::close(fd);
    }
    ASSERT_EQ(PartFiles::pending().size(), 2);

    PartFiles::removeLeftovers();
    EXPECT_FALSE(deepStatus(dir.file("src"), chainTo(kLevels, fileName)).has_value());
    EXPECT_FALSE(deepStatus(dir.file("src"), chainTo(kLevels, folderName)).has_value());
    EXPECT_TRUE(PartFiles::pending().isEmpty());
    // The folder's own date moved with the removals; every entry in the tree is as it was.
    QStringList after = describeTree(dir.file("src/tree"));
    const auto entriesOnly = [](QStringList lines) {
        lines.removeIf([](const QString &line) { return line.contains(QStringLiteral("/ d ")); });
        return lines;
    };
    EXPECT_EQ(entriesOnly(after), entriesOnly(before));
}

namespace deeptreetest {

// A chain of `levels` folders below "<root>/tree", each holding a file before the next folder
// and one after it, with modes and dates of their own. Built one open folder at a time, so the
// fixture is made whatever the descriptor limit.
void buildChain(const QByteArray &root, int levels)
{
    int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::mkdirat(fd, "tree", 0755), 0);
    const int tree = openFolder(fd, "tree");
    ::close(fd);
    fd = tree;
    for (int level = 0; level < levels && fd >= 0; ++level) {
        writeAt(fd, "a", "level " + QByteArray::number(level), level % 2 ? 0640 : 0604, 1500000000 + level);
        writeAt(fd, "z", QByteArray(level % 7 * 1000, char('a' + level % 26)), 0600, 1400000000 + level);
        const QByteArray name = "d" + QByteArray::number(level);
        ASSERT_EQ(::mkdirat(fd, name.constData(), level % 3 ? 0755 : 0750), 0);
        const int next = openFolder(fd, name);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::symlinkat("../a", fd, "up"), 0);
    ::close(fd);
}

} // namespace deeptreetest

// A tree deeper than half the descriptors the process may hold is copied and moved whole: the
// walk keeps only a few folders open on each side at any depth. The result equals cp -a's copy
// of the same tree, modes and dates of every folder and file included.
TEST(DeepTrees, ATreeDeeperThanTheDescriptorLimitAllowsIsCopiedWhole)
{
    constexpr rlim_t kLimit = 384;
    constexpr int kChain = 300;
    forCopyAndMoveAcross([](TransferKind kind, const TempDir &dir, const ShmDir &other) {
        buildChain(dir.file("src"), kChain);
        ASSERT_EQ(sh(QStringLiteral("cp -a '%1/src/tree' '%1/ref'").arg(dir.qpath())), 0);
        const QStringList source = describeTree(dir.file("src/tree"));
        ASSERT_EQ(describeTree(dir.file("ref")), source);
        ASSERT_GT(source.size(), 3 * kChain);
        const QByteArray out = other.file("out");
        ASSERT_EQ(::mkdir(out.constData(), 0755), 0);
        std::shared_ptr<TransferJob> job;
        {
            DescriptorLimit limit(kLimit);
            ASSERT_TRUE(limit.ok());
            job = runJob(kind, { { platform::localURL(dir.file("src/tree")), platform::localURL(out + "/tree") } });
        }
        EXPECT_EQ(job->errors(), QStringList());
        EXPECT_EQ(describeTree(out + "/tree"), source);
        EXPECT_EQ(
            sh(QStringLiteral("diff -r --no-dereference '%1/ref' '%2/tree'").arg(dir.qpath(), QString::fromUtf8(out))),
            0);
        EXPECT_EQ(deepStatus(dir.file("src"), { "tree" }).has_value(), kind == TransferKind::copy);
        EXPECT_TRUE(partNames(out).isEmpty());
        platform::removeTree(out);
    });
}

namespace deeptreetest {

// find's view of a folder's entries, one line each: relative path, kind, mode and a file's
// size (a folder's size is the file system's own), sorted.
QString foundBelow(const QByteArray &folder)
{
    QProcess find;
    find.setWorkingDirectory(QString::fromUtf8(folder));
    find.start(QStringLiteral("find"),
        { QStringLiteral("."), QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("("),
            QStringLiteral("-type"), QStringLiteral("d"), QStringLiteral("-printf"), QStringLiteral("%P %y %m\\n"),
            QStringLiteral(")"), QStringLiteral("-o"), QStringLiteral("-printf"), QStringLiteral("%P %y %m %s\\n") });
    EXPECT_TRUE(find.waitForFinished(60000));
    EXPECT_EQ(find.exitCode(), 0) << find.readAllStandardError().constData();
    QStringList lines = QString::fromUtf8(find.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines.join(u'\n');
}

} // namespace deeptreetest

// Delete and a move to another volume take away a tree deeper than the descriptors the
// process may hold, whole: the removal keeps only a few folders open, as the copy does. find
// sees nothing left of the source, and the moved tree equals cp -a's copy.
TEST(DeepTrees, ATreeDeeperThanTheDescriptorLimitAllowsIsDeletedAndMovedAwayWhole)
{
    constexpr rlim_t kLimit = 256;
    constexpr int kChain = 300;
    for (const TransferKind kind : { TransferKind::delete_, TransferKind::move }) {
        SCOPED_TRACE(kind == TransferKind::delete_ ? "delete" : "move across volumes");
        TempDir dir;
        ShmDir other;
        ASSERT_TRUE(other.ok());
        ASSERT_EQ(::mkdir(dir.file("src").constData(), 0755), 0);
        buildChain(dir.file("src"), kChain);
        ASSERT_EQ(sh(QStringLiteral("cp -a '%1/src/tree' '%1/ref'").arg(dir.qpath())), 0);
        const QString before = foundBelow(dir.file("src/tree"));
        ASSERT_EQ(before.count(u'\n') + 1, 3 * kChain + 1);
        const QByteArray out = other.file("out");
        ASSERT_EQ(::mkdir(out.constData(), 0755), 0);
        std::shared_ptr<TransferJob> job;
        {
            DescriptorLimit limit(kLimit);
            ASSERT_TRUE(limit.ok());
            const QUrl src = platform::localURL(dir.file("src/tree"));
            job = kind == TransferKind::delete_ ? runJob(kind, { { src, std::nullopt } })
                                                : runJob(kind, { { src, platform::localURL(out + "/tree") } });
        }
        EXPECT_EQ(job->errors(), QStringList());
        EXPECT_EQ(foundBelow(dir.file("src")), QString());
        if (kind == TransferKind::move) {
            EXPECT_EQ(foundBelow(out + "/tree"), before);
            EXPECT_EQ(sh(QStringLiteral("diff -r --no-dereference '%1/ref' '%2/tree'")
                              .arg(dir.qpath(), QString::fromUtf8(out))),
                0);
        }
    }
}
