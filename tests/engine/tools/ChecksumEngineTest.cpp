/*
 * Checks the checksum engine from hashing single files to writing, reading and verifying whole
 * lists. Most tests build a small tree in a temporary folder, turn paths into items, pass them to
 * the engine and compare its report lines, summary and results literally, so a change of wording
 * or padding in a report breaks them. Reference values come from the coreutils programs, from
 * published check values, or from hashing the same bytes in memory. Progress and cancelling run
 * through a shared state object, which several tests reuse from one call to the next. The hostile
 * cases rely on a wrong open blocking or never ending, so a regression there can show up as a
 * hang.
 */
#include "engine/files/LocalVFS.h"
#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "engine/tools/ChecksumEngine.h"
#include "engine/transfer/TransferTypes.h"

#include "Fuzz.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace vostrel;
using namespace vostrel::test;

namespace checksum_engine_test {

// Uses EXPECT because a gtest ASSERT cannot return from a function that has a result. When the
// lookup fails the test is marked failed and goes on with a default item.
FileItem localItem(const QByteArray &path)
{
    const std::optional<FileItem> item = LocalVFS::item(platform::localURL(path));
    EXPECT_TRUE(item.has_value()) << path.constData();
    return item.value_or(FileItem());
}

// The empty result for CRC32 means there is no matching program here; callers skip that algorithm
// or leave it out of their loop, since an empty name cannot be started.
QString tool(HashAlgo algo)
{
    switch (algo) {
    case HashAlgo::md5:
        return QStringLiteral("md5sum");
    case HashAlgo::sha1:
        return QStringLiteral("sha1sum");
    case HashAlgo::sha256:
        return QStringLiteral("sha256sum");
    case HashAlgo::sha512:
        return QStringLiteral("sha512sum");
    case HashAlgo::crc32:
        break;
    }
    return {};
}

// Runs a coreutils checksum program in a folder; (exit status, standard output).
std::pair<int, QByteArray> runTool(const QString &program, const QStringList &args, const QByteArray &folder)
{
    QProcess process;
    process.setWorkingDirectory(QString::fromUtf8(folder));
    process.start(program, args);
    // Waits without a time limit, so the exit status and the output read next belong to a finished
    // run.
    process.waitForFinished(-1);
    return { process.exitCode(), process.readAllStandardOutput() };
}

} // namespace checksum_engine_test

using namespace checksum_engine_test;

// Compares three routes to one digest: hashing the file, feeding the bytes in pieces, and the
// system's own program. The sizes cover an empty file, a few bytes, and inputs on both sides of
// the read-ahead switch.
TEST(ChecksumEngine, HashesMatchTheStandardProgramsAndKnownValues)
{
    TempDir dir;
    // Large files are read ahead on a second thread; smaller ones on the hashing thread.
    QByteArray bigger(9 * ChecksumEngine::kChunk + 17, Qt::Uninitialized);
    // Fills the buffer with a repeatable pattern in place of its uninitialized bytes. Byte 1 is
    // 7919 >> 3 = 989, kept as 221 in eight bits; byte 2 is 15838 >> 3 = 1979, kept as 187.
    for (qsizetype i = 0; i < bigger.size(); ++i)
        bigger[i] = char((i * 7919) >> 3);
    // Both large inputs end 17 bytes past a chunk boundary, so the last read is a short one and a
    // lost or doubled tail would change the hash.
    const QByteArray big = bigger.left(3 * ChecksumEngine::kChunk + 17);
    const QList<std::pair<QByteArray, QByteArray>> files { { "empty", {} }, { "digits", "123456789" }, { "big", big },
        { "bigger", bigger } };
    for (const auto &[name, content] : files)
        dir.write(name, content);

    // The digits 1 to 9 are the customary CRC-32 check input, which pins the polynomial, bit order
    // and final inversion without an outside program.
    EXPECT_EQ(IncrementalHash::of(HashAlgo::crc32, "123456789"), QStringLiteral("cbf43926"));
    EXPECT_EQ(IncrementalHash::of(HashAlgo::crc32, ""), QStringLiteral("00000000"));
    for (HashAlgo algo : hashalgo::allCases) {
        for (const auto &[name, content] : files) {
            ProgressState state;
            const QString hash = ChecksumEngine::hash(dir.url(name), algo, state);
            EXPECT_EQ(hash.size(), hashalgo::hexDigits(algo));
            EXPECT_EQ(hash, hash.toLower());
            // The state is new for each hash, so the byte count must equal this one file's size,
            // and 0 for the empty file.
            EXPECT_EQ(state.snapshot().done, content.size());
            // Fed in uneven chunks the hash is the same.
            IncrementalHash pieces(algo);
            // The last piece is cut to what is left: 123456789 goes in as one piece of 9 bytes.
            // For empty content the loop never runs, so finishing without any update is covered
            // too.
            for (qsizetype at = 0; at < content.size(); at += 1000)
                pieces.update(QByteArrayView(content).sliced(at, std::min<qsizetype>(1000, content.size() - at)));
            EXPECT_EQ(pieces.finish(), hash);
            if (algo == HashAlgo::crc32)
                continue;
            const auto [status, out] = runTool(tool(algo), { QString::fromUtf8(name) }, dir.path());
            ASSERT_EQ(status, 0);
            // The program prints the digest first and the name after it, so cutting at the digit
            // count leaves the digest alone. None of these names needs escaping, which would put a
            // backslash in front.
            EXPECT_EQ(QString::fromLatin1(out.left(hashalgo::hexDigits(algo))), hash) << tool(algo).toStdString();
        }
    }
}

TEST(ChecksumEngine, NamesAlgorithmsAndListExtensions)
{
    const QList<std::pair<QString, std::optional<HashAlgo>>> cases { { "sfv", HashAlgo::crc32 },
        { "SFV", HashAlgo::crc32 }, { "Crc", HashAlgo::crc32 }, { "md5", HashAlgo::md5 }, { "SHA", HashAlgo::sha1 },
        { "sha1", HashAlgo::sha1 }, { "Sha256", HashAlgo::sha256 }, { "sha512", HashAlgo::sha512 },
        { "sha384", std::nullopt }, { "txt", std::nullopt }, { "", std::nullopt } };
    // Extensions match in any letter case, and both sfv and crc mean CRC32. An unknown one gives
    // no algorithm rather than a default.
    for (const auto &[ext, algo] : cases)
        EXPECT_EQ(hashalgo::forListExtension(ext), algo) << ext.toStdString();
    QStringList names;
    for (HashAlgo algo : hashalgo::allCases) {
        names << hashalgo::rawValue(algo);
        EXPECT_EQ(hashalgo::fromRawValue(hashalgo::rawValue(algo)), algo);
    }
    // Fixes the order of the algorithm list as well as the spelling of each name.
    EXPECT_EQ(names, QStringList({ "CRC32", "MD5", "SHA-1", "SHA-256", "SHA-512" }));
    // Unlike the extensions, these names are matched by exact case, so sha-256 is not SHA-256.
    EXPECT_EQ(hashalgo::fromRawValue(QStringLiteral("sha-256")), std::nullopt);
}

TEST(ChecksumEngine, ReadsListsInTheFormsOtherToolsWrite)
{
    const QByteArray h64(64, 'a');
    const QByteArray H64 = QByteArray(63, 'B') + 'C';
    using E = ChecksumEngine::ListEntry;
    struct Case
    {
        HashAlgo algo;
        QByteArray text;
        QList<E> expected;
    };
    // In the SHA and MD5 forms one blank and one mark (blank or star) follow the hash, and the
    // rest is the name. Three blanks before *abc.txt therefore leave " *abc.txt", while " *" with
    // nothing after it has no name and gives no entry. A leading backslash turns escapes on, and
    // an unknown escape such as \q drops the line. A CR alone ends a line. CRC32 lines carry the
    // hash last, or first as in hashfirst.bin, and seven digits are not enough.
    const QList<Case> cases {
        { HashAlgo::sha256, h64 + " *abc.txt\n", { { h64, "abc.txt" } } },
        { HashAlgo::sha256, h64 + "  abc.txt\n", { { h64, "abc.txt" } } },
        { HashAlgo::sha256, h64 + "   *abc.txt", { { h64, " *abc.txt" } } }, // as sha256sum reads it
        { HashAlgo::sha256, H64 + "  x\r\n  # c\r\n\r\n" + h64 + "\ty\r", { { H64.toLower(), "x" }, { h64, "y" } } },
        { HashAlgo::sha256, h64 + "  a\r" + h64 + "  b\r", { { h64, "a" }, { h64, "b" } } },
        { HashAlgo::sha256, QByteArray(63, 'a') + "  short\n" + QByteArray(65, 'a') + "  long\n", {} },
        { HashAlgo::sha256, QByteArray(63, 'a') + "g  nothex\n" + h64 + "\n", {} },
        { HashAlgo::sha256, "\\" + h64 + "  a\\nb\\\\c\n", { { h64, "a\nb\\c" } } },
        { HashAlgo::sha256, "\\" + h64 + "  bad\\q\n", {} },
        { HashAlgo::sha256, h64 + "  " + QByteArray(5000, 'n') + "\n", {} },
        { HashAlgo::sha256, h64 + "  *\n", { { h64, "*" } } },
        { HashAlgo::sha256, h64 + " *\n", {} },
        { HashAlgo::sha256, h64 + "   lead \n" + h64 + " **star\n", { { h64, " lead " }, { h64, "*star" } } },
        { HashAlgo::crc32, "./#hash CBF43926\n#comment CBF43926\n", { { "cbf43926", "./#hash" } } },
        { HashAlgo::crc32, "; c\nmy file.bin CBF43926\n", { { "cbf43926", "my file.bin" } } },
        { HashAlgo::crc32, "cbf43926 hashfirst.bin\n", { { "cbf43926", "hashfirst.bin" } } },
        { HashAlgo::crc32, "seven.bin cbf4392\n", {} },
        { HashAlgo::crc32, "star *x cbf43926\n", { { "cbf43926", "star *x" } } },
        { HashAlgo::md5, "  ; 0123\n" + QByteArray(32, 'f') + "  dir/sub/f\n", { { QByteArray(32, 'f'), "dir/sub/f" } } },
    };
    for (const Case &c : cases) {
        QList<E> expected = c.expected;
        for (E &e : expected)
            e.hash = e.hash.toLower();
        EXPECT_EQ(ChecksumEngine::parseList(c.text, c.algo), expected) << c.text.left(200).constData();
    }
}

TEST(ChecksumEngine, ListReaderEndsOnEveryMangledInput)
{
    const QByteArray h64(64, '0');
    const QList<QByteArray> fixtures { h64 + "  a\n\\" + h64 + "  b\\\\c\\n\r\n# x\n",
        "; generated by Vostrel\nname 0000abcd\n0000abcd  other\n",
        "./#hash 0000abcd\n./ lead 0000abcd\n" + h64 + "   lead \n" + h64 + " **star\n" + h64 + "\ttab\n" };
    // What a mangled list should yield cannot be foretold, so only two things are asked: that
    // parsing returns, and that each entry's hash has the full digit count. Every input goes
    // through every algorithm, so lists also meet a reader meant for another form.
    fuzzInputs(fixtures, 3000, 25, [](const QByteArray &input) {
        for (HashAlgo algo : hashalgo::allCases)
            for (const ChecksumEngine::ListEntry &e : ChecksumEngine::parseList(input, algo))
                ASSERT_EQ(e.hash.size(), hashalgo::hexDigits(algo));
    });
}

TEST(ChecksumEngine, ExpandsFoldersInNaturalOrderWithoutLinks)
{
    TempDir dir;
    dir.write("D/file10.txt", "1");
    dir.write("D/file2.txt", "2");
    dir.write("D/sub/z.txt", "3");
    dir.write("D/.hidden", "4");
    dir.write("top.txt", "5");
    ASSERT_EQ(::symlink("file2.txt", dir.file("D/link").constData()), 0);
    ASSERT_EQ(::symlink("sub", dir.file("D/linkdir").constData()), 0);
    ASSERT_EQ(::mkfifo(dir.file("D/fifo").constData(), 0600), 0);
    const QList<ChecksumEngine::Entry> entries
        = ChecksumEngine::expand({ localItem(dir.file("top.txt")), localItem(dir.file("D")) });
    QList<QByteArray> names;
    for (const auto &e : entries)
        names << e.name;
    // The chosen items keep their order, and names inside a folder start with that folder's name.
    // Numbers compare by value, so file2 comes before file10, where a plain text sort would
    // reverse them. Hidden files are included; both links and the FIFO are left out.
    EXPECT_EQ(names, QList<QByteArray>({ "top.txt", "D/.hidden", "D/file2.txt", "D/file10.txt", "D/sub/z.txt" }));
    EXPECT_EQ(platform::nativePath(entries[2].url), dir.file("D/file2.txt"));

    // Takes a valid local item and changes only its address, so the address is what gets it
    // rejected. The next item is likewise a real folder whose parent-entry mark is the only reason
    // to yield nothing.
    FileItem remote = localItem(dir.file("top.txt"));
    remote.setUrl(QUrl(QStringLiteral("sftp://host/top.txt")));
    FileItem up = localItem(dir.file("D"));
    up.setIsParentUp(true);
    EXPECT_TRUE(ChecksumEngine::expand({ remote, up }).isEmpty());
}

// Every list here is outside input meant to do harm; each verify run ends, and none opens a
// file outside the list's folder or a special file.
TEST(ChecksumEngine, VerifyRefusesHostileLists)
{
    TempDir dir;
    dir.write("secret", "top secret");
    dir.write("lists/ok.txt", "fine");
    ASSERT_EQ(::mkfifo(dir.file("lists/fifo").constData(), 0600), 0);
    // Reading this device never reaches an end, so a verify that followed the link would hang
    // instead of reporting a wrong hash.
    ASSERT_EQ(::symlink("/dev/zero", dir.file("lists/zero").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("lists/dangling").constData()), 0);
    // Links to folders out of the list's folder, and a link to a file inside it.
    ASSERT_EQ(::symlink(dir.path().constData(), dir.file("lists/outlink").constData()), 0);
    ASSERT_EQ(::symlink("..", dir.file("lists/up").constData()), 0);
    ASSERT_EQ(::symlink("ok.txt", dir.file("lists/oklink").constData()), 0);
    const QByteArray okHash = IncrementalHash::of(HashAlgo::sha256, "fine").toLatin1();
    // The true hash of the file outside the folder. If a linked folder were followed, its line
    // would come back as OK, so the expected error shows that the path itself was refused.
    const QByteArray secretHash = IncrementalHash::of(HashAlgo::sha256, "top secret").toLatin1();
    // Well formed but not the hash of any file here, for lines that must be settled before a hash
    // is compared.
    const QByteArray any(64, 'a');
    struct Case
    {
        QByteArray list;
        QStringList expected;
    };
    // Parent steps and absolute paths are refused as unsafe even where nothing exists, as with the
    // sub folder here. A link is refused when it is a folder on the way, but accepted as the last
    // part when it leads to a regular file inside, as oklink does. The status word is padded to
    // ten columns, and unreadable lines are reported as a count.
    const QList<Case> cases {
        { any + "  ../secret\n", { "ERROR     ../secret: unsafe path" } },
        { any + "  sub/../../secret\n", { "ERROR     sub/../../secret: unsafe path" } },
        { any + "  " + dir.file("secret") + "\n", { "ERROR     " + dir.qpath() + "/secret: unsafe path" } },
        { any + "  fifo\n", { "ERROR     fifo: not a regular file" } },
        { any + "  zero\n", { "ERROR     zero: not a regular file" } },
        { any + "  /dev/zero\n", { "ERROR     /dev/zero: unsafe path" } },
        { any + "  dangling\n" + okHash + "  ok.txt\n", { "MISSING   dangling", "OK        ok.txt" } },
        { any + "  .\n", { "ERROR     .: not a regular file" } },
        { secretHash + "  outlink/secret\n",
            { "ERROR     outlink/secret: unsafe path (a folder on the way is a link)" } },
        { secretHash + "  ./up/secret\n", { "ERROR     ./up/secret: unsafe path (a folder on the way is a link)" } },
        { okHash + "  oklink\n", { "OK        oklink" } },
        { any + "  " + QByteArray(5000, 'x') + "\n", { "ERROR     1 line(s) of the list could not be read" } },
    };
    for (const Case &c : cases) {
        dir.write("lists/l.sha256", c.list);
        ProgressState state;
        const ChecksumEngine::Report report
            = ChecksumEngine::verify(dir.url("lists/l.sha256"), HashAlgo::sha256, state);
        EXPECT_EQ(report.lines, c.expected) << c.list.left(100).constData();
        // Looking at the first expected line is enough because the only mixed case, dangling plus
        // ok.txt, puts its MISSING line first. One bad entry must keep the summary from starting
        // with All.
        EXPECT_EQ(report.summary.startsWith(QLatin1String("All")), c.expected.constFirst().startsWith(u"OK"));
    }

    // A list over 64 MiB is not read at all.
    const QByteArray hugePath = dir.file("lists/huge.sha256");
    dir.write("lists/huge.sha256", okHash + "  ok.txt\n");
    // Extends the file to one byte over the limit without writing the data. The valid line at its
    // start would be found if the list were read, so the empty result shows that the size check
    // comes first.
    ASSERT_EQ(::truncate(hugePath.constData(), ChecksumEngine::kMaxListBytes + 1), 0);
    ProgressState state;
    EXPECT_EQ(ChecksumEngine::verify(dir.url("lists/huge.sha256"), HashAlgo::sha256, state).lines,
              QStringList({ "No checksums found in huge.sha256" }));

    // A list that is itself a FIFO is never opened.
    ASSERT_EQ(::mkfifo(dir.file("lists/pipe.md5").constData(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here,
    // so the type has to be checked before the open.
    EXPECT_EQ(ChecksumEngine::verify(dir.url("lists/pipe.md5"), HashAlgo::md5, state).lines,
              QStringList({ "No checksums found in pipe.md5" }));
}

TEST(ChecksumEngine, VerifyReportsOkFailedAndMissing)
{
    TempDir dir;
    dir.write("a", "alpha");
    dir.write("sub/b", "beta");
    const QByteArray ha = IncrementalHash::of(HashAlgo::md5, "alpha").toLatin1();
    const QByteArray hb = IncrementalHash::of(HashAlgo::md5, "beta").toLatin1();
    // One line has the text mark and the other the binary star; both must lead to the plain name.
    dir.write("list.md5", ha + "  a\n" + hb + " *sub/b\n");
    ProgressState state;
    ChecksumEngine::Report report = ChecksumEngine::verify(dir.url("list.md5"), HashAlgo::md5, state);
    EXPECT_EQ(report.lines, QStringList({ "OK        a", "OK        sub/b" }));
    EXPECT_EQ(report.summary, QStringLiteral("All 2 file(s) OK"));

    dir.write("a", "changed");
    ::unlink(dir.file("sub/b").constData());
    report = ChecksumEngine::verify(dir.url("list.md5"), HashAlgo::md5, state);
    const QString actual = IncrementalHash::of(HashAlgo::md5, "changed");
    // The expected and actual hashes belong to the FAILED entry itself, joined by line breaks, so
    // the report holds two elements and not four.
    EXPECT_EQ(report.lines, QStringList({ "FAILED    a\n          expected " + QString::fromLatin1(ha)
                                              + "\n          actual   " + actual,
                                          "MISSING   sub/b" }));
    EXPECT_EQ(report.summary, QStringLiteral("0 OK, 1 failed, 1 missing"));

    dir.write("empty.md5", "");
    report = ChecksumEngine::verify(dir.url("empty.md5"), HashAlgo::md5, state);
    EXPECT_EQ(report.lines, QStringList({ "No checksums found in empty.md5" }));
    // An empty list gives zero counts instead of "All 0 file(s) OK", so it cannot be mistaken for
    // a successful check.
    EXPECT_EQ(report.summary, QStringLiteral("0 OK, 0 failed, 0 missing"));
}

// Lists we write pass the coreutils checkers, odd names included, and theirs verify with us.
TEST(ChecksumEngine, ListsRoundTripWithCoreutils)
{
    TempDir dir;
    // These names test escaping (backslash, line break), trimming (blanks at either end), marks
    // and comments (star, hash sign, semicolon) and bytes that are not valid UTF-8 (latin\xe9).
    const QList<QByteArray> names { "plain.txt", "with space", "back\\slash", "line\nbreak", "\xc3\xbcmlaut",
                                    "latin\xe9", " lead.txt", "trail.txt ", "*star", "#hash", ";semi", "tab\tin" };
    QList<FileItem> items;
    for (const QByteArray &name : names) {
        dir.write("set/" + name, "content of " + name);
        items << localItem(dir.file("set/" + name));
    }
    // CRC32 is left out because the tool lookup has no program for it; SFV lists have their own
    // test.
    for (HashAlgo algo : { HashAlgo::md5, HashAlgo::sha1, HashAlgo::sha256, HashAlgo::sha512 }) {
        ProgressState state;
        const ChecksumEngine::Report made = ChecksumEngine::create(items, algo, state);
        ASSERT_EQ(made.results.size(), names.size());
        // The tilde keeps our own lists out of the glob [!~]* used below, so the other program
        // hashes just the named files and the count stays equal to the number of names.
        const QByteArray list = "~ours." + hashalgo::listExtension(algo).toLatin1();
        dir.write("set/" + list, ChecksumEngine::listContent(algo, made.results));
        // With --strict a badly formed line also makes the exit status non-zero, so 0 means that
        // every line was understood and every file matched.
        EXPECT_EQ(runTool(tool(algo), { "-c", "--strict", QString::fromUtf8(list) }, dir.file("set")).first, 0)
            << tool(algo).toStdString();
        EXPECT_EQ(ChecksumEngine::verify(dir.url("set/" + list), algo, state).summary,
                  QStringLiteral("All %1 file(s) OK").arg(names.size()));

        // Theirs: binary marks, CRLF ends, a comment and upper-case hex.
        // A glob hands the names over byte for byte.
        const auto [status, out]
            = runTool(QStringLiteral("sh"), { "-c", tool(algo) + " --binary -- [!~]*" }, dir.file("set"));
        ASSERT_EQ(status, 0);
        QByteArray theirs = "# made by coreutils\r\n";
        for (QByteArray line : out.split('\n')) {
            if (line.isEmpty())
                continue;
            // For an escaped name the program puts a backslash before the hash, which moves the
            // digits one place to the right. Only the digits are raised to upper case; changing
            // the name would make it point to another file.
            const qsizetype at = line.startsWith('\\') ? 1 : 0;
            for (qsizetype i = at; i < at + hashalgo::hexDigits(algo); ++i)
                line[i] = QChar::toUpper(line[i]);
            // The CR comes right after the name, so the reader must take off the line end alone:
            // "trail.txt " has to keep its final blank.
            theirs += line + "\r\n";
        }
        dir.write("set/~theirs.list", theirs);
        EXPECT_EQ(ChecksumEngine::verify(dir.url("set/~theirs.list"), algo, state).summary,
                  QStringLiteral("All %1 file(s) OK").arg(names.size()))
            << theirs.constData();
    }
}

// An SFV line has no escape: names it could not give back are written so that they read back
// (a start that looks like a comment) or refused (a blank at the end), and a line the reader
// cannot take is counted, never passed over as if its file were fine.
TEST(ChecksumEngine, SfvListsReadBackEveryNameTheyHold)
{
    TempDir dir;
    const QList<QByteArray> names { "#hash", ";semi", " lead", "plain", "trail " };
    QList<FileItem> items;
    for (const QByteArray &name : names) {
        dir.write("set/" + name, "content of " + name);
        items << localItem(dir.file("set/" + name));
    }
    ProgressState state;
    const ChecksumEngine::Report made = ChecksumEngine::create(items, HashAlgo::crc32, state);
    // Four names can be written; "trail " is counted as failed and left out of the results, so the
    // list made from them holds no line for it.
    EXPECT_EQ(made.results.size(), 4);
    EXPECT_EQ(made.failed, 1);
    EXPECT_TRUE(made.text().contains(QStringLiteral("ERROR  trail : "))) << made.text().toStdString();
    dir.write("set/list.sfv", ChecksumEngine::listContent(HashAlgo::crc32, made.results));
    const ChecksumEngine::Report checked = ChecksumEngine::verify(dir.url("set/list.sfv"), HashAlgo::crc32, state);
    EXPECT_EQ(checked.summary, "All 4 file(s) OK") << checked.text().toStdString();

    // A list with lines nobody can read is not all OK.
    dir.write("set/odd.sfv", "plain " + made.results[3].hash.toLatin1() + "\nsomething else\nplain zzzzzzzz\n; note\n");
    // Refused names leave no gap in the results, so index 3 is "plain" and its line is the one OK.
    // The two lines without a valid hash count as failed, while the comment line counts as
    // nothing.
    const ChecksumEngine::Report odd = ChecksumEngine::verify(dir.url("set/odd.sfv"), HashAlgo::crc32, state);
    EXPECT_EQ(odd.summary, "1 OK, 2 failed, 0 missing") << odd.text().toStdString();
    EXPECT_TRUE(odd.text().contains(QStringLiteral("2 line(s) of the list could not be read")));
}

TEST(ChecksumEngine, ForgedNamesNeverAddEntries)
{
    TempDir dir;
    // Written as it is, this name would add a line naming "victim".
    const QByteArray forged = "x\n" + QByteArray(64, 'a') + "  victim";
    dir.write("forged/" + forged, "data");
    dir.write("forged/b", "b");
    const QList<FileItem> items { localItem(dir.file("forged/" + forged)), localItem(dir.file("forged/b")) };
    ProgressState state;
    const ChecksumEngine::Report made = ChecksumEngine::create(items, HashAlgo::sha256, state);
    const QByteArray content = ChecksumEngine::listContent(HashAlgo::sha256, made.results);
    const QList<ChecksumEngine::ListEntry> back = ChecksumEngine::parseList(content, HashAlgo::sha256);
    // With the line break escaped, the two files give two entries. Written raw, the first name
    // would split and the list would read back as three: x, victim and b.
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].name, forged);
    EXPECT_EQ(back, made.results);

    // SFV has no escaped form: the name gets an error line and no list line.
    const ChecksumEngine::Report sfv = ChecksumEngine::create(items, HashAlgo::crc32, state);
    EXPECT_EQ(sfv.results.size(), 1);
    ASSERT_EQ(sfv.lines.size(), 2);
    // The line break in the name is shown as a visible arrow, so a name cannot forge an extra line
    // in the report either.
    EXPECT_TRUE(sfv.lines[0].startsWith(QStringLiteral("ERROR  x\u21B5"))) << sfv.lines[0].toStdString();
    EXPECT_EQ(ChecksumEngine::listContent(HashAlgo::crc32, sfv.results),
              "; generated by Vostrel\nb " + IncrementalHash::of(HashAlgo::crc32, "b").toLatin1() + "\n");
}

TEST(ChecksumEngine, CreateReportsSpecialFilesAndKeepsOrder)
{
    TempDir dir;
    QList<FileItem> items;
    for (int i = 0; i < 40; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        dir.write(name, QByteArray(i * 1000, char('a' + i % 26)));
        items << localItem(dir.file(name));
    }
    ASSERT_EQ(::mkfifo(dir.file("fifo").constData(), 0600), 0);
    items.insert(3, localItem(dir.file("fifo")));
    ProgressState state;
    const ChecksumEngine::Report report = ChecksumEngine::create(items, HashAlgo::sha1, state, 4);
    ASSERT_EQ(report.lines.size(), 41);
    EXPECT_EQ(report.lines[3], QStringLiteral("ERROR  fifo: not a regular file"));
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(report.results[i].name, "f" + QByteArray::number(i));
        EXPECT_EQ(report.results[i].hash, IncrementalHash::of(HashAlgo::sha1, QByteArray(i * 1000, char('a' + i % 26))));
    }
    // Progress must end exactly at its total even though one item was refused along the way.
    EXPECT_EQ(state.snapshot().done, state.snapshot().total);

    EXPECT_EQ(ChecksumEngine::create({}, HashAlgo::sha1, state).lines,
              QStringList({ "Nothing to hash (only local files are supported)." }));
}

TEST(ChecksumEngine, UnreadableFileCannotBeOpened)
{
    // Root can read a file whatever its mode, so the check runs again in an unprivileged child and
    // the parent only asserts the child's exit status. The child test keeps that run from starting
    // another.
    if (getuid() == 0 && !isUnprivilegedChild()) {
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    TempDir dir;
    dir.write("locked", "x");
    ASSERT_EQ(::chmod(dir.file("locked").constData(), 0), 0);
    ProgressState state;
    try {
        ChecksumEngine::hash(dir.url("locked"), HashAlgo::md5, state);
        // Without this line a hash that returned normally would let the test pass, since the
        // expectation sits in the handler.
        ADD_FAILURE() << "an unreadable file was hashed";
    } catch (const VFSError &e) {
        EXPECT_EQ(e.message, QStringLiteral("cannot open"));
    }
}

TEST(ChecksumEngine, CancelStopsWithinOneChunk)
{
    TempDir dir;
    const QByteArray path = dir.write("big");
    // Gives the file a size of 1 GiB without writing the data, so the test sets up quickly while
    // hashing lasts long enough to be interrupted.
    ASSERT_EQ(::truncate(path.constData(), 1LL << 30), 0);
    ProgressState state;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            ChecksumEngine::hash(platform::localURL(path), HashAlgo::crc32, state);
        } catch (...) {
            // An exception that left the thread function would end the whole program, so it is
            // kept here and thrown again on the test's thread after the join.
            error = std::current_exception();
        }
    });
    // Waits for the first counted bytes, so the cancel arrives in the middle of the file and not
    // before hashing has begun.
    while (state.snapshot().done == 0)
        std::this_thread::yield();
    state.cancelled.set(true);
    // Read after the flag is set, so only the chunk already in progress can still be added. Read
    // before it, the worker could finish several more chunks in between and break the limit of one
    // chunk checked below.
    const qint64 atCancel = state.snapshot().done;
    worker.join();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CancelledError);
    EXPECT_LE(state.snapshot().done, atCancel + ChecksumEngine::kChunk);
}
