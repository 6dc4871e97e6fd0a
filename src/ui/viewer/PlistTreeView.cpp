/*
 * Shows a parsed property list as a tree of three columns, with the list's root as the single
 * top-level row. The model's indexes point straight into the nodes, so the shared tree has to
 * outlive the model, and the model has to outlive the tree view. Clicks, the toolbar and
 * visibleRows() work with node ids, which the model turns into indexes through tables filled once
 * at construction. The first show opens the upper levels, and later shows keep whatever the user
 * has opened or closed.
 */
#include "ui/viewer/PlistTreeView.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <vector>

#include <algorithm>

namespace vostrel {

// A model over a finished tree. Node ids are dense pre-order numbers, so the parent and row of
// every node are kept in tables by id, built once without recursion.
class PlistTreeModel : public QAbstractItemModel
{
public:
    explicit PlistTreeModel(const PlistNode &root)
    {
        // One slot more than the count lets ids serve directly as subscripts: five nodes numbered
        // 1 to 5 need six slots, with slot 0 left unused.
        const size_t n = size_t(root.count) + 1;
        m_node.assign(n, nullptr);
        m_parent.assign(n, 0);
        m_row.assign(n, 0);
        m_depth.assign(n, 0);
        std::vector<const PlistNode *> stack { &root };
        m_node[size_t(root.id)] = &root;
        while (!stack.empty()) {
            const PlistNode *node = stack.back();
            stack.pop_back();
            for (size_t r = 0; r < node->children.size(); ++r) {
                const PlistNode &child = node->children[r];
                const auto id = size_t(child.id);
                // An id beyond the tables is skipped together with everything below it, which
                // keeps the writes in range.
                if (id >= n)
                    continue;
                m_node[id] = &child;
                m_parent[id] = node->id;
                m_row[id] = int(r);
                // The parent's depth is already final here, because a node is pushed on the stack
                // only after its own entry is filled in.
                m_depth[id] = m_depth[size_t(node->id)] + 1;
                stack.push_back(&child);
            }
        }
        m_root = &root;
        m_mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        m_mono.setPointSize(12);
        m_monoBold = m_mono;
        m_monoBold.setWeight(QFont::DemiBold);
    }

    const PlistNode *node(const QModelIndex &index) const
    {
        return index.isValid() ? static_cast<const PlistNode *>(index.internalPointer()) : nullptr;
    }

    QModelIndex indexOf(int id) const
    {
        // Id 0 stands for no node, and is also what the parent table holds for the root. Ids out
        // of range or without a node give an invalid index too.
        if (id <= 0 || size_t(id) >= m_node.size() || !m_node[size_t(id)])
            return {};
        return createIndex(m_row[size_t(id)], 0, m_node[size_t(id)]);
    }

    int depthOf(int id) const { return m_depth[size_t(id)]; }

    QModelIndex index(int row, int column, const QModelIndex &parent) const override
    {
        // The invisible top level holds one row, the root node; its children start one level
        // below.
        if (!parent.isValid())
            return row == 0 ? createIndex(0, column, m_root) : QModelIndex();
        const PlistNode *p = node(parent);
        if (!p || row < 0 || size_t(row) >= p->children.size())
            return {};
        return createIndex(row, column, &p->children[size_t(row)]);
    }

    QModelIndex parent(const QModelIndex &child) const override
    {
        const PlistNode *c = node(child);
        // The root is compared by address and has no parent, which ends an upward walk.
        if (!c || c == m_root)
            return {};
        const int parentId = m_parent[size_t(c->id)];
        // The parent index is in column 0 whatever column the child is in, as only that column has
        // children.
        return indexOf(parentId);
    }

    int rowCount(const QModelIndex &parent) const override
    {
        if (!parent.isValid())
            return 1;
        if (parent.column() != 0)
            return 0;
        return int(node(parent)->children.size());
    }

    int columnCount(const QModelIndex &) const override { return 3; }

    bool hasChildren(const QModelIndex &parent) const override
    {
        // Empty dictionaries and arrays are containers too, and open like the others.
        return !parent.isValid() || (parent.column() == 0 && node(parent)->container);
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const PlistNode *n = node(index);
        if (!n)
            return {};
        switch (role) {
        case Qt::DisplayRole:
        // The tooltip repeats the cell's text in full, which helps where the view has cut it in
        // the middle.
        case Qt::ToolTipRole:
            return index.column() == 0 ? n->key : index.column() == 1 ? n->type : n->value;
        case Qt::FontRole:
            return index.column() == 0 && n->container ? m_monoBold : m_mono;
        case Qt::ForegroundRole:
            if (index.column() == 1)
                return typeColor(n->type);
            if (index.column() == 2 && n->container)
                return QApplication::palette().color(QPalette::PlaceholderText);
            // An empty variant leaves the colour to the view's own palette.
            return {};
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal)
            return {};
        if (role == Qt::DisplayRole)
            return section == 0 ? QStringLiteral("Key") : section == 1 ? QStringLiteral("Type") : QStringLiteral("Value");
        if (role == Qt::FontRole) {
            QFont f = QApplication::font();
            f.setPointSize(11);
            f.setWeight(QFont::DemiBold);
            return f;
        }
        return {};
    }

    // The palette is read on each call, so a switch between light and dark shows at the next
    // repaint. A window lightness below 128 counts as dark. Types not listed, such as "Dictionary"
    // or "Array", get the muted placeholder colour.
    static QColor typeColor(const QString &type)
    {
        const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
        if (type == u"String")
            return dark ? QColor(0x30d158) : QColor(0x28a745);
        if (type == u"Number" || type == u"Real")
            return dark ? QColor(0xff9f0a) : QColor(0xd97706);
        if (type == u"Boolean")
            return dark ? QColor(0xbf5af2) : QColor(0x9333ea);
        if (type == u"Date")
            return dark ? QColor(0x40c8e0) : QColor(0x0e9aa7);
        if (type == u"Data")
            return dark ? QColor(0xff375f) : QColor(0xdb2777);
        return QApplication::palette().color(QPalette::PlaceholderText);
    }

private:
    // Borrowed from the widget, which holds the shared pointer; the model frees nothing.
    const PlistNode *m_root = nullptr;
    // This table and the three after it are indexed by node id and have equal length.
    std::vector<const PlistNode *> m_node;
    std::vector<int> m_parent;
    std::vector<int> m_row;
    std::vector<int> m_depth;
    QFont m_mono;
    QFont m_monoBold;
};

PlistTreeView::PlistTreeView(PlistNode root, QWidget *parent)
    : PlistTreeView(std::make_shared<const PlistNode>(std::move(root)), parent)
{
}

// The model is built from the member, not from the parameter, which has been moved from by then.
// This relies on m_root being declared before m_model; the same order destroys the model before
// the tree it points into.
PlistTreeView::PlistTreeView(std::shared_ptr<const PlistNode> root, QWidget *parent)
    : QWidget(parent)
    , m_root(std::move(root))
    , m_model(std::make_unique<PlistTreeModel>(*m_root))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(10, 4, 10, 4);
    bar->setSpacing(10);
    m_expandAll = new QPushButton(QStringLiteral("Expand all"), this);
    m_collapseAll = new QPushButton(QStringLiteral("Collapse all"), this);
    // The root is in the count but is not an entry, so a list with only a root reads "0 entries".
    QString count = QString::asprintf("%lld entries", static_cast<long long>(m_root->count - 1));
    if (m_root->leftOut)
        count += QStringLiteral(" shown; the rest of this large list is left out");
    m_count = new QLabel(count, this);
    QFont caption = m_count->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_count->setFont(caption);
    m_count->setForegroundRole(QPalette::PlaceholderText);
    for (QPushButton *button : { m_expandAll, m_collapseAll }) {
        // Clicking a toolbar button leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        bar->addWidget(button);
    }
    bar->addWidget(m_count);
    bar->addStretch(1);
    layout->addLayout(bar);

    m_tree = new QTreeView(this);
    m_tree->setModel(m_model.get());
    // Lets the view take one row's height for all of them instead of measuring each, which matters
    // for large lists.
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setItemsExpandable(false); // a click on the row toggles, handled below
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setTextElideMode(Qt::ElideMiddle);
    m_tree->setIndentation(16);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->header()->setStretchLastSection(true);
    m_tree->header()->resizeSection(0, 330);
    // Wide enough for the longest type name in the font of the cells.
    const QFontMetrics cells(m_model->data(m_model->index(0, 1, {}), Qt::FontRole).value<QFont>());
    int typeWidth = 0;
    for (const char *type : { "Dictionary", "Boolean", "Number", "String", "Array", "Date", "Data", "Real", "UID" })
        typeWidth = std::max(typeWidth, cells.horizontalAdvance(QLatin1String(type)));
    // The margin is added before the minimum applies: a widest name of 80 gives 104, one of 50
    // gives 90.
    m_tree->header()->resizeSection(1, std::max(90, typeWidth + 24));
    layout->addWidget(m_tree, 1);

    connect(m_expandAll, &QPushButton::clicked, this, &PlistTreeView::expandAll);
    connect(m_collapseAll, &QPushButton::clicked, this, &PlistTreeView::collapseAll);
    // A click in any of the three columns works, because each cell's index carries the node and
    // toggle() looks up the column 0 index by id.
    connect(m_tree, &QTreeView::clicked, this, [this](const QModelIndex &index) {
        if (const PlistNode *n = m_model->node(index))
            toggle(n->id);
    });
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const PlistNode *n = m_model->node(m_tree->indexAt(at));
        if (!n)
            return;
        QMenu menu(this);
        // The action owns a copy of the text, so it does not depend on the node when it runs.
        const QString value = n->value;
        menu.addAction(QStringLiteral("Copy Value"), this, [value] { QApplication::clipboard()->setText(value); });
        // The requested position is in viewport coordinates, so the viewport does the mapping; the
        // tree's own origin lies above the header.
        menu.exec(m_tree->viewport()->mapToGlobal(at));
    });
}

// Members are destroyed before QWidget deletes its children, so without this the model would go
// first. Deleting the tree here also takes it off the parent's child list, so it is not deleted
// twice.
PlistTreeView::~PlistTreeView()
{
    // The view reads the model while it goes.
    delete m_tree;
}

void PlistTreeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_primed)
        return;
    m_primed = true;
    // Depth 1 opens the root and its direct children, so rows down to depth 2 are visible at
    // first.
    m_tree->expandRecursively(m_model->indexOf(m_root->id), 1);
}

void PlistTreeView::expandAll()
{
    m_tree->expandRecursively(m_model->indexOf(m_root->id), 100);
}

void PlistTreeView::collapseAll()
{
    m_tree->collapseAll();
    // collapseAll() closes the root as well, which would leave a single row, so the root is opened
    // again.
    m_tree->expand(m_model->indexOf(m_root->id));
}

// An unknown id gives an invalid index and so a null node, and is ignored just like a leaf.
void PlistTreeView::toggle(int id)
{
    const QModelIndex index = m_model->indexOf(id);
    const PlistNode *n = m_model->node(index);
    if (!n || !n->container)
        return;
    m_tree->setExpanded(index, !m_tree->isExpanded(index));
}

// Follows the view's own row order, so the contents of closed containers are left out. If root 1
// holds a closed dictionary 2 (with child 3) and a string 4, the result is (1, 0), (2, 1), (4, 1).
QList<std::pair<int, int>> PlistTreeView::visibleRows() const
{
    QList<std::pair<int, int>> rows;
    for (QModelIndex index = m_model->indexOf(m_root->id); index.isValid(); index = m_tree->indexBelow(index)) {
        const PlistNode *n = m_model->node(index);
        rows.append({ n->id, m_model->depthOf(n->id) });
    }
    return rows;
}

} // namespace vostrel
