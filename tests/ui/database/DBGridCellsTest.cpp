// A grid cell shows what the cell holds, in the order it holds it, and a number whole or
// visibly not at all.

#include "tests/engine/database/DBTestSupport.h"

#include "engine/files/Fmt.h"
#include "ui/database/DBGridView.h"
#include "ui/database/DBTableContent.h"

#include "RunningLoop.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// The Unicode bidi controls: the marks, the embeddings and overrides, the isolates.
const int kBidiControls[] = { 0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067,
    0x2068, 0x2069 };

bool holdsBidiControl(const QString &text)
{
    for (QChar c : text)
        for (int control : kBidiControls)
            if (c.unicode() == control)
                return true;
    return false;
}

QString shown(DBGridView *grid, int row, int section, int role = Qt::DisplayRole)
{
    const QAbstractItemModel *adapter = grid->QTableView::model();
    return adapter->data(adapter->index(row, section), role).toString();
}

// True when the cell's text is drawn whole in its column's width.
bool drawnWhole(DBGridView *grid, int row, int section)
{
    const QAbstractItemModel *adapter = grid->QTableView::model();
    const QModelIndex index = adapter->index(row, section);
    const QFont font = adapter->data(index, Qt::FontRole).value<QFont>();
    const int padding = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
    const QString text = adapter->data(index, Qt::DisplayRole).toString();
    return DBGridView::shownNumber(text, QFontMetrics(font), grid->columnWidth(section) - padding) == text;
}

} // namespace

TEST(DBGridCells, BidiControlsAreWrittenOutNotObeyed)
{
    EXPECT_EQ(showingBidiControls(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(showingBidiControls(QString::fromUtf16(u"a\u202Eb\u2066")), QStringLiteral("a<U+202E>b<U+2066>"));
    EXPECT_EQ(showingBidiControls(QString::fromUtf16(u"\u061C")), QStringLiteral("<U+061C>"));

    TempDir dir;
    const QByteArray db = dir.file("b.db");
    QByteArray sql = QString::fromUtf16(u"CREATE TABLE t(\"name\u202E\" TEXT, n INTEGER); ").toUtf8();
    for (int control : kBidiControls)
        sql += "INSERT INTO t VALUES('invoice' || char(" + QByteArray::number(control) + ") || 'fdp.exe', "
            + QByteArray::number(control) + ");";
    ASSERT_TRUE(sqlite(db, sql));
    auto model = started(db, DBTableModel::Source::table(QStringLiteral("t"), false));
    DBTableContent content(model.get(), {});
    content.resize(900, 600);
    content.show();
    DBGridView *grid = content.grid();
    ASSERT_TRUE(waitRunning([&] { return model->rowCount() == int(std::size(kBidiControls)) && model->value(0, 0); }));
    for (int row = 0; row < int(std::size(kBidiControls)); ++row) {
        const QString text = shown(grid, row, 1);
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(holdsBidiControl(text));
        EXPECT_EQ(text,
            QStringLiteral("invoice<U+") + QString::number(kBidiControls[row], 16).toUpper().rightJustified(4, u'0')
                + QStringLiteral(">fdp.exe"));
    }
    const QString header = grid->QTableView::model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(header, QStringLiteral("name<U+202E>"));
}

// The columns are sized from the first rows; a longer number far down widens its column when
// it comes on screen, and a column the user made narrower shows "#" rather than part of it.
TEST(DBGridCells, ANumberFarDownIsDrawnWholeOrNotAtAll)
{
    TempDir dir;
    const QByteArray db = dir.file("n.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE items(id INTEGER, price REAL, name TEXT); "
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                           "INSERT INTO items SELECT i, i % 90 + 0.5, 'item ' || i FROM n; "
                           "UPDATE items SET id = 10000000000000, price = 24999999999.75 WHERE id = 5000;"));
    auto model = started(db, DBTableModel::Source::table(QStringLiteral("items"), false));
    DBTableContent content(model.get(), {});
    content.resize(900, 600);
    content.show();
    DBGridView *grid = content.grid();
    ASSERT_TRUE(waitRunning([&] { return model->rowCount() == 5000 && model->value(0, 0); }, 20000));
    ASSERT_TRUE(waitRunning([&] { return grid->columnWidth(1) > 0 && model->value(0, 1); }));
    const int idWidth = grid->columnWidth(1);

    grid->scrollToBottom();
    ASSERT_TRUE(waitRunning([&] { return model->value(4999, 0) && model->value(4999, 1); }, 20000));
    EXPECT_TRUE(waitRunning([&] { return drawnWhole(grid, 4999, 1) && drawnWhole(grid, 4999, 2); }))
        << shown(grid, 4999, 1).toStdString() << " in " << grid->columnWidth(1);
    EXPECT_GT(grid->columnWidth(1), idWidth);
    EXPECT_EQ(shown(grid, 4999, 1), QStringLiteral("10000000000000"));
    // The row numbers too.
    EXPECT_TRUE(drawnWhole(grid, 4999, 0)) << grid->columnWidth(0);

    // A width the user gives stays; the number is then not drawn in part.
    grid->horizontalHeader()->resizeSection(1, 50);
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->value() - 1);
    grid->scrollToBottom();
    waitRunning([] { return true; });
    EXPECT_EQ(grid->columnWidth(1), 50);
    const QFontMetrics digits(grid->QTableView::model()->data(grid->QTableView::model()->index(4999, 1), Qt::FontRole).value<QFont>());
    const QString drawn = DBGridView::shownNumber(QStringLiteral("10000000000000"), digits, 40);
    EXPECT_FALSE(drawn.isEmpty());
    EXPECT_EQ(drawn, QString(drawn.size(), u'#'));
    EXPECT_EQ(DBGridView::shownNumber(QStringLiteral("42"), digits, 40), QStringLiteral("42"));
}

namespace {

// Where the ink of one drawing of a header lies against another's: the mean height of the
// pixels drawn darker in `a` than in `b`, and of those drawn darker in `b`.
std::pair<double, double> inkHeights(const QImage &a, const QImage &b)
{
    double ay = 0, an = 0, by = 0, bn = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const int la = a.pixelColor(x, y).lightness(), lb = b.pixelColor(x, y).lightness();
            if (la + 30 < lb) {
                ay += y;
                ++an;
            } else if (lb + 30 < la) {
                by += y;
                ++bn;
            }
        }
    return { an > 0 ? ay / an : -1, bn > 0 ? by / bn : -1 };
}

} // namespace

// A click on a column sorts it ascending, and its arrow points up, as in the panes; a second
// click sorts descending with the arrow pointing down.
TEST(DBGridCells, TheSortArrowPointsUpForAnAscendingSortAsInThePanes)
{
    TempDir dir;
    const QByteArray db = dir.file("s.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE t(a INTEGER, b TEXT); INSERT INTO t VALUES (2, 'x'), (1, 'y'), (3, 'z');"));
    auto model = started(db, DBTableModel::Source::table(QStringLiteral("t"), false));
    DBTableContent content(model.get(), {});
    content.resize(900, 600);
    content.show();
    DBGridView *grid = content.grid();
    ASSERT_TRUE(waitRunning([&] { return model->rowCount() == 3 && model->value(0, 0); }));
    QHeaderView *header = grid->horizontalHeader();
    const int section = 1;
    const auto sortedBy = [&](bool ascending) {
        const QPoint at(header->sectionViewportPosition(section) + 8, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        EXPECT_TRUE(waitRunning([&] { return model->sort() && model->sort()->asc == ascending && model->value(0, 0); }));
        waitRunning([] { return true; });
        return header->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage up = sortedBy(true);
    const QImage down = sortedBy(false);
    ASSERT_EQ(up.size(), down.size());
    // An arrow pointing up has its broad side, and so most of its ink, below one pointing down.
    const auto [ascending, descending] = inkHeights(up, down);
    ASSERT_GE(ascending, 0);
    ASSERT_GE(descending, 0);
    EXPECT_GT(ascending, descending);
}
