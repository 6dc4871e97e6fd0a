/*
 * Keeps one view on the dialog card in step with the controller's current dialog. setDialog
 * compares the new dialog's id with the one it holds: an equal id updates the shown view in place,
 * another id retires the old view and builds a new one through makeView. The new view then gets
 * Return and Enter bound to its default button and is shown. Focus may come later, through the
 * event filter and takeFocus, because the card can still be hidden at that point. Confirming
 * actions are handed to the views as callables that reach back into the controller.
 */
#include "ui/dialogs/DialogRouter.h"

#include "ui/dialogs/FavoriteTabsDialog.h"
#include "ui/dialogs/Hotlist.h"
#include "ui/dialogs/KeysDialog.h"
#include "engine/files/Fmt.h"
#include "engine/panes/PaneModel.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/PackDialogs.h"
#include "platform/Paths.h"
#include "engine/remote/ConnectionStore.h"
#include "ui/remote/ConnectionsDialog.h"
#include "ui/remote/QuickConnectDialog.h"
#include "ui/tools/AttributesDialog.h"
#include "ui/tools/ChecksumDialog.h"
#include "ui/tools/CombineDialog.h"
#include "ui/tools/MakeLinkDialog.h"
#include "ui/tools/SplitDialog.h"

#include <QApplication>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace vostrel {

namespace {

// The name prompts confirm into the controller's file operations, looked up when the prompt
// is confirmed.
QCoro::Task<void> executeMkdir(QString name)
{
    // Hands back the controller's task instead of awaiting it, so this is an ordinary function
    // with no coroutine frame of its own.
    return Kestrom::shared().executeMkdir(std::move(name));
}
QCoro::Task<void> executeNewFile(QString name)
{
    return Kestrom::shared().executeNewFile(std::move(name));
}
QCoro::Task<void> executeRename(FileItem item, QString name)
{
    return Kestrom::shared().executeRename(std::move(item), std::move(name));
}

QString renamePrompt(const FileItem &item)
{
    // With a name that singleLine leaves as it is, such as a.txt, the prompt reads: New name for
    // “a.txt”:
    return QStringLiteral("New name for \u201C") + singleLine(item.fileName()) + QStringLiteral("\u201D:");
}

// A local item is renamed from its name on disk; other items from the name the listing gave.
QString renameInitial(const FileItem &item)
{
    if (item.url().scheme() == QLatin1String("file"))
        return platform::displayPath(platform::lastComponent(item.url()));
    return item.fileName();
}

NameDialog::Action renameAction(const FileItem &item)
{
    // The item is captured by value, so the action stays valid after the Dialog it came from is
    // gone. Each call passes on a copy, so the action can run more than once.
    return [item](QString text) { return executeRename(item, std::move(text)); };
}

} // namespace

DialogRouter::DialogRouter(Kestrom &cmd, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the router to the size hint of its content, so the card grows or shrinks when a view is
    // swapped or changes its own hint.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

std::function<void()> &DialogRouter::terminate()
{
    // One function object for the whole process. It is returned by reference so that a caller can
    // assign another one, and the quit view sees the replacement because it calls terminate() only
    // on confirming.
    static std::function<void()> quit = [] { QCoreApplication::quit(); };
    return quit;
}

void DialogRouter::setDialog(const Dialog &dialog)
{
    const QString id = dialogId(dialog);
    // m_view turns null by itself when the view is destroyed. Once forget() has cleared the id, a
    // dialog with a non-empty id takes the path below even if its case is unchanged.
    if (m_view && id == m_id) {
        // Messages and renames take a new payload while shown. For the other cases an equal id
        // leaves the view, and whatever the user has entered, as it is.
        if (const auto *message = std::get_if<dialogs::Message>(&dialog)) {
            if (auto *view = qobject_cast<MessageDialog *>(m_view.data()))
                view->setContent(message->title, message->text);
        } else if (const auto *rename = std::get_if<dialogs::Rename>(&dialog)) {
            if (auto *view = qobject_cast<NameDialog *>(m_view.data()))
                view->setPayload(renamePrompt(rename->item), renameInitial(rename->item), renameAction(rename->item));
        }
        return;
    }
    if (m_view) {
        m_view->hide();
        // Deferred deletion lets a handler of the old view that is still on the call stack return
        // before its widget is destroyed.
        m_view->deleteLater();
    }
    // A key handler of the view left behind must not answer for the new one.
    m_cmd.setDialogKeyHandler(nullptr);
    m_id = id;
    m_view = makeView(dialog, m_cmd, this);
    // Done after construction, so that shortcuts the view made for itself can be found and
    // respected.
    pressDefaultOnReturn(m_view);
    // The old view may still sit in the layout until its deferred deletion. Being hidden, it takes
    // no room there.
    layout()->addWidget(m_view);
    // The card may still be hidden: the keyboard moves in once the view is really shown.
    m_view->installEventFilter(this);
    m_view->show();
    // Under a hidden ancestor isVisible() stays false after show(), and the focus waits for the
    // Show event. On a visible card the queued call follows as well, and leaves a focus that is
    // already inside the view alone.
    if (m_view->isVisible())
        takeFocus();
}

bool DialogRouter::eventFilter(QObject *watched, QEvent *event)
{
    // Comparing with m_view ignores late events from a view that has been replaced. The event is
    // only observed, never swallowed.
    if (watched == m_view && event->type() == QEvent::Show) {
        // After the view's own show handling, which may pick its field itself.
        QMetaObject::invokeMethod(this, &DialogRouter::takeFocus, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void DialogRouter::takeFocus()
{
    // A queued call can arrive after the view has gone or the card has been hidden again, so both
    // are tested here.
    if (!m_view || !m_view->isVisible())
        return;
    // A question answered by keys leaves the keyboard with the pane table, which hands its keys
    // to the question's buttons.
    if (m_view->findChild<ConfirmBar *>())
        return;
    // A focus already inside the view stays put, whether the view chose the field in its own
    // showEvent or the user moved there.
    QWidget *focused = QApplication::focusWidget();
    if (focused && m_view->isAncestorOf(focused))
        return;
    if (QWidget *field = firstField(m_view))
        field->setFocus(Qt::OtherFocusReason);
}

void DialogRouter::pressDefaultOnReturn(QWidget *view)
{
    // A default button does nothing by itself outside a window of its own.
    for (const QShortcut *shortcut : view->findChildren<QShortcut *>()) {
        // A second shortcut on the same key would make the key ambiguous, and Qt then does not
        // emit activated for either. FavoriteTabsDialog is a view that brings its own.
        if (shortcut->key() == QKeySequence(Qt::Key_Return))
            return;
    }
    QPushButton *button = nullptr;
    for (QPushButton *candidate : view->findChildren<QPushButton *>()) {
        // If several buttons are marked default, the last one found is used.
        if (candidate->isDefault())
            button = candidate;
    }
    if (!button)
        return;
    // Qt reports the main Return key and the keypad's Enter as two different keys.
    for (const int key : { int(Qt::Key_Return), int(Qt::Key_Enter) }) {
        // Limited to the view and its children, so Return keeps its meaning in the rest of the
        // window. The view is the parent, so the shortcut goes away with it.
        auto *shortcut = new QShortcut(QKeySequence(key), view, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
    }
}

QWidget *DialogRouter::firstField(QWidget *view)
{
    // isVisibleTo(view) asks whether the widget would show if the view did. It therefore works
    // before the card appears, when isVisible() is still false.
    if (QWidget *proxy = view->focusProxy(); proxy && proxy->isVisibleTo(view) && proxy->isEnabled())
        return proxy;
    // The focus chain is a ring through the whole window. The walk ends when it comes back to the
    // view, and widgets outside the view are passed over.
    for (QWidget *w = view->nextInFocusChain(); w && w != view; w = w->nextInFocusChain()) {
        // The mask accepts StrongFocus (11), which contains the TabFocus bit (1), and rejects
        // ClickFocus (2). Widgets with a proxy are skipped because they would pass the focus
        // elsewhere.
        if (view->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(view) && w->isEnabled()
            && !w->focusProxy())
            return w;
    }
    return nullptr;
}

QWidget *DialogRouter::makeView(const Dialog &dialog, Kestrom &cmd, QWidget *parent)
{
    // The return type is spelled out because the branches create different classes, while
    // std::visit needs one type from every case.
    return std::visit(
        [&](const auto &d) -> QWidget * {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, dialogs::Message>) {
                return new MessageDialog(d.title, d.text, parent);
            } else if constexpr (std::is_same_v<T, dialogs::CopyMove>) {
                return new CopyMoveDialog(cmd, d.request, parent);
            } else if constexpr (std::is_same_v<T, dialogs::Delete>) {
                return new DeleteDialog(cmd, d.items, d.permanent, parent);
            } else if constexpr (std::is_same_v<T, dialogs::SelectGroup>) {
                return new SelectGroupDialog(cmd, d.select, parent);
            } else if constexpr (std::is_same_v<T, dialogs::Properties>) {
                return new PropertiesDialog(cmd, d.item, parent);
            } else if constexpr (std::is_same_v<T, dialogs::Rename>) {
                return new NameDialog(QStringLiteral("Rename"), renamePrompt(d.item), renameInitial(d.item),
                                      QStringLiteral("Rename"), true, renameAction(d.item), parent);
            } else if constexpr (std::is_same_v<T, dialogs::Mkdir>) {
                return new NameDialog(QStringLiteral("Create new folder"),
                                      QStringLiteral("Folder name (use / for nested folders):"), QString(),
                                      QStringLiteral("OK"), false, executeMkdir, parent);
            } else if constexpr (std::is_same_v<T, dialogs::NewFile>) {
                return new NameDialog(QStringLiteral("Create new file"), QStringLiteral("File name:"),
                                      QStringLiteral("untitled.txt"), QStringLiteral("Create"), false,
                                      executeNewFile, parent);
            } else if constexpr (std::is_same_v<T, dialogs::GotoPath>) {
                // Copied into a pointer that the action holds by value, because the visitor's
                // by-reference captures end with makeView.
                Kestrom *controller = &cmd;
                // The pane is looked up when the prompt is confirmed, not when it opens.
                auto go = [controller](QString text) -> QCoro::Task<void> {
                    controller->goTo(text, controller->active());
                    // The prompt expects a task from its action. Nothing is awaited here, so it
                    // gets one that is already finished.
                    return []() -> QCoro::Task<void> { co_return; }();
                };
                return new NameDialog(QStringLiteral("Go to path"), QStringLiteral("Path or sftp:// URL:"),
                                      cmd.active().displayPath(), QStringLiteral("Go"), false, go, parent);
            } else if constexpr (std::is_same_v<T, dialogs::Attributes>) {
                return new AttributesDialog(cmd, d.items, parent);
            } else if constexpr (std::is_same_v<T, dialogs::Quit>) {
                return new QuitDialog([] { DialogRouter::terminate()(); }, Kestrom::unsentRemoteEditNames(), parent);
            } else if constexpr (std::is_same_v<T, dialogs::Hotlist>) {
                return createHotlistDialog(cmd, parent);
            } else if constexpr (std::is_same_v<T, dialogs::Keys>) {
                return createKeysDialog(cmd, parent);
            } else if constexpr (std::is_same_v<T, dialogs::FavoriteTabs>) {
                return createFavoriteTabsDialog(cmd, parent);
            } else if constexpr (std::is_same_v<T, dialogs::Checksum>) {
                return new ChecksumDialog(cmd, d.items, parent);
            } else if constexpr (std::is_same_v<T, dialogs::Split>) {
                return new SplitDialog(cmd, d.item, parent);
            } else if constexpr (std::is_same_v<T, dialogs::Combine>) {
                return new CombineDialog(cmd, d.items, parent);
            } else if constexpr (std::is_same_v<T, dialogs::MakeLink>) {
                return new MakeLinkDialog(cmd, d.item, parent);
            } else if constexpr (std::is_same_v<T, dialogs::QuickConnect>) {
                return new QuickConnectDialog(cmd, parent);
            } else if constexpr (std::is_same_v<T, dialogs::Connections>) {
                return new ConnectionsDialog(cmd, ConnectionStore::shared(), parent);
            } else if constexpr (std::is_same_v<T, dialogs::Pack>) {
                return new PackDialog(cmd, d.items, parent);
            } else if constexpr (std::is_same_v<T, dialogs::Unpack>) {
                return new UnpackDialog(cmd, d.archives, parent);
            } else {
                // The condition depends on T, so it is checked only when this branch is
                // instantiated: a Dialog case without a branch above stops the build.
                static_assert(sizeof(T) == 0, "every dialog case has its view");
                return nullptr;
            }
        },
        dialog);
}

} // namespace vostrel
