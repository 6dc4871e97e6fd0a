/*
 * Builds three widgets around the controller: a simple pane list under a path label, the quick
 * view and the terminal overlay. State stays in the controller and its pane models: their signals
 * make the widgets read it afresh, while keys, clicks and requests go back to the controller. Each
 * widget is connected first and then filled once by hand, because signals report only later
 * changes. The widgets keep a reference to the controller, so it must outlive them; a parent, when
 * given, owns them.
 */
#include "app/PaneSlot.h"

#include "app/QuickViewPane.h"
#include "app/Terminal.h"
#include "controller/Kestrom.h"
#include "model/AppSettings.h"
#include "model/Fmt.h"
#include "model/PaneModel.h"
#include "model/Theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QStringListModel>
#include <QVBoxLayout>

namespace vostrel {

namespace {

// A plain list of the pane's entries until the pane view with its file table is built: it
// shows the folder and its names, follows the pane's cursor and hands every key press to
// the controller, so the keyboard works as it will in the real table.
class SimplePaneTable : public QListView
{
public:
    SimplePaneTable(PaneSide side, Kestrom &cmd, QWidget *parent)
        : QListView(parent)
        , m_side(side)
        , m_cmd(cmd)
        , m_pane(&cmd.pane(side))
    {
        setModel(&m_names);
        setEditTriggers(NoEditTriggers);
        setSelectionMode(SingleSelection);
        setUniformItemSizes(true);
        setFocusPolicy(Qt::StrongFocus);
        cmd.registerTable(side, this);
        QObject::connect(m_pane, &PaneModel::itemsChanged, this, [this] { refresh(); });
        QObject::connect(m_pane, &PaneModel::cursorIDChanged, this, [this] { followCursor(); });
        // Names are set one per item and in the same order, so a row number serves for both lists;
        // the size check covers a row the pane no longer has.
        QObject::connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
            m_cmd.setActive(m_side);
            if (m_pane && index.row() < m_pane->items().size())
                m_pane->setCursorID(m_pane->items().at(index.row()).id);
        });
        QObject::connect(this, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
            if (m_pane && index.row() < m_pane->items().size())
                m_cmd.openItem(m_pane->items().at(index.row()), *m_pane);
        });
        refresh();
    }

protected:
    bool event(QEvent *event) override
    {
        // Tab switches panes through the key map instead of moving the focus.
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // QWidget::event() would spend these keys on moving the focus before keyPressEvent()
            // saw them. Shift+Tab arrives as Key_Backtab, hence the second test.
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                keyPressEvent(key);
                return true;
            }
        }
        return QListView::event(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // The list's own key handling is never called, so an arrow key moves nothing here
        // directly: the selection moves once the pane reports a new cursor. A key the controller
        // does not handle is left unaccepted and goes on to the parent widget.
        const bool handled = (event->modifiers() & Qt::MetaModifier) ? m_cmd.handleCommandKey(event, m_side)
                                                                     : m_cmd.handleKey(event, m_side);
        event->setAccepted(handled);
    }

    void focusInEvent(QFocusEvent *event) override
    {
        // Focus gained by whatever route, not just a click, makes this side the active one.
        QListView::focusInEvent(event);
        m_cmd.setActive(m_side);
    }

private:
    void refresh()
    {
        if (!m_pane)
            return;
        QStringList names;
        names.reserve(m_pane->items().size());
        // A folder "src" is listed as "[src]"; the entry leading to the parent folder stays
        // without brackets although it is a directory.
        for (const FileItem &item : m_pane->items())
            names.append(item.isDirectory && !item.isParentUp ? u'[' + singleLine(item.fileName) + u']'
                                                              : singleLine(item.fileName));
        m_names.setStringList(names);
        // Setting the list resets the model, which drops the current row and the selection, so the
        // cursor has to be put back.
        followCursor();
    }

    void followCursor()
    {
        if (!m_pane || !m_pane->cursorID())
            return;
        // An ID that is not among the entries leaves the selection alone. Setting the current
        // index does not emit clicked, so nothing echoes back to the pane.
        if (const auto row = m_pane->index(*m_pane->cursorID())) {
            const QModelIndex index = m_names.index(*row);
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
            scrollTo(index);
        }
    }

    PaneSide m_side;
    Kestrom &m_cmd;
    QPointer<PaneModel> m_pane;
    QStringListModel m_names;
};

class SimplePaneView : public QWidget
{
public:
    SimplePaneView(PaneSide side, Kestrom &cmd, QWidget *parent)
        : QWidget(parent)
        , m_pane(&cmd.pane(side))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_path = new QLabel(this);
        // By default QLabel guesses the format, and a folder name that looks like HTML would be
        // rendered as markup.
        m_path->setTextFormat(Qt::PlainText);
        m_path->setContentsMargins(6, 3, 6, 3);
        layout->addWidget(m_path);
        layout->addWidget(new SimplePaneTable(side, cmd, this), 1);
        for (auto signal : {&PaneModel::tabsChanged, &PaneModel::activeTabChanged, &PaneModel::itemsChanged})
            QObject::connect(m_pane, signal, this, [this] { m_path->setText(singleLine(m_pane->displayPath())); });
        m_path->setText(singleLine(m_pane->displayPath()));
    }

private:
    QPointer<PaneModel> m_pane;
    QLabel *m_path;
};

} // namespace

QWidget *createPaneView(PaneSide side, Kestrom &cmd, QWidget *parent)
{
    return new SimplePaneView(side, cmd, parent);
}

QWidget *createQuickView(Kestrom &cmd, QWidget *parent)
{
    auto *view = new QuickViewPane(parent);
    PaneModel *left = &cmd.left();
    // Only while it is shown does the quick view follow the left pane's cursor.
    const auto follow = [view, left, &cmd] {
        if (!cmd.showQuickView())
            return;
        // Stays empty when there is no cursor or its entry is gone, and is passed on even so,
        // replacing the file set before.
        std::optional<FileItem> item;
        if (left->cursorID()) {
            if (const auto row = left->index(*left->cursorID()))
                item = left->items().at(*row);
        }
        view->setItem(item);
    };
    QObject::connect(left, &PaneModel::cursorIDChanged, view, follow);
    QObject::connect(left, &PaneModel::itemsChanged, view, follow);
    // Cursor moves made while the quick view was hidden were skipped; this catches up when it is
    // shown.
    QObject::connect(&cmd, &Kestrom::showQuickViewChanged, view, follow);
    const auto colour = [view] {
        const Theme theme = Theme::named(AppSettings::shared().themeName());
        view->setColors(theme.pathInactiveBg, theme.pathInactiveText);
    };
    QObject::connect(&AppSettings::shared(), &AppSettings::themeNameChanged, view, colour);
    colour();
    QObject::connect(view, &QuickViewPane::closeRequested, view, [&cmd] {
        cmd.setShowQuickView(false);
        cmd.focusActiveTable();
    });
    QObject::connect(view, &QuickViewPane::toastRequested, &cmd, &Kestrom::showToast);
    follow();
    return view;
}

QWidget *createTerminalOverlay(Kestrom &cmd, QWidget *parent)
{
    auto *overlay = new TerminalOverlay(TerminalHost::shared(), parent);
    // The header names the active pane's folder, whichever folder the shell is in.
    const auto follow = [overlay, &cmd] { overlay->setPath(cmd.active().displayPath()); };
    // Either pane can become the active one, so both are watched; a change in the other merely
    // sets the same path again.
    for (PaneModel *pane : {&cmd.left(), &cmd.right()}) {
        for (auto signal : {&PaneModel::tabsChanged, &PaneModel::activeTabChanged, &PaneModel::itemsChanged})
            QObject::connect(pane, signal, overlay, follow);
    }
    QObject::connect(&cmd, &Kestrom::activeSideChanged, overlay, follow);
    QObject::connect(overlay, &TerminalOverlay::toggleRequested, &cmd, &Kestrom::toggleTerminal);
    // The command line's toasts lie under the overlay; the header repeats them.
    QObject::connect(&cmd, &Kestrom::toastChanged, overlay, [overlay, &cmd] { overlay->setNotice(cmd.toast()); });
    follow();
    return overlay;
}

} // namespace vostrel
