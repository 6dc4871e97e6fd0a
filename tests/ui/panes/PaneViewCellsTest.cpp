// What the cells show: colours and weights, size texts, link, hard-link and cloud trailers,
// the size column's width, and the cursor row painted by the table.

#include "PaneViewFixture.h"

#include "ui/panes/FileTableDelegate.h"
#include "engine/files/Theme.h"

#include <QImage>

namespace vostrel::test {
namespace {

// Builds an item from its data alone: nothing is created on disk, and the default URL merely
// places it under /tmp. Size is 10 bytes and the date is now. Pass a URL to make the entry remote.
FileItem entry(
    const QString &name, bool dir = false, const QString &attr = QStringLiteral("-rw-r--r--"), const QUrl &url = {})
{
    const QUrl at = url.isEmpty() ? platform::localURL(QByteArray("/tmp/") + name.toUtf8()) : url;
    FileItem item(at, name, 10, QDateTime::currentDateTime(), dir, false, false, attr, 1);
    return item;
}

TEST(PaneViewCells, NameAndTextColours)
{
    const Theme &t = Theme::classic();
    // The name starts with a dot like a hidden one, yet the parent entry is expected in the folder
    // colour.
    FileItem parent = entry(QStringLiteral(".."), true);
    parent.setIsParentUp(true);
    const QUrl remote(QStringLiteral("sftp://host/x/A.ZIP"));
    struct Case
    {
        const char *what;
        FileItem item;
        bool marked;
        bool cursor;
        QColor name;
        QColor text;
    };
    // The mark and the cursor win over the colour of the kind. Archive endings match in any case
    // but count for local files alone, while the script ending is case-sensitive: go.sh is drawn
    // as executable, go.SH as plain text.
    const Case cases[] = {
        { "folder", entry(QStringLiteral("docs"), true), false, false, t.dirText, t.text },
        { "hidden file", entry(QStringLiteral(".profile")), false, false, t.hiddenText, t.hiddenText },
        { "hidden folder", entry(QStringLiteral(".git"), true), false, false, t.hiddenText, t.hiddenText },
        { "parent entry", parent, false, false, t.dirText, t.text },
        { "local archive in capitals", entry(QStringLiteral("A.ZIP")), false, false, t.archiveText, t.text },
        { "remote archive", entry(QStringLiteral("A.ZIP"), false, QStringLiteral("-rw-r--r--"), remote), false, false,
            t.text, t.text },
        { "executable without extension", entry(QStringLiteral("run"), false, QStringLiteral("-rwxr-xr-x")), false,
            false, t.execText, t.text },
        { "executable .sh", entry(QStringLiteral("go.sh"), false, QStringLiteral("-rwxr-xr-x")), false, false,
            t.execText, t.text },
        { "executable .SH", entry(QStringLiteral("go.SH"), false, QStringLiteral("-rwxr-xr-x")), false, false, t.text,
            t.text },
        { "executable .txt", entry(QStringLiteral("n.txt"), false, QStringLiteral("-rwxr-xr-x")), false, false, t.text,
            t.text },
        { "marked", entry(QStringLiteral("m.txt")), true, false, t.marked, t.marked },
        { "cursor", entry(QStringLiteral("c.txt")), false, true, t.cursorActiveText, t.cursorActiveText },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FileTableDelegate::nameColor(c.item, t, c.marked, c.cursor), c.name) << c.what;
        EXPECT_EQ(FileTableDelegate::textColor(c.item, t, c.marked, c.cursor), c.text) << c.what;
    }
    // The cursor on a marked name blends in 35 % of the mark colour; the other columns don't.
    const QColor blended = FileTableDelegate::nameColor(entry(QStringLiteral("m")), t, true, true);
    // Makes sure there is a blend at all, since the tolerance in the next check could hide a very
    // small one.
    EXPECT_NE(blended, t.cursorActiveText);
    EXPECT_NEAR(blended.redF(), t.cursorActiveText.redF() * 0.65 + t.marked.redF() * 0.35, 0.01);
    EXPECT_EQ(FileTableDelegate::textColor(entry(QStringLiteral("m")), t, true, true), t.cursorActiveText);
}

TEST(PaneViewCells, SizeTexts)
{
    FileItem parent = entry(QStringLiteral(".."), true);
    parent.setIsParentUp(true);
    FileItem folder = entry(QStringLiteral("d"), true);
    FileItem linkedFolder = folder;
    linkedFolder.setIsSymlink(true);
    FileItem computed = folder;
    computed.setCalculatedSize(1234567);
    FileItem file = entry(QStringLiteral("f"));
    file.setSize(123456789012345);
    FileItem small = entry(QStringLiteral("s"));
    small.setSize(999);
    // Digits are grouped in threes from the right with dots, so 1234567 becomes "1.234.567". Its
    // length, 9, is what sizeTextLength() must return, separators included.
    const std::pair<FileItem, const char *> cases[] = {
        { parent, "<DIR>" },
        { folder, "<DIR>" },
        { linkedFolder, "<LNK>" },
        { computed, "1.234.567" },
        { file, "123.456.789.012.345" },
        { small, "999" },
    };
    for (const auto &[item, text] : cases) {
        EXPECT_EQ(FileTableModel::sizeText(item, false, 0), QString::fromUtf8(text));
        EXPECT_EQ(FileTableModel::sizeTextLength(item), QString::fromUtf8(text).size()) << text;
    }
    // Only a folder without a size can have failed; a busy one shows the animation.
    EXPECT_EQ(FileTableModel::sizeText(folder, false, 0, true), QStringLiteral("<ERR>"));
    // A size already computed outranks the failure flag, and the parent entry ignores it.
    EXPECT_EQ(FileTableModel::sizeText(computed, false, 0, true), QStringLiteral("1.234.567"));
    EXPECT_EQ(FileTableModel::sizeText(parent, false, 0, true), QStringLiteral("<DIR>"));
    // Busy outranks failed. The number picks the animation's picture: 1 gives U+231B and 2 gives
    // U+23F3.
    EXPECT_EQ(FileTableModel::sizeText(folder, true, 2, true), QStringLiteral("\u23F3 \u2026"));
    EXPECT_EQ(FileTableModel::sizeText(folder, true, 1), QStringLiteral("\u231B \u2026"));
    EXPECT_EQ(FileTableModel::sizeText(folder, true, 2), QStringLiteral("\u23F3 \u2026"));
    // Empty although entry() gave the item the current time: the parent row shows no date.
    EXPECT_EQ(FileTableModel::dateText(parent), QString());
}

class PaneCellsTest : public PaneViewTest
{
protected:
    FileTableDelegate *delegate() { return static_cast<FileTableDelegate *>(table(left)->itemDelegate()); }
    // The path is relative to the test's folder, as in "w/rel", and must belong to the folder the
    // left pane shows, because the row found is used as an index without a check.
    FileItem item(const QByteArray &rel) { return L().items().at(row(L(), rel)); }
};

TEST_F(PaneCellsTest, LinksShowTheirDestinationAsStoredAndHardLinksTheirCount)
{
    dir.mkdir("t");
    dir.write("t/x", "x");
    dir.mkdir("w");
    dir.write("h", "h");
    const auto inW = [&](const char *cmd) {
        return sh(QStringLiteral("cd '%1' && %2").arg(QString::fromUtf8(dir.file("w")), QString::fromUtf8(cmd)));
    };
    // Targets are relative to w, where the links lie. The four cases are a good link, one to a
    // missing file, a second name for h, and a path whose "./" must survive unnormalised.
    ASSERT_EQ(inW("ln -s ../t/x rel && ln -s ../t/none broken && ln ../h hard && ln -s ../t/./x dotted"), 0);
    show(L(), dir.url("w"));

    const auto rel = FileTableBridge::resolveLink(dir.url("w/rel"));
    ASSERT_TRUE(rel);
    EXPECT_EQ(rel->dest, QStringLiteral("../t/x"));
    EXPECT_TRUE(rel->exists);
    EXPECT_EQ(FileTableBridge::resolveLink(dir.url("w/dotted"))->dest, QStringLiteral("../t/./x"));
    EXPECT_FALSE(FileTableBridge::resolveLink(dir.url("w/broken"))->exists);
    // A hard link is an ordinary file with no destination, so there is nothing to resolve.
    EXPECT_FALSE(FileTableBridge::resolveLink(dir.url("w/hard")));

    const auto relDeco = delegate()->decoration(item("w/rel"));
    EXPECT_EQ(relDeco.suffix, QStringLiteral("  \u2192 ../t/x"));
    EXPECT_TRUE(relDeco.link);
    EXPECT_FALSE(relDeco.broken);
    EXPECT_TRUE(delegate()->decoration(item("w/broken")).broken);
    // The count is 2 because h and w/hard name the same file.
    EXPECT_EQ(delegate()->decoration(item("w/hard")).suffix, QStringLiteral("  \u26D3 2"));

    // Remote entries bring their own destination; a cloud-only file gets its cloud.
    FileItem remote
        = entry(QStringLiteral("r"), false, QStringLiteral("lrwxrwxrwx"), QUrl(QStringLiteral("sftp://host/r")));
    // No server is asked: the destination and the broken state are taken from the item's own
    // fields.
    remote.setIsSymlink(true);
    remote.setLinkTarget(QStringLiteral("/etc/hosts"));
    remote.setLinkBroken(true);
    const auto remoteDeco = delegate()->decoration(remote);
    EXPECT_EQ(remoteDeco.suffix, QStringLiteral("  \u2192 /etc/hosts"));
    EXPECT_TRUE(remoteDeco.broken);
    FileItem cloud = entry(QStringLiteral("c"));
    cloud.setDataless(true);
    // U+FE0E after the cloud asks for its text form instead of the coloured emoji.
    EXPECT_EQ(delegate()->decoration(cloud).suffix, QStringLiteral("  \u2601\uFE0E"));
}

// Links laid out like those on a system's root: the names are whole in a wide column and
// shortened only when the column really is too narrow for them.
TEST_F(PaneCellsTest, LinkNamesAreWholeBesideTheirDestinationWhenThereIsRoom)
{
    const char *names[] = { "bin", "lib", "lib32", "lib64", "sbin", "libexec" };
    for (const char *name : names) {
        dir.mkdir(QByteArray("usr/") + name);
        // Makes links such as bin → usr/bin. Both placeholders are filled in one call, and %2
        // stands for the target's last part as well as the link's name.
        ASSERT_EQ(sh(QStringLiteral("cd '%1' && ln -s usr/%2 %2").arg(QString::fromUtf8(dir.file("")),
                      QString::fromLatin1(name))),
            0);
    }
    show(L(), dir.url());
    for (const char *name : names) {
        const int r = row(L(), name);
        ASSERT_GE(r, 0) << name;
        // The width is read from the table as laid out, so the check covers the room a name really
        // gets.
        const int width = table(left)->visualRect(table(left)->model()->index(r, FileTableModel::name)).width();
        EXPECT_EQ(delegate()->shownName(item(name), width), QString::fromLatin1(name)) << name << " in " << width;
    }
    // 90 pixels are too few for this name, so an ellipsis must appear.
    const QString narrow = delegate()->shownName(item("libexec"), 90);
    EXPECT_TRUE(narrow.contains(u'\u2026')) << qPrintable(narrow);
}

// The date column's default width holds a whole date in the current format, in the font the
// table draws it with, at any font size.
TEST_F(PaneCellsTest, TheDateColumnFitsAWholeDate)
{
    dir.write("a", "a");
    // Month, day, hour and minute all have two digits, so a format that drops leading zeros still
    // gives its full length.
    ASSERT_EQ(sh(QStringLiteral("touch -d '2088-12-28 20:58' '%1'").arg(QString::fromUtf8(dir.file("a")))), 0);
    show(L(), dir.url());
    for (double size : { 12.0, 18.0 }) {
        AppSettings::shared().setFontSize(size);
        // Lets the table take over the new font size before its column is measured.
        QCoreApplication::processEvents();
        const QString text = FileTableModel::dateText(item("a"));
        const auto &look = static_cast<const FileTableBridge *>(left->bridge())->look();
        // Numbers may be drawn in more than one font, and the column has to hold the date in all
        // of them, with 10 pixels to spare.
        for (const QFont &font : look.numberFont) {
            EXPECT_GE(table(left)->horizontalHeader()->sectionSize(FileTableModel::date),
                QFontMetrics(font).horizontalAdvance(text) + 10)
                << qPrintable(text) << " at " << size;
        }
    }
    // The settings are shared by the whole process, so the size is put back for the tests that
    // follow.
    AppSettings::shared().setFontSize(12);
}

TEST_F(PaneCellsTest, TheSizeColumnGrowsOnceAndNeverShrinks)
{
    dir.write("a", "a");
    show(L(), dir.url());
    QHeaderView *header = table(left)->horizontalHeader();
    const int initial = header->sectionSize(FileTableModel::size);
    QList<FileItem> items = L().items();
    FileItem huge = entry(QStringLiteral("huge"));
    huge.setId(QStringLiteral("/tmp/huge"));
    // Drawn as "123.456.789.012.345", 19 characters, which is more than the initial width holds.
    huge.setSize(123456789012345);
    L().setItems(items + QList<FileItem> { huge });
    const int grown = header->sectionSize(FileTableModel::size);
    EXPECT_GT(grown, initial);
    // The list is as it was before the huge file, but the width must stay, so columns don't jump
    // as folders change.
    L().setItems(items);
    EXPECT_EQ(header->sectionSize(FileTableModel::size), grown);
}

TEST_F(PaneCellsTest, AFolderSizeThatFailedIsDrawnAsFailed)
{
    dir.mkdir("d");
    show(L(), dir.url());
    // A folder on a server that cannot be reached: its size computation fails for real.
    FileItem remote(QUrl("sftp://nobody@host.invalid/srv/data"), "data", 0, {}, true, false, false, QString(), 1);
    L().setItems(L().items() + QList<FileItem> { remote });
    // Keeps the cursor off the failed row, whose own colours are examined below.
    L().setCursorID(id("d"));
    L().calcSize(remote);
    ASSERT_TRUE(waitUntil([&] { return L().calculating().isEmpty(); }, 20000));
    ASSERT_TRUE(L().sizeFailed().contains(remote.id()));
    QCoreApplication::processEvents();

    VSTableView *t = table(left);
    const int failedRow = int(L().items().size()) - 1;
    const QModelIndex cell = t->model()->index(failedRow, FileTableModel::size);
    EXPECT_EQ(cell.data().toString(), QStringLiteral("<ERR>"));
    // The other folder has no size either, but nothing failed there: the failure belongs to one
    // item.
    EXPECT_EQ(t->model()->index(row(L(), "d"), FileTableModel::size).data().toString(), QStringLiteral("<DIR>"));

    // Drawn in red, not left blank and not passed off as "<DIR>".
    const QImage shot = t->viewport()->grab().toImage();
    // The picture may have more pixels than the widget has units: at a ratio of 2, x = 100 is
    // found at pixel 200.
    const qreal dpr = shot.devicePixelRatio();
    const QRect rect = t->visualRect(cell);
    bool red = false;
    for (int x = rect.left(); x <= rect.right() && !red; ++x) {
        for (int y = rect.top(); y <= rect.bottom() && !red; ++y) {
            const QColor c(shot.pixel(int(x * dpr), int(y * dpr)));
            // The edges of letters are smoothed into the background, so a range of reds is
            // accepted instead of one exact colour.
            red = c.red() > 200 && c.green() < 140 && c.blue() < 140;
        }
    }
    EXPECT_TRUE(red);
}

TEST_F(PaneCellsTest, TheCursorRowIsFilledInTheActivePaneAndFramedInTheOther)
{
    dir.write("a", "a");
    dir.write("b", "b");
    show(L(), dir.url());
    show(R(), dir.url());
    L().setCursorID(id("b"));
    R().setCursorID(id("b"));
    k.setActive(PaneSide::left);
    QCoreApplication::processEvents();
    const Theme &t = Theme::classic();

    VSTableView *active = table(left);
    // Any column would do, as just the row's height and position are used; the pixels are taken
    // near the right edge of the viewport.
    const QRect rowRect = active->visualRect(active->model()->index(row(L(), "b"), FileTableModel::date));
    QImage shot = active->viewport()->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    const auto pixel = [&](const QImage &img, int x, int y) { return QColor(img.pixel(int(x * dpr), int(y * dpr))); };
    EXPECT_EQ(pixel(shot, active->viewport()->width() - 2, rowRect.center().y()), t.cursorActiveBg);
    // Five pixels above the top lies in the row before, which shows that the fill stays within its
    // own row.
    EXPECT_EQ(pixel(shot, active->viewport()->width() - 2, rowRect.top() - 5), t.background);

    VSTableView *inactive = table(right);
    shot = inactive->viewport()->grab().toImage();
    const int y = inactive->visualRect(inactive->model()->index(row(R(), "b"), 0)).top();
    // Ten pixels below the top edge is inside the row, clear of the frame line.
    EXPECT_EQ(pixel(shot, inactive->viewport()->width() - 2, y + 10), t.background) << "no fill";
    bool dashed = false;
    // A single pixel could fall into a gap between two dashes, so twenty along the top edge are
    // searched and one match is enough.
    for (int x = 40; x < 60; ++x)
        dashed = dashed || pixel(shot, x, y) == t.cursorInactiveBorder;
    EXPECT_TRUE(dashed);
}

} // namespace
} // namespace vostrel::test
