// Copy, move, delete, drop, make folder, new file and rename as the controller runs them, on
// real files with the real transfer queue.

#include "KestromSupport.h"

#include "engine/files/AppSettings.h"
#include "engine/files/LocalVFS.h"
#include "platform/FileSystem.h"
#include "controller/DeleteFix.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/remote/RemoteCache.h"
#include "engine/archive/ArchiveURL.h"

#include "platform/WorkPool.h"

#include <QDir>
#include <QSemaphore>
#include <QtConcurrent/QtConcurrentRun>

#include <QFile>
#include <cerrno>
#include <unistd.h>
#include <sys/stat.h>

using namespace vostrel;

namespace fileops_test {

// Drives the controller on real files. The helpers wait for the queue to run dry, so a test can
// look at the disk right after them.
class FileOps : public test::KestromTest
{
protected:
    void SetUp() override
    {
        test::KestromTest::SetUp();
        // The settings object is shared and several tests switch these off, so every test starts
        // with all three on.
        AppSettings::shared().setConfirmCopy(true);
        AppSettings::shared().setConfirmDelete(true);
        AppSettings::shared().setUseTrash(true);
    }
    // Runs a request to its end: the job queued and finished, or a message shown.
    void copyMove(TransferKind kind, const QList<QByteArray> &names, const QString &dest)
    {
        // The names are relative to the test folder and must exist, because the looked-up item is
        // dereferenced unchecked.
        QList<FileItem> items;
        for (const QByteArray &name : names)
            items.append(*LocalVFS::item(dir.url(name)));
        test::await(k.executeCopyMove(CopyMoveRequest { kind, items, dest }, dest));
        // The request can end before its job does, so the queue is awaited separately, waiting
        // jobs included. A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_TRUE(test::waitUntil([&] { return !k.currentJob() && k.pendingJobs().isEmpty(); }));
    }
    bool exists(const QByteArray &rel) const { return platform::linkStatus(dir.file(rel)).has_value(); }
    // The exact names in a folder, sorted (QDir leaves out names that are not UTF-8).
    QList<QByteArray> names(const QByteArray &rel) const
    {
        QList<QByteArray> found;
        platform::readDirectoryNames(rel.isEmpty() ? dir.path() : dir.file(rel), found);
        // Directory order is arbitrary, so the lists expected by the tests are written in sorted
        // order.
        std::sort(found.begin(), found.end());
        return found;
    }
    // Title and text joined by "|". It is empty with no dialog and also with a dialog of another
    // kind, so an empty result alone does not prove that nothing is shown.
    QString message() const
    {
        if (!k.dialog())
            return {};
        const auto *m = std::get_if<dialogs::Message>(&*k.dialog());
        return m ? m->title + u'|' + m->text : QString();
    }
};

TEST_F(FileOps, DestinationTableOnRealFiles)
{
    dir.write("src/one.txt", "1");
    dir.write("src/two.txt", "2");
    dir.mkdir("existing");
    show(L(), dir.url("src"));
    const QString base = QString::fromUtf8(dir.file(""));

    // An existing folder typed without "/": the file goes inside under its own name.
    copyMove(TransferKind::copy, { "src/one.txt" }, base + QStringLiteral("/existing"));
    EXPECT_TRUE(exists("existing/one.txt")) << message().toStdString();
    // A new name: the copy is that name, its parent made first.
    copyMove(TransferKind::copy, { "src/one.txt" }, base + QStringLiteral("/made/new.txt"));
    EXPECT_TRUE(exists("made/new.txt"));
    // A folder called new.txt with one.txt inside would pass the check above, so the type is
    // checked too.
    EXPECT_FALSE(platform::linkStatus(dir.file("made/new.txt"))->isDirectory());
    // A new name with "/": a folder is made and the file goes inside.
    copyMove(TransferKind::copy, { "src/one.txt" }, base + QStringLiteral("/newdir/"));
    EXPECT_TRUE(exists("newdir/one.txt"));
    // Two files to a new name: the folder is made for both.
    copyMove(TransferKind::move, { "src/one.txt", "src/two.txt" }, base + QStringLiteral("/both"));
    EXPECT_TRUE(exists("both/one.txt"));
    EXPECT_TRUE(exists("both/two.txt"));
    EXPECT_FALSE(exists("src/one.txt"));
    // Relative to the active pane's folder; blanks only do nothing.
    dir.write("src/three.txt", "3");
    // The active pane shows src, so the bare name must end up there.
    copyMove(TransferKind::copy, { "src/three.txt" }, QStringLiteral("rel.txt"));
    EXPECT_TRUE(exists("src/rel.txt"));
    copyMove(TransferKind::copy, { "src/three.txt" }, QStringLiteral("  "));
    EXPECT_FALSE(k.dialog().has_value());
}

TEST_F(FileOps, ItselfAndIntoItselfAreRefusedAndNothingIsQueued)
{
    dir.write("x/a/f.txt", "f");
    dir.mkdir("x/a/sub");
    dir.write("x/note.txt", "n");
    show(L(), dir.url("x"));
    const QString x = QString::fromUtf8(dir.file("x"));
    // The first two rows differ in the final "/", but a/sub exists, so both mean "inside it": x/a
    // would become x/a/sub/a, below its own source. The last row gives a bare name, which resolves
    // against the active pane's folder x and so meets the file itself.
    const struct
    {
        TransferKind kind;
        QByteArray item;
        QString dest;
        QString said;
    } cases[] = {
        { TransferKind::copy, "x/a", x + QStringLiteral("/a/sub/"), QStringLiteral("Invalid operation|Cannot copy or move a folder into itself.") },
        { TransferKind::move, "x/a", x + QStringLiteral("/a/sub"), QStringLiteral("Invalid operation|Cannot copy or move a folder into itself.") },
        { TransferKind::copy, "x/note.txt", x + QStringLiteral("/note.txt"), QStringLiteral("Invalid operation|Source and destination are the same") },
        { TransferKind::move, "x/note.txt", QStringLiteral("note.txt"), QStringLiteral("Invalid operation|Source and destination are the same") },
    };
    for (const auto &c : cases) {
        // Without this the message of the row before could pass for the refusal of this one.
        k.setDialog(std::nullopt);
        copyMove(c.kind, { c.item }, c.dest);
        EXPECT_EQ(message(), c.said) << c.dest.toStdString();
    }
    // Two of the rows were moves, so the sources must still be in their places.
    EXPECT_TRUE(exists("x/note.txt"));
    EXPECT_TRUE(exists("x/a/f.txt"));
    // /x/ab does not lie inside /x/a.
    k.setDialog(std::nullopt);
    // A comparison of bare text would refuse this, as "x/ab" begins with "x/a"; the check has to
    // respect where a path component ends.
    copyMove(TransferKind::copy, { "x/a" }, x + QStringLiteral("/ab/"));
    EXPECT_TRUE(exists("x/ab/a/f.txt")) << message().toStdString();

    // A folder dropped onto itself or into its subfolder.
    for (const QByteArray &target : { QByteArray("x/a"), QByteArray("x/a/sub") }) {
        k.setDialog(std::nullopt);
        k.dropFiles({ dir.url("x/a") }, dir.url(target), false);
        // Read right after the drop without waiting, so the refusal has to come before dropFiles
        // returns.
        EXPECT_EQ(message(), QStringLiteral("Invalid operation|Cannot copy or move a folder into itself."));
        EXPECT_FALSE(k.currentJob());
    }
}

TEST_F(FileOps, F5ProposesTheOtherPaneAndHisOwnNameBesideItself)
{
    dir.write("l/notes.txt", "n");
    dir.mkdir("r");
    show(L(), dir.url("l"));
    show(R(), dir.url("r"));
    cursorOn(L(), "l/notes.txt");
    k.startCopyMove(TransferKind::copy);
    ASSERT_TRUE(k.dialog().has_value());
    const auto req = std::get<dialogs::CopyMove>(*k.dialog()).request;
    // The final "/" marks the proposal as a folder to put the item in, not as a new name for it.
    EXPECT_EQ(req.dest, QString::fromUtf8(dir.file("r")) + u'/');
    show(R(), dir.url("l"));
    k.startCopyMove(TransferKind::move);
    // With both panes on one folder the proposal is the bare name, which is relative to the active
    // pane and can be edited into a new one.
    EXPECT_EQ(std::get<dialogs::CopyMove>(*k.dialog()).request.dest, QStringLiteral("notes.txt"));
    k.setDialog(std::nullopt);
    // The first row is the entry for the parent folder. It is nothing to copy, so F5 beeps and
    // opens no dialog.
    L().setCursorID(L().items().first().id());
    int beeps = 0;
    QObject::connect(&k, &Kestrom::beeped, [&] { ++beeps; });
    k.startCopyMove(TransferKind::copy);
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(k.dialog().has_value());
}

// F5 on more marked items than are picked at once returns to the event loop before the
// items are picked, and the request returns again before they are built and checked; the
// dialog and the job then hold every marked item in the pane's order.
TEST_F(FileOps, F5OfManyMarkedItemsLeavesTheWindowFreeWhileItsItemsAreBuilt)
{
    // Lowered so that 300 items already count as many and are built in the work pool instead of
    // inline.
    Kestrom::inlineWorkItems = 50;
    constexpr int kFiles = 300;
    // Padded to three digits, so 7 becomes f007 and sorting by bytes gives the same order as
    // counting.
    for (int i = 0; i < kFiles; ++i)
        dir.write("l/f" + QByteArray::number(i).rightJustified(3, '0'), "content " + QByteArray::number(i));
    // Left out of the marks on purpose: it must not turn up in the request or in the target
    // folder.
    dir.write("l/unmarked", "u");
    dir.mkdir("r");
    show(L(), dir.url("l"));
    show(R(), dir.url("r"));
    QSet<QString> marked;
    QList<QUrl> inOrder;
    // The marks are a set without order, so the order to expect is taken from the pane's own list.
    for (const FileItem &item : L().items()) {
        if (item.isParentUp() || item.fileName() == QStringLiteral("unmarked"))
            continue;
        marked.insert(item.id());
        inOrder.append(item.url());
    }
    ASSERT_EQ(inOrder.size(), kFiles);
    L().setMarked(marked);
    k.setActive(PaneSide::left);

    // Every thread of the work pool waits at a gate while the key is handled: nothing of the
    // request can be built until the gate opens, so the window must have been given back.
    QSemaphore started;
    QSemaphore gate;
    const int threads = platform::workPool().maxThreadCount();
    // Starts one waiter per pool thread and returns once all of them are running: with 4 threads
    // it collects 4 permits, and then no thread is left to build items. Each call must be paired
    // with one gate.release(threads).
    const auto closeGate = [&] {
        for (int i = 0; i < threads; ++i) {
            auto wait = [&] {
                started.release();
                gate.acquire();
            };
            (void)QtConcurrent::run(&platform::workPool(), wait);
        }
        started.acquire(threads);
    };
    closeGate();
    // The gate is opened by this same thread further down, so a key handler that waited for the
    // pool would hang here.
    ASSERT_TRUE(press(Qt::Key_F5));
    EXPECT_FALSE(k.dialog().has_value());
    gate.release(threads);
    ASSERT_TRUE(test::waitUntil([&] { return k.dialog().has_value(); }));
    // Copied out of the dialog, because the request is used again after the dialog is closed.
    const CopyMoveRequest req = std::get<dialogs::CopyMove>(*k.dialog()).request;
    QList<QUrl> asked;
    for (const FileItem &item : req.items)
        asked.append(item.url());
    EXPECT_EQ(asked, inOrder);
    EXPECT_EQ(req.dest, QString::fromUtf8(dir.file("r")) + u'/');
    k.setDialog(std::nullopt);

    // Closed a second time for the other half: the confirmed request builds and checks its items
    // in the pool too.
    closeGate();
    // The coroutine runs to its first suspension and comes back. No job exists yet and the marks
    // are untouched, so nothing was decided before the items were checked.
    QCoro::Task<void> running = k.executeCopyMove(req, req.dest);
    EXPECT_FALSE(k.currentJob());
    EXPECT_EQ(L().marked(), marked);
    gate.release(threads);
    // Awaiting comes after the gate is open; in the other order the request could never finish.
    test::await(std::move(running));
    ASSERT_TRUE(test::waitUntil([&] { return !k.currentJob() && k.pendingJobs().isEmpty(); }, 60000));
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(L().marked().isEmpty());
    QList<QByteArray> expected;
    for (int i = 0; i < kFiles; ++i)
        expected.append("f" + QByteArray::number(i).rightJustified(3, '0'));
    EXPECT_EQ(names("r"), expected);
    // The names were compared above; diff also compares the contents. The unmarked file exists on
    // the left side alone, so it is excluded, and exit code 0 means no difference.
    EXPECT_EQ(test::sh(QStringLiteral("diff -r --exclude=unmarked '%1/l' '%1/r'").arg(dir.qpath())), 0);
}

// A request of many items is built on several threads; one folder among them that would go
// into itself, or one item onto itself, still refuses the whole request by F5 alone (no
// question asked) and nothing is queued.
TEST_F(FileOps, ManyMarkedItemsAreRefusedForTheOneThatGoesIntoOrOntoItself)
{
    Kestrom::inlineWorkItems = 50;
    // Without the confirmation F5 goes straight to the request, so a message that appears is the
    // refusal itself.
    AppSettings::shared().setConfirmCopy(false);
    for (int i = 0; i < 9000; ++i)
        dir.write("l/f" + QByteArray::number(i), "");
    dir.mkdir("l/zfolder/sub");
    show(L(), dir.url("l"));
    QSet<QString> marked;
    for (const FileItem &item : L().items()) {
        if (!item.isParentUp())
            marked.insert(item.id());
    }
    // With the right pane on zfolder/sub just the marked zfolder is at fault, while the 9000 files
    // could be copied. With the right pane on l, the items would land on themselves.
    for (const auto &[other, said] :
        { std::pair(QByteArray("l/zfolder/sub"),
              QStringLiteral("Invalid operation|Cannot copy or move a folder into itself.")),
            std::pair(QByteArray("l"), QStringLiteral("Invalid operation|Source and destination are the same")) }) {
        show(R(), dir.url(other));
        L().setMarked(marked);
        k.setActive(PaneSide::left);
        k.setDialog(std::nullopt);
        ASSERT_TRUE(press(Qt::Key_F5));
        ASSERT_TRUE(test::waitUntil([&] { return !message().isEmpty(); }, 60000)) << other.constData();
        EXPECT_EQ(message(), said) << other.constData();
        EXPECT_FALSE(k.currentJob());
        // A refused request keeps the marks, unlike one that was carried out.
        EXPECT_EQ(L().marked(), marked);
    }
    // Not even the files that could have been copied are there: the request is refused as a whole.
    EXPECT_EQ(names("l/zfolder/sub"), QList<QByteArray>());
}

TEST_F(FileOps, DestinationsWhoseNamesAreNotUtf8KeepTheirBytes)
{
    dir.write("l/a.txt", "a");
    dir.write("l/typed.txt", "t");
    dir.write("l/z\xff.txt", "z");
    ASSERT_EQ(::mkdir(dir.file("d\xff").constData(), 0755), 0); // the fixture helper would mangle the name
    show(L(), dir.url("l"));
    show(R(), dir.url("d\xff"));

    // F5 proposes the other pane's folder; the copy lands in that very folder.
    cursorOn(L(), "l/a.txt");
    k.startCopyMove(TransferKind::copy);
    ASSERT_TRUE(k.dialog().has_value());
    // The destination is text, yet it has to lead back to the folder with the raw byte in its
    // name.
    const CopyMoveRequest req = std::get<dialogs::CopyMove>(*k.dialog()).request;
    k.setDialog(std::nullopt);
    test::await(k.executeCopyMove(req, req.dest));
    ASSERT_TRUE(test::waitUntil([&] { return !k.currentJob() && k.pendingJobs().isEmpty(); }));
    EXPECT_EQ(test::readFile(dir.file("d\xff/a.txt")), "a") << message().toStdString();
    // A destination typed on top of the proposal keeps the folder's bytes too.
    copyMove(TransferKind::copy, { "l/typed.txt" }, req.dest + QStringLiteral("new/"));
    EXPECT_EQ(test::readFile(dir.file("d\xff/new/typed.txt")), "t") << message().toStdString();
    // Had the byte been replaced on the way, a second folder with U+FFFD in its name would stand
    // here beside the real one.
    EXPECT_EQ(names(""), (QList<QByteArray>{ "d\xff", "l" }));

    // F5 beside itself proposes the item's own name, which is the item: refused.
    show(R(), dir.url("l"));
    cursorOn(L(), "l/z\xff.txt");
    k.startCopyMove(TransferKind::copy);
    ASSERT_TRUE(k.dialog().has_value());
    const CopyMoveRequest self = std::get<dialogs::CopyMove>(*k.dialog()).request;
    k.setDialog(std::nullopt);
    test::await(k.executeCopyMove(self, self.dest));
    // The proposed name must be recognised as the marked file although its text form cannot show
    // the byte.
    EXPECT_EQ(message(), QStringLiteral("Invalid operation|Source and destination are the same"));
    ASSERT_TRUE(test::waitUntil([&] { return !k.currentJob() && k.pendingJobs().isEmpty(); }));
    EXPECT_EQ(names("l"), (QList<QByteArray>{ "a.txt", "typed.txt", "z\xff.txt" }));
}

TEST_F(FileOps, RemoteAndArchiveLocationsComeBackAsThemselves)
{
    // Read as a URL, "#" would start the fragment, "?" the query, and "%41" would turn into "A".
    // The path has to come back with all of them as plain characters.
    const QString odd = QStringLiteral("/srv/a#b?c%41 d/");
    QUrl remote;
    remote.setScheme(QStringLiteral("sftp"));
    remote.setUserName(QStringLiteral("me"));
    remote.setHost(QStringLiteral("example.org"));
    remote.setPath(odd);
    fakeLocation(R(), remote, {});
    EXPECT_EQ(Kestrom::locationString(R()), QStringLiteral("sftp://me@example.org") + odd);
    // The second argument is the folder for relative text; an address that carries its own scheme
    // and host must not be joined to it.
    const auto back = Kestrom::destinationURL(Kestrom::locationString(R()), dir.url());
    ASSERT_TRUE(back.has_value());
    // Full decoding undoes one level of escaping, so a literal "%41" in the name is still "%41"
    // here and not "A".
    EXPECT_EQ(back->path(QUrl::FullyDecoded), odd);
    EXPECT_EQ(back->host(), QStringLiteral("example.org"));

    const QUrl archive = ArchiveURL::make(dir.url("pack.zip"), QStringLiteral("in#ner?x/50% off"));
    fakeLocation(R(), archive, {});
    const QString text = Kestrom::locationString(R());
    // The location text ends with "/" although the inner path was given without one; parsing below
    // takes it off again. The "%" before a blank is no valid escape and must survive as well.
    EXPECT_TRUE(text.endsWith(QStringLiteral("/in#ner?x/50% off/"))) << text.toStdString();
    const auto arc = Kestrom::destinationURL(text, dir.url());
    ASSERT_TRUE(arc.has_value());
    const auto parts = ArchiveURL::parse(*arc);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->archive, dir.url("pack.zip"));
    EXPECT_EQ(parts->inner, QStringLiteral("in#ner?x/50% off"));
}

TEST_F(FileOps, AddingToAnArchiveAsksForPresentNamesAndQueuesAnAppendJob)
{
    dir.write("w/f.txt", "new f");
    dir.write("w/g.txt", "g");
    dir.write("w/sub/s.txt", "s");
    // This is no real 7z archive, and the refusal expected below does not depend on that.
    dir.write("w/old.7z", "7");
    // box.zip starts with an old f.txt and an empty folder sub, so copying f.txt meets a present
    // name while sub can be merged.
    ASSERT_EQ(test::sh(QStringLiteral("cd '%1/w' && mkdir -p z/sub && echo old > z/f.txt && cd z && zip -qr ../box.zip f.txt sub")
                           .arg(dir.qpath())),
              0);
    show(L(), dir.url("w"));
    // Points the right pane at the top of the archive and returns its location text, the same form
    // of destination that F5 proposes. The inner lambda makes sure the pane is switched before its
    // location is read.
    const auto into = [&](const char *archive) {
        return Kestrom::locationString(*[&] {
            fakeLocation(R(), ArchiveURL::make(dir.url(QByteArray("w/") + archive), QString()), {});
            return &R();
        }());
    };
    QStringList asked;
    int answer = 1;
    // The asker outlives this test while the lambda refers to local variables, so the saved one is
    // put back before the test ends.
    const DeleteFix::Asker saved = DeleteFix::asker();
    DeleteFix::asker() = [&](const QString &message, const QString &informative, const QStringList &buttons) {
        asked.append(message + u'|' + informative + u'|' + buttons.join(u','));
        return answer;
    };
    k.setDialog(std::nullopt);
    copyMove(TransferKind::copy, { "w/f.txt" }, into("old.7z"));
    EXPECT_EQ(message(), QStringLiteral("Cannot add to archive|old.7z is read-only: files can be added to zip and tar archives (.tar, .tar.gz, .tar.bz2, .tar.xz)."));
    k.setDialog(std::nullopt);
    // f.txt is in the archive: asked, and "Cancel" queues nothing. A folder merges unasked.
    copyMove(TransferKind::copy, { "w/f.txt", "w/sub" }, into("box.zip"));
    // Exactly one entry, so the refusal for old.7z above came without a question, and the folder
    // sub is not named in this one.
    EXPECT_EQ(asked, QStringList { u"\u201Cf.txt\u201D is already in box.zip|Replace them with the new files?|Replace,Cancel"_qs });
    EXPECT_EQ(test::readFile(dir.file("w/box.zip")).size() > 0, true);
    answer = 0;
    copyMove(TransferKind::copy, { "w/f.txt", "w/sub" }, into("box.zip"));
    EXPECT_EQ(message(), QString());
    EXPECT_EQ(k.toast(), QStringLiteral("Updated box.zip"));
    // g.txt is not in the archive yet, so the count of questions checked below stays at 2. As a
    // move it removes its source, while the copied f.txt stays.
    copyMove(TransferKind::move, { "w/g.txt" }, into("box.zip"));
    EXPECT_FALSE(exists("w/g.txt"));
    EXPECT_TRUE(exists("w/f.txt"));
    EXPECT_EQ(asked.size(), 2);
    // unzip -p prints a member: f.txt must now hold the new content instead of "old", and the two
    // added members must be readable.
    EXPECT_EQ(test::sh(QStringLiteral("cd '%1' && test \"$(unzip -p box.zip f.txt)\" = 'new f' && unzip -p box.zip g.txt >/dev/null"
                                      " && unzip -p box.zip sub/s.txt >/dev/null")
                           .arg(dir.qpath() + u"/w"_qs)),
              0);
    DeleteFix::asker() = saved;
    // The folder that holds the archive cannot go into it.
    show(L(), dir.url());
    // The folder w holds box.zip, so adding w would put the archive inside itself.
    test::await(k.addToArchive({ QStringLiteral("w") }, dir.url(), dir.url("w/box.zip"), false));
    EXPECT_EQ(message(), QStringLiteral("Cannot add to archive|The archive cannot be added to itself."));
    EXPECT_FALSE(k.currentJob());
}

TEST_F(FileOps, F5OutOfAnArchivePaneCopiesExactFilesAndLeavesNoStagingFolder)
{
    AppSettings::shared().setConfirmCopy(false);
    dir.write("n/p/q r/f[1].txt", "1");
    dir.write("n/top#1?.txt", "3");
    // Read as a pattern, "f[1].txt" matches f1.txt, so this file would be extracted if member
    // names were not taken literally.
    dir.write("n/f1.txt", "decoy");
    dir.mkdir("out");
    // The shell treats the "?" as a pattern, and the file of that very name is its single match
    // here.
    ASSERT_EQ(test::sh(QStringLiteral("cd '%1/n' && bsdtar -czf ../n.tar.gz p top#1?.txt f1.txt").arg(dir.qpath())), 0);
    // One round starts in a nested folder with a blank in its name, the other at the top of the
    // archive, where the inner path is empty.
    for (const QString &inner : { u"p/q r"_qs, QString() }) {
        show(L(), ArchiveURL::make(dir.url("n.tar.gz"), inner));
        show(R(), dir.url("out"));
        const QString name = inner.isEmpty() ? u"top#1?.txt"_qs : u"f[1].txt"_qs;
        const auto item = std::find_if(L().items().begin(), L().items().end(), [&](const FileItem &i) { return i.fileName() == name; });
        ASSERT_NE(item, L().items().end());
        L().setCursorID(item->id());
        ASSERT_TRUE(press(Qt::Key_F5));
        // The file can appear before its job is over, so the queue must be empty too before the
        // cache is searched for staging folders.
        ASSERT_TRUE(test::waitUntil([&] { return exists("out/" + name.toUtf8()) && !k.currentJob() && k.pendingJobs().isEmpty(); }))
            << message().toStdString();
    }
    EXPECT_EQ(test::readFile(dir.file("out/f[1].txt")), "1");
    EXPECT_EQ(test::readFile(dir.file("out/top#1?.txt")), "3");
    EXPECT_FALSE(exists("out/f1.txt"));
    EXPECT_TRUE(QDir(ArchiveSupport::cacheRoot()).entryList({ u"stage-*"_qs }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(FileOps, DropOntoItsOwnFolderCopiesUnderAFreeName)
{
    dir.write("d/report.pdf", "r");
    // Takes the number 2, which would come first, so the copy of report.pdf has to become number
    // 3.
    dir.write("d/report copy 2.pdf", "r2");
    dir.write("d/notes", "n");
    dir.write("d/bad\xff.txt", "b");
    show(L(), dir.url("d"));
    k.dropFiles({ dir.url("d/report.pdf"), dir.url("d/notes"), dir.url("d/bad\xff.txt") }, dir.url("d"), false);
    ASSERT_TRUE(test::waitUntil([&] { return !k.currentJob(); }));
    EXPECT_TRUE(exists("d/report copy 3.pdf"));
    // Nothing was in the way here, so this shows that numbering starts at 2; a name without an
    // extension gets the number at its end.
    EXPECT_TRUE(exists("d/notes copy 2"));
    // A name that is not UTF-8 keeps its bytes in the copy's name.
    EXPECT_TRUE(exists("d/bad\xff copy 2.txt"));
    // The last argument true asks for a move. Into its own folder there is nothing to move, so no
    // job is queued and no copy is made.
    k.dropFiles({ dir.url("d/notes") }, dir.url("d"), true);
    EXPECT_FALSE(k.currentJob());
    EXPECT_TRUE(exists("d/notes"));
}

TEST_F(FileOps, DeleteGoesToTheTrashAndAPermanentOneIsAlwaysConfirmed)
{
    dir.write("t/gone.txt", "g");
    dir.write("t/final.txt", "f");
    show(L(), dir.url("t"));
    cursorOn(L(), "t/gone.txt");
    // With the Trash on and the confirmation off the delete must start without a dialog.
    AppSettings::shared().setConfirmDelete(false);
    k.requestDelete(false);
    EXPECT_FALSE(k.dialog().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return !k.currentJob(); }));
    EXPECT_FALSE(exists("t/gone.txt"));
    // The desktop Trash keeps its content in Trash/files below the data folder, and gone.txt keeps
    // its name there.
    const QByteArray trash = qgetenv("XDG_DATA_HOME") + "/Trash/files/gone.txt";
    EXPECT_TRUE(platform::linkStatus(trash).has_value()) << trash.constData();

    // With the Trash off the delete is final, so it asks even with the confirmation off.
    AppSettings::shared().setUseTrash(false);
    cursorOn(L(), "t/final.txt");
    k.requestDelete(false);
    ASSERT_TRUE(k.dialog().has_value());
    EXPECT_EQ(dialogId(*k.dialog()), QStringLiteral("delete"));
    // And in a remote pane.
    AppSettings::shared().setUseTrash(true);
    k.setDialog(std::nullopt);
    QUrl remote(QStringLiteral("sftp://h/x/"));
    FileItem item(QUrl(QStringLiteral("sftp://h/x/r.txt")), QStringLiteral("r.txt"), 1, QDateTime::currentDateTime(), false,
                  false, false, QStringLiteral("-rw-r--r--"), 1);
    fakeLocation(L(), remote, { item });
    L().setCursorID(item.id());
    // The confirmation is still off and the Trash on again, so it is the remote location that
    // makes the question appear.
    k.requestDelete(false);
    ASSERT_TRUE(k.dialog().has_value());
    EXPECT_EQ(dialogId(*k.dialog()), QStringLiteral("delete"));
    // The flag stays false as it was passed in, so it is not what opened the dialog.
    EXPECT_FALSE(std::get<dialogs::Delete>(*k.dialog()).permanent);
}

TEST_F(FileOps, NewFileMkdirAndRename)
{
    dir.mkdir("n");
    dir.write("n/File.txt", "keep");
    show(L(), dir.url("n"));
    test::await(k.executeNewFile(QStringLiteral("File.txt")));
    EXPECT_EQ(message(), QStringLiteral("Exists|File.txt already exists."));
    k.setDialog(std::nullopt);
    // A dangling link is no free name either: creation never follows it.
    QFile::link(QString::fromUtf8(dir.file("n/elsewhere")), QString::fromUtf8(dir.file("n/dangling")));
    test::await(k.executeNewFile(QStringLiteral("dangling")));
    EXPECT_TRUE(message().startsWith(QStringLiteral("Exists|")));
    // Opening the name through the link would have created the file it points to.
    EXPECT_FALSE(exists("n/elsewhere"));
    k.setDialog(std::nullopt);
    // The blanks around the typed name are dropped.
    test::await(k.executeNewFile(QStringLiteral("  fresh.txt ")));
    EXPECT_TRUE(exists("n/fresh.txt"));

    test::await(k.executeMkdir(QStringLiteral("a/b/c")));
    EXPECT_TRUE(exists("n/a/b/c"));
    // Of the three new folders a is the one this pane lists, so the cursor goes there; the wait
    // gives the pane time to read the folder again.
    EXPECT_TRUE(test::waitUntil([&] { return L().cursorID() == id("n/a"); }));

    // Used for both renames: the first is refused, so the item still describes the file when the
    // second starts.
    const FileItem file = *LocalVFS::item(dir.url("n/File.txt"));
    test::await(k.executeRename(file, QStringLiteral("fresh.txt")));
    EXPECT_EQ(message(), QStringLiteral("Rename failed|fresh.txt already exists"));
    k.setDialog(std::nullopt);
    // Changing just the case must not be mistaken for a name that is already taken.
    test::await(k.executeRename(file, QStringLiteral("file.txt")));
    EXPECT_TRUE(exists("n/file.txt"));
    EXPECT_FALSE(message().size());
    // An empty name, one with a "/" and the present name are dropped without a word. The item is
    // looked up anew each time, so a rename that went through by mistake would show in the next
    // round.
    for (const QString &silent : { QString(), QStringLiteral("x/y"), QStringLiteral("file.txt") }) {
        test::await(k.executeRename(*LocalVFS::item(dir.url("n/file.txt")), silent));
        EXPECT_FALSE(k.dialog().has_value());
    }
}

TEST_F(FileOps, NewFileInAReadOnlyFolderSaysWhyAndOpensNothing)
{
    // Root could create the file in spite of the folder's mode, so the test runs again as an
    // unprivileged child.
    if (::getuid() == 0 && !test::isUnprivilegedChild()) {
        ASSERT_EQ(test::rerunUnprivileged(), 0);
        return;
    }
    dir.mkdir("ro");
    ::chmod(dir.file("ro").constData(), 0555);
    show(L(), dir.url("ro"));
    test::await(k.executeNewFile(QStringLiteral("x.txt")));
    // The reason is built from the error code, so the check does not depend on how the system
    // words it.
    EXPECT_EQ(message(), QStringLiteral("Cannot create file|") + platform::errorText(EACCES));
    EXPECT_FALSE(exists("ro/x.txt"));
}

TEST_F(FileOps, ReturnOnAnArchiveMemberOpensAnExtractedCopy)
{
    dir.write("n/p/q r/f[1].txt", "inner");
    ASSERT_EQ(test::sh(QStringLiteral("cd '%1/n' && bsdtar -czf ../n.tar.gz p").arg(dir.qpath())), 0);
    show(L(), ArchiveURL::make(dir.url("n.tar.gz"), u"p/q r"_qs));
    const auto item = std::find_if(L().items().begin(), L().items().end(), [](const FileItem &i) { return i.fileName() == u"f[1].txt"_qs; });
    ASSERT_NE(item, L().items().end());
    L().setCursorID(item->id());
    // A copy, because the pane's list may change while the event loop runs and the member is
    // needed again at the end.
    const FileItem member = *item;
    // Emptied together with the toast, so the wait below reacts to this key press and not to
    // something older.
    desktop.opened.clear();
    k.showToast(QString());
    ASSERT_TRUE(press(Qt::Key_Return));
    // Handed to the desktop, or told that no application takes text here: either way only
    // after the member was extracted into the cache.
    ASSERT_TRUE(test::waitUntil([&] { return !desktop.opened.isEmpty() || !k.toast().isEmpty(); }))
        << message().toStdString();
    EXPECT_EQ(message(), QString());
    // The cached path is worked out from the member's own location; its content shows that the
    // bracketed name was extracted literally.
    EXPECT_EQ(test::readFile(platform::nativePath(RemoteCache::shared().localURL(member))), "inner");
    EXPECT_TRUE(QDir(ArchiveSupport::cacheRoot()).entryList({ u"stage-*"_qs }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

} // namespace fileops_test
