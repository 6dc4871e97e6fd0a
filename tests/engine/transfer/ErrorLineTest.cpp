// The line a failure leaves names the entry from the picked item down ("pick/sub/w"), and its
// real reason: a tree that changed under a delete says how, and a path past the system's limit
// is reached rather than reported missing.

#include "platform/FileSystem.h"
#include "platform/OpenFolder.h"
#include "tests/engine/transfer/TransferSupport.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace error_line_test {

// Folders below `top` until the path passes 4,096 bytes, made one step at a time (no path the
// system is handed is that long) where they are not there yet; the path of the deepest.
QByteArray makeLongChain(const QByteArray &top)
{
    const QByteArray step(200, 'd');
    QByteArray path = top;
    int fd = ::open(top.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0 && path.size() <= 4300) {
        if (::mkdirat(fd, step.constData(), 0700) != 0 && errno != EEXIST)
            break;
        const int next = ::openat(fd, step.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += '/' + step;
    }
    if (fd >= 0)
        ::close(fd);
    return path;
}

// Writes a file at a path of any length, through its folder opened a stretch at a time.
bool writeAt(const QByteArray &path, const QByteArray &content)
{
    QByteArray name;
    const auto folder = platform::OpenFolder::openHolder(path, &name);
    if (!folder)
        return false;
    const int fd = ::openat(folder->fd(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool whole = ::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size());
    ::close(fd);
    return whole;
}

bool existsAt(const QByteArray &path)
{
    QByteArray name;
    const auto folder = platform::OpenFolder::openHolder(path, &name);
    return folder && folder->entryStatus(name).has_value();
}

struct Case
{
    const char *name;
    // Makes the tree and says which job to run on it.
    std::function<std::pair<TransferKind, QList<TransferItem>>(const TempDir &)> setUp;
    // Changes the tree between a removal's look and its step (nothing: no race).
    std::function<void(platform::RemoveStep, int, const char *)> race;
    QStringList lines;
    // What the tree must look like afterwards.
    std::function<void(const TempDir &)> check;
};

TEST(ErrorLine, NamesThePathFromThePickedItemDownAndTheRealReason)
{
    const Case cases[] = {
        { "a refusal deep in a picked folder",
            [](const TempDir &dir) {
                dir.write("pick/sub/w", "same");
                dir.write("pick/sub/other", "other");
                dir.mkdir("out/pick/sub");
                EXPECT_EQ(::link(dir.file("pick/sub/w").constData(), dir.file("out/pick/sub/w").constData()), 0);
                return std::pair { TransferKind::copy, QList<TransferItem> { item(dir, "pick", "out/pick") } };
            },
            {}, { QStringLiteral("pick/sub/w: Source and destination are the same") },
            [](const TempDir &dir) {
                EXPECT_EQ(readFile(dir.file("pick/sub/w")), "same");
                EXPECT_EQ(readFile(dir.file("out/pick/sub/other")), "other");
            } },
        { "a picked file that became a folder while it was being deleted",
            [](const TempDir &dir) {
                dir.write("r2d", "file");
                return std::pair { TransferKind::delete_, QList<TransferItem> { { platform::localURL(dir.file("r2d")), {} } } };
            },
            [](platform::RemoveStep step, int folder, const char *name) {
                if (step == platform::RemoveStep::unlinkAfterStatus && QByteArray(name).endsWith("r2d")) {
                    ::unlinkat(folder, name, 0);
                    ::mkdirat(folder, name, 0700);
                }
            },
            { QStringLiteral("r2d: It became a folder while it was being deleted; it was left as it is") },
            [](const TempDir &dir) { EXPECT_TRUE(platform::linkStatus(dir.file("r2d"))->isDirectory()); } },
        { "a folder deep in a picked one that gained an entry once emptied",
            [](const TempDir &dir) {
                dir.write("pick/sub/a", "a");
                dir.write("pick/b", "b");
                return std::pair { TransferKind::delete_, QList<TransferItem> { { platform::localURL(dir.file("pick")), {} } } };
            },
            [](platform::RemoveStep step, int folder, const char *name) {
                if (step == platform::RemoveStep::removeEmptied && QByteArray(name) == "sub") {
                    const int fd = ::openat(folder, "sub/late", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                    if (fd >= 0)
                        ::close(fd);
                }
            },
            { QStringLiteral("pick/sub: New entries appeared in it while it was being deleted; they were left as they are") },
            [](const TempDir &dir) {
                EXPECT_TRUE(exists(dir.file("pick/sub/late")));
                EXPECT_FALSE(exists(dir.file("pick/sub/a")));
            } },
        { "a picked file whose folder path passes the system's limit is copied",
            [](const TempDir &dir) {
                const QByteArray deep = makeLongChain(dir.mkdir("long"));
                EXPECT_GT(deep.size(), 4096);
                EXPECT_TRUE(writeAt(deep + "/deep.txt", "deep"));
                return std::pair { TransferKind::copy,
                    QList<TransferItem> { { platform::localURL(deep + "/deep.txt"), platform::localURL(dir.file("near.txt")) } } };
            },
            {}, {}, [](const TempDir &dir) { EXPECT_EQ(readFile(dir.file("near.txt")), "deep"); } },
        { "a picked file whose folder path passes the system's limit is deleted",
            [](const TempDir &dir) {
                const QByteArray deep = makeLongChain(dir.mkdir("long"));
                EXPECT_TRUE(writeAt(deep + "/deep.txt", "deep"));
                EXPECT_TRUE(writeAt(deep + "/kept.txt", "kept"));
                return std::pair { TransferKind::delete_, QList<TransferItem> { { platform::localURL(deep + "/deep.txt"), {} } } };
            },
            {}, {},
            [](const TempDir &dir) {
                const QByteArray deep = makeLongChain(dir.file("long"));
                EXPECT_FALSE(existsAt(deep + "/deep.txt"));
                EXPECT_TRUE(existsAt(deep + "/kept.txt"));
            } },
        { "a missing file at such a path is not found, and says so",
            [](const TempDir &dir) {
                const QByteArray deep = makeLongChain(dir.mkdir("long"));
                return std::pair { TransferKind::copy,
                    QList<TransferItem> { { platform::localURL(deep + "/gone.txt"), platform::localURL(dir.file("near.txt")) } } };
            },
            {}, { QStringLiteral("gone.txt: Source not found") },
            [](const TempDir &dir) { EXPECT_FALSE(exists(dir.file("near.txt"))); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The system's tools stop at 4,096 bytes: the long chain goes through the open-folder walk.
        const auto clean = qScopeGuard([&] { platform::removeTree(dir.file("long")); });
        const auto [kind, items] = c.setUp(dir);
        platform::setRemoveHook(c.race);
        const auto unhook = qScopeGuard([] { platform::setRemoveHook({}); });
        const auto job = runJob(kind, items, ConflictChoice::overwriteAll);
        EXPECT_EQ(job->errors().join(u'\n').toStdString(), c.lines.join(u'\n').toStdString());
        c.check(dir);
    }
}

} // namespace error_line_test
