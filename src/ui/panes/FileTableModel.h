#pragma once

// The rows of one pane as a Qt table model: one row per entry of the pane's listing, five
// fixed columns, no item objects. The view draws every cell itself (FileTableDelegate) from
// the pane, so this model mostly answers the row count and, for tests and accessibility, the
// texts the cells show.

#include "engine/files/FileItem.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>

namespace vostrel {

class PaneModel;

class FileTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // In creation order; the header may show them in another order after the user moved them.
    enum Column { name, ext, size, date, attr, kColumns };

    explicit FileTableModel(PaneModel &pane, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The pane's listing was replaced. Rows are counted afresh and the model is reset when
    // their number changed (answered true); otherwise the cells, which read the pane when they
    // are drawn, only need drawing again.
    bool listingReplaced();

    // The column's identifier ("name", "ext", "size", "date", "attr") and title.
    static QString identifier(int column);
    static QString title(int column);
    // The sort key a header click on the column selects; nothing for "attr".
    static std::optional<SortKey> sortKey(int column);

    // What the size cell shows: the busy animation frame, "<ERR>" for a folder whose size could
    // not be computed, "<DIR>" / "<LNK>", else the exact byte count grouped with dots.
    static QString sizeText(const FileItem &item, bool busy, int spinnerPhase, bool failed = false);
    // Its length without the busy frame, found without building the text.
    static int sizeTextLength(const FileItem &item);
    // Empty for the parent entry, else "dd.MM.yyyy HH:mm".
    static QString dateText(const FileItem &item);
    // The name column's text in one line: the base name alone when the extension has a column
    // of its own (full mode, files only).
    static QString nameText(const FileItem &item, bool extColumnShown);

private:
    QPointer<PaneModel> m_pane;
    int m_rows = 0;
};

} // namespace vostrel
