/*
 * Runs the diff editor on real files in temporary folders and checks the bytes on disk, the status
 * texts and the rows in both panes. The tests mostly reach the controller through Editor, which
 * answers its questions from preset values, records them and waits until the first load has
 * produced a result. Edits go in through a pane's text view or copyBlock and mark the side dirty
 * at once, but the comparison that renews blocks and rows follows later. A test must therefore
 * wait for the block count to change, or for appliedGen to reach editGen, before it relies on
 * rows. The last test drives the same controller through a visible window and its copy button.
 */
#include "ui/main/MainWindow.h"
#include "ui/tools/DiffContainer.h"
#include "ui/tools/DiffEditorController.h"
#include "ui/tools/DiffGutter.h"
#include "ui/tools/DiffTextView.h"
#include "ui/tools/LineNumbers.h"
#include "ui/tools/ToolWindows.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "TestSupport.h"

#include "platform/Paths.h"

#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace diffeditortest {

// The callbacks capture this, so an Editor has to stay where it was built: a moved one would still
// record into the old object.
struct Editor {
    std::unique_ptr<DiffEditorController> ctl;
    QList<DiffEditorController::Question> asked;
    // With "no" as the default, a question the test did not expect makes save() return false
    // instead of passing unnoticed.
    int answer = DiffEditorController::answerNo;
    int unsavedAnswer = DiffEditorController::answerCancel;
    QStringList failures;
    int beeps = 0;

    Editor(const QUrl &l, const QUrl &r, bool le = true, bool re = true)
        : ctl(std::make_unique<DiffEditorController>(l, r, le, re))
    {
        // The hooks go in before the wait below, so anything raised while the files load is
        // recorded too.
        ctl->ask = [this](DiffEditorController::Question q, const QString &) {
            asked.append(q);
            // Unsaved edits have their own answer, so a test can choose "Save" on closing without
            // also agreeing to overwrite or re-encode a file.
            return q == DiffEditorController::Question::unsavedEdits ? unsavedAnswer : answer;
        };
        ctl->showFailure = [this](const QString &, const QString &text) { failures.append(text); };
        ctl->beep = [this] { ++beeps; };
        ctl->container()->resize(1000, 600);
        // Files that can be compared end with a status, others (binary, too large, unreadable)
        // with a message, so either text counts as done. A fatal assertion cannot be used in a
        // constructor; after a timeout the test runs on with the failure recorded.
        EXPECT_TRUE(waitUntil([&] { return !ctl->loading() && (!ctl->status().isEmpty() || !ctl->message().isEmpty()); }));
    }
    // An arrow on an Editor reaches the controller, a dot reaches the recorded questions, failures
    // and beeps.
    DiffEditorController *operator->() { return ctl.get(); }
};

// Filler rows appear here as empty lines; realLines() is the one that leaves them out.
QString paneText(DiffSide &side)
{
    return side.tv->plainText();
}

} // namespace diffeditortest

using namespace diffeditortest;

// Saved unedited, every kind of file is written back byte for byte.
TEST(DiffEditor, SavingUneditedKeepsEveryByte)
{
    // The entries cover mixed and lone line ends, a missing last newline, an empty file, a byte
    // order mark, and characters such as U+2028 and U+0085 that must come back as text, not as
    // spaces or line breaks.
    const QList<QByteArray> contents {
        "a\r\nb\r\n",
        "a\nb",
        "",
        "caf\xe9\nna\xefve\n", // Latin-1
        "one\r\ntwo\nthree\r\nfour",
        "lone\rcr\n\r\r\n",
        "nbsp\xc2\xa0x\nls\xe2\x80\xa8x\nps\xe2\x80\xa9x\nnel\xc2\x85x\n",
        "\xef\xbb\xbf" "bom\n",
        "\n\n\n",
    };
    TempDir dir;
    for (qsizetype i = 0; i < contents.size(); ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        dir.write(name, contents[i]);
        // The other side differs from each entry, so rows that exist only to align the panes must
        // not reach the saved file. The empty entry, for example, stands opposite one line and
        // must still be saved as zero bytes.
        dir.write(name + ".other", "zzz\n");
        Editor e(dir.url(name), dir.url(name + ".other"));
        ASSERT_TRUE(e->message().isEmpty()) << qPrintable(e->message());
        EXPECT_TRUE(e->save(e->left()));
        EXPECT_EQ(readFile(dir.file(name)), contents[i]) << i;
        // Even the Latin-1 entry is saved without a question, because no typed character needs
        // another encoding.
        EXPECT_TRUE(e.asked.isEmpty());
    }
}

// Private-use characters (icon fonts use them) are text like any other: they survive an
// unedited save and compare as themselves, never as the characters the panes stand in for.
TEST(DiffEditor, PrivateUseCharactersStayThemselves)
{
    TempDir dir;
    // The literals are split because a hex escape takes in every hex digit after it: "\xb0b" would
    // be read as one escape, not as a byte and the letter b.
    const QByteArray icons = "a\xef\xa3\xb0" "b\n" // U+F8F0
                             "\xef\xa3\xb4\xef\xa3\xb7\xef\xa3\xb7" "c\n" // U+F8F4 U+F8F7 U+F8F7
                             "\xef\xa3\xb7\n" // a lone U+F8F7 at the end of a line
                             "\xef\xa3\xb6\xef\xa3\xb8\r\n"; // U+F8F6 U+F8F8
    dir.write("icons", icons);
    dir.write("nbsp", "x\xc2\xa0y\n");
    dir.write("pua", "x\xef\xa3\xb4y\n"); // U+F8F4 where the other has a no-break space
    {
        Editor e(dir.url("icons"), dir.url("nbsp"));
        EXPECT_TRUE(e->save(e->left()));
        EXPECT_EQ(readFile(dir.file("icons")), icons);
    }
    Editor e(dir.url("nbsp"), dir.url("pua"));
    EXPECT_EQ(e->status(), "1 difference block(s)");
    EXPECT_TRUE(e->save(e->right()));
    EXPECT_EQ(readFile(dir.file("pua")), "x\xef\xa3\xb4y\n");
}

TEST(DiffEditor, ReadingSizesBinaryAndFailures)
{
    TempDir dir;
    // The limit itself is still allowed: kSizeLimit bytes load, one byte more is too large.
    dir.write("limit", QByteArray(DiffEditorController::kSizeLimit, 'a'));
    dir.write("over", QByteArray(DiffEditorController::kSizeLimit + 1, 'a'));
    QByteArray zeroLate(9000, 'x');
    // Only a zero byte among the first 8192 makes a file binary. Offset 8192 is the first one past
    // that range, so "late" loads as text; offset 8191 is the last one inside it, so "early" does
    // not.
    zeroLate[8192] = '\0';
    dir.write("late", zeroLate);
    QByteArray zeroEarly = zeroLate;
    zeroEarly[8191] = '\0';
    dir.write("early", zeroEarly);
    // The length is given because a plain C string would end at the first zero byte and leave just
    // "a".
    const QByteArray utf16("a\0b\0", 4);
    dir.write("u1", utf16);
    dir.write("u2", utf16);

    auto r = DiffEditorController::read(dir.file("limit"));
    EXPECT_TRUE(r.loaded);
    r = DiffEditorController::read(dir.file("over"));
    EXPECT_FALSE(r.loaded);
    EXPECT_TRUE(r.tooLarge);
    EXPECT_EQ(DiffEditorController::loadMessage(r, r, dir.file("over"), dir.file("over")),
        "File too large to compare (limit 8 MB)");
    EXPECT_TRUE(DiffEditorController::read(dir.file("late")).loaded);
    EXPECT_TRUE(DiffEditorController::read(dir.file("early")).binary);

    Editor same(dir.url("u1"), dir.url("u2"));
    EXPECT_EQ(same->message(), "Binary files — identical (4 B vs 4 B)");
    // One binary side is enough: "late" on its own loads as text, yet the pair gets the binary
    // message.
    Editor differ(dir.url("u1"), dir.url("late"));
    EXPECT_TRUE(differ->message().startsWith("Binary files — different (4 B vs "));

    // A FIFO is never opened (reading it would block), a missing file says why.
    ASSERT_EQ(::mkfifo(dir.file("fifo").constData(), 0600), 0);
    r = DiffEditorController::read(dir.file("fifo"));
    EXPECT_FALSE(r.loaded);
    EXPECT_FALSE(r.error.isEmpty());
    // Both files are missing, and the message names the left one.
    Editor missing(dir.url("nothing"), dir.url("nothing2"));
    EXPECT_TRUE(missing->message().startsWith("Cannot read nothing: ")) << qPrintable(missing->message());

    auto lines = DiffEditorController::read(dir.write("crlf", "a\r\nb\r\n"));
    ASSERT_TRUE(lines.loaded);
    // The final line end is kept as the trailing flag and does not add an empty third line.
    EXPECT_EQ(lines.loaded->lines.texts(), (QStringList { "a", "b" }));
    EXPECT_TRUE(lines.loaded->crlf);
    EXPECT_TRUE(lines.loaded->trailing);
    lines = DiffEditorController::read(dir.write("nofinal", "a\nb"));
    EXPECT_FALSE(lines.loaded->trailing);
    // 0xE9 followed by a newline is not valid UTF-8, so the bytes are read as Latin-1.
    lines = DiffEditorController::read(dir.write("latin", "\xe9\n"));
    EXPECT_EQ(lines.loaded->enc, DiffSide::Encoding::latin1);
}

TEST(DiffEditor, UnreadableFilesAreNamedNotCalledTooLargeOrIdentical)
{
    // Root can read files whatever their mode, so the chmod calls below would have no effect. The
    // test then runs again in an unprivileged child, and this process only checks the child's exit
    // code.
    if (getuid() == 0 && !isUnprivilegedChild()) {
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    TempDir dir;
    dir.write("a", "x\n");
    dir.write("b", "y\n");
    ::chmod(dir.file("a").constData(), 0);
    ::chmod(dir.file("b").constData(), 0);
    Editor e(dir.url("a"), dir.url("b"));
    EXPECT_TRUE(e->message().startsWith("Cannot read a: ")) << qPrintable(e->message());
    // Two failed reads both come without content, and that must not count as equal.
    EXPECT_FALSE(e->message().contains("identical"));

    // A writable file in a folder that cannot be written: saved in place, nothing left over.
    dir.write("ro/f", "old\n");
    dir.write("ro/g", "old\n");
    dir.write("ro2", "new\n");
    // The old content waits in this user's cache while the new one is written.
    qputenv("XDG_CACHE_HOME", dir.mkdir("cache"));
    const QString cache = dir.qpath() + "/cache";
    // The value is grep's exit status: 0 if a name with "vsr-" is in the cache, nonzero if not.
    // Comparing it with the status after the save shows whether a backup was left behind.
    const int cacheBefore = sh("ls -A '" + cache + "/Vostrel' 2>/dev/null | grep -q vsr-");
    // Both editors load while the folder can still be written; the modes change afterwards, so
    // only the saves meet them.
    Editor w(dir.url("ro/f"), dir.url("ro2"));
    Editor v(dir.url("ro/g"), dir.url("ro2"));
    ::chmod(dir.file("ro/g").constData(), 0444);
    ::chmod(dir.file("ro").constData(), 0500);
    // The cursor has not been moved from the start of the text, so "old" becomes "typed old".
    w->left().tv->insertText("typed ");
    EXPECT_TRUE(w->save(w->left())) << qPrintable(w.failures.join('\n'));
    EXPECT_EQ(readFile(dir.file("ro/f")), "typed old\n");
    EXPECT_EQ(sh("ls -A '" + cache + "/Vostrel' 2>/dev/null | grep -q vsr-"), cacheBefore);
    // Neither the file nor its folder can be written: the save fails, the file stays, the
    // side stays dirty.
    v->left().tv->insertText("typed ");
    EXPECT_TRUE(v->dirtyLeft());
    EXPECT_FALSE(v->save(v->left()));
    // One failed save is reported once, not once for each way of writing that was tried.
    EXPECT_EQ(v.failures.size(), 1);
    EXPECT_TRUE(v->dirtyLeft());
    EXPECT_EQ(readFile(dir.file("ro/g")), "old\n");
    // Closing with "Save" when the write fails keeps the window open.
    v.unsavedAnswer = DiffEditorController::answerSave;
    // The "Save" answer leads into the same failing write, and its result must stop the close or
    // the typed text would be lost.
    EXPECT_FALSE(v->confirmClose());
    ::chmod(dir.file("ro").constData(), 0700);
}

TEST(DiffEditor, SaveReplacesThroughTemporaryAndKeepsModeAndLink)
{
    TempDir dir;
    dir.write("real", "one\n");
    ::chmod(dir.file("real").constData(), 0640);
    // The link's target is relative, so it resolves to "real" in the same folder.
    ASSERT_EQ(::symlink("real", dir.file("link").constData()), 0);
    dir.write("other", "two\n");
    Editor e(dir.url("link"), dir.url("other"));
    // The second argument is the direction: true copies left to right, false right to left. Here
    // "two" replaces "one" on the left.
    e->copyBlock(0, false);
    // The copy changes the text at once, but the block disappears only when the new comparison has
    // been applied.
    ASSERT_TRUE(waitUntil([&] { return e->hunkCount() == 0; }));
    EXPECT_TRUE(e->dirtyLeft());
    EXPECT_TRUE(e->save(e->left()));
    EXPECT_FALSE(e->dirtyLeft());
    EXPECT_EQ(e->status(), "Saved link");
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. A save that replaced the link
    // with a regular file would fail here.
    ASSERT_EQ(::lstat(dir.file("link").constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(dir.file("real")), "two\n");
    ASSERT_EQ(::stat(dir.file("real").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // grep returns nonzero when it finds nothing, so NE 0 means that no such name is in the
    // folder.
    EXPECT_NE(sh("ls -A " + dir.qpath() + " | grep -q vsr"), 0); // no temporary left

    // A file with a second name keeps it: both names show the saved content.
    dir.write("linked", "one\n");
    ASSERT_EQ(::link(dir.file("linked").constData(), dir.file("second").constData()), 0);
    {
        Editor h(dir.url("linked"), dir.url("other"));
        h->copyBlock(0, false);
        ASSERT_TRUE(waitUntil([&] { return h->hunkCount() == 0; }));
        EXPECT_TRUE(h->save(h->left()));
    }
    EXPECT_EQ(readFile(dir.file("second")), "two\n");
    struct stat a {}, b {};
    ASSERT_EQ(::stat(dir.file("linked").constData(), &a), 0);
    ASSERT_EQ(::stat(dir.file("second").constData(), &b), 0);
    // Renaming a new file over "linked" would give it another inode and leave "second" with the
    // old text. The same inode and a link count of 2 show that the content was written into the
    // existing file.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);

    // Changed on disk since loading: asked, and "no" leaves the other writer's content.
    dir.write("real", "someone else\n");
    e->left().tv->insertText("x");
    EXPECT_FALSE(e->save(e->left()));
    // This is the only question in the editor's whole life, so its own earlier save to "real" was
    // not taken for a change by someone else.
    EXPECT_EQ(e.asked, QList { DiffEditorController::Question::changedOnDisk });
    EXPECT_EQ(readFile(dir.file("real")), "someone else\n");
}

TEST(DiffEditor, KeptLinesKeepTheirEndsAndLatin1AsksBeforeUtf8)
{
    TempDir dir;
    dir.write("mixed", "a\r\nb\nc\r\n");
    dir.write("latin", "caf\xe9\n");
    dir.write("other", "q\n");
    Editor e(dir.url("mixed"), dir.url("latin"));
    // The text ends with a newline, so the last line of the view is the empty one after "c", and
    // the typed line lands at the end of the file.
    e->left().tv->setCursorPos({ e->left().tv->lineCount() - 1, 0 });
    e->left().tv->insertText("new\n");
    EXPECT_TRUE(e->save(e->left()));
    // The typed "\n" is saved as CRLF, while "b" keeps its bare LF between two CRLF lines.
    EXPECT_EQ(readFile(dir.file("mixed")), "a\r\nb\nc\r\nnew\r\n");

    e->right().tv->setCursorPos({ 0, 0 });
    // The euro sign has no Latin-1 code, so this line cannot be written in the encoding it was
    // read in.
    e->right().tv->insertText(QString::fromUtf8("\u20ac"));
    EXPECT_FALSE(e->save(e->right()));
    EXPECT_EQ(e.asked, QList { DiffEditorController::Question::saveAsUtf8 });
    EXPECT_EQ(readFile(dir.file("latin")), "caf\xe9\n");
    e.answer = DiffEditorController::answerYes;
    // The edit survived the refused save, so the same text can be saved once the answer is yes.
    EXPECT_TRUE(e->save(e->right()));
    // Only the typed character is UTF-8; the bytes the user did not touch stay as they were.
    EXPECT_EQ(readFile(dir.file("latin")),
        "\xe2\x82\xac"
        "caf\xe9\n");
}

// Saving writes every untouched line, and every untouched byte of an edited line, as it was
// read; an edited line keeps its own line end. "Save as UTF-8" is asked only when typed
// characters do not fit a Latin-1 line, and says which lines change.
TEST(DiffEditor, EditsChangeOnlyTheBytesTyped)
{
    struct Case
    {
        QByteArray file;
        int line; // from 1
        int column; // -1: the end of the line
        QString typed;
        QByteArray saved;
        bool asksUtf8;
    };
    const QList<Case> cases {
        { "caf\xc3\xa9 ok\nbad \xff\n", 2, -1, QString::fromUtf8("\u20ac"), "caf\xc3\xa9 ok\nbad \xff\xe2\x82\xac\n",
            true },
        { "caf\xc3\xa9 ok\nbad \xff\n", 1, -1, "!", "caf\xc3\xa9 ok!\nbad \xff\n", false },
        { "caf\xc3\xa9 ok\nbad \xff\n", 1, 0, QString::fromUtf8("\u00e9"),
            "\xc3\xa9"
            "caf\xc3\xa9 ok\nbad \xff\n",
            false },
        { "caf\xc3\xa9 ok\nbad \xff\n", 2, 4, QString::fromUtf8("\u00e9"), "caf\xc3\xa9 ok\nbad \xe9\xff\n", false },
        { "a\nb\r\nc\n", 2, -1, "X", "a\nbX\r\nc\n", false },
        { "a\r\nb\nc\r\n", 2, -1, "X", "a\r\nbX\nc\r\n", false },
        { "a\nb", 2, -1, "X", "a\nbX", false },
        { "one\r\n\xff\nthree\n", 2, 0, "2", "one\r\n2\xff\nthree\n", false },
        { "\xef\xbb\xbf"
          "bom\nx\xfe\n",
            1, -1, "!",
            "\xef\xbb\xbf"
            "bom!\nx\xfe\n",
            false },
    };
    TempDir dir;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const QByteArray name = "f" + QByteArray::number(i);
        dir.write(name, c.file);
        dir.write(name + ".same", c.file);
        Editor e(dir.url(name), dir.url(name + ".same"));
        QString question;
        // This replaces the Editor's own callback to get at the question text as well. It must go
        // on filling asked, which is checked after the save.
        e->ask = [&](DiffEditorController::Question q, const QString &text) {
            e.asked.append(q);
            question = text;
            return int(DiffEditorController::answerYes);
        };
        DiffTextView *tv = e->left().tv;
        // Cases count lines from 1, the view from 0. The end column is counted in characters
        // shown, not bytes: "caf\xc3\xa9 ok" is 8 bytes but ends at column 7.
        tv->setCursorPos({ c.line - 1, c.column < 0 ? int(tv->text(c.line - 1).size()) : c.column });
        tv->insertText(c.typed);
        EXPECT_TRUE(e->save(e->left())) << i;
        EXPECT_EQ(readFile(dir.file(name)), c.saved) << i;
        EXPECT_EQ(e.asked.contains(DiffEditorController::Question::saveAsUtf8), c.asksUtf8) << i;
        if (c.asksUtf8) {
            EXPECT_TRUE(question.contains(QStringLiteral("line %1").arg(c.line))) << qPrintable(question);
        }
        // Saved again without a further edit: nothing moves.
        EXPECT_TRUE(e->save(e->left())) << i;
        // After the euro case the line holds a raw 0xFF next to UTF-8 bytes. Encoding it afresh
        // from the text shown would change one or the other.
        EXPECT_EQ(readFile(dir.file(name)), c.saved) << i;
    }
}

// One bad byte turns only its own line to Latin-1: the valid lines show as UTF-8.
TEST(DiffEditor, ValidLinesOfAFileWithABadByteShowAsUtf8)
{
    TempDir dir;
    dir.write("m", "caf\xc3\xa9 ok\nbad \xff\n");
    dir.write("o", "caf\xc3\xa9 ok\n");
    Editor e(dir.url("m"), dir.url("o"));
    // 0xFF shows as ÿ, its Latin-1 character, while the é above it is decoded from two bytes. Only
    // the first two lines are taken, so the end of the pane's text does not matter.
    EXPECT_EQ(paneText(e->left()).section(u'\n', 0, 1), QString::fromUtf8("caf\u00e9 ok\nbad \u00ff"));
    EXPECT_EQ(e->status(), "1 difference block(s)");
}

TEST(DiffEditor, BlocksFillersNavigationAndCopy)
{
    TempDir dir;
    dir.write("l", "a\nb\nc\nd\n");
    dir.write("r", "a\nx\nc\nd\ne\n");
    // The right side is opened read-only, which the copy attempts below depend on.
    Editor e(dir.url("l"), dir.url("r"), true, false);
    // Row 1 pairs "b" with "x" and row 4 pairs a filler with "e"; the equal rows between them keep
    // the two blocks apart.
    EXPECT_EQ(e->hunkCount(), 2);
    EXPECT_EQ(e->current(), 0);
    EXPECT_EQ(e->status(), "2 difference block(s)");
    EXPECT_EQ(paneText(e->left()), "a\nb\nc\nd\n\n");
    EXPECT_EQ(paneText(e->right()), "a\nx\nc\nd\ne\n");
    // The line is fetched anew on each call, because its code changes when another block becomes
    // current.
    const auto filler = [&] { return e->left().tv->lines()[4]; };
    EXPECT_TRUE(filler().filler);
    EXPECT_EQ(filler().code, 4);
    // Rows of the current block carry a code 10 higher. Row 1 has 11 while block 0 is current, and
    // the filler goes from 4 to 14 after the step to block 1.
    EXPECT_EQ(e->left().tv->lines()[1].code, 11);
    EXPECT_EQ(e->realLines(e->left()), (QStringList { "a", "b", "c", "d" }));
    QStringList labels;
    // The ruler numbers real lines only, so the filler row gets an empty label.
    for (int row = 0; row < e->left().tv->rowCount(); ++row)
        labels.append(e.ctl->ruler(0)->label(row));
    EXPECT_EQ(labels, (QStringList { "1", "2", "3", "4", "" }));

    // Navigation stops at the first and last block and does not wrap around.
    e->go(-1);
    EXPECT_EQ(e->current(), 0);
    e->go(1);
    EXPECT_EQ(e->current(), 1);
    EXPECT_EQ(filler().code, 14);
    e->go(1);
    EXPECT_EQ(e->current(), 1);

    // A read-only side takes no copy; the editable left takes the added line.
    e->copyBlock(1, true);
    // A refused copy to a read-only side is silent; the beep is for a copy that comes too early.
    EXPECT_EQ(e.beeps, 0);
    EXPECT_FALSE(e->dirtyRight());
    // Block 1 is the filler opposite "e", so copying to the left turns the filler into a real
    // fifth line.
    e->copyBlock(1, false);
    EXPECT_TRUE(e->dirtyLeft());
    ASSERT_TRUE(waitUntil([&] { return e->hunkCount() == 1; }));
    EXPECT_EQ(e->realLines(e->left()), (QStringList { "a", "b", "c", "d", "e" }));

    // Typing makes the rows stale: a copy before the comparison beeps and changes nothing.
    e->left().tv->insertText("z");
    const QString before = paneText(e->left());
    e->copyBlock(0, false);
    EXPECT_EQ(e.beeps, 1);
    EXPECT_EQ(paneText(e->left()), before);
    // The refused copy must not block the pending comparison, which still has to catch up with the
    // typing.
    ASSERT_TRUE(waitUntil([&] { return e->appliedGen() == e->editGen(); }));
}

TEST(DiffEditor, TypingOnAFillerMakesItRealAndIdenticalFilesHaveNoMarks)
{
    TempDir dir;
    dir.write("l", "a\n");
    dir.write("r", "a\nb\n");
    Editor e(dir.url("l"), dir.url("r"));
    // Row 1 on the left is the filler opposite "b".
    e->left().tv->setCursorPos({ 1, 0 });
    e->left().tv->insertText("typed");
    // This holds at once, before any new comparison: typing alone makes the row count as text that
    // a save would write.
    EXPECT_EQ(e->realLines(e->left()), (QStringList { "a", "typed" }));
    ASSERT_TRUE(waitUntil([&] { return e->appliedGen() == e->editGen(); }));
    EXPECT_EQ(e->hunkCount(), 1);
    // Both sides now have a line in row 1, so it is a changed line and no longer one that only the
    // right side has.
    EXPECT_EQ(e->rows()[1].kind, DiffRow::Kind::changed);

    dir.write("same", "a\n");
    Editor same(dir.url("l"), dir.url("same"));
    EXPECT_EQ(same->status(), "Files are identical");
    // Without blocks there is no current one, which is -1 and not 0.
    EXPECT_EQ(same->current(), -1);
    EXPECT_EQ(same->left().tv->lines()[0].code, 0);
    EXPECT_FALSE(same->left().tv->lines()[0].filler);
}

TEST(DiffEditor, LayoutAndSynchronizedScrolling)
{
    TempDir dir;
    QByteArray many;
    for (int i = 0; i < 400; ++i)
        many += QByteArray::number(i) + "\n";
    dir.write("l", many);
    // The extra line gives the left pane a filler at the end, so both panes have the same number
    // of rows and the same scroll range.
    dir.write("r", many + "end\n");
    Editor e(dir.url("l"), dir.url("r"));
    e->container()->resize(1000, 300);
    // Qt sends a hidden widget its resize event only when it is shown, so the panes are laid out
    // by hand here.
    e->layoutPanes();
    // Two rulers and the gutter take 46 pixels each, and the panes share the rest: (1000 - 3 * 46)
    // / 2 = 431.
    EXPECT_EQ(e->left().tv->geometry(), QRect(46, 0, 431, 300));
    EXPECT_EQ(e->gutter()->geometry(), QRect(477, 0, 46, 300));
    EXPECT_EQ(e.ctl->ruler(1)->geometry(), QRect(523, 0, 46, 300));
    EXPECT_EQ(e->right().tv->geometry(), QRect(569, 0, 431, 300));
    e->right().tv->verticalScrollBar()->setValue(120);
    EXPECT_EQ(e->left().tv->verticalScrollBar()->value(), 120);
    e->left().tv->verticalScrollBar()->setValue(30);
    EXPECT_EQ(e->right().tv->verticalScrollBar()->value(), 30);
    // Only the vertical position is shared; each pane scrolls sideways on its own.
    e->left().tv->horizontalScrollBar()->setValue(5);
    EXPECT_EQ(e->right().tv->horizontalScrollBar()->value(), 0);
}

TEST(DiffEditor, OptionChangesCompareOnceAfterTheLastToggle)
{
    TempDir dir;
    dir.write("l", "A\n");
    dir.write("r", "a\n");
    Editor e(dir.url("l"), dir.url("r"));
    EXPECT_EQ(e->hunkCount(), 1);
    e->setIgnoreCase(true);
    e->setIgnoreCase(false);
    e->setIgnoreCase(true);
    // The count starts at 1, so this wait cannot pass on the old result. It also fails if the
    // middle toggle, which switches the option off, has the last word.
    ASSERT_TRUE(waitUntil([&] { return e->hunkCount() == 0; }));
    EXPECT_EQ(e->status(), "Files are identical");
}

// In the window on screen: after "→ Copy block" both sides still show where the block was.
TEST(DiffEditor, BothSidesStayOnACopiedBlock)
{
    TempDir dir;
    QByteArray left, right;
    for (int i = 0; i < 400; ++i) {
        left += "line " + QByteArray::number(i) + "\n";
        right += (i % 90 == 45 ? "other " : "line ") + QByteArray::number(i) + "\n";
        if (i % 90 == 60)
            right += "added after " + QByteArray::number(i) + "\n";
    }
    dir.write("l", left);
    dir.write("r", right);
    MainWindow window(Kestrom::shared(), AppSettings::shared());
    window.resize(1200, 800);
    window.show();
    DiffEditorController *ctl = ToolWindows::openDiff(dir.url("l"), dir.url("r"), "l", "r", true, true);
    // The pointer becomes null when the window is destroyed, which the end of the test waits for.
    QPointer<ToolWindow> shown(ToolWindows::windows().last());
    ASSERT_TRUE(waitUntil([&] { return !ctl->loading() && ctl->hunkCount() > 0; }));
    ASSERT_TRUE(shown->isVisible());
    const int blocks = ctl->hunkCount();
    const auto onScreen = [](DiffSide &side, int row) {
        const int first = side.tv->firstVisible();
        // The division drops a row that is cut off at the bottom, so a row counts as on screen
        // only if it fits completely.
        const int lines = side.tv->viewport()->height() / side.tv->rowHeight();
        return row >= first && row < first + lines;
    };
    // Both targets are added lines, which the copy removes from the right side. The higher one
    // goes first, so block 3 keeps its number when block 5 is gone.
    for (const int target : { 5, 3 }) {
        SCOPED_TRACE(target);
        while (ctl->current() < target)
            ctl->go(1);
        while (ctl->current() > target)
            ctl->go(-1);
        QCoreApplication::processEvents();
        const int row = ctl->hunks()[target].first;
        ASSERT_TRUE(onScreen(ctl->left(), row) && onScreen(ctl->right(), row));
        QPushButton *copy = nullptr;
        for (QPushButton *b : shown->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("→ Copy block"))
                copy = b;
        ASSERT_NE(copy, nullptr);
        const int before = ctl->hunkCount();
        QTest::mouseClick(copy, Qt::LeftButton);
        // The smaller count shows that the block is gone, and equal generations show that no
        // comparison is still due that could move the rows again.
        ASSERT_TRUE(waitUntil([&] { return ctl->hunkCount() == before - 1 && ctl->appliedGen() == ctl->editGen(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(ctl->left().tv->verticalScrollBar()->value(), ctl->right().tv->verticalScrollBar()->value());
        EXPECT_TRUE(onScreen(ctl->left(), row)) << ctl->left().tv->firstVisible();
        EXPECT_TRUE(onScreen(ctl->right(), row)) << ctl->right().tv->firstVisible();
    }
    EXPECT_EQ(ctl->hunkCount(), blocks - 2);
    shown->closeDirectly();
    // A window that was only hidden would leave the pointer set, so this proves that it was really
    // deleted.
    EXPECT_TRUE(waitUntil([&] { return !shown; }));
}
