// Where the keyboard focus goes around the permanent-delete question, and how the pane table
// lays out its rows when the cursor comes back to the top or up from far down the list.

#include "selftest/UITest.h"

#include "controller/Commands.h"
#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

namespace vostrel {

namespace {

const QString kTag = QStringLiteral("RESULT");

// Null when the controller has no such table. run2() asks again after its waits instead of keeping
// the pointer, as the event loop has run in between.
QTableView *leftTable()
{
    return qobject_cast<QTableView *>(Kestrom::shared().table(PaneSide::left));
}

// The rectangle of a whole row in the coordinates of the table's contents.
QRect rowRect(QTableView *table, int row)
{
    // A row outside the model, such as the -1 used for "no cursor", gives an all-zero rectangle.
    if (row < 0 || !table->model() || row >= table->model()->rowCount())
        return QRect(0, 0, 0, 0);
    // The row position is relative to the viewport; adding the scroll offset turns it into a
    // position in the contents. With 300 px scrolled away, a row 500 px down the viewport lies at
    // 800.
    return QRect(0, table->rowViewportPosition(row) + table->verticalHeader()->offset(),
        table->horizontalHeader()->length(), table->rowHeight(row));
}

// The part of the contents the viewport shows.
QRect visibleRect(QTableView *table)
{
    // Uses the same content coordinates as rowRect(), so that the two rectangles can be compared
    // directly.
    return QRect(
        QPoint(table->horizontalHeader()->offset(), table->verticalHeader()->offset()), table->viewport()->size());
}

// The margins the table keeps around its viewport: room for the headers it shows.
QString insetsText(QTableView *table)
{
    // QMargins takes left, top, right, bottom, while the text below starts with top.
    const QMargins m(table->verticalHeader()->isVisible() ? table->verticalHeader()->width() : 0,
        table->horizontalHeader()->isVisible() ? table->horizontalHeader()->height() : 0, 0, 0);
    return QStringLiteral("NSEdgeInsets(top: %1, left: %2, bottom: %3, right: %4)")
        .arg(UITest::num(m.top()), UITest::num(m.left()), UITest::num(m.bottom()), UITest::num(m.right()));
}

} // namespace

QCoro::Task<void> UITest::run2(QString folder)
{
    outDir = folder;
    const QString root = QDir::tempPath() + QStringLiteral("/vsr-ui2");
    freshFixture(root, kTag);
    // Numbers are padded to two digits, from folder-01 to folder-70; folder-66 is opened by name
    // near the end.
    for (int i = 1; i <= 70; ++i)
        QDir().mkpath(root + QStringLiteral("/folder-%1").arg(i, 2, 10, QLatin1Char('0')));
    for (int i = 1; i <= 5; ++i)
        writeFile(root + QStringLiteral("/del-%1.txt").arg(i), "x");

    Kestrom &cmd = Kestrom::shared();
    PaneModel &left = cmd.left();
    left.navigate(platform::localURL(root), std::nullopt, true, std::nullopt);
    co_await pause(1.2);
    // A slow machine gets longer for the listing: the delete below must find its own file.
    co_await waitListed(left, root, 20);

    cmd.focusActiveTable();
    // From this lookup to perform() there is no co_await, so the event loop gets no turn in which
    // a new listing could make the row stale.
    const QList<FileItem> &items = left.items();
    const int row = rowNamed(left, QStringLiteral("del-1.txt"));
    if (row >= 0)
        left.setCursor(row);
    // A permanent delete is confirmed below: it must reach the fixture's own file and nothing else.
    const bool ours = row >= 0 && cmd.activeSide() == PaneSide::left && left.marked().isEmpty()
        && FileItem::makeID(left.currentURL()) == FileItem::makeID(platform::localURL(root))
        && left.cursorID() == items.at(row).id();
    // The row test comes first in the condition, so items.at(row) is not reached with -1. The
    // remaining tests demand the left side active, nothing marked, the fixture as current folder
    // and the cursor on the expected item; failing one ends the process before the delete command.
    if (!ours) {
        print(QStringLiteral("RESULT delete: fixture not listed"));
        finish(1);
    }
    cmd.perform(Cmd::deletePermanent);

    QWidget *main = qobject_cast<QWidget *>(cmd.mainWindow());
    // Taken with no pause after the command, to show the focus before the event loop has run; the
    // state line further down gives it after the waits.
    print(QStringLiteral("RESULT fr-immediately: ") + optionalObject(main ? main->focusWidget() : nullptr));
    co_await pause(0.8);

    snap(QStringLiteral("20-delete-dialog"));
    // realKey() below names no window and so depends on which one is active and what has the focus
    // there.
    makeKey(qobject_cast<QWidget *>(cmd.mainWindow()));
    co_await pause(0.5);

    QWidget *keyWindow = QApplication::activeWindow();
    print(QStringLiteral("RESULT state: active=")
        + boolText(QGuiApplication::applicationState() == Qt::ApplicationActive) + QStringLiteral(" key=")
        + optional(keyWindow ? std::optional(quoted(keyWindow->windowTitle())) : std::nullopt) + QStringLiteral(" fr=")
        + optionalObject(keyWindow ? keyWindow->focusWidget() : nullptr));
    realKey(Qt::Key_Tab, QStringLiteral("\t"));
    co_await pause(0.3);

    snap(QStringLiteral("21-delete-tab"));
    realKey(Qt::Key_Tab, QStringLiteral("\t"));
    co_await pause(0.3);

    // Return goes to whatever the second Tab left focused, so the focus order decides the outcome.
    // The next line reports whether the file survived.
    realKey(Qt::Key_Return, QStringLiteral("\r"));
    co_await pause(1.5);

    print(QStringLiteral("RESULT delete: del-1 exists = ")
        + boolText(QFile::exists(root + QStringLiteral("/del-1.txt"))) + QStringLiteral("; dialog=") + dialogText());

    if (QTableView *table = leftTable()) {
        // The pause between the two moves lets the table settle far down before it has to come
        // back. Of the 75 fixture entries at least 74 remain, so row 40 exists.
        left.setCursor(40);
        co_await pause(0.6);
        left.setCursor(0);
        co_await pause(0.8);
        table = leftTable();
        if (table) {
            QHeaderView *header = table->horizontalHeader();
            // "auto=false" is fixed text, not a measurement, and the last point repeats the origin
            // of the visible rectangle.
            print(QStringLiteral("RESULT home: insets=") + insetsText(table) + QStringLiteral(" auto=false header=")
                + optional(header ? std::optional(rectText(header->geometry())) : std::nullopt)
                + QStringLiteral(" clip=") + rectText(table->viewport()->geometry()) + QStringLiteral(" vis=")
                + rectText(visibleRect(table)) + QStringLiteral(" row0=") + rectText(rowRect(table, 0))
                + QStringLiteral(" hdrOnTop=") + pointText(visibleRect(table).topLeft()));
            snap(QStringLiteral("23-home"));
        }
        cmd.perform(Cmd::deletePermanent);
        co_await pause(0.6);
    } else {
        cmd.perform(Cmd::deletePermanent);
        co_await pause(0.6);
    }

    realKey(Qt::Key_Escape, QStringLiteral("\x1b"));
    co_await pause(0.5);

    // "nil" here means that Escape has closed the question.
    print(QStringLiteral("RESULT esc: dialog=") + dialogText());
    left.navigate(platform::localURL(root + QStringLiteral("/folder-66")), std::nullopt, true, std::nullopt);
    // A fixed pause, because waitListed() wants at least one item and this folder is empty.
    co_await pause(1.0);
    left.goUp();
    co_await pause(1.5);

    snap(QStringLiteral("22-after-up"));
    if (QTableView *table = leftTable()) {
        const std::optional<QString> id = left.cursorID();
        // The cursor is kept as an item id and has to be mapped to a row. Without one the row is
        // -1, its rectangle is null, and contains() below answers false.
        const std::optional<int> index = id ? left.index(*id) : std::nullopt;
        const int cursorRow = index.value_or(-1);
        const QRect rect = rowRect(table, cursorRow);
        const QRect visible = visibleRect(table);
        // "fully" compares widths as well: columns wider than the viewport make it false even when
        // the row's whole height is in view.
        print(QStringLiteral("RESULT scroll: row=") + QString::number(cursorRow) + QStringLiteral(" rect=")
            + rectText(rect) + QStringLiteral(" visible=") + rectText(visible) + QStringLiteral(" fully=")
            + boolText(visible.contains(rect)));
    }
    finish(0);
}

} // namespace vostrel
