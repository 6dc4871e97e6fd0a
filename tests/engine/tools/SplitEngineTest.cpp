/*
 * Checks cutting a file into numbered parts and joining them back, with each test working in a
 * temporary folder of its own. The parts from split go straight to combine, or collectParts works
 * them out from the files selected. Progress callbacks carry a running byte total, a Flag asks for
 * cancellation, and errors arrive as exceptions that failure() turns into text to compare. After a
 * refused, cancelled or failed call the tests list the folder as well, hidden files included, so a
 * leftover partial file shows up.
 */
#include "engine/files/VFS.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "engine/tools/SplitEngine.h"
#include "engine/transfer/TransferTypes.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <QDateTime>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace split_engine_test {

// Byte i is i * 131 + i / 251 cut to eight bits: 0, 131, 6 (262 - 256) and so on. The product
// alone repeats every 256 bytes, which would make all 1 MiB parts identical and hide parts joined
// in the wrong order; the quotient shifts the sequence every 251 bytes.
QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(i * 131 + i / 251);
    return data;
}

// The names in a folder, sorted.
QStringList namesIn(const QByteArray &folder)
{
    // Hidden and System entries are listed too, so that a leftover under a dot name or a special
    // file cannot escape the comparisons.
    return QDir(QString::fromUtf8(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                   QDir::Name);
}

// Keeps the order of the names, which matters both for combine and for comparing with what
// collectParts returns.
QList<QUrl> urls(const TempDir &dir, const QList<QByteArray> &names)
{
    QList<QUrl> out;
    for (const QByteArray &n : names)
        out << dir.url(n);
    return out;
}

// A call that returns normally gives "no error", so a test expecting a certain message also fails
// when nothing is thrown.
QString failure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return QStringLiteral("no error");
}

const SplitEngine::Progress kNoProgress = [](qint64) {};

} // namespace split_engine_test

using namespace split_engine_test;

TEST(SplitEngine, SplitsIntoNumberedPartsAndJoinsThemBack)
{
    struct Case
    {
        qint64 size;
        qint64 partSize;
        QList<qint64> parts;
    };
    // A size that divides evenly gives no empty last part: 10 by 5 is 5 and 5, while 10 by 4 is 4,
    // 4 and 2. An empty file gives no parts at all, and joining that empty list must still bring
    // back an empty file.
    const QList<Case> cases { { 10, 4, { 4, 4, 2 } }, { 3, 10, { 3 } }, { 10, 5, { 5, 5 } }, { 0, 4, {} },
                              { 9 << 20, 4 << 20, { 4 << 20, 4 << 20, 1 << 20 } } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        const QByteArray data = pattern(c.size);
        dir.write("src/N", data);
        Flag cancel;
        // Starts at 0 so that the empty file passes even if progress is never reported.
        qint64 lastDone = 0;
        // Nothing has made out or out/deep before this call: split creates the destination folder
        // itself.
        const QList<QUrl> parts = SplitEngine::split(dir.url("src/N"), c.partSize, dir.url("out/deep"), cancel,
                                                     [&](qint64 done) { lastDone = done; });
        EXPECT_EQ(lastDone, c.size);
        // Has to stop the test on a mismatch, because the loop below indexes c.parts by the parts
        // returned.
        ASSERT_EQ(parts.size(), c.parts.size());
        QStringList expected;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            expected << QStringLiteral("N.%1").arg(i + 1, 3, 10, QLatin1Char('0'));
            EXPECT_EQ(readFile(platform::nativePath(parts[i])).size(), c.parts[i]);
        }
        EXPECT_EQ(namesIn(dir.file("out/deep")), expected);

        SplitEngine::combine(parts, dir.url("joined"), cancel, kNoProgress);
        EXPECT_EQ(readFile(dir.file("joined")), data);
        EXPECT_EQ(readFile(dir.file("src/N")), data);
    }
}

TEST(SplitEngine, CombinedFileIsWhatCatMakesOfTheParts)
{
    // Parts longer than one step in the kernel, of random bytes, and a short last one.
    TempDir dir;
    const QString folder = QString::fromUtf8(dir.file("parts"));
    // The one size argument fills both places marked %2, so R.001 and R.002 are equally long and
    // only R.003 is shorter, as a set of parts must be.
    ASSERT_EQ(
        sh(QStringLiteral("mkdir '%1' && cd '%1' && head -c %2 /dev/urandom > R.001 && head -c %2 /dev/urandom > R.002"
                          " && head -c 12345 /dev/urandom > R.003")
                .arg(folder)
                .arg(SplitEngine::kKernelChunk + 4097)),
        0);
    // Selecting the first part alone is enough: the two that follow are found in its folder.
    const SplitEngine::Parts found = SplitEngine::collectParts({ dir.url("parts/R.001") });
    ASSERT_EQ(found.parts.size(), 3);
    Flag cancel;
    qint64 lastDone = 0;
    SplitEngine::combine(found.parts, dir.url(found.outName), cancel, [&](qint64 done) { lastDone = done; });
    EXPECT_EQ(lastDone, 2 * (SplitEngine::kKernelChunk + 4097) + 12345);
    // The shell returns the status of the last command in the pipe, so 0 means that cmp found no
    // difference.
    EXPECT_EQ(sh(QStringLiteral("cd '%1' && cat R.001 R.002 R.003 | cmp -s - '%2'")
                      .arg(folder, QString::fromUtf8(dir.file(found.outName)))),
        0);
    EXPECT_EQ(namesIn(dir.path()), QStringList({ "R", "parts" }));
}

TEST(SplitEngine, ReplacesOwnNamesOnlyOnSuccessAndLeavesNothingOnCancel)
{
    TempDir dir;
    dir.write("N", pattern(10));
    dir.write("out/N.002", "old two");
    dir.write("out/N.007", "stale");
    dir.write("out/N.x07", "not a part");
    dir.write("out/N.0007", "not a part either");
    Flag cancel;
    // Only a suffix written the way partSuffix writes it counts: 7 is "007", so N.0007 is a
    // stranger and must survive every split below.
    EXPECT_EQ(SplitEngine::existingParts(dir.url("N"), dir.url("out")), QList<QByteArray>({ "N.002", "N.007" }));
    // Not asked to replace: refused before anything is written.
    EXPECT_EQ(failure([&] { SplitEngine::split(dir.url("N"), 4, dir.url("out"), cancel, kNoProgress); }),
        QStringLiteral("\u201CN.002\u201D and 1 more part(s) of \u201CN\u201D already exist"));
    // Cancelled during the second part: the destination is as it was.
    EXPECT_EQ(failure([&] {
        SplitEngine::split(
            dir.url("N"), 4, dir.url("out"), cancel,
            [&](qint64 done) {
                // The first part ends at byte 4, so a total above 4 can only be reported once
                // bytes of the second part are done.
                if (done > 4)
                    cancel.set(true);
            },
            SplitEngine::Existing::replace);
    }),
        QStringLiteral("Operation cancelled"));
    const QStringList before { "N.0007", "N.002", "N.007", "N.x07" };
    // N.001 is absent although its four bytes had been copied before the cancellation: new parts
    // do not stay under their final names unless the whole split succeeds.
    EXPECT_EQ(namesIn(dir.file("out")), before);
    EXPECT_EQ(readFile(dir.file("out/N.002")), "old two");

    // Replacing: the part of the same number is replaced, the one above the last new part goes.
    Flag fresh;
    // Uses a new flag because the earlier one is still set and would cancel this split too.
    SplitEngine::split(dir.url("N"), 4, dir.url("out"), fresh, kNoProgress, SplitEngine::Existing::replace);
    // Ten bytes by 4 end at N.003, so N.007 is removed as a leftover of a longer split, while the
    // two names that are not parts stay.
    EXPECT_EQ(namesIn(dir.file("out")), QStringList({ "N.0007", "N.001", "N.002", "N.003", "N.x07" }));
    EXPECT_EQ(readFile(dir.file("out/N.002")), pattern(10).mid(4, 4));

    // Three digits are a minimum width, not a limit: part 1000 simply gets a longer suffix.
    EXPECT_EQ(SplitEngine::partSuffix(7), "007");
    EXPECT_EQ(SplitEngine::partSuffix(1000), "1000");
}

TEST(SplitEngine, FullDiskLeavesTheDestinationAsItWas)
{
    VSR_RUN_IN_MOUNT_NAMESPACE();
    TempDir dir;
    dir.write("N", pattern(3 << 20));
    const QByteArray small = dir.mkdir("small");
    // The volume holds 1 MiB and N.002 already takes a block of it, so not even the first 1 MiB
    // part fits.
    ASSERT_EQ(::mount("tmpfs", small.constData(), "tmpfs", 0, "size=1m"), 0);
    dir.write("small/N.002", "kept");
    Flag cancel;
    const QString error = failure([&] {
        SplitEngine::split(
            dir.url("N"), 1 << 20, dir.url("small"), cancel, kNoProgress, SplitEngine::Existing::replace);
    });
    EXPECT_EQ(error, platform::errorText(ENOSPC));
    // Even with replace allowed, the old part must outlive a split that fails.
    EXPECT_EQ(namesIn(small), QStringList({ "N.002" }));
    EXPECT_EQ(readFile(dir.file("small/N.002")), "kept");

    // Combining into the full volume leaves neither output nor partial.
    dir.write("p/x.001", pattern(2 << 20));
    dir.write("p/x.002", pattern(1 << 20));
    EXPECT_EQ(failure([&] {
                  SplitEngine::combine(urls(dir, { "p/x.001", "p/x.002" }), dir.url("small/x"), cancel, kNoProgress);
              }),
              platform::errorText(ENOSPC));
    EXPECT_EQ(namesIn(small), QStringList({ "N.002" }));
    ::umount(small.constData());
}

TEST(SplitEngine, CollectsOnlyWholeSetsOfParts)
{
    TempDir dir;
    // The sizes matter here: all parts of a set are as long as the first, except that the last may
    // be shorter. The two bytes of x.003 therefore end the run, and x.004 lies beyond it.
    dir.write("x.001", "aaaa");
    dir.write("x.002", "bbbb");
    dir.write("x.003", "cc");
    dir.write("x.004", "stale");     // from an earlier, longer split
    dir.write("x.sfv", "; list");
    dir.write("y.003", "yy");
    dir.write("a.txt", "a");
    dir.write("w.1", "one");
    dir.write("z.001", "zzzz");
    dir.write("z.002", "zz");
    dir.write("z.003", "zzzz");
    struct Case
    {
        QList<QByteArray> selected;
        QList<QByteArray> parts;
        QString error;
    };
    // One selected part is extended forward, never back: x.002 gives x.002 and x.003. Several
    // selected files are taken as the exact set, sorted by number, and anything that does not fit
    // is an error; with x.004 selected as well, the short x.003 is no longer last and is reported.
    // A lone file without a three-digit number, such as w.1, gives an empty list and no error.
    const QList<Case> cases {
        { { "x.001" }, { "x.001", "x.002", "x.003" }, {} },
        { { "x.002" }, { "x.002", "x.003" }, {} },
        { { "w.1" }, {}, {} },
        { { "x.003", "x.002", "x.001" }, { "x.001", "x.002", "x.003" }, {} },
        { {}, {}, "Nothing selected" },
        { { "a.txt", "x.001" }, {}, "\u201Ca.txt\u201D is not a numbered part (name.001, name.002, \u2026)" },
        { { "x.001", "x.002", "y.003" }, {}, "\u201Cy.003\u201D does not belong to \u201Cx\u201D" },
        { { "x.001", "x.003" }, {}, "\u201Cx.002\u201D is missing" },
        { { "x.001", "x.002", "x.sfv" }, {}, "\u201Cx.sfv\u201D does not belong to \u201Cx\u201D" },
        { { "x.001", "x.002", "x.003", "x.004" }, {}, "\u201Cx.003\u201D is not the size of \u201Cx.001\u201D" },
        { { "z.001", "z.002", "z.003" }, {}, "\u201Cz.002\u201D is not the size of \u201Cz.001\u201D" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selected.join(',').constData());
        // Stays empty when nothing is thrown, which is what the cases without an error text
        // expect.
        QString error;
        try {
            const SplitEngine::Parts found = SplitEngine::collectParts(urls(dir, c.selected));
            EXPECT_EQ(found.parts, urls(dir, c.parts));
            // Calling first() is fine for the empty selection only because collectParts throws
            // before this line is reached.
            EXPECT_EQ(found.outName.left(1), c.selected.first().left(1));
        } catch (const VFSError &e) {
            error = e.message;
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST(SplitEngine, CombineNeverReplacesAndLeavesNothingOnFailure)
{
    TempDir dir;
    dir.write("x.001", "aaaa");
    dir.write("x.002", "bb");
    dir.write("out/x", "precious");
    Flag cancel;
    // Unlike split, combine is given no choice about replacing: an existing output is refused.
    EXPECT_EQ(failure([&] { SplitEngine::combine(urls(dir, { "x.001", "x.002" }), dir.url("out/x"), cancel, kNoProgress); }),
              QStringLiteral("\u201Cx\u201D already exists"));
    EXPECT_EQ(readFile(dir.file("out/x")), "precious");
    EXPECT_EQ(namesIn(dir.file("out")), QStringList({ "x" }));

    // A part that vanished: no output, no partial; the other parts are untouched.
    EXPECT_NE(failure([&] {
                  // The first part is readable, so the failure comes from the second one; only the
                  // fact that it fails is checked, not the wording.
                  SplitEngine::combine(urls(dir, { "x.001", "gone.002" }), dir.url("out/y"), cancel, kNoProgress);
              }),
              QStringLiteral("no error"));
    EXPECT_EQ(namesIn(dir.file("out")), QStringList({ "x" }));
    EXPECT_EQ(readFile(dir.file("x.001")), "aaaa");

    // No destination folder: combine makes none.
    EXPECT_EQ(failure([&] {
                  SplitEngine::combine(urls(dir, { "x.001" }), dir.url("missing/x"), cancel, kNoProgress);
              }),
              platform::errorText(ENOENT));
    EXPECT_FALSE(exists(dir.file("missing")));

    // The counterpart of splitting an empty file: no parts make an empty output, not an error.
    SplitEngine::combine({}, dir.url("out/empty"), cancel, kNoProgress);
    EXPECT_EQ(readFile(dir.file("out/empty")), QByteArray());
}

namespace split_engine_test {

// Follows links and includes the set-id and sticky bits; the -1 for a failed stat equals no real
// mode.
int modeOf(const QByteArray &path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void setMtime(const QByteArray &path, qint64 sec)
{
    // The first entry is the access time, left as it is; the second sets the modification time,
    // the one the test is about.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(sec), 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
}

} // namespace split_engine_test

// A gap in a run of parts is a missing part when a later part exists; parts older than the part
// before them are joined only when the user says so.
TEST(SplitEngine, MissingAndStalePartsAreNeverJoinedSilently)
{
    TempDir dir;
    // Number 5 is left out. Since g.006 and later exist, the run cannot be taken to end at g.004.
    for (int n : { 1, 2, 3, 4, 6, 7, 8, 9, 10, 11 })
        dir.write("g." + SplitEngine::partSuffix(n), "full");
    EXPECT_EQ(failure([&] { SplitEngine::collectParts(urls(dir, { "g.001" })); }), "\u201Cg.005\u201D is missing");
    // Nothing after the gap: the run simply ends there.
    dir.write("h.001", "full");
    dir.write("h.002", "full");
    EXPECT_EQ(SplitEngine::collectParts(urls(dir, { "h.001" })).parts, urls(dir, { "h.001", "h.002" }));
    EXPECT_EQ(SplitEngine::collectParts(urls(dir, { "h.001" })).doubtfulFrom, -1);

    // 12 bytes split into parts of 4 over an earlier split of 20 bytes: s.004 and s.005 are older.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The parts get the times now-1, now-2, now-3, then now-3596 and now-3595. The new ones step
    // back by a second each and must not raise doubt; the drop of almost an hour at s.004 must.
    // Sizes cannot help, as all five parts are 4 bytes long.
    for (int n = 1; n <= 5; ++n) {
        const QByteArray name = "s." + SplitEngine::partSuffix(n);
        dir.write(name, n <= 3 ? "new!" : "old!");
        setMtime(dir.file(name), n <= 3 ? now - n : now - 3600 + n);
    }
    const SplitEngine::Parts found = SplitEngine::collectParts(urls(dir, { "s.001" }));
    EXPECT_EQ(found.parts, urls(dir, { "s.001", "s.002", "s.003", "s.004", "s.005" }));
    // A zero-based index into parts: 3 is s.004. The doubtful parts stay in the list, leaving the
    // decision to the caller.
    EXPECT_EQ(found.doubtfulFrom, 3);
}

// A second split of a shorter file of the same name, seconds after the first: no part of the
// first is left for combine to join.
TEST(SplitEngine, ASplitOverAnEarlierOneLeavesNoStalePart)
{
    TempDir dir;
    dir.write("a/movie", pattern(5 << 20));
    // The changed byte value makes the two files differ, so a part kept from the first split would
    // show in the joined file.
    dir.write("b/movie", pattern(3 << 20).replace('\x07', '\x08'));
    Flag cancel;
    EXPECT_EQ(SplitEngine::split(dir.url("a/movie"), 1 << 20, dir.url("out"), cancel, kNoProgress).size(), 5);
    EXPECT_FALSE(failure([&] {
        SplitEngine::split(dir.url("b/movie"), 1 << 20, dir.url("out"), cancel, kNoProgress);
    }).isEmpty());
    EXPECT_EQ(SplitEngine::split(
                  dir.url("b/movie"), 1 << 20, dir.url("out"), cancel, kNoProgress, SplitEngine::Existing::replace)
                  .size(),
        3);
    // Every part is a full 1 MiB, so a leftover movie.004 would look like a continuation and be
    // collected here.
    const SplitEngine::Parts found = SplitEngine::collectParts(urls(dir, { "out/movie.001" }));
    EXPECT_EQ(found.parts, urls(dir, { "out/movie.001", "out/movie.002", "out/movie.003" }));
    EXPECT_EQ(found.doubtfulFrom, -1);
    SplitEngine::combine(found.parts, dir.url("joined"), cancel, kNoProgress);
    EXPECT_EQ(readFile(dir.file("joined")), readFile(dir.file("b/movie")));
}

// Parts and the joined file get the source's permission bits, never more.
TEST(SplitEngine, PartsAndJoinedFileKeepTheSourcesPermissions)
{
    TempDir dir;
    for (const int mode : { 0600, 0640, 0444 }) {
        SCOPED_TRACE(mode);
        // Both results of the previous round have to go, since split without replace and combine
        // refuse names that exist.
        removeTree(dir.file("out"));
        removeTree(dir.file("joined"));
        dir.write("secret", pattern(10));
        ASSERT_EQ(::chmod(dir.file("secret").constData(), mode_t(mode)), 0);
        Flag cancel;
        const QList<QUrl> parts = SplitEngine::split(dir.url("secret"), 4, dir.url("out"), cancel, kNoProgress);
        ASSERT_EQ(parts.size(), 3);
        for (const QUrl &part : parts)
            EXPECT_EQ(modeOf(platform::nativePath(part)), mode);
        // Combine is handed only the parts, so the mode it gives the output has to come from them.
        SplitEngine::combine(parts, dir.url("joined"), cancel, kNoProgress);
        EXPECT_EQ(modeOf(dir.file("joined")), mode);
        EXPECT_EQ(readFile(dir.file("joined")), pattern(10));
        ::unlink(dir.file("secret").constData());
    }
}

// What the user chose is split: a link to a file is followed; a FIFO, a device or a folder is
// refused by name at once, and a destination that is a file says so.
TEST(SplitEngine, SplitFollowsTheChosenLinkAndRefusesSpecialFiles)
{
    TempDir dir;
    dir.write("real", pattern(10));
    ASSERT_EQ(::symlink("real", dir.file("link").constData()), 0);
    Flag cancel;
    // The parts are named after the link, not after the file it points to.
    const QList<QUrl> parts = SplitEngine::split(dir.url("link"), 4, dir.url("out"), cancel, kNoProgress);
    EXPECT_EQ(namesIn(dir.file("out")), QStringList({ "link.001", "link.002", "link.003" }));
    ASSERT_EQ(::mkfifo(dir.file("fifo").constData(), 0600), 0);
    // Reading /dev/zero never ends and opening a FIFO to read waits for a writer, so both must be
    // refused before any copying. The link is followed here too, and it is the device behind it
    // that is refused.
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero").constData()), 0);
    dir.mkdir("folder");
    for (const QByteArray name : { "fifo", "zero", "folder" })
        EXPECT_EQ(failure([&] { SplitEngine::split(dir.url(name), 4, dir.url("out2"), cancel, kNoProgress); }),
                  u'\u201C' + QString::fromUtf8(name) + QStringLiteral("\u201D is not a regular file"));
    EXPECT_FALSE(exists(dir.file("out2/fifo.001")));
    dir.write("afile", "x");
    EXPECT_EQ(failure([&] { SplitEngine::split(dir.url("real"), 4, dir.url("afile"), cancel, kNoProgress); }),
              "\u201C" "afile\u201D is a file, not a folder");
    EXPECT_EQ(readFile(dir.file("afile")), "x");
}
