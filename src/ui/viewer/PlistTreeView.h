#pragma once

// The viewer's tree mode: a read-only outline of a property list in three columns (Key, Type,
// Value) under a toolbar with "Expand all", "Collapse all" and the number of entries. A click on
// a container's row opens or closes it; the value of a row can be copied from its menu.

#include "engine/render/PlistNode.h"

#include <QWidget>

#include <memory>
#include <utility>

class QLabel;
class QPushButton;
class QTreeView;

namespace vostrel {

class PlistTreeModel;

class PlistTreeView : public QWidget
{
    Q_OBJECT

public:
    // The view shares the tree it is given; it never copies it.
    explicit PlistTreeView(std::shared_ptr<const PlistNode> root, QWidget *parent = nullptr);
    explicit PlistTreeView(PlistNode root, QWidget *parent = nullptr);
    ~PlistTreeView() override;

    const PlistNode &root() const { return *m_root; }
    QTreeView *tree() const { return m_tree; }

    // Containers down to depth 100 open; deeper ones stay closed.
    void expandAll();
    // Only the root open.
    void collapseAll();
    // Opens or closes a container by its node id; a leaf is left alone.
    void toggle(int id);
    // The visible rows in order: node id and depth (0 for the root).
    QList<std::pair<int, int>> visibleRows() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::shared_ptr<const PlistNode> m_root;
    std::unique_ptr<PlistTreeModel> m_model;
    QTreeView *m_tree = nullptr;
    QPushButton *m_expandAll = nullptr;
    QPushButton *m_collapseAll = nullptr;
    QLabel *m_count = nullptr;
    bool m_primed = false;
};

} // namespace vostrel
