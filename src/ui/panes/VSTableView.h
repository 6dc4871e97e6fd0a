#pragma once

// The table of one pane. It turns input into controller calls and never acts on a key by
// itself: every key press goes to Kestrom::handleKey, command chords first to
// Kestrom::handleCommandKey, so Qt's own table behaviour (type-ahead search, arrow-key
// selection, Ctrl+A, edit triggers, Tab focus moves) never runs. Clicks make the pane active
// and are first offered to the file table bridge. Cursor and marks are drawn from the pane's
// state; the table's own selection only mirrors the cursor.

#include "engine/panes/PaneModel.h"
#include "engine/files/Theme.h"

#include <QMimeData>
#include <QPoint>
#include <QTableView>

#include <functional>
#include <memory>

class QClipboard;
class QMimeData;

namespace vostrel {

class VSTableView : public QTableView
{
    Q_OBJECT
public:
    explicit VSTableView(PaneSide side, QWidget *parent = nullptr);

    PaneSide side() const { return m_side; }

    // Installed by the bridge; each does nothing once the bridge is gone.
    std::function<void()> onActivate;
    // Offered every left click on a row; true when the click is fully handled.
    std::function<bool(int row, Qt::KeyboardModifiers modifiers)> onRowClick;
    std::function<void(int row)> onRightClick;
    std::function<void(int row)> onDoubleClick;
    // What dragging the row carries, or nothing when the row cannot be dragged.
    std::function<QMimeData *(int row)> onDragRow;
    // The action a drop at a place would take (Qt::IgnoreAction: refused), and the drop itself.
    std::function<Qt::DropAction(const QDropEvent &event)> onValidateDrop;
    std::function<Qt::DropAction(const QDropEvent &event)> onAcceptDrop;
    // The visible area changed size.
    std::function<void()> onResize;

    // How the cursor row is painted: filled in the active pane, a dashed frame in the other.
    struct RowLook
    {
        Theme theme = Theme::classic();
        bool paneActive = false;
        int cursorRow = -1;
    };
    const RowLook &rowLook() const { return m_look; }
    void setRowLook(const RowLook &look);

    // Puts a file on the clipboard as a picture when it is an image that can be decoded (its
    // own bytes under its type, plus the decoded image), else as a file URL. True for a
    // picture. Only regular files are read, and never past the size they had when looked at.
    static bool writeToPasteboard(const QUrl &url, QClipboard *clipboard);
    // What writeToPasteboard puts on the clipboard, built without touching any clipboard.
    struct PasteboardContent
    {
        std::unique_ptr<QMimeData> data;
        bool picture = false;
    };
    static PasteboardContent pasteboardContent(const QUrl &url);

public Q_SLOTS:
    // The edit actions, as a menu or the Ctrl+C / Ctrl+V chords send them.
    void copy();
    void paste();
    void selectAll() override;

public:
    // Type-ahead search is the controller's quick search; the table never searches by itself.
    void keyboardSearch(const QString &search) override;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The command form of a key press: a chord with the command modifier as it stands, Ctrl+C,
    // Ctrl+V and Ctrl+X as their command chords unless the key map binds the Control chord.
    std::unique_ptr<QKeyEvent> commandForm(const QKeyEvent &event) const;
    // Whether the table acts on the key itself rather than leaving it to menu shortcuts.
    bool claimsKey(const QKeyEvent &event) const;
    void validateDrag(QDragMoveEvent *event);

    const PaneSide m_side;
    RowLook m_look;
    int m_pressRow = -1;
    QPoint m_pressPos;
};

} // namespace vostrel
