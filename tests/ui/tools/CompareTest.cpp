// Comparing the two panes' file lists, and choosing the files to compare side by side.

#include "tests/ui/common/KestromWindowSupport.h"

#include "controller/Compare.h"
#include "ui/tools/ToolWindows.h"

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Writes a file of `size` bytes whose modification time is `seconds` after a fixed moment.
void file(const TempDir &dir, const QByteArray &name, int size, double seconds)
{
    dir.write(name, QByteArray(size, 'x'));
    ASSERT_EQ(
        sh(QStringLiteral("touch -d @%1 '%2'").arg(1000000000.0 + seconds, 0, 'f', 3).arg(dir.qpath() + "/" + name)),
        0);
}

} // namespace

class Compare : public KestromWindowTest
{
protected:
    TempDir other;

    QSet<QString> names(PaneModel &pane)
    {
        QSet<QString> out;
        for (const FileItem &item : pane.items())
            if (pane.marked().contains(item.id()))
                out.insert(item.fileName());
        return out;
    }
};

TEST_F(Compare, MarksNewerMissingAndDifferentlySizedFiles)
{
    // Local listings carry whole seconds, so the 2.5 s below start half a second in.
    file(dir, "same", 5, 0);
    file(other, "same", 5, 2.0); // 2.0 s apart: equal
    file(dir, "newer", 5, 3);
    file(other, "newer", 5, 0.5); // left newer
    file(dir, "older", 5, 0.5);
    file(other, "older", 5, 3); // right newer
    file(dir, "size", 10, 0);
    file(other, "size", 11, 1); // within 2 s, sizes differ: both
    file(dir, "onlyLeft", 1, 0);
    file(other, "onlyRight", 1, 0);
    dir.mkdir("folderLeft");
    other.mkdir("folderRight");
    show(L(), dir.url());
    show(R(), other.url());
    L().setMarked({ FileItem::makeID(dir.url("same")) }); // a mark set by hand
    const int leftVersion = L().version();
    const int rightVersion = R().version();

    k.compareDirectories();
    EXPECT_EQ(names(L()), (QSet<QString> { "newer", "size", "onlyLeft" }));
    EXPECT_EQ(names(R()), (QSet<QString> { "older", "size", "onlyRight" }));
    EXPECT_EQ(L().version(), leftVersion + 1);
    EXPECT_EQ(R().version(), rightVersion + 1);
    EXPECT_EQ(k.toast(), "Compare: 3 marked left, 3 marked right (newer / missing / different size)");
}

TEST_F(Compare, TheToleranceIsTwoSecondsBothEndsIncluded)
{
    // Listings with sub-second dates, as a remote host gives them.
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1000000000000, Qt::UTC);
    auto item = [](const QString &name, qint64 size, const QDateTime &date) {
        return FileItem(QUrl("sftp://h/" + name), name, size, date, false, false, false, "-rw-r--r--", 1);
    };
    struct Case
    {
        qint64 leftMs, rightMs, leftSize, rightSize;
        bool leftMarked, rightMarked;
    };
    const QList<Case> cases = {
        { 2000, 0, 5, 5, false, false },
        { 0, 2000, 5, 5, false, false },
        { 2500, 0, 5, 5, true, false },
        { 0, 2500, 5, 5, false, true },
        { 1000, 0, 10, 11, true, true },
        { 2001, 0, 10, 11, true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leftMs - c.rightMs);
        fakeLocation(L(), QUrl("sftp://h/"), { item("f", c.leftSize, t0.addMSecs(c.leftMs)) });
        fakeLocation(R(), QUrl("sftp://h/"), { item("f", c.rightSize, t0.addMSecs(c.rightMs)) });
        k.compareDirectories();
        EXPECT_EQ(L().marked().size() == 1, c.leftMarked);
        EXPECT_EQ(R().marked().size() == 1, c.rightMarked);
    }
}

TEST_F(Compare, TheToastCountsEachSide)
{
    file(dir, "a", 1, 10);
    file(other, "a", 1, 0);
    file(other, "b", 1, 0);
    file(other, "c", 1, 0);
    show(L(), dir.url());
    show(R(), other.url());
    k.compareDirectories();
    EXPECT_EQ(k.toast(), "Compare: 1 marked left, 2 marked right (newer / missing / different size)");

    // Two empty folders: zero counts, and every mark gone.
    TempDir emptyLeft, emptyRight;
    show(L(), emptyLeft.url());
    show(R(), emptyRight.url());
    k.compareDirectories();
    EXPECT_TRUE(L().marked().isEmpty());
    EXPECT_EQ(k.toast(), "Compare: 0 marked left, 0 marked right (newer / missing / different size)");
}

TEST_F(Compare, ThePairOfFiles)
{
    for (const char *name : { "f1", "f2", "f3" })
        dir.write(name, "x");
    dir.mkdir("folder");
    other.write("g", "y");
    other.mkdir("sub");
    show(L(), dir.url());
    show(R(), other.url());
    auto id = [&](const TempDir &d, const char *name) { return FileItem::makeID(d.url(name)); };
    auto pair = [&] {
        const auto p = filesToCompare(L(), R());
        return p ? QStringList { p->first.fileName(), p->second.fileName() } : QStringList {};
    };

    // Two marked files and a marked folder: the two files, in list order.
    L().setMarked({ id(dir, "f2"), id(dir, "folder"), id(dir, "f1") });
    EXPECT_EQ(pair(), (QStringList { "f1", "f2" }));
    // Three marked files: the files under the cursors.
    L().setMarked({ id(dir, "f1"), id(dir, "f2"), id(dir, "f3") });
    L().setCursorID(id(dir, "f3"));
    R().setCursorID(id(other, "g"));
    EXPECT_EQ(pair(), (QStringList { "f3", "g" }));
    k.compareFiles(); // local files go to the diff editor in place
    EXPECT_TRUE(waitUntil([] {
        const QList<ToolWindow *> open = ToolWindows::windows();
        return open.size() == 1 && open.first()->windowTitle() == QStringLiteral("Compare: f3 ↔ g");
    }));
    // A folder under one cursor and a file under the other: no pair, and the toast says so.
    L().setMarked({});
    L().setCursorID(id(dir, "folder"));
    EXPECT_EQ(pair(), QStringList {});
    k.compareFiles();
    EXPECT_EQ(k.toast(), "Select two files (mark them, or put the cursor on a file in each panel)");
    // Folders under both cursors (the parent row counts as one): the folder comparison.
    R().setCursorID(id(other, "sub"));
    k.compareFiles();
    EXPECT_TRUE(k.toast().startsWith("Compare: "));
    L().setCursorID(L().items().first().id());
    ASSERT_TRUE(L().items().first().isParentUp());
    k.showToast({});
    k.compareFiles();
    EXPECT_TRUE(k.toast().startsWith("Compare: "));
}

TEST_F(Compare, AFileThatCannotBeFetchedOpensNothing)
{
    other.write("g", "y");
    show(R(), other.url());
    R().setCursorID(FileItem::makeID(other.url("g")));
    const FileItem remote(
        QUrl("sftp://h/srv/f"), "f", 1, QDateTime::currentDateTimeUtc(), false, false, false, "-rw-r--r--", 1);
    fakeLocation(L(), QUrl("sftp://h/srv"), { remote });
    const qsizetype before = ToolWindows::windows().size();
    k.compareFiles();
    // No server answers for "h": the fetch says it failed; no comparison opens.
    EXPECT_TRUE(waitUntil([&] {
        const auto *message = k.dialog() ? std::get_if<dialogs::Message>(&*k.dialog()) : nullptr;
        return message && message->title == QStringLiteral("Download failed");
    }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(ToolWindows::windows().size(), before);
}
