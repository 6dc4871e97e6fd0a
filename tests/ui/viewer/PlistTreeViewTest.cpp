/*
 * Builds property lists with libplist and checks what the tree view shows of them: the rows open
 * at first, the effect of the buttons and of clicks, and the texts of labels and cells. Each list
 * goes through treeOf(), which writes it as XML, loads that as a PlistNode and frees the libplist
 * handle. The checks mostly read visibleRows(), pairs of a row's id and its depth, with the root
 * at depth 0.
 */
#include "ui/viewer/PlistTreeView.h"
#include "engine/render/RendererSeams.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <plist/plist.h>

#include <gtest/gtest.h>

using namespace vostrel;

namespace {

// Takes over p and frees it, so a caller must not use the handle afterwards. The QByteArray copies
// the XML, which lets libplist's buffer go once the load is done.
PlistNode treeOf(plist_t p)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(p, &xml, &length);
    auto loaded = PlistNode::load(QByteArray(xml, length));
    plist_to_xml_free(xml);
    plist_free(p);
    EXPECT_TRUE(loaded);
    return std::move(loaded->tree);
}

// Arrays nested `levels` deep, each holding the next and a string.
PlistNode nested(int levels)
{
    plist_t root = plist_new_array();
    plist_t at = root;
    for (int i = 0; i < levels; ++i) {
        plist_t next = plist_new_array();
        // The parent array owns what is appended, so freeing the root in treeOf() frees the whole
        // chain. The innermost array stays empty: nested(3) makes four arrays and three strings.
        plist_array_append_item(at, next);
        plist_array_append_item(at, plist_new_string("leaf"));
        at = next;
    }
    return treeOf(root);
}

int maxDepth(const QList<std::pair<int, int>> &rows)
{
    int d = 0;
    for (const auto &r : rows)
        d = std::max(d, r.second);
    return d;
}

// Finds the count by its last word, so the longer notice for a large list, which goes on after
// "entries", is not taken for it.
QString countText(const PlistTreeView &view)
{
    for (QLabel *label : view.findChildren<QLabel *>()) {
        if (label->text().endsWith("entries"))
            return label->text();
    }
    return {};
}

} // namespace

TEST(PlistTreeViewTest, FirstAppearanceAndCount)
{
    plist_t dict = plist_new_dict();
    for (const char *k : { "a", "b", "c" })
        plist_dict_set_item(dict, k, plist_new_string("v"));
    PlistTreeView view(treeOf(dict));
    view.resize(800, 600);
    view.show();
    // Four rows are the root and its three keys; the count leaves the root out.
    EXPECT_EQ(view.visibleRows().size(), 4);
    EXPECT_EQ(countText(view), "3 entries");

    PlistTreeView scalar(treeOf(plist_new_string("alone")));
    scalar.show();
    EXPECT_EQ(scalar.visibleRows().size(), 1);
    EXPECT_EQ(countText(scalar), "0 entries");

    PlistTreeView empty(treeOf(plist_new_dict()));
    empty.show();
    EXPECT_EQ(empty.visibleRows().size(), 1);
    // An empty dictionary shows one row whether open or closed, so the tree itself is asked.
    EXPECT_TRUE(empty.tree()->isExpanded(empty.tree()->model()->index(0, 0, {})));

    PlistTreeView deep(nested(5));
    deep.show();
    // The arrays go down to depth 5, but only those at depths 0 and 1 start open, which makes
    // depth 2 the last one seen.
    EXPECT_EQ(maxDepth(deep.visibleRows()), 2);
}

TEST(PlistTreeViewTest, ExpandAllStopsAtDepthHundred)
{
    PlistTreeView view(nested(150));
    view.resize(800, 600);
    view.show();
    QPushButton *expand = nullptr;
    QPushButton *collapse = nullptr;
    for (QPushButton *b : view.findChildren<QPushButton *>()) {
        if (b->text() == "Expand all")
            expand = b;
        if (b->text() == "Collapse all")
            collapse = b;
    }
    ASSERT_TRUE(expand && collapse);
    expand->click();
    // Containers down to depth 100 are opened, and their children show at 101; the 150 levels
    // reach well past that.
    EXPECT_EQ(maxDepth(view.visibleRows()), 101);
    collapse->click();
    const auto rows = view.visibleRows();
    // Collapsing keeps the root open: the root, its array and its string remain.
    EXPECT_EQ(rows.size(), 3);
    EXPECT_EQ(maxDepth(rows), 1);
}

TEST(PlistTreeViewTest, ClicksToggleContainersOnly)
{
    PlistTreeView view(nested(3));
    view.resize(800, 600);
    view.show();
    // Root 1; its array 2 (open), inside: array 3, leaf; then root's leaf.
    const auto before = view.visibleRows();
    QTreeView *tree = view.tree();
    auto clickRow = [&](int id) {
        const auto rows = view.visibleRows();
        int n = 0;
        // Walks the tree in step with visibleRows(), so n is the place of i in that list; both
        // must give the same rows in the same order.
        for (QModelIndex i = tree->model()->index(0, 0, {}); i.isValid(); i = tree->indexBelow(i), ++n) {
            if (rows[n].first == id) {
                // Clicks in the third column, away from the first, where a tree view by default
                // has its own expand arrow.
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(i.siblingAtColumn(2)).center());
                return;
            }
        }
        FAIL() << "no row " << id;
    };
    const int leafId = before.back().first; // the root's string
    clickRow(leafId);
    EXPECT_EQ(view.visibleRows(), before);
    clickRow(2);
    EXPECT_EQ(view.visibleRows().size(), 3); // root, its closed array, its leaf
    clickRow(2);
    EXPECT_EQ(view.visibleRows(), before);
}

TEST(PlistTreeViewTest, TheViewSharesTheTreeAndNamesEveryTypeWhole)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "d", plist_new_dict());
    plist_dict_set_item(dict, "b", plist_new_bool(1));
    plist_dict_set_item(dict, "n", plist_new_uint(5));
    const auto shared = std::make_shared<const PlistNode>(treeOf(dict));
    std::unique_ptr<QWidget> widget(seamPlistTreeView(shared, nullptr));
    auto *view = qobject_cast<PlistTreeView *>(widget.get());
    ASSERT_TRUE(view);
    // Comparing addresses shows that the view holds the very node it was given, not a copy.
    EXPECT_EQ(&view->root(), shared.get());
    view->resize(900, 600);
    view->show();
    QTreeView *tree = view->tree();
    int rows = 0;
    for (QModelIndex i = tree->model()->index(0, 1, {}); i.isValid(); i = tree->indexBelow(i)) {
        const QString type = i.data().toString();
        SCOPED_TRACE(type.toStdString());
        // Measures with the cell's own font, since the width needed depends on it; 8 pixels are
        // left for margins.
        const QFontMetrics cell(i.data(Qt::FontRole).value<QFont>());
        EXPECT_GE(tree->visualRect(i).width(), cell.horizontalAdvance(type) + 8);
        ++rows;
    }
    // The root and three entries; without this a walk that ended early would pass unnoticed.
    EXPECT_EQ(rows, 4);
}

TEST(PlistTreeViewTest, ALargeListSaysWhatIsLeftOut)
{
    plist_t array = plist_new_array();
    for (qint64 i = 0; i < PlistNode::maxShownNodes + 10; ++i)
        plist_array_append_item(array, plist_new_bool(1));
    PlistTreeView view(treeOf(array));
    view.show();
    bool said = false;
    // The root uses up one of the shown nodes: with a limit of 1,000, the array would get 1,010
    // items and the label would say 999.
    for (QLabel *label : view.findChildren<QLabel *>())
        said |= label->text() == QStringLiteral("%1 entries shown; the rest of this large list is left out")
                                      .arg(PlistNode::maxShownNodes - 1);
    EXPECT_TRUE(said);
}
