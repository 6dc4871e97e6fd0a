// The pane table: keys go to the controller only, clicks and header clicks reach the pane,
// columns follow the view mode, the cursor row stays in view, drags and drops, the clipboard.

#include "PaneViewFixture.h"

#include "controller/KeyMap.h"
#include "engine/files/LocalVFS.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>

namespace vostrel::test {
namespace {

class PaneTableTest : public PaneViewTest
{
protected:
    void files()
    {
        for (const char *name : { "a.txt", "b.txt", "c.txt", "d.txt", "e.txt" })
            dir.write(name, "x");
        dir.mkdir("sub");
        show(L(), dir.url());
        L().setCursorID(id("a.txt"));
        QCoreApplication::processEvents();
    }
    // Counts the triggers of a window-wide shortcut, as a menu item would have one.
    int *menuShortcut(const QKeySequence &keys)
    {
        auto *action = new QAction(window.get());
        action->setShortcut(keys);
        window->addAction(action);
        auto *count = new int(0);
        counters.emplace_back(count);
        QObject::connect(action, &QAction::triggered, [count] { ++*count; });
        return count;
    }
    std::vector<std::unique_ptr<int>> counters;
};

TEST_F(PaneTableTest, KeysReachTheControllerAndNothingIsSwallowedByTheTable)
{
    files();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    focusTable(left);
    VSTableView *t = table(left);
    const int start = row(L(), "a.txt");

    // Arrows move the pane's cursor; the table's selection follows it.
    QTest::keyClick(t, Qt::Key_Down);
    EXPECT_EQ(cursorRow(L()), start + 1);
    EXPECT_EQ(selectedRow(t), start + 1);

    // A typed letter goes into the command line; the table does not jump to "c.txt".
    QTest::keyClick(t, Qt::Key_C, Qt::NoModifier);
    EXPECT_EQ(k.commandLine(), QStringLiteral("c"));
    EXPECT_EQ(cursorRow(L()), start + 1);
    // Text composed by an input method is typed the same way.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("\u00E9"));
    QCoreApplication::sendEvent(t, &composed);
    EXPECT_EQ(k.commandLine(), QStringLiteral("c\u00E9"));
    EXPECT_EQ(cursorRow(L()), start + 1);
    // Space belongs to the command line while it holds text; the table's own selection
    // toggle never runs.
    QTest::keyClick(t, Qt::Key_Space);
    EXPECT_EQ(k.commandLine(), QStringLiteral("c\u00E9 "));
    EXPECT_EQ(selectedRow(t), start + 1);
    EXPECT_TRUE(L().marked().isEmpty());
    k.clearCommandLine();

    // Bound chords win over menu shortcuts: Ctrl+A marks everything, F5 is the copy command.
    int *selectAllMenu = menuShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    int *f5Menu = menuShortcut(QKeySequence(Qt::Key_F5));
    QTest::keyClick(t, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(*selectAllMenu, 0);
    EXPECT_EQ(L().marked().size(), L().items().size() - 1); // all but the parent entry
    EXPECT_EQ(selectedRow(t), start + 1) << "Qt's own select-all must not run";
    QTest::keyClick(t, Qt::Key_F5);
    EXPECT_EQ(*f5Menu, 0);
    ASSERT_TRUE(k.dialog());
    EXPECT_EQ(dialogId(*k.dialog()), "copyMove");
    k.setDialog(std::nullopt);
    t->setFocus();
    ASSERT_TRUE(waitUntil([&] { return t->hasFocus(); }));

    // An unbound control chord is left to the menus.
    ASSERT_FALSE(KeyMap::shared().command(QStringLiteral("ctrl+j")));
    int *unboundMenu = menuShortcut(QKeySequence(QStringLiteral("Ctrl+J")));
    QTest::keyClick(t, Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(*unboundMenu, 1);

    // Ctrl+C stands for the copy chord and is not given to a menu's Ctrl+C.
    int *copyMenu = menuShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    QTest::keyClick(t, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(*copyMenu, 0);

    // Insert marks through the key map; Tab switches panes instead of moving Qt's focus chain.
    L().setMarked({});
    const QString before = *L().cursorID();
    QTest::keyClick(t, Qt::Key_Insert);
    EXPECT_TRUE(L().marked().contains(before));
    QTest::keyClick(t, Qt::Key_Tab);
    EXPECT_EQ(k.activeSide(), PaneSide::right);
    EXPECT_TRUE(waitUntil([&] { return table(right)->hasFocus(); }));
}

TEST_F(PaneTableTest, CommandChordsAreOfferedOnlyByTheFocusedTable)
{
    files();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // With the path field focused the table sees nothing of the chord.
    L().setEditingPath(true);
    auto *field = left->findChild<QLineEdit *>(QStringLiteral("pathField"));
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    QTest::keyClick(field, Qt::Key_A, Qt::MetaModifier);
    EXPECT_TRUE(L().marked().isEmpty());
    L().setEditingPath(false);

    // The same command chord with the table focused runs its command.
    focusTable(left);
    QTest::keyClick(table(left), Qt::Key_A, Qt::MetaModifier);
    EXPECT_EQ(L().marked().size(), L().items().size() - 1);
}

TEST_F(PaneTableTest, ClicksMoveTheCursorAndModifierClicksMark)
{
    files();
    VSTableView *t = table(left);
    QWidget *vp = t->viewport();

    QTest::mouseClick(vp, Qt::LeftButton, {}, rowPoint(t, row(L(), "b.txt")));
    EXPECT_EQ(*L().cursorID(), id("b.txt"));
    EXPECT_EQ(selectedRow(t), row(L(), "b.txt"));
    EXPECT_TRUE(t->hasFocus());

    QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, rowPoint(t, row(L(), "d.txt")));
    EXPECT_EQ(L().marked(), QSet<QString> { id("d.txt") });
    EXPECT_EQ(*L().cursorID(), id("d.txt"));
    EXPECT_EQ(selectedRow(t), row(L(), "d.txt"));

    // The parent entry takes the cursor but never a mark.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, rowPoint(t, 0));
    EXPECT_TRUE(L().items().at(0).isParentUp());
    EXPECT_EQ(cursorRow(L()), 0);
    EXPECT_EQ(L().marked(), QSet<QString> { id("d.txt") });

    // Shift marks from the cursor's old row to the clicked one.
    L().setMarked({});
    QTest::mouseClick(vp, Qt::LeftButton, {}, rowPoint(t, row(L(), "b.txt")));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, rowPoint(t, row(L(), "d.txt")));
    EXPECT_EQ(L().marked(), (QSet<QString> { id("b.txt"), id("c.txt"), id("d.txt") }));

    // Below the last row: the pane becomes active and takes the focus; the cursor stays.
    VSTableView *r = table(right);
    show(R(), dir.url());
    R().setCursorID(id("c.txt"));
    QTest::mouseClick(r->viewport(), Qt::LeftButton, {}, QPoint(20, r->viewport()->height() - 3));
    EXPECT_EQ(k.activeSide(), PaneSide::right);
    EXPECT_TRUE(r->hasFocus());
    EXPECT_EQ(*R().cursorID(), id("c.txt"));

    // A right click moves the cursor to its row; below the rows it leaves it.
    QTest::mouseClick(vp, Qt::RightButton, {}, rowPoint(t, row(L(), "e.txt")));
    EXPECT_EQ(k.activeSide(), PaneSide::left);
    EXPECT_EQ(*L().cursorID(), id("e.txt"));
    QTest::mouseClick(vp, Qt::RightButton, {}, QPoint(20, vp->height() - 3));
    EXPECT_EQ(*L().cursorID(), id("e.txt"));

    // A double click on empty space does nothing; on a folder row it opens the folder.
    QTest::mouseDClick(vp, Qt::LeftButton, {}, QPoint(20, vp->height() - 3));
    EXPECT_EQ(L().currentURL(), dir.url());
    QTest::mouseDClick(vp, Qt::LeftButton, {}, rowPoint(t, row(L(), "sub")));
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == dir.url("sub") && !L().loading(); }));
}

TEST_F(PaneTableTest, HeaderClicksSortAndTheTriangleFollows)
{
    files();
    L().setSortKey(SortKey::name);
    L().setSortAscending(true);
    QCoreApplication::processEvents();
    FileTableHeader *header = left->bridge()->header();
    const auto clickHeader = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 8, header->height() / 2));
    };
    EXPECT_EQ(header->indicator(FileTableModel::name), 1);

    clickHeader(FileTableModel::size);
    EXPECT_EQ(L().sortKey(), SortKey::size);
    EXPECT_TRUE(L().sortAscending());
    EXPECT_EQ(header->indicator(FileTableModel::size), 1);
    EXPECT_EQ(header->indicator(FileTableModel::name), 0);

    clickHeader(FileTableModel::size);
    EXPECT_FALSE(L().sortAscending());
    EXPECT_EQ(header->indicator(FileTableModel::size), -1);

    // The attributes column sorts nothing (it is shown in a wide pane only).
    AppSettings::shared().setFontSize(13);
    window->resize(1700, 600);
    QCoreApplication::processEvents();
    AppSettings::shared().setFontSize(12);
    QCoreApplication::processEvents();
    ASSERT_FALSE(table(left)->isColumnHidden(FileTableModel::attr));
    clickHeader(FileTableModel::attr);
    EXPECT_EQ(L().sortKey(), SortKey::size);
    EXPECT_FALSE(L().sortAscending());
}

TEST_F(PaneTableTest, ColumnsAndRowHeightFollowTheViewModeAndSettings)
{
    files();
    VSTableView *t = table(left);
    const auto shown = [&] {
        QStringList ids;
        for (int c = 0; c < FileTableModel::kColumns; ++c) {
            if (!t->isColumnHidden(c))
                ids << FileTableModel::identifier(c);
        }
        return ids.join(u',');
    };
    ASSERT_LT(t->viewport()->width(), 700);
    EXPECT_EQ(shown(), QStringLiteral("name,size,date"));
    EXPECT_EQ(t->rowHeight(0), 20);

    AppSettings::shared().setSeparateExtColumn(true);
    EXPECT_EQ(shown(), QStringLiteral("name,ext,size,date"));
    L().setViewMode(ViewMode::brief);
    EXPECT_EQ(shown(), QStringLiteral("name"));
    L().setViewMode(ViewMode::thumbnails);
    EXPECT_EQ(shown(), QStringLiteral("name,size,date"));
    EXPECT_EQ(t->rowHeight(0), 56);
    L().setViewMode(ViewMode::full);

    for (const auto &[font, height] : { std::pair { 9.0, 16 }, { 22.0, 34 }, { 12.0, 20 } }) {
        AppSettings::shared().setFontSize(font);
        EXPECT_EQ(t->rowHeight(0), height) << font;
    }

    // A wider pane shows the attributes at once, whole; a narrower one hides them again.
    window->resize(1700, 600);
    QCoreApplication::processEvents();
    ASSERT_GE(t->viewport()->width(), 700);
    EXPECT_FALSE(t->isColumnHidden(FileTableModel::attr));
    AppSettings::shared().setSeparateExtColumn(false);
    EXPECT_FALSE(t->isColumnHidden(FileTableModel::attr));
    window->resize(1300, 600);
    QCoreApplication::processEvents();
    ASSERT_LT(t->viewport()->width(), 700);
    EXPECT_TRUE(t->isColumnHidden(FileTableModel::attr));

    // The page size follows the visible rows.
    EXPECT_EQ(L().pageSize(), std::max(t->viewport()->height() / 20 - 1, 3));
}

TEST_F(PaneTableTest, TheCursorRowIsKeptFullyVisible)
{
    for (int i = 0; i < 2000; ++i)
        dir.write(QByteArray("f") + QByteArray::number(i).rightJustified(4, '0'), "");
    show(L(), dir.url());
    VSTableView *t = table(left);
    QScrollBar *bar = t->verticalScrollBar();
    const int h = t->rowHeight(0);
    const int span = t->viewport()->height();
    const auto cursorTo = [&](int row) {
        L().setCursorID(L().items().at(row).id());
        QCoreApplication::processEvents();
    };
    cursorTo(0);
    EXPECT_EQ(bar->value(), 0);

    // More than a screen away: centred.
    cursorTo(1500);
    EXPECT_NEAR(bar->value(), 1500 * h + h / 2 - span / 2, 1);
    EXPECT_EQ(selectedRow(t), 1500);

    // One row past the bottom edge: aligned with the bottom.
    const int bottomRow = (bar->value() + span) / h;
    cursorTo(bottomRow + 1);
    EXPECT_EQ(bar->value(), (bottomRow + 2) * h - span);
    // One row above the top: aligned with the top.
    const int topRow = bar->value() / h;
    cursorTo(topRow - 1);
    EXPECT_EQ(bar->value(), (topRow - 1) * h);
    // A move within the screen does not scroll.
    const int still = bar->value();
    cursorTo(topRow + 2);
    EXPECT_EQ(bar->value(), still);

    // A cursor that is not listed deselects the table.
    L().setCursorID(QStringLiteral("/no/such/entry"));
    QCoreApplication::processEvents();
    EXPECT_EQ(selectedRow(t), -1);
    EXPECT_EQ(t->rowLook().cursorRow, -1);
}

TEST_F(PaneTableTest, OnlyANewListingResetsTheRows)
{
    files();
    FileTableBridge *bridge = left->bridge();
    const int resets = bridge->resetCount();
    L().setVersion(L().version() + 1);
    L().setMarked({ id("b.txt") });
    L().setCursorID(id("c.txt"));
    EXPECT_EQ(bridge->resetCount(), resets);
    // A listing of the same length (a folder's size arrived) is drawn again, not reset.
    QList<FileItem> items = L().items();
    items[row(L(), "sub")].setCalculatedSize(4096);
    L().setItems(items);
    EXPECT_EQ(bridge->resetCount(), resets);
    const QModelIndex subSize = table(left)->model()->index(row(L(), "sub"), FileTableModel::size);
    EXPECT_EQ(subSize.data().toString(), QStringLiteral("4.096"));
    dir.write("f.txt");
    L().reload();
    EXPECT_TRUE(waitUntil([&] { return L().index(id("f.txt")).has_value(); }));
    EXPECT_GT(bridge->resetCount(), resets);
    EXPECT_EQ(table(left)->model()->rowCount(), L().items().size());
}

TEST_F(PaneTableTest, BusyRowsAnimateUntilTheWorkEnds)
{
    files();
    FileTableBridge *bridge = left->bridge();
    L().setCalculating({ id("sub") });
    EXPECT_TRUE(bridge->busyIDs().contains(id("sub")));
    const int phase = bridge->look().spinnerPhase;
    EXPECT_TRUE(waitUntil([&] { return bridge->look().spinnerPhase >= phase + 2; }));
    L().setCalculating({});
    const int stopped = bridge->look().spinnerPhase;
    QTest::qWait(1000);
    EXPECT_EQ(bridge->look().spinnerPhase, stopped);
}

TEST_F(PaneTableTest, DraggingCarriesTheRowOrAllMarkedFiles)
{
    files();
    FileTableBridge *bridge = left->bridge();
    const auto urls = [&](int row) {
        std::unique_ptr<QMimeData> data(bridge->dragData(row));
        return data ? data->urls() : QList<QUrl> {};
    };
    EXPECT_TRUE(urls(0).isEmpty()) << "the parent entry cannot be dragged";
    EXPECT_EQ(urls(row(L(), "a.txt")), QList<QUrl> { dir.url("a.txt") });
    L().setMarked({ id("b.txt"), id("c.txt"), id("e.txt") });
    EXPECT_EQ(urls(row(L(), "c.txt")), (QList<QUrl> { dir.url("b.txt"), dir.url("c.txt"), dir.url("e.txt") }));
    EXPECT_EQ(urls(row(L(), "a.txt")), QList<QUrl> { dir.url("a.txt") });
}

TEST_F(PaneTableTest, DropsAgreeOnTargetAndModeAndRefuseFoldersIntoThemselves)
{
    files();
    dir.mkdir("sub/inner");
    ASSERT_EQ(sh(QStringLiteral("ln -s sub '%1'").arg(QString::fromUtf8(dir.file("lnk")))), 0);
    show(L(), dir.url());
    FileTableBridge *bridge = left->bridge();
    const int sub = row(L(), "sub");
    const int file = row(L(), "a.txt");
    const QList<QUrl> one { dir.url("a.txt") };

    struct Case
    {
        const char *what;
        QList<QUrl> urls;
        int row;
        Qt::KeyboardModifiers mods;
        bool moveAllowed;
        std::optional<QUrl> target; // nothing: refused
        bool move;
    };
    const Case cases[] = {
        { "onto a folder row, same volume", one, sub, {}, true, dir.url("sub"), true },
        { "with Alt held", one, sub, Qt::AltModifier, true, dir.url("sub"), false },
        { "with Control held", one, sub, Qt::ControlModifier, true, dir.url("sub"), false },
        { "source allows copy only", one, sub, {}, false, dir.url("sub"), false },
        { "onto a file row", one, file, {}, true, dir.url(), true },
        { "below the rows", one, -1, {}, true, dir.url(), true },
        { "a folder onto itself", { dir.url("sub") }, sub, {}, true, std::nullopt, false },
        { "a folder into the folder it shows", { dir.url() }, -1, {}, true, std::nullopt, false },
        { "a folder into its own subfolder", { dir.url() }, sub, {}, true, std::nullopt, false },
        { "a link to the folder is the link itself", { dir.url("lnk") }, sub, {}, true, dir.url("sub"), true },
        { "no file URL", { QUrl(QStringLiteral("https://example.org/x")) }, sub, {}, true, std::nullopt, false },
    };
    for (const Case &c : cases) {
        const auto plan = bridge->planDrop(c.urls, c.row, c.mods, c.moveAllowed);
        ASSERT_EQ(plan.has_value(), c.target.has_value()) << c.what;
        if (plan) {
            EXPECT_EQ(plan->target, *c.target) << c.what;
            EXPECT_EQ(plan->move, c.move) << c.what;
        }
    }

    // Another volume: copied.
    QTemporaryDir shm(QStringLiteral("/dev/shm/vsr-XXXXXX"));
    if (shm.isValid()) {
        const QUrl other = platform::localURL(shm.path().toUtf8());
        if (!LocalWalk::sameVolume(other, dir.url())) {
            const auto plan = bridge->planDrop({ other }, sub, {}, true);
            ASSERT_TRUE(plan);
            EXPECT_FALSE(plan->move);
        }
    }

    // The feedback while dragging and the drop itself: the same decision at the same place.
    VSTableView *t = table(left);
    QMimeData data;
    data.setUrls(one);
    const QPointF at = rowPoint(t, sub);
    // Moves and the drop go to the widget that accepted the drag's entry.
    const auto enter = [&](QMimeData *mime) {
        QDragEnterEvent entered(at.toPoint(), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(t->viewport(), &entered);
        return entered.isAccepted();
    };
    ASSERT_TRUE(enter(&data));
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(t->viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(move.dropAction(), Qt::MoveAction);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(t->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::MoveAction);

    // A folder dragged over itself is refused there.
    QMimeData self;
    self.setUrls({ dir.url("sub") });
    ASSERT_TRUE(enter(&self));
    QDragMoveEvent over(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &self, Qt::LeftButton, {});
    QCoreApplication::sendEvent(t->viewport(), &over);
    EXPECT_FALSE(over.isAccepted());

    // Text alone is refused.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    EXPECT_FALSE(enter(&text));
    QDropEvent textDrop(at, Qt::CopyAction | Qt::MoveAction, &text, Qt::LeftButton, {});
    QCoreApplication::sendEvent(t->viewport(), &textDrop);
    EXPECT_FALSE(textDrop.isAccepted());
}

TEST_F(PaneTableTest, DropsOntoARemotePaneAreCopies)
{
    files();
    const QUrl remote(QStringLiteral("sftp://host.example/home/u"));
    FolderTab tab = FolderTab::make(remote);
    R().assignTabs({ tab });
    R().setItems({});
    const auto plan = right->bridge()->planDrop({ dir.url("a.txt") }, -1, {}, true);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->target, remote);
    EXPECT_FALSE(plan->move);
}

TEST_F(PaneTableTest, FilesGoToTheClipboardAsPicturesOrAsURLs)
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    dir.write("p.png", png);
    dir.write("t.txt", "plain text\n");
    ASSERT_EQ(sh(QStringLiteral("mkfifo '%1'").arg(QString::fromUtf8(dir.file("fifo.png")))), 0);
    QClipboard *clipboard = QGuiApplication::clipboard();

    EXPECT_TRUE(VSTableView::writeToPasteboard(dir.url("p.png"), clipboard));
    const QMimeData *data = clipboard->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->data(QStringLiteral("image/png")), png);
    EXPECT_TRUE(data->hasImage());

    EXPECT_FALSE(VSTableView::writeToPasteboard(dir.url("t.txt"), clipboard));
    data = clipboard->mimeData();
    EXPECT_EQ(data->urls(), QList<QUrl> { dir.url("t.txt") });
    EXPECT_FALSE(data->hasImage());

    // A FIFO named like a picture is never opened for reading.
    EXPECT_FALSE(VSTableView::writeToPasteboard(dir.url("fifo.png"), clipboard));
}

} // namespace
} // namespace vostrel::test
