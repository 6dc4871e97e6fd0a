// Pack and unpack from the panes through their dialogs, on real archives.

#include "tests/ui/common/KestromWindowSupport.h"

#include "controller/DeleteFix.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/PackDialogs.h"
#include "platform/FileSystem.h"
#include "engine/archive/ArchiveURL.h"

#include <QButtonGroup>
#include <QDir>
#include <QProcess>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace vostrel;

namespace packops_test {

// Fixture that answers the questions of pack and unpack by script: the shared asker is swapped for
// one that writes each question to asked and picks the button labelled answer, so no box waits for
// a user. Tests start an operation, wait with settle, then read message, listing or the files.
class PackOps : public test::KestromWindowTest
{
protected:
    void SetUp() override
    {
        test::KestromTest::SetUp();
        // asker() hands out a reference to shared state, so the old value is copied before the
        // next statement overwrites it; TearDown puts it back.
        saved = DeleteFix::asker();
        DeleteFix::asker() = [this](const QString &message, const QString &, const QStringList &buttons) {
            asked.append(message + u'|' + buttons.join(u','));
            // With the buttons "Add to archive,Replace,Cancel" and the answer "Replace" this
            // returns 1. A label that is not offered gives -1.
            return int(buttons.indexOf(answer));
        };
    }
    void TearDown() override
    {
        // The installed function holds this, so it has to go before the fixture does; a later
        // question would otherwise call into a destroyed object.
        DeleteFix::asker() = saved;
        k.setDialog(std::nullopt);
        test::KestromTest::TearDown();
    }
    // Waits for the busy text, the running job and the queue together, since one job may end while
    // others are pending. ASSERT_TRUE leaves only this helper on a timeout; the calling test goes
    // on with a recorded failure.
    void settle()
    {
        ASSERT_TRUE(test::waitUntil([&] { return !k.busyText() && !k.currentJob() && k.pendingJobs().isEmpty(); }, 60000));
    }
    // Gives "title|text" of a message dialog, and an empty string when no dialog or one of another
    // kind is open. The title tells a refusal ("Pack|") from a job that went wrong ("Pack
    // failed|").
    QString message() const
    {
        const auto *m = k.dialog() ? std::get_if<dialogs::Message>(&*k.dialog()) : nullptr;
        return m ? m->title + u'|' + m->text : QString();
    }
    // Reads the archive back with an outside program, so that a mistake in the packing code cannot
    // hide itself. The names are sorted, which makes the order inside the archive irrelevant to
    // the comparisons.
    QString listing(const char *archive)
    {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/bsdtar"), { QStringLiteral("-tf"), QString::fromUtf8(dir.file(archive)) });
        p.waitForFinished();
        QStringList names = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        names.sort();
        return names.join(u',');
    }
    DeleteFix::Asker saved;
    // One "message|button,button" string for each question, oldest first. Nothing empties it
    // between operations, so a test that compares the whole list also checks how many questions
    // came.
    QStringList asked;
    // Looked up when the question is asked, not when the asker is installed, so a test can change
    // it between two operations.
    QString answer = QStringLiteral("Replace");
};

TEST_F(PackOps, DialogsProposeAndHandTheirValuesOn)
{
    dir.write("work/photos/p.jpg", "p");
    dir.write("work/a.txt", "a");
    // Not a real archive: the unpack dialog is only built and read here, never confirmed.
    dir.write("work/data.tar.gz", "d");
    dir.mkdir("out");
    show(L(), dir.url("work"));
    show(R(), dir.url("out"));
    const QList<FileItem> all = L().realItems();
    // The result is dereferenced directly, so show must already have filled the listing with both
    // names.
    const FileItem photos = *std::find_if(all.begin(), all.end(), [](const FileItem &i) { return i.fileName() == "photos"; });
    const FileItem data = *std::find_if(all.begin(), all.end(), [](const FileItem &i) { return i.fileName() == "data.tar.gz"; });

    PackDialog one(k, { photos });
    EXPECT_EQ(one.titleLabel()->text(), "Pack 1 item(s)");
    EXPECT_EQ(one.nameField()->text(), "photos");
    EXPECT_EQ(one.format(), PackFormat::zip);
    // The proposed destination is the folder of the other pane, with a closing slash.
    EXPECT_EQ(one.destField()->text(), QString::fromUtf8(dir.file("out")) + u'/');
    QStringList segments;
    for (QAbstractButton *b : one.formats()->buttons())
        segments.append(b->text());
    EXPECT_EQ(segments.join(u' '), ".zip .tar.gz .tar.bz2 .tar.xz .tar");
    one.nameField()->setText(QString());
    EXPECT_FALSE(one.buttons()->okButton()->isEnabled());
    // Only an empty name switches OK off; two blanks leave it on.
    one.nameField()->setText(QStringLiteral("  "));
    EXPECT_TRUE(one.buttons()->okButton()->isEnabled());

    // For several items the name comes from their folder. The root folder has no name to give, so
    // the fixed word "archive" stands in.
    EXPECT_EQ(PackDialog::proposedName(all, dir.url("work")), "work");
    EXPECT_EQ(PackDialog::proposedName(all, QUrl(QStringLiteral("file:///"))), "archive");

    UnpackDialog unpack(k, { data });
    EXPECT_EQ(unpack.titleLabel()->text(), "Unpack \u201Cdata.tar.gz\u201D");
    EXPECT_FALSE(unpack.subfolderToggle()->isChecked());
    EXPECT_EQ(UnpackDialog(k, { data, data }).titleLabel()->text(), "Unpack 2 archives");

    // OK closes the dialog and queues the job with the fields' values.
    k.setDialog(Dialog(dialogs::Pack { { photos } }));
    PackDialog live(k, { photos });
    live.nameField()->setText(QStringLiteral("pics"));
    // The button ids are the PackFormat values, so the format can be picked by its enum value; the
    // .tar.gz suffix awaited below shows that the click counted.
    live.formats()->button(int(PackFormat::tgz))->click();
    live.buttons()->okButton()->click();
    EXPECT_FALSE(k.dialog());
    ASSERT_TRUE(test::waitUntil([&] { return test::exists(dir.file("out/pics.tar.gz")); }, 60000));
    // The file can be there before its job is over, so the archive is listed only after the queue
    // is idle.
    settle();
    EXPECT_EQ(listing("out/pics.tar.gz"), "photos/,photos/p.jpg");
}

// Alt+F5 with the other pane inside an archive: the dialog opens with the name field taking the
// keys, says why the proposed folder will not do, and packs once a local folder is typed.
TEST_F(PackOps, ThePackDialogTakesKeysAndSaysWhyAnArchiveFolderWillNotDo)
{
    dir.write("work/a.txt", "a");
    dir.write("zipped/inner.txt", "i");
    dir.mkdir("out");
    // Packed from within the folder, so inner.txt lies at the top of the archive; -a makes bsdtar
    // take the format from the .zip suffix.
    ASSERT_EQ(test::sh(QStringLiteral("cd '%1/zipped' && bsdtar -a -cf ../box.zip inner.txt").arg(dir.qpath())), 0);
    show(L(), dir.url("work"));
    show(R(), ArchiveURL::make(dir.url("box.zip"), QString()));
    ASSERT_EQ(R().currentURL().scheme(), "arc");
    k.setActive(PaneSide::left);
    cursorOn(L(), "work/a.txt");

    EXPECT_TRUE(press(Qt::Key_F5, Qt::AltModifier));
    ASSERT_TRUE(k.dialog() && std::holds_alternative<dialogs::Pack>(*k.dialog()));
    // The key press only sets the dialog state in k; the widget is built here from the items
    // stored in that state, with the window as its parent and so its owner.
    auto *dialog = new PackDialog(k, std::get<dialogs::Pack>(*k.dialog()).items, window.get());
    window->show();
    dialog->show();
    EXPECT_EQ(dialog->window()->focusWidget(), dialog->nameField());
    // The proposal is a.txt without its suffix, and it is selected, so that typing replaces it.
    EXPECT_EQ(dialog->nameField()->selectedText(), "a");
    EXPECT_TRUE(dialog->destField()->text().startsWith("arc://"));
    EXPECT_TRUE(dialog->problemLabel()->isVisibleTo(dialog));
    EXPECT_TRUE(dialog->problemLabel()->text().contains("inside an archive")) << dialog->problemLabel()->text().toStdString();
    EXPECT_FALSE(dialog->buttons()->okButton()->isEnabled());
    // Return does nothing while the folder will not do.
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    EXPECT_TRUE(k.dialog());

    dialog->destField()->clear();
    // Typed key by key, as a user would; the problem label and OK must follow the text without
    // leaving the field. This path has no closing slash and is accepted too.
    QTest::keyClicks(dialog->destField(), dir.qpath() + "/out");
    EXPECT_FALSE(dialog->problemLabel()->isVisibleTo(dialog));
    EXPECT_TRUE(dialog->buttons()->okButton()->isEnabled());
    dialog->nameField()->selectAll();
    QTest::keyClicks(dialog->nameField(), "kept");
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    EXPECT_FALSE(k.dialog());
    ASSERT_TRUE(test::waitUntil([&] { return test::exists(dir.file("out/kept.zip")); }, 60000));
    settle();
    EXPECT_EQ(listing("out/kept.zip"), "a.txt");
    // The second argument is the verb put into the sentence. A field holding only a blank counts
    // as empty.
    EXPECT_EQ(destinationProblem(QStringLiteral("sftp://host/x"), QStringLiteral("pack")),
              "This folder is on a remote host; archives can only be packed into a local folder. Type one here.");
    EXPECT_EQ(destinationProblem(QStringLiteral(" "), QStringLiteral("unpack")), "Type the folder to unpack into.");
}

TEST_F(PackOps, PackNamesExistingArchivesAndRefusals)
{
    dir.write("src/a.txt", "a");
    dir.write("src/b.txt", "b");
    // A folder sits where the archive "box.zip" would go, which makes the "box" case below fail.
    dir.mkdir("out/box.zip");
    dir.write("out/old.7z", "seven");
    show(L(), dir.url("src"));
    const QList<FileItem> items = L().realItems();
    const QString out = QString::fromUtf8(dir.file("out")) + u'/';

    const struct
    {
        // The name as typed. The format's suffix is added unless the name already ends in it,
        // whatever the case: "Backup2.TAR.GZ" stays as it is for tgz, while "b.zip" packed as tar
        // becomes "b.zip.tar". Names with a slash and ".." are refused.
        const char *name;
        PackFormat format;
        const char *archive; // what exists afterwards ("" = nothing new)
        // Only the start of message() is compared; "" means that no message may be open.
        const char *message;
    } cases[] = {
        { "backup", PackFormat::tgz, "out/backup.tar.gz", "" },
        { "Backup2.TAR.GZ", PackFormat::tgz, "out/Backup2.TAR.GZ", "" },
        { "b.zip", PackFormat::tar, "out/b.zip.tar", "" },
        { "x/y", PackFormat::zip, "", "Pack|" },
        { "..", PackFormat::zip, "", "Pack|" },
        { "box", PackFormat::zip, "", "Pack failed|" },
        { "sub/../new", PackFormat::zip, "", "Pack|" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A message left by the case before would otherwise be taken for the result of this one.
        k.setDialog(std::nullopt);
        // The test makes no folder "made", yet the archives are expected directly in out, so the
        // ".." in the destination has to be resolved.
        test::await(k.executePack(items, QString::fromUtf8(c.name), c.format, out + u"made/../"_qs));
        settle();
        if (*c.message) {
            EXPECT_TRUE(message().startsWith(QString::fromUtf8(c.message))) << message().toStdString();
        } else {
            EXPECT_EQ(message(), QString());
        }
        if (*c.archive) {
            EXPECT_EQ(listing(c.archive), "a.txt,b.txt");
        }
    }
    // The failed pack did not put a file in the folder's place.
    EXPECT_TRUE(platform::linkStatus(dir.file("out/box.zip"))->isDirectory());

    // An existing archive: "Replace" rewrites it whole; a 7z offers no adding.
    dir.write("src/c.txt", "c");
    // Loads the listing again so that it includes c.txt; items still holds the two older files.
    show(L(), dir.url("src"));
    k.setDialog(std::nullopt);
    test::await(k.executePack(L().realItems(), QStringLiteral("backup"), PackFormat::tgz, out));
    settle();
    EXPECT_EQ(asked.takeLast(), "backup.tar.gz already exists|Add to archive,Replace,Cancel");
    EXPECT_EQ(listing("out/backup.tar.gz"), "a.txt,b.txt,c.txt");
    answer = QStringLiteral("Cancel");
    test::await(k.executePack(items, QStringLiteral("old.7z"), PackFormat::tar, out));
    settle();
    EXPECT_EQ(test::readFile(dir.file("out/old.7z")), "seven");

    // From a pane that is no local folder nothing is packed.
    fakeLocation(L(), QUrl(QStringLiteral("sftp://h/r")), {});
    // The items are local files, but the pane they come from is now remote, and that alone leads
    // to the refusal. It comes without a job, so there is no settle before the message is read.
    test::await(k.executePack(items, QStringLiteral("r"), PackFormat::zip, out));
    EXPECT_EQ(message(), "Pack|Packing works on local files only.");
}

TEST_F(PackOps, UnpackAsksPerArchiveAndADamagedOneLeavesTheTargetAlone)
{
    dir.write("mk/a/x.txt", "new x");
    dir.write("mk/a/y.txt", "new y");
    ASSERT_EQ(test::sh(QStringLiteral("cd '%1/mk' && bsdtar -czf ../one.tar.gz a && zip -qr ../two.zip a"
                                      " && zip -qr -P secret ../locked.zip a && printf junk > ../bad.tar.gz")
                           .arg(dir.qpath())),
              0);
    // Three files for three outcomes: x.txt is in both places, keep.txt only in the target, and
    // y.txt only in the archives.
    dir.write("t/a/x.txt", "old x");
    dir.write("t/a/keep.txt", "k");
    show(L(), dir.url());
    const QList<FileItem> all = L().realItems();
    // Captures the list by reference, and expects the name to be in it.
    const auto item = [&](const char *name) {
        return *std::find_if(all.begin(), all.end(), [&](const FileItem &i) { return i.fileName() == QLatin1String(name); });
    };
    const QString target = QString::fromUtf8(dir.file("t"));

    // Encrypted and damaged archives fail with one short line; the target is as it was.
    for (const char *bad : { "locked.zip", "bad.tar.gz" }) {
        SCOPED_TRACE(bad);
        k.setDialog(std::nullopt);
        test::await(k.executeUnpack({ item(bad) }, target, false));
        EXPECT_TRUE(message().startsWith(u"Unpack failed|"_qs)) << message().toStdString();
        EXPECT_FALSE(message().contains(u'\n'));
        EXPECT_EQ(test::readFile(dir.file("t/a/x.txt")), "old x");
        // y.txt would clash with nothing, so its absence shows that not even the harmless part was
        // unpacked.
        EXPECT_FALSE(test::exists(dir.file("t/a/y.txt")));
        EXPECT_FALSE(k.busyText());
    }
    // Both archives failed before the clash on x.txt was put to the user.
    EXPECT_TRUE(asked.isEmpty());

    answer = QStringLiteral("Keep existing");
    k.setDialog(std::nullopt);
    test::await(k.executeUnpack({ item("one.tar.gz") }, target, false));
    // Exactly one question: x.txt clashes, while the folder a, present on both sides, is merged
    // without asking.
    EXPECT_EQ(asked, QStringList { u"An item of \u201Cone.tar.gz\u201D already exists in "_qs + target + u"|Replace,Keep existing,Cancel"_qs });
    EXPECT_EQ(test::readFile(dir.file("t/a/x.txt")), "old x");
    EXPECT_EQ(test::readFile(dir.file("t/a/y.txt")), "new y");
    EXPECT_EQ(test::readFile(dir.file("t/a/keep.txt")), "k");
    answer = QStringLiteral("Replace");
    test::await(k.executeUnpack({ item("two.zip") }, target, false));
    EXPECT_EQ(test::readFile(dir.file("t/a/x.txt")), "new x");
    // "Replace" works file by file; replacing the folder a as a whole would have lost keep.txt.
    EXPECT_EQ(test::readFile(dir.file("t/a/keep.txt")), "k");
    EXPECT_EQ(k.toast(), "Unpacked 1 archive(s)");

    // Subfolders named by the archive's base name; nothing hidden is left behind.
    test::await(k.executeUnpack({ item("one.tar.gz"), item("two.zip") }, target, true));
    // Only the last suffix is dropped: one.tar.gz gives "one.tar", two.zip gives "two".
    EXPECT_EQ(test::readFile(dir.file("t/one.tar/a/y.txt")), "new y");
    EXPECT_EQ(test::readFile(dir.file("t/two/a/x.txt")), "new x");
    EXPECT_EQ(k.toast(), "Unpacked 2 archive(s)");
    // QDir leaves out dot names unless Hidden is given, and the list would then be empty whatever
    // was left behind.
    EXPECT_TRUE(QDir(target).entryList({ u".vsr-*"_qs }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

} // namespace packops_test
