/*
 * Drives a pane's cursor, marks, selection commands and quick search over real files. A Fixture
 * fills a temporary folder and opens a pane on it; the case then calls the pane and compares the
 * cursor row or the names it gets back. Row 0 is the parent row "..", so the first real entry is
 * row 1. Cursor and mark changes are checked right after the call, while a reload and the pattern
 * match have to be waited for.
 */
#include "PaneTestSupport.h"

#include <QSignalSpy>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// The pane is declared after the folder, so it is destroyed first and never outlives the directory
// it shows.
struct Fixture
{
    TempDir dir;
    std::unique_ptr<PaneModel> pane;

    explicit Fixture(const QList<QByteArray> &files, const QList<QByteArray> &folders = {})
    {
        for (const QByteArray &name : files)
            dir.write(name, "x");
        for (const QByteArray &name : folders)
            dir.mkdir(name);
        pane = paneOn(dir.url());
    }
    const FileItem &row(int index) const { return pane->items().at(index); }
    // The lookup is dereferenced unchecked, so the name must be listed at that moment.
    int rowOf(const char *name) const { return *pane->index(idOf(dir.url(name))); }
    QStringList markedNames() const { return names(pane->markedItems()); }
};

} // namespace

TEST(PaneCursor, TargetsFollowMarksThenTheCursorButNeverTheParentRow)
{
    Fixture f({"a", "b", "c"});
    ASSERT_EQ(rowNames(*f.pane), (QStringList{"..", "a", "b", "c"}));
    EXPECT_EQ(f.pane->cursorItem()->fileName(), "..");
    EXPECT_TRUE(f.pane->targetItems().isEmpty());
    f.pane->setCursor(2);
    EXPECT_EQ(names(f.pane->targetItems()), QStringList{"b"});
    f.pane->toggleMark(f.row(3));
    f.pane->toggleMark(f.row(1));
    f.pane->toggleMark(f.row(0)); // the parent row cannot be marked
    // The marks displace the cursor's own "b", and come in row order although "c" was marked
    // before "a".
    EXPECT_EQ(names(f.pane->targetItems()), (QStringList{"a", "c"}));
    EXPECT_EQ(f.pane->cursorItem()->fileName(), "b");
    EXPECT_EQ(names(f.pane->realItems()), (QStringList{"a", "b", "c"}));
}

TEST(PaneCursor, MovesClampAndCountAMissingCursorAsRowZero)
{
    Fixture f({"1", "2", "3", "4", "5", "6", "7", "8", "9"});
    ASSERT_EQ(f.pane->items().size(), 10);
    const int version = f.pane->version();
    f.pane->setCursorID(std::nullopt);
    // Without a cursor the move counts from row 0, so a step of 1 lands on row 1.
    f.pane->moveCursor(1);
    EXPECT_EQ(f.pane->cursorRow(), 1);
    f.pane->setCursorID(QStringLiteral("/gone"));
    EXPECT_EQ(f.pane->cursorRow(), -1);
    EXPECT_FALSE(f.pane->cursorItem());
    // The unknown ID gave row -1, but the move again counts from 0: 0 - 1 is clamped to row 0.
    f.pane->moveCursor(-1);
    EXPECT_EQ(f.pane->cursorRow(), 0);
    f.pane->setCursor(1000);
    EXPECT_EQ(f.pane->cursorRow(), 9);
    f.pane->setCursor(-5);
    EXPECT_EQ(f.pane->cursorRow(), 0);
    EXPECT_EQ(f.pane->version(), version); // cursor moves are not content changes
}

TEST(PaneCursor, MarkingOperations)
{
    Fixture f({"a", "b", "c", "d", "e", "f"}, {"dir"});
    // Rows: .., dir, a, b, c, d, e, f
    f.pane->selectAll();
    EXPECT_EQ(f.pane->marked().size(), 7);
    EXPECT_FALSE(f.pane->marked().contains(".."));

    f.pane->setMarked(f.pane->marked() + QSet<QString>{"/not/listed"});
    const int version = f.pane->version();
    // All seven listed entries were marked, so none is left; the unlisted ID is not carried over
    // into the new marks.
    f.pane->invertMarks();
    EXPECT_TRUE(f.pane->marked().isEmpty());
    EXPECT_EQ(f.pane->version(), version + 1);

    f.pane->setCursor(5);
    f.pane->toggleMark(f.row(3)); // already marked rows stay marked
    // The range runs from the cursor to the given row, both included: rows 5 down to 2 are "d" to
    // "a".
    f.pane->markRange(f.row(2));
    EXPECT_EQ(f.markedNames(), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(f.pane->cursorRow(), 5);
    f.pane->markRange(f.row(0)); // up to the parent row, which is skipped
    EXPECT_EQ(f.markedNames(), (QStringList{"dir", "a", "b", "c", "d"}));

    f.pane->clearMarks();
    f.pane->setCursorID(std::nullopt);
    // With no cursor the range has no other end, so nothing is marked; here the missing cursor
    // does not count as row 0.
    f.pane->markRange(f.row(7));
    EXPECT_TRUE(f.pane->marked().isEmpty());
}

TEST(PaneCursor, SameExtensionIgnoresCaseAndFolders)
{
    Fixture f({"a.JPG", "b.jpg", "c.Jpg", "d.txt", "noext"}, {"x.jpg"});
    QSignalSpy beeps(f.pane.get(), &PaneModel::beeped);
    f.pane->setCursor(f.rowOf("x.jpg"));
    // The cursor is on a folder, whose ".jpg" does not count as an extension: one beep, no marks.
    f.pane->selectSameExtension(true);
    EXPECT_EQ(beeps.size(), 1);
    EXPECT_TRUE(f.pane->marked().isEmpty());

    f.pane->setCursor(f.rowOf("a.JPG"));
    f.pane->selectSameExtension(true);
    EXPECT_EQ(f.markedNames(), (QStringList{"a.JPG", "b.jpg", "c.Jpg"}));
    f.pane->toggleMark(f.row(f.rowOf("d.txt")));
    f.pane->selectSameExtension(false);
    EXPECT_EQ(f.markedNames(), QStringList{"d.txt"});
    EXPECT_EQ(beeps.size(), 1);
}

TEST(PaneCursor, RestoreSelectionReplacesMarksOnlyWhenSomethingSavedIsListed)
{
    Fixture f({"a", "b", "c"});
    f.pane->setSavedSelection({idOf(f.dir.url("a")), idOf(f.dir.url("b")), "/elsewhere"});
    f.pane->toggleMark(f.row(3));
    // Two of the three saved IDs are listed, which is enough: they replace the mark on "c" and the
    // third is dropped.
    EXPECT_TRUE(f.pane->restoreSelection());
    EXPECT_EQ(f.markedNames(), (QStringList{"a", "b"}));

    sh(QString("rm %1/a %1/b").arg(f.dir.qpath()));
    const int version = f.pane->version();
    f.pane->reload();
    ASSERT_TRUE(installedAfter(*f.pane, version));
    // After the reload only ".." and "c" remain, so row 1 is now "c".
    f.pane->toggleMark(f.row(1));
    EXPECT_FALSE(f.pane->restoreSelection());
    EXPECT_EQ(f.markedNames(), QStringList{"c"});
}

TEST(PaneCursor, PatternSelection)
{
    Fixture f({"banana", "notes.txt", "READ.TXT", "a.md"}, {"docs.txt"});
    // Masks are trimmed and ignore case, a regex may match anywhere in the name, a broken one
    // finds nothing, and a blank mask finds everything in either mode.
    struct Case
    {
        QString mask;
        bool regex;
        bool dirs;
        QStringList expected;
    } cases[] = {
        {" \t*.txt  ", false, false, {"notes.txt", "READ.TXT"}},
        {"*.txt", false, true, {"docs.txt", "notes.txt", "READ.TXT"}},
        {"a", true, false, {"a.md", "banana", "READ.TXT"}},
        {"^a", true, false, {"a.md"}},
        {"[", true, true, {}},
        {"", false, false, {"a.md", "banana", "notes.txt", "READ.TXT"}},
        {"  ", true, true, {"docs.txt", "a.md", "banana", "notes.txt", "READ.TXT"}},
    };
    for (const Case &c : cases) {
        const QList<FileItem> found = test::await(f.pane->matchingItems(c.mask, c.regex, c.dirs));
        EXPECT_EQ(names(found), c.expected) << c.mask.toStdString() << " regex " << c.regex;
    }
}

TEST(PaneCursor, QuickSearchPrefersPrefixesAndStepsWithWrapping)
{
    Fixture f({"Makefile", "prepare.sh", "Report.pdf", "rest.txt"});
    // Rows: .., Makefile, prepare.sh, Report.pdf, rest.txt
    f.pane->beginQuickSearch("rep");
    // "prepare.sh" also contains "rep" and stands earlier, but a name that begins with the text
    // wins.
    EXPECT_EQ(f.pane->cursorItem()->fileName(), "Report.pdf");
    f.pane->beginQuickSearch("epa");
    EXPECT_EQ(f.pane->cursorItem()->fileName(), "prepare.sh");
    f.pane->beginQuickSearch("*");
    EXPECT_EQ(f.pane->cursorItem()->fileName(), "prepare.sh"); // no match: nothing moves
    EXPECT_EQ(f.pane->quickSearch(), "*");

    f.pane->beginQuickSearch("");
    EXPECT_EQ(f.pane->quickSearch(), "");
    f.pane->quickSearchAppend("R");
    f.pane->quickSearchAppend("E");
    EXPECT_EQ(f.pane->quickSearch(), "RE");
    EXPECT_EQ(f.pane->cursorItem()->fileName(), "Report.pdf");
    // Stepping stays among the names that begin with "RE"; "prepare.sh", which merely contains it,
    // is passed over.
    f.pane->quickSearchStep(1);
    EXPECT_EQ(f.pane->cursorItem()->fileName(), "rest.txt");
    f.pane->quickSearchStep(1);
    EXPECT_EQ(f.pane->cursorItem()->fileName(), "Report.pdf");
    f.pane->quickSearchStep(-1);
    EXPECT_EQ(f.pane->cursorItem()->fileName(), "rest.txt");

    f.pane->beginQuickSearch("m");
    EXPECT_EQ(f.pane->cursorItem()->fileName(), "Makefile");
    f.pane->quickSearchStep(1);
    EXPECT_EQ(f.pane->cursorItem()->fileName(), "Makefile");
    f.pane->setCursor(3);
    // The text becomes empty, and an empty text matches nothing to jump to, so the cursor stays on
    // row 3.
    f.pane->quickSearchBackspace();
    EXPECT_EQ(f.pane->quickSearch(), "");
    EXPECT_EQ(f.pane->cursorRow(), 3);
    f.pane->quickSearchBackspace();
    EXPECT_EQ(f.pane->quickSearch(), "");
}

TEST(PaneCursor, QuickSearchIgnoresCaseBeyondAscii)
{
    // The name has a capital Ä and the search a small ä, two different UTF-8 sequences that
    // folding ASCII letters alone would not match.
    Fixture f({"\xc3\x84rger.txt", "zebra"}); // Ärger.txt
    f.pane->beginQuickSearch(QString::fromUtf8("\xc3\xa4r")); // är
    EXPECT_EQ(f.pane->cursorItem()->fileName(), QString::fromUtf8("\xc3\x84rger.txt"));
}
