// The "file tools" group, first part: digests and checksum lists, split and combine, the flat
// branch walk, links, attributes, and a pane model listing, sorting and showing fed files. It
// ends by starting a delete on a read-only tree, whose outcome the second part checks.

#include "engine/files/LocalVFS.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "selftest/Fixture.h"
#include "selftest/ReportText.h"
#include "selftest/SelfTest.h"
#include "engine/tools/AttributeEngine.h"
#include "engine/tools/ChecksumEngine.h"
#include "engine/tools/HashAlgo.h"
#include "ui/tools/MakeLinkDialog.h"
#include "engine/tools/SplitEngine.h"
#include "engine/transfer/TransferJob.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel {

namespace {

using selftest::listText;

// Runs the file tools on small files with known contents and compares the results with values
// worked out beforehand. The steps share one folder and build on each other: abc.txt, written for
// the checksum checks, is later refused as a split part, linked to, and given new attributes, so
// the order of calls in fileToolTests matters. Where an engine call sits in a try block, its
// exception is swallowed and the check after it fails. The pane lists in the background, so its
// checks wait for an item count first. At the end a finished delete job is handed to the second
// part.
QString h(HashAlgo algo, const QByteArray &text)
{
    IncrementalHash hash(algo);
    hash.update(text);
    return hash.finish();
}

// Keeps the order of the items, so comparing the result tests the sorting as well as the contents.
QStringList fileNames(const QList<FileItem> &items)
{
    QStringList names;
    for (const FileItem &item : items)
        names.append(item.fileName());
    return names;
}


// Short standard inputs with well-known digests. Equality with these strings also fixes the output
// form: lower-case hex without separators.
void digestChecks()
{
    SelfTest::check(h(HashAlgo::crc32, "123456789") == QStringLiteral("cbf43926"), QStringLiteral("crc32"));
    SelfTest::check(h(HashAlgo::md5, "abc") == QStringLiteral("900150983cd24fb0d6963f7d28e17f72"), QStringLiteral("md5"));
    SelfTest::check(h(HashAlgo::sha1, "abc") == QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"),
                    QStringLiteral("sha1"));
    SelfTest::check(h(HashAlgo::sha256, "abc")
                        == QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
                    QStringLiteral("sha256"));
    // Only the first 16 of the 128 hex digits are compared.
    SelfTest::check(h(HashAlgo::sha512, "abc").startsWith(QStringLiteral("ddaf35a193617aba")), QStringLiteral("sha512"));
}

void listChecks(const QString &tools)
{
    // The same digest as for the text "abc" in memory, so the file must hold exactly these three
    // bytes; a line break at its end would give another value.
    const QString abc = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    selftest::writeText(tools + QStringLiteral("/abc.txt"), QStringLiteral("abc"));
    bool hashed = false;
    try {
        ProgressState state;
        hashed = ChecksumEngine::hash(platform::localURL(tools + QStringLiteral("/abc.txt")), HashAlgo::sha256, state) == abc;
    } catch (const std::exception &) {
    }
    SelfTest::check(hashed, QStringLiteral("file sha256"));
    // In this format an asterisk before the name marks binary mode; it must not become part of the
    // name.
    const auto list = ChecksumEngine::parseList(abc.toUtf8() + " *abc.txt\n", HashAlgo::sha256);
    SelfTest::check(list.size() == 1 && list[0].name == "abc.txt", QStringLiteral("parse sha256 list"));
    // An SFV list puts the name first and the checksum last, with comment lines starting in a
    // semicolon. The name has a blank of its own, so the line must be divided at the last one, and
    // the upper-case checksum must come back in lower case.
    const auto sfv = ChecksumEngine::parseList("; c\nmy file.bin CBF43926\n", HashAlgo::crc32);
    SelfTest::check(sfv.size() == 1 && sfv[0].name == "my file.bin" && sfv[0].hash == QStringLiteral("cbf43926"),
                    QStringLiteral("parse sfv"));
}

void splitChecks(const QString &tools)
{
    QByteArray big(250000, '\0');
    // The pattern repeats every 251 bytes, which does not divide the part size: the second part
    // starts with 100000 % 251 = 102, not with 0. Parts joined in the wrong order therefore give
    // different bytes.
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i % 251);
    selftest::writeBytes(tools + QStringLiteral("/big.bin"), big);
    QList<QUrl> parts;
    bool split = false;
    try {
        Flag cancel;
        // 250000 bytes in pieces of 100000 give two full parts and a last one of 50000.
        parts = SplitEngine::split(platform::localURL(tools + QStringLiteral("/big.bin")), 100000,
                                   platform::localURL(tools + QStringLiteral("/parts")), cancel, [](qint64) {});
        split = true;
    } catch (const std::exception &) {
    }
    SelfTest::check(split && parts.size() == 3 && parts[0].fileName() == QStringLiteral("big.bin.001"),
                    QStringLiteral("split into 3 parts"));
    std::optional<SplitEngine::Parts> collected;
    // first() needs a non-empty list; after a failed split the else branch below reports the
    // collecting as failed, too.
    if (!parts.isEmpty()) {
        try {
            // Just the first part is named; the engine has to find .002 and .003 beside it.
            collected = SplitEngine::collectParts({parts.first()});
        } catch (const std::exception &) {
        }
    }
    if (collected) {
        SelfTest::check(collected->parts.size() == 3 && collected->outName == "big.bin", QStringLiteral("collect parts from .001"));
        const QString joined = tools + QStringLiteral("/joined.bin");
        // An exception leaves the joined file absent or incomplete, which the comparison with the
        // original bytes then shows.
        try {
            Flag cancel;
            SplitEngine::combine(collected->parts, platform::localURL(joined), cancel, [](qint64) {});
        } catch (const std::exception &) {
        }
        QFile file(joined);
        SelfTest::check(file.open(QIODevice::ReadOnly) && file.readAll() == big, QStringLiteral("combine restores the original"));
    } else {
        SelfTest::check(false, QStringLiteral("collect parts"));
    }
    // Turns true only when the call throws: a name ending in .txt has no part number to start
    // from.
    bool rejected = false;
    try {
        SplitEngine::collectParts({platform::localURL(tools + QStringLiteral("/abc.txt"))});
    } catch (const std::exception &) {
        rejected = true;
    }
    SelfTest::check(rejected, QStringLiteral("non-numbered file rejected as part"));
}

void walkAndLinkChecks(const QString &tools)
{
    selftest::writeText(tools + QStringLiteral("/sub/deep/z.txt"), QStringLiteral("x"));
    const QList<FileItem> flat = LocalWalk::flatList(platform::localURL(tools), true, 200000);
    const QStringList names = fileNames(flat);
    // Below the starting folder, fileName() carries the relative path, as in sub/deep/z.txt. The
    // folders sub and deep must not appear as entries of their own.
    SelfTest::check(names.contains(QStringLiteral("sub/deep/z.txt"))
                        && std::none_of(flat.cbegin(), flat.cend(), [](const FileItem &i) { return i.isDirectory(); }),
                    QStringLiteral("branch listing is flat with relative names ") + listText(names));

    const QByteArray abc = QFile::encodeName(tools + QStringLiteral("/abc.txt"));
    // The results of both calls go untested, because a link that was not made fails one of the
    // checks below.
    [[maybe_unused]] const int s = ::symlink(abc.constData(), QFile::encodeName(tools + QStringLiteral("/sym")).constData());
    [[maybe_unused]] const int l = ::link(abc.constData(), QFile::encodeName(tools + QStringLiteral("/hard.txt")).constData());
    const auto sym = LocalVFS::item(platform::localURL(tools + QStringLiteral("/sym")));
    // The item has to describe the link itself; following it would give a plain file.
    SelfTest::check(sym && sym->isSymlink(), QStringLiteral("symlink detected"));
    const auto hard = LocalVFS::item(platform::localURL(tools + QStringLiteral("/hard.txt")));
    // Both names stand for the same inode, so each must report 2. The symbolic link does not add
    // to that number.
    bool counted = hard && hard->linkCount() == 2;
    if (counted) {
        const auto original = LocalVFS::item(platform::localURL(tools + QStringLiteral("/abc.txt")));
        counted = original && original->linkCount() == 2;
    }
    SelfTest::check(counted, QStringLiteral("hard link count detected"));
    // The path starts in the folder given first: from sub/deep, two steps up lead to the tools
    // folder, hence ../../abc.txt.
    SelfTest::check(MakeLinkDialog::relativePath(platform::localURL(tools + QStringLiteral("/sub/deep")),
                                                 platform::localURL(tools + QStringLiteral("/abc.txt")))
                        == QStringLiteral("../../abc.txt"),
                    QStringLiteral("relative link path"));
}

void attributeChecks(const QString &tools)
{
    const QString abc = tools + QStringLiteral("/abc.txt");
    const QList<QUrl> target{platform::localURL(abc)};
    AttributeEngine::Change change;
    // The modes are octal: 0001 is execute for others and 0020 is write for the group. The check
    // masks with their sum 0021, so the bits set by the umask do not matter.
    change.modeBits = {{0001, true}, {0020, true}};
    change.modified = QDateTime::fromSecsSinceEpoch(1000000000);
    const auto applied = AttributeEngine::apply(change, target);
    const struct ::stat st = selftest::statOf(abc);
    SelfTest::check(applied.errors.isEmpty() && (st.st_mode & 0021) == 0021 && st.st_mtim.tv_sec == 1000000000,
                    QStringLiteral("attributes applied: ") + listText(applied.errors));

    // A leading dot is what hides a file here: the flag cannot be set, and asking for it
    // changes nothing else.
    AttributeEngine::Change hide;
    hide.hidden = true;
    const auto hidden = AttributeEngine::apply(hide, target);
    // Compared with the state after the first change, to show that the refused request left mode
    // and date alone.
    const struct ::stat after = selftest::statOf(abc);
    SelfTest::check(hidden.errors.size() == 1 && hidden.errors[0].startsWith(QStringLiteral("abc.txt"))
                        && after.st_mode == st.st_mode && after.st_mtim.tv_sec == 1000000000,
                    QStringLiteral("hidden cannot be set here: ") + listText(hidden.errors));
    // Asks for the state the file is already in; the result is not looked at.
    hide.hidden = false;
    AttributeEngine::apply(hide, target);
}

// Sleeps while `busy` holds, at most `limit` times 100 ms.
QCoro::Task<void> waitWhile(std::function<bool()> busy, int limit)
{
    // The condition is tested before each sleep, so a state already reached costs no time. Running
    // into the limit is not reported: the check after the call decides.
    for (int n = 0; n < limit && busy(); ++n)
        co_await SelfTest::sleep(SelfTest::kWaitStepMs);
}

QCoro::Task<void> paneChecks(QString tools)
{
    const QString dir = tools + QStringLiteral("/panetest");
    selftest::makePath(dir + QStringLiteral("/zdir"));
    // These names tell the sort orders apart: plain character order would put file10.txt before
    // file2.txt, while the expected order reads the digits as numbers.
    for (const char *name : {"file10.txt", "file2.txt", "File1.txt"})
        selftest::writeText(dir + u'/' + QLatin1String(name), QStringLiteral("x"));
    const QUrl paneURL = platform::localURL(dir);
    PaneModel pane(PaneSide::left, QList<QUrl>{paneURL});
    // Five entries are awaited: the parent entry, zdir and the three files.
    co_await waitWhile([&pane] { return pane.items().size() < 5; }, 50);
    const QStringList names = fileNames(pane.items());
    const QStringList tail{"File1.txt", "file2.txt", "file10.txt"};
    // The size tests stand before the accesses they guard; a short listing fails the check instead
    // of reading past the end.
    SelfTest::check(!names.isEmpty() && names.first() == QStringLiteral("..") && names.size() >= 2
                        && names[1] == QStringLiteral("zdir") && names.size() >= 3 && names.mid(names.size() - 3) == tail,
                    QStringLiteral("pane listing sorted in background: ") + listText(names));
    bool cursor = false;
    if (pane.items().size() >= 4) {
        // Position 3 is file2.txt, after the parent entry, zdir and File1.txt. The way goes from
        // item to id, from id to cursor and back to the position, and each step has to agree.
        const QString id = pane.items()[3].id();
        if (pane.index(id))
            pane.setCursorID(id);
        const auto current = pane.cursorItem();
        cursor = pane.cursorID() && pane.index(*pane.cursorID()) == 3 && names.size() >= 4 && current
            && current->fileName() == names[3];
    }
    SelfTest::check(cursor, QStringLiteral("cursor index via id map"));
    // Starting from the reversed list, the sort has to move the entries and still bring the parent
    // entry and the folder to the front.
    QList<FileItem> reversed = pane.items();
    std::reverse(reversed.begin(), reversed.end());
    SelfTest::check(fileNames(PaneModel::sort(reversed, SortKey::name, true)) == names,
                    QStringLiteral("static sort matches pane order"));

    selftest::writeText(dir + QStringLiteral("/zdir/deep.txt"), QStringLiteral("y"));
    const QUrl file2 = platform::localURL(dir + QStringLiteral("/file2.txt"));
    const QUrl deep = platform::localURL(dir + QStringLiteral("/zdir/deep.txt"));
    // Four URLs go in: one does not exist and one is given twice, so two remain. feedItems keeps
    // the order given; sorting is left to the pane, which is why the next listing has file2.txt
    // first.
    const QList<QUrl> feed{deep, file2, platform::localURL(dir + QStringLiteral("/gone.txt")), file2};
    SelfTest::check(fileNames(PaneModel::feedItems(feed, paneURL)) == QStringList{"zdir/deep.txt", "file2.txt"},
                    QStringLiteral("feed items: relative names, missing and duplicate files dropped"));
    pane.navigate(paneURL, std::nullopt, true, feed);
    // Three entries are the parent entry and the two fed files. The plain listing before had five,
    // so the wait cannot end on the old state.
    co_await waitWhile([&pane] { return pane.items().size() != 3; }, 50);
    SelfTest::check(pane.feed() && fileNames(pane.items()) == QStringList{"..", "file2.txt", "zdir/deep.txt"},
                    QStringLiteral("pane shows the fed files: ") + listText(fileNames(pane.items())));
    QFile::remove(dir + QStringLiteral("/file2.txt"));
    pane.reload();
    // With file2.txt gone, the reload has to look at the disk again and keep the feed, not fall
    // back to the folder's own listing.
    co_await waitWhile([&pane] { return pane.items().size() != 2; }, 50);
    SelfTest::check(pane.feed() && fileNames(pane.items()) == QStringList{"..", "zdir/deep.txt"},
                    QStringLiteral("deleted file leaves the results on reload"));
    const QUrl deeper = platform::localURL(dir + QStringLiteral("/zdir/deeper.txt"));
    // The file on disk keeps its old name; what is tested is that the list of fed URLs takes over
    // the new one.
    pane.feedRenamed(deep, deeper);
    SelfTest::check(pane.feed() && pane.feed()->contains(deeper), QStringLiteral("renamed file stays in the results"));
    // Passing no feed is what ends the results view.
    pane.navigate(platform::localURL(dir + QStringLiteral("/zdir")), std::nullopt, true, std::nullopt);
    co_await waitWhile([&pane] { return pane.feed().has_value(); }, 10);
    // A feed size of -1 in the message means that there is none.
    SelfTest::check(!pane.feed(), QStringLiteral("going to another folder leaves the results (") + pane.currentURL().path()
                        + QStringLiteral(", feed ") + QString::number(pane.feed() ? pane.feed()->size() : -1) + u')');
}

} // namespace

QCoro::Task<void> SelfTest::fileToolTests(QString root)
{
    const QString tools = root + QStringLiteral("/tools");
    selftest::makePath(tools + QStringLiteral("/sub/deep"));
    digestChecks();
    listChecks(tools);
    splitChecks(tools);
    walkAndLinkChecks(tools);
    attributeChecks(tools);
    co_await paneChecks(tools);

    // A tree whose folders forbid writing: the delete is refused, and remembered as such.
    const QString ro = tools + QStringLiteral("/gomod/toolchain@v1");
    selftest::makePath(ro + QStringLiteral("/src/pkg"));
    selftest::writeText(ro + QStringLiteral("/src/pkg/a.go"), QStringLiteral("x"));
    // 0555 leaves reading and entering but takes away writing. Removing an entry needs write
    // permission on the folder around it, so a.go, pkg and src cannot go. The tree has to be
    // complete before this, as nothing can be created in it afterwards.
    for (const QString &folder : {ro + QStringLiteral("/src/pkg"), ro + QStringLiteral("/src"), ro})
        ::chmod(QFile::encodeName(folder).constData(), 0555);
    auto job = std::make_shared<TransferJob>(TransferKind::delete_, QList<TransferItem>{TransferItem{platform::localURL(ro), std::nullopt}},
                                             QStringLiteral("ro"), false);
    job->start();
    // The second part reads what the job remembered, so the job must have ended before it is
    // passed on.
    co_await waitFor(job);
    co_await fileToolLaterTests(root, job);
}

} // namespace vostrel
