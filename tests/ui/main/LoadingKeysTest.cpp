// Keys typed on the real main window while a pane is on its way to new rows, a new order or new
// marks: every key waits behind the first one that had to wait and then acts, in the order typed,
// on what the pane shows by then.
#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "platform/WorkPool.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Lets everything under way end: the pool's work, what it hands back, deferred deletes.
void settle()
{
    for (int i = 0; i < 10; ++i) {
        platform::workPool().waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

struct Chord
{
    Qt::Key key;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
};

class TypeAhead : public ::testing::Test
{
protected:
    Kestrom &k = Kestrom::shared();
    PaneModel &left = k.left();
    PaneModel &right = k.right();
    std::unique_ptr<MainWindow> window;
    WindowSeam saved;
    // Files the viewer was opened on, and at which of them.
    QList<FileItem> viewed;
    int viewedIndex = -1;

    void SetUp() override
    {
        PaneModel::setBackgroundFrom(PaneModel::kBackgroundFrom);
        for (PaneModel *pane : { &left, &right }) {
            pane->setSortKey(SortKey::name);
            pane->setSortAscending(true);
        }
        window = std::make_unique<MainWindow>(k, AppSettings::shared());
        window->resize(1280, 800);
        window->show();
        saved = Kestrom::windows();
        WindowSeam seams = saved;
        seams.openSkimmet = [this](const QList<FileItem> &items, int index, const QString &, int) {
            viewed = items;
            viewedIndex = index;
        };
        Kestrom::setWindows(seams);
    }

    void TearDown() override
    {
        k.setDialog(std::nullopt);
        settle();
        Kestrom::setWindows(saved);
        PaneModel::setBackgroundFrom(PaneModel::kBackgroundFrom);
        window.reset();
        settle();
    }

    void show(PaneModel &pane, const QUrl &url, const std::optional<QString> &focus = std::nullopt)
    {
        pane.navigate(url, focus);
        ASSERT_TRUE(waitUntil([&] { return !pane.loading() && pane.currentURL() == url; }));
        if (focus)
            pane.setCursorID(focus);
        settle();
    }

    QWidget *focusLeft()
    {
        k.setActive(PaneSide::left);
        k.focusActiveTable();
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == k.table(PaneSide::left); }));
        return QApplication::focusWidget();
    }

    void type(const QList<Chord> &chords)
    {
        for (const Chord &chord : chords) {
            // Whichever table has the keyboard now, as a user's keys would find it.
            QWidget *target = QApplication::focusWidget();
            ASSERT_NE(target, nullptr);
            QTest::keyClick(target, chord.key, chord.mods);
        }
    }

    std::optional<FileItem> rowAt(const PaneModel &pane, int row) const
    {
        if (row < 0 || row >= pane.items().size())
            return std::nullopt;
        return pane.items().at(row);
    }
};

// Ids as sorted text, for messages a reader can follow.
std::string names(const QSet<QString> &ids)
{
    QStringList list(ids.begin(), ids.end());
    list.sort();
    return list.join(u',').toStdString();
}

QString nameOf(const QList<FileItem> &items)
{
    QStringList names;
    for (const FileItem &item : items)
        names << item.fileName();
    return names.join(u',');
}

// What a command acted on, as the controller shows it: the items a question names, the file the
// viewer shows, or the folder entered.
struct Acted
{
    QString kind; // "delete", "deletePermanent", "copy", "move", "pack", "view", "enter"
    QString names;
};

} // namespace

TEST_F(TypeAhead, CursorMarkAndSortKeysTypedDuringALoadApplyToTheNewListingInOrder)
{
    TempDir dir;
    // By name the last is z.c; by extension it stands third, after b.b.
    for (const char *name : { "big/a.a", "big/b.b", "big/z.c", "big/d.d" })
        dir.write(name, "x");
    show(left, dir.url(), FileItem::makeID(dir.url("big")));
    QWidget *table = focusLeft();

    // No event is handled between the keys, so all but the first arrive while the folder loads.
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(left.loading());
    QTest::keyClick(table, Qt::Key_End);
    QTest::keyClick(table, Qt::Key_Insert);
    QTest::keyClick(table, Qt::Key_F4, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_Up);
    ASSERT_TRUE(waitUntil([&] { return !left.loading() && left.currentURL() == dir.url("big"); }));
    settle();

    EXPECT_EQ(names(left.marked()), names({ FileItem::makeID(dir.url("big/z.c")) }));
    EXPECT_EQ(left.sortKey(), SortKey::ext);
    EXPECT_EQ(left.cursorItem()->fileName().toStdString(), "b.b");

    // Once the listing is there the keys act at once.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_EQ(left.cursorItem()->isParentUp(), true);
}

// Each command typed right after the keys that move the cursor, ahead of a load held open (Return
// into a folder) and ahead of a sort running in the background (name, descending): it acts on the
// row the cursor keys reach in the rows shown once the pane is there.
TEST_F(TypeAhead, CommandsTypedAheadActOnTheRowsShownWhenTheirTurnComes)
{
    struct Case
    {
        const char *name;
        int downs; // cursor moves before the command
        QList<Chord> command;
        QString kind;
    };
    const QList<Case> cases = {
        { "F8", 3, { { Qt::Key_F8 } }, "delete" },
        { "Shift+F8", 3, { { Qt::Key_F8, Qt::ShiftModifier } }, "deletePermanent" },
        { "F5", 3, { { Qt::Key_F5 } }, "copy" },
        { "F6", 3, { { Qt::Key_F6 } }, "move" },
        { "Alt+F5", 3, { { Qt::Key_F5, Qt::AltModifier } }, "pack" },
        { "F3", 3, { { Qt::Key_F3 } }, "view" },
        { "Return", 1, { { Qt::Key_Return } }, "enter" },
    };
    enum class Ahead { load, sort };
    for (const Ahead ahead : { Ahead::load, Ahead::sort }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(ahead == Ahead::load ? "ahead of a load, " : "ahead of a sort, ") + c.name);
            TempDir dir;
            // By name: .., x, y, a.zz, b.aa, c.mm; by name descending: .., y, x, c.mm, b.aa, a.zz.
            dir.mkdir("big/x");
            dir.mkdir("big/y");
            for (const char *name : { "big/a.zz", "big/b.aa", "big/c.mm" })
                dir.write(name, "x");
            dir.mkdir("dest");
            show(right, dir.url("dest"));
            if (ahead == Ahead::load) {
                show(left, dir.url(), FileItem::makeID(dir.url("big")));
            } else {
                show(left, dir.url("big"));
                // Six rows: the sort runs on a worker.
                PaneModel::setBackgroundFrom(3);
            }
            focusLeft();
            viewed.clear();

            QList<Chord> keys;
            {
                HeldPool hold;
                if (ahead == Ahead::load) {
                    type({ { Qt::Key_Return } });
                    ASSERT_TRUE(left.loading());
                } else {
                    type({ { Qt::Key_F3, Qt::ControlModifier }, { Qt::Key_Home } });
                }
                for (int i = 0; i < c.downs; ++i)
                    type({ { Qt::Key_Down } });
                type(c.command);
                // Nothing has acted yet on the rows the pane is leaving.
                EXPECT_FALSE(k.dialog().has_value());
                EXPECT_TRUE(viewed.isEmpty());
            }

            // The rows the keys were meant for, in the order they are shown.
            const QStringList shown = ahead == Ahead::load
                ? QStringList { "..", "x", "y", "a.zz", "b.aa", "c.mm" }
                : QStringList { "..", "y", "x", "c.mm", "b.aa", "a.zz" };
            const QString expected = shown.at(c.downs);
            std::function<std::optional<Acted>()> acted = [&]() -> std::optional<Acted> {
                if (const auto &dialog = k.dialog()) {
                    if (const auto *d = std::get_if<dialogs::Delete>(&*dialog))
                        return Acted { d->permanent ? "deletePermanent" : "delete", nameOf(d->items) };
                    if (const auto *d = std::get_if<dialogs::CopyMove>(&*dialog))
                        return Acted { d->request.kind == TransferKind::copy ? "copy" : "move",
                            nameOf(d->request.items) };
                    if (const auto *d = std::get_if<dialogs::Pack>(&*dialog))
                        return Acted { "pack", nameOf(d->items) };
                }
                if (!viewed.isEmpty() && viewedIndex >= 0 && viewedIndex < viewed.size())
                    return Acted { "view", viewed.at(viewedIndex).fileName() };
                const QUrl here = left.currentURL();
                if (!left.loading() && here != dir.url() && here != dir.url("big"))
                    return Acted { "enter", here.fileName() };
                return std::nullopt;
            };
            if (waitUntil([&] { return acted().has_value(); }, 20000)) {
                settle();
                const Acted got = *acted();
                EXPECT_EQ(got.kind.toStdString(), c.kind.toStdString());
                EXPECT_EQ(got.names.toStdString(), expected.toStdString());
            } else {
                ADD_FAILURE() << "the command acted on nothing";
            }
            if (ahead == Ahead::sort) {
                EXPECT_EQ(left.sortAscending(), false);
            }
            k.setDialog(std::nullopt);
            settle();
            left.setSortAscending(true);
            PaneModel::setBackgroundFrom(PaneModel::kBackgroundFrom);
            settle();
        }
    }
}

// Marks typed after a sort that runs in the background land on the rows of the new order.
TEST_F(TypeAhead, MarksTypedAfterABackgroundSortFollowTheNewOrder)
{
    TempDir dir;
    // By name a.zz, b.aa, c.mm, d.bb; by extension b.aa, d.bb, c.mm, a.zz.
    for (const char *name : { "big/a.zz", "big/b.aa", "big/c.mm", "big/d.bb" })
        dir.write(name, "x");
    show(left, dir.url("big"));
    PaneModel::setBackgroundFrom(3);
    focusLeft();
    {
        HeldPool hold;
        type({ { Qt::Key_F4, Qt::ControlModifier }, { Qt::Key_Home }, { Qt::Key_Down }, { Qt::Key_Insert },
            { Qt::Key_Insert }, { Qt::Key_Insert } });
        EXPECT_TRUE(left.marked().isEmpty());
    }
    const QSet<QString> expected { FileItem::makeID(dir.url("big/b.aa")), FileItem::makeID(dir.url("big/d.bb")),
        FileItem::makeID(dir.url("big/c.mm")) };
    ASSERT_TRUE(waitUntil([&] { return left.marked().size() == 3; }, 20000));
    settle();
    EXPECT_EQ(left.sortKey(), SortKey::ext);
    EXPECT_EQ(names(left.marked()), names(expected));
    // The cursor went on from the third marked row.
    EXPECT_EQ(left.cursorItem()->fileName().toStdString(), "a.zz");
}

// A mark of every row of a million, made on a worker, is not overtaken or thrown away by the key
// typed right after it: each command acts on all the rows.
class MillionRows : public TypeAhead
{
protected:
    static constexpr int kRows = 1000000;
    TempDir dir;

    void SetUp() override
    {
        TypeAhead::SetUp();
        dir.mkdir("million");
        dir.mkdir("dest");
        show(right, dir.url("dest"));
        show(left, dir.url("million"));
        // The rows as a listing of the folder would give them, made in memory.
        QList<FileItem> rows;
        rows.reserve(kRows + 1);
        rows.append(left.items().constFirst()); // the parent row
        const QExplicitlySharedDataPointer<const ListingFolder> folder(new ListingFolder(dir.url("million")));
        for (int i = 0; i < kRows; ++i)
            rows.append(FileItem(folder, "file_" + QByteArray::number(i).rightJustified(7, '0') + "_aa.txt"));
        left.setItems(rows);
        left.setCursor(1);
        left.setVersion(left.version() + 1);
        focusLeft();
    }

    void TearDown() override
    {
        k.setDialog(std::nullopt);
        left.navigate(dir.url());
        EXPECT_TRUE(waitUntil([&] { return !left.loading() && left.currentURL() == dir.url(); }));
        TypeAhead::TearDown();
    }

    // Types the keys while the pool is held, so that the mark is still being made when the last
    // key comes; that key must not act before it is done.
    void typeOverTheMark(const QList<Chord> &keys)
    {
        HeldPool hold;
        type(keys);
        EXPECT_FALSE(k.dialog().has_value());
        EXPECT_EQ(k.activeSide(), PaneSide::left);
        EXPECT_TRUE(left.marked().isEmpty());
    }

    // How many items the open question names.
    qsizetype named() const
    {
        if (!k.dialog())
            return 0;
        if (const auto *d = std::get_if<dialogs::CopyMove>(&*k.dialog()))
            return d->request.items.size();
        if (const auto *d = std::get_if<dialogs::Delete>(&*k.dialog()))
            return d->items.size();
        return 0;
    }
};

TEST_F(MillionRows, MarkAllThenCopyCopiesThemAll)
{
    typeOverTheMark({ { Qt::Key_A, Qt::ControlModifier }, { Qt::Key_F5 } });
    ASSERT_TRUE(waitUntil([&] { return k.dialog().has_value(); }, 120000));
    settle();
    EXPECT_TRUE(std::holds_alternative<dialogs::CopyMove>(*k.dialog()));
    EXPECT_EQ(named(), kRows);
    EXPECT_EQ(left.marked().size(), kRows);
}

TEST_F(MillionRows, MarkAllThenTabKeepsTheMarks)
{
    typeOverTheMark({ { Qt::Key_A, Qt::ControlModifier }, { Qt::Key_Tab } });
    ASSERT_TRUE(waitUntil([&] { return k.activeSide() == PaneSide::right; }, 120000));
    settle();
    EXPECT_EQ(left.marked().size(), kRows);
}

TEST_F(MillionRows, InvertThenDeleteNamesThemAll)
{
    typeOverTheMark({ { Qt::Key_Asterisk, Qt::ShiftModifier }, { Qt::Key_F8 } });
    ASSERT_TRUE(waitUntil([&] { return k.dialog().has_value(); }, 120000));
    settle();
    EXPECT_TRUE(std::holds_alternative<dialogs::Delete>(*k.dialog()));
    EXPECT_EQ(named(), kRows);
    EXPECT_EQ(left.marked().size(), kRows);
}

// Esc ends a wait: what waited is dropped, and a navigation still reading stops where it is.
TEST_F(TypeAhead, EscDropsTheKeysThatWait)
{
    TempDir dir;
    dir.write("big/a.zz", "x");
    dir.write("big/b.aa", "x");
    dir.mkdir("dest");
    show(right, dir.url("dest"));
    const QString bigID = FileItem::makeID(dir.url("big"));

    // Ahead of a load.
    show(left, dir.url(), bigID);
    focusLeft();
    {
        HeldPool hold;
        type({ { Qt::Key_Return }, { Qt::Key_Down }, { Qt::Key_F8 } });
        ASSERT_TRUE(left.loading());
        // Typing into the command line asks nothing of the rows: it shows at once.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ls"));
        type({ { Qt::Key_Escape } });
    }
    settle();
    EXPECT_FALSE(k.dialog().has_value());
    EXPECT_FALSE(left.loading());
    EXPECT_EQ(left.currentURL().toString().toStdString(), dir.url().toString().toStdString());
    EXPECT_EQ(left.cursorID().value_or(QString()).toStdString(), bigID.toStdString());
    EXPECT_TRUE(exists(dir.file("big/a.zz")));
    // The typed text came after the keys that waited, so it went with them.
    EXPECT_EQ(k.commandLine(), QString());

    // Ahead of a sort.
    show(left, dir.url("big"));
    PaneModel::setBackgroundFrom(2);
    focusLeft();
    const std::optional<QString> before = left.cursorID();
    {
        HeldPool hold;
        type({ { Qt::Key_F3, Qt::ControlModifier }, { Qt::Key_End }, { Qt::Key_F8 }, { Qt::Key_Escape } });
    }
    settle();
    EXPECT_FALSE(k.dialog().has_value());
    EXPECT_EQ(left.cursorID().value_or(QString()).toStdString(), before.value_or(QString()).toStdString());
    EXPECT_EQ(left.sortAscending(), false);
    EXPECT_EQ(left.items().at(1).fileName().toStdString(), "b.aa");

    // With no key waiting, typing into the command line during a load shows at once.
    show(left, dir.url(), bigID);
    focusLeft();
    {
        HeldPool hold;
        type({ { Qt::Key_Return } });
        ASSERT_TRUE(left.loading());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ls"));
        EXPECT_EQ(k.commandLine(), QStringLiteral("ls"));
    }
    ASSERT_TRUE(waitUntil([&] { return !left.loading() && left.currentURL() == dir.url("big"); }));
    k.clearCommandLine();
    settle();
}
