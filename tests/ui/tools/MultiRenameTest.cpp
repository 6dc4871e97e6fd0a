#include "ui/tools/MultiRenameView.h"

#include "TestSupport.h"
#include "engine/files/LocalVFS.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace vostrel;
using namespace vostrel::test;

namespace {

QList<FileItem> listing(const TempDir &dir, const QByteArray &sub = {})
{
    QList<FileItem> items = await(LocalVFS().list(sub.isEmpty() ? dir.url() : dir.url(sub)));
    items.removeIf([](const FileItem &it) { return it.isParentUp(); });
    std::sort(items.begin(), items.end(), [](const FileItem &a, const FileItem &b) { return a.id() < b.id(); });
    return items;
}

QList<FileItem> pick(const QList<FileItem> &items, const QStringList &names)
{
    QList<FileItem> out;
    for (const QString &n : names)
        for (const FileItem &it : items)
            if (it.fileName() == n)
                out.append(it);
    return out;
}

bool anyHidden(const TempDir &dir)
{
    QList<QByteArray> names;
    platform::readDirectoryNames(dir.path(), names);
    return std::any_of(names.begin(), names.end(), [](const QByteArray &n) { return n.startsWith(".vsr-"); });
}

QString problemOf(const QList<FileItem> &items, const QString &name, const MultiRenameView::Fields &fields = {})
{
    for (const auto &row : MultiRenameView::previews(items, fields))
        if (items[row.index].fileName() == name)
            return row.problem.value_or(QStringLiteral("-"));
    return QStringLiteral("?");
}

MultiRenameView::Fields withReplace(const QString &search, const QString &replace, bool regex = false)
{
    MultiRenameView::Fields f;
    f.search = search;
    f.replace = replace;
    f.useRegex = regex;
    return f;
}

} // namespace

TEST(MultiRename, ProblemsAreMarked)
{
    TempDir dir;
    for (const char *n : { "a.txt", "b.txt", "c.txt", "taken.txt", "photo.jpg", "Photo.jpg", "x.txt", "y.TXT" })
        dir.write(n, n);
    const QList<FileItem> all = listing(dir);

    // Default masks: nothing changes.
    const auto unchanged = MultiRenameView::previews(pick(all, { "a.txt", "b.txt", "photo.jpg" }), {});
    EXPECT_TRUE(std::none_of(unchanged.begin(), unchanged.end(), [](const auto &r) { return r.changed || r.problem; }));
    // Two names that differ only in case are one name on a case-insensitive volume.
    EXPECT_EQ(problemOf(all, "Photo.jpg"), "duplicate");

    struct Case
    {
        QStringList items;
        MultiRenameView::Fields fields;
        QString name;
        QString problem;
    } cases[] = {
        { { "a.txt" }, withReplace("a", "taken"), "a.txt", "exists" },
        // The old name of another item of the group is no obstacle...
        { { "a.txt", "b.txt" }, withReplace("a.txt", "b.txt"), "a.txt", "duplicate" },
        { { "a.txt", "b.txt" }, [] { auto f = withReplace("(a|b)", "$1"); f.nameMask = "[N]x"; return f; }(), "a.txt",
            "-" },
        // ...but an entry that only matches a target without case, beside the item, is another file.
        { { "photo.jpg" }, withReplace("^p", "P", true), "photo.jpg", "exists" },
        { { "x.txt", "y.TXT" }, [] { MultiRenameView::Fields f; f.nameMask = "same"; f.caseMode = CaseMode::lower; return f; }(),
            "y.TXT", "duplicate" },
        { { "a.txt" }, withReplace("a", "sub/a"), "a.txt", "invalid character" },
        { { "a.txt" }, [] { MultiRenameView::Fields f; f.nameMask = ""; f.extMask = ""; return f; }(), "a.txt",
            "empty name" },
        { { "a.txt" }, [] { MultiRenameView::Fields f; f.nameMask = ".."; f.extMask = ""; return f; }(), "a.txt",
            "invalid character" },
        { { "a.txt" }, [] { MultiRenameView::Fields f; f.nameMask = QString(252, 'n'); return f; }(), "a.txt",
            "invalid character" },
        { { "a.txt" }, [] { MultiRenameView::Fields f; f.nameMask = QString(251, 'n'); return f; }(), "a.txt", "-" },
        { { "a.txt" }, [] { MultiRenameView::Fields f; f.nameMask = "[C1:99999999]"; return f; }(), "a.txt",
            "invalid character" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(problemOf(pick(all, c.items), c.name, c.fields), c.problem) << qPrintable(c.items.join(',') + " " + c.fields.nameMask);
    }
}

// Duplicates are counted per folder: one new name in two folders is two files, and many items
// given one name in a folder are all marked, whichever order their rows come in.
TEST(MultiRename, DuplicatesArePerFolder)
{
    TempDir dir;
    for (const char *n : { "a/x.txt", "a/y.txt", "a/Z.txt", "b/x.txt", "c/q.txt" })
        dir.write(n, n);
    const QList<FileItem> items = listing(dir, "c") + listing(dir, "a") + listing(dir, "b");
    MultiRenameView::Fields same;
    same.nameMask = "same";
    same.caseMode = CaseMode::lower;
    std::map<QByteArray, QString> problems;
    for (const auto &row : MultiRenameView::previews(items, same))
        problems[platform::nativePath(items[row.index].url()).mid(dir.path().size() + 1)]
            = row.problem.value_or(QStringLiteral("-"));
    EXPECT_EQ(problems,
        (std::map<QByteArray, QString> { { "a/x.txt", "duplicate" }, { "a/y.txt", "duplicate" },
            { "a/Z.txt", "duplicate" }, { "b/x.txt", "-" }, { "c/q.txt", "-" } }));
    const auto unchanged = MultiRenameView::previews(items, {});
    EXPECT_TRUE(std::none_of(unchanged.begin(), unchanged.end(), [](const auto &r) { return r.problem.has_value(); }));
}

TEST(MultiRename, SearchAndReplace)
{
    EXPECT_EQ(MultiRenameView::replaced("img12.jpg", "(\\d+)", "-$1-", true), "img-12-.jpg");
    EXPECT_EQ(MultiRenameView::replaced("a(b(c", "(", "[", true), "a[b[c");
    EXPECT_EQ(MultiRenameView::replaced("photo.jpg", ".jpg", ".png", false), "photo.png");
    EXPECT_EQ(MultiRenameView::replaced("a.b", ".", "_", false), "a_b");
    EXPECT_EQ(MultiRenameView::replaced("ab", "(a)(b)", "$2\\$1$0$9", true), "b$1ab");
    EXPECT_EQ(MultiRenameView::replaced("abc", "^", ">", true), ">abc");
    EXPECT_EQ(MultiRenameView::replaced("aaa", "a", "b", false), "bbb");
    // A runaway pattern gives up within its step limit instead of freezing the window.
    const QString longName = QString(4000, 'a') + QLatin1Char('!');
    EXPECT_EQ(MultiRenameView::replaced(longName, "(a+)+$", "x", true).size(), longName.size());
    // Bytes that are not UTF-8 pass through a regular expression unchanged.
    const QString bad = platform::pathIdentity("bad\xff.txt");
    EXPECT_EQ(platform::argumentBytes(MultiRenameView::replaced(bad, "\\.txt$", ".md", true)), "bad\xff.md");
    EXPECT_EQ(platform::argumentBytes(MultiRenameView::replaced(bad, "a", "A", true)), "bAd\xff.txt");
}

namespace {

// Rows for the items with the given new names (as "Start!" would pass them).
QList<MultiRenameView::Preview> forced(const QList<FileItem> &items, const QStringList &names)
{
    QList<MultiRenameView::Preview> rows = MultiRenameView::previews(items, {});
    for (qsizetype i = 0; i < rows.size(); ++i) {
        rows[i].newName = names[i];
        rows[i].changed = true;
    }
    return rows;
}

} // namespace

// Swaps, rotations and case-only changes all go through hidden names; no content is lost and
// no hidden name is left.
TEST(MultiRename, RunsSwapsAndRotations)
{
    TempDir dir;
    dir.write("s/a.txt", "A");
    dir.write("s/b.txt", "B");
    dir.write("r/a.x", "1");
    dir.write("r/b.x", "2");
    dir.write("r/c.x", "3");
    dir.write("c/photo.jpg", "P");

    {
        const TempDir &d = dir;
        const QList<FileItem> items = listing(d, "s");
        MultiRenameView swap(items, {});
        swap.run(forced(items, { "b.txt", "a.txt" }));
        EXPECT_TRUE(swap.error().isEmpty()) << qPrintable(swap.error());
        EXPECT_EQ(readFile(d.file("s/a.txt")), "B");
        EXPECT_EQ(readFile(d.file("s/b.txt")), "A");
        // Undo goes through hidden names as well, so a swap can be undone.
        swap.undo();
        EXPECT_TRUE(swap.error().isEmpty()) << qPrintable(swap.error());
        EXPECT_EQ(readFile(d.file("s/a.txt")), "A");
        EXPECT_EQ(readFile(d.file("s/b.txt")), "B");
        EXPECT_TRUE(swap.undoStack().isEmpty());
    }
    {
        const QList<FileItem> items = listing(dir, "r");
        MultiRenameView view(items, {});
        view.run(forced(items, { "b.x", "c.x", "a.x" }));
        EXPECT_TRUE(view.error().isEmpty()) << qPrintable(view.error());
        EXPECT_EQ(readFile(dir.file("r/b.x")), "1");
        EXPECT_EQ(readFile(dir.file("r/c.x")), "2");
        EXPECT_EQ(readFile(dir.file("r/a.x")), "3");
    }
    {
        const QList<FileItem> items = listing(dir, "c");
        MultiRenameView view(items, {});
        MultiRenameView::Fields f;
        f.caseMode = CaseMode::first;
        view.setFields(f);
        ASSERT_TRUE(view.startButton()->isEnabled());
        view.start();
        EXPECT_TRUE(view.error().isEmpty()) << qPrintable(view.error());
        EXPECT_EQ(readFile(dir.file("c/Photo.jpg")), "P");
        EXPECT_FALSE(exists(dir.file("c/photo.jpg")));
    }
    for (const char *sub : { "s", "r", "c" }) {
        QList<QByteArray> names;
        platform::readDirectoryNames(dir.file(sub), names);
        for (const QByteArray &n : names)
            EXPECT_FALSE(n.startsWith(".vsr-")) << n.constData();
    }
}

// A rename that fails midway: b -> a and a -> c, where c appears after the preview. Every item
// ends under its old or its new name, the stranger c is untouched, and there is one error line.
TEST(MultiRename, FailureMidwayLosesNothing)
{
    TempDir dir;
    dir.write("a", "A");
    dir.write("b", "B");
    const QList<FileItem> items = pick(listing(dir), { "b", "a" });
    const QList<MultiRenameView::Preview> rows = forced(items, { "a", "c" });
    dir.write("c", "outside");
    int done = 0;
    MultiRenameView view(items, [&] { ++done; });
    view.run(rows);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(view.error().count('\n'), 0);
    EXPECT_TRUE(view.error().startsWith("a: ")) << qPrintable(view.error());
    EXPECT_EQ(readFile(dir.file("c")), "outside");
    EXPECT_EQ(readFile(dir.file("a")), "A");
    EXPECT_EQ(readFile(dir.file("b")), "B");
    EXPECT_FALSE(anyHidden(dir));
    EXPECT_TRUE(view.undoStack().isEmpty());
}

// One move of two fails: the other is done and can be undone; an undo that cannot put an item
// back keeps that pair and says so, and the window stays open.
TEST(MultiRename, PartialRunAndFailedUndo)
{
    TempDir dir;
    dir.write("one", "1");
    dir.write("two", "2");
    const QList<FileItem> items = pick(listing(dir), { "one", "two" });
    MultiRenameView::Fields f;
    f.nameMask = "[N]-new";
    QList<MultiRenameView::Preview> rows = MultiRenameView::previews(items, f);
    dir.write("two-new", "stranger");
    MultiRenameView view(items, {});
    view.run(rows);
    EXPECT_TRUE(view.error().startsWith("two: ")) << qPrintable(view.error());
    EXPECT_EQ(readFile(dir.file("one-new")), "1");
    EXPECT_EQ(readFile(dir.file("two")), "2");
    EXPECT_EQ(view.undoStack().size(), 1);
    EXPECT_TRUE(view.undoButton()->isEnabled());

    // Someone takes the old name before the undo.
    dir.write("one", "someone else");
    view.undo();
    EXPECT_FALSE(view.error().isEmpty());
    EXPECT_EQ(view.undoStack().size(), 1);
    EXPECT_EQ(readFile(dir.file("one-new")), "1");
    EXPECT_EQ(readFile(dir.file("one")), "someone else");
    EXPECT_FALSE(anyHidden(dir));

    ASSERT_EQ(::unlink(dir.file("one").constData()), 0);
    view.undo();
    EXPECT_TRUE(view.error().isEmpty()) << qPrintable(view.error());
    EXPECT_EQ(readFile(dir.file("one")), "1");
    EXPECT_TRUE(view.undoStack().isEmpty());
}

TEST(MultiRename, NamesAreBytes)
{
    TempDir dir;
    dir.write("bad\xff.txt", "bytes");
    const QList<FileItem> items = listing(dir);
    ASSERT_EQ(items.size(), 1);
    MultiRenameView view(items, {});
    MultiRenameView::Fields f;
    view.setFields(f);
    EXPECT_FALSE(view.startButton()->isEnabled()); // "[N]" leaves the name as it is
    f.nameMask = "[N]_1";
    view.setFields(f);
    ASSERT_TRUE(view.startButton()->isEnabled());
    view.start();
    EXPECT_TRUE(view.error().isEmpty()) << qPrintable(view.error());
    QList<QByteArray> names;
    platform::readDirectoryNames(dir.path(), names);
    EXPECT_EQ(names, QList<QByteArray> { "bad\xff_1.txt" });
}

// With many items the preview is computed on the thread pool; the newest edit wins, and
// "Start!" acts on the fields as they are, not on a preview still on its way.
TEST(MultiRename, BackgroundPreviewNewestWins)
{
    TempDir dir;
    const int n = MultiRenameView::kBackgroundThreshold + 500;
    for (int i = 0; i < n; ++i)
        dir.write(QByteArray("f") + QByteArray::number(i), {});
    const QList<FileItem> items = listing(dir);
    MultiRenameView view(items, {});
    ASSERT_TRUE(waitUntil([&] { return view.previewCurrent(); }, 60000));
    for (const char *mask : { "[N]-a", "[N]-b", "[N]-c" })
        view.nameMaskField()->setText(QString::fromLatin1(mask));
    EXPECT_FALSE(view.previewCurrent());
    ASSERT_TRUE(waitUntil([&] { return view.previewCurrent(); }, 60000));
    EXPECT_TRUE(view.shownRows().first().newName.endsWith("-c"));

    view.nameMaskField()->setText("[N]-d");
    view.start(); // before the background preview of "-d" has arrived
    EXPECT_TRUE(view.error().isEmpty()) << qPrintable(view.error());
    EXPECT_TRUE(exists(dir.file("f0-d")));
    EXPECT_FALSE(exists(dir.file("f0-c")));
}
