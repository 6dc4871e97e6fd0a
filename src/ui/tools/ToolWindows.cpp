/*
 * Creates, places, tracks and closes the separate tool windows, with one shared State behind the
 * static functions. An open function hands show() a callback that builds the content; show() wraps
 * it in a ToolWindow, gives it theme and position and appends it to the list. Closing runs through
 * closeEvent(), which asks the guard unless closeDirectly() started it, and windowWillClose() then
 * forgets and deletes the window on the next turn of the event loop. The queue and settings
 * windows are also remembered singly, so that opening them again can raise the one on screen.
 */
#include "ui/tools/ToolWindows.h"

#include "ui/common/ThemePalette.h"
#include "ui/transfer/TransferQueueView.h"

#include "ui/main/SettingsView.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/files/Theme.h"
#include "ui/tools/DiffEditorController.h"
#include "ui/tools/DiffEditorView.h"
#include "ui/tools/SyncView.h"
#include "ui/tools/MultiRenameView.h"
#include "ui/tools/SearchView.h"
#include "ui/viewer/SkimmetView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHash>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace vostrel {

namespace {

struct State
{
    // A QPointer turns null when its window is deleted by other means, so readers of this list
    // have to skip or remove null entries.
    QList<QPointer<ToolWindow>> windows;
    // Keyed by the bare address, so an entry must go when its window does; otherwise a later
    // window at the same address would inherit the guard.
    QHash<QWidget *, std::function<bool()>> closeGuards;
    QPointer<QWidget> settingsWindow;
    QPointer<QWidget> queueWindow;
};

State &state()
{
    static State s;
    return s;
}

// A single-instance window: the remembered one when it is on screen (a minimized window does
// not count), else a new one.
void showSingle(QPointer<QWidget> &remembered, const std::function<ToolWindow *()> &open)
{
    QWidget *w = remembered.data();
    // A closed window that still awaits deletion is hidden and fails this test, so a new one
    // opens. When the remembered window is minimized, it stays in the list of open windows while
    // the new one takes its place here.
    if (w && w->isVisible() && !w->isMinimized()) {
        w->raise();
        w->activateWindow();
        return;
    }
    remembered = open();
}

} // namespace

// --- ToolWindow ----------------------------------------------------------------------------

ToolWindow::ToolWindow(QWidget *content)
{
    setWindowFlag(Qt::Window);
    // The list of open windows owns the window; closing only hides it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A tool window never ends the application by closing.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the content a child of this window, so the two are deleted together.
    layout->addWidget(content);
}

void ToolWindow::closeDirectly()
{
    // close() delivers the close event before it returns, so the flag covers exactly this one
    // close and a later ordinary close asks the guard again.
    m_direct = true;
    close();
    m_direct = false;
}

void ToolWindow::closeEvent(QCloseEvent *event)
{
    // An ignored event keeps the window on screen, and nothing is removed from the State.
    if (!m_direct && !ToolWindows::windowShouldClose(this)) {
        event->ignore();
        return;
    }
    event->accept();
    ToolWindows::windowWillClose(this);
}

// --- ToolWindows ---------------------------------------------------------------------------

std::optional<QPalette> ToolWindows::themePalette(const QString &themeName)
{
    return looks::themePalette(themeName);
}

void ToolWindows::applyTheme(QWidget *window)
{
    // A window of the "System" theme drops what an earlier theme set and follows the desktop.
    if (const auto palette = themePalette(AppSettings::shared().themeName()))
        window->setPalette(*palette);
    else
        window->setPalette(QPalette());
}

ToolWindow *ToolWindows::show(const QString &title, QSize size, std::optional<QSize> minSize, bool matchMain,
    const std::function<QWidget *()> &content)
{
    State &s = state();
    // The callback runs here, once and before show() returns, which is why the open functions can
    // capture their arguments by reference.
    auto *window = new ToolWindow(content());
    window->setWindowTitle(title);
    applyTheme(window);
    // Open windows change with the theme, the settings window where it is picked among them.
    static const QMetaObject::Connection followTheme
        = QObject::connect(&AppSettings::shared(), &AppSettings::themeNameChanged, qApp, [] {
              for (ToolWindow *open : windows())
                  applyTheme(open);
          });
    window->setMinimumSize(minSize.value_or(kDefaultMinSize));

    QWidget *main = qobject_cast<QWidget *>(Kestrom::shared().mainWindow());
    // The given size plays no part here. A main window of 1200 x 800 at (100, 100) gives 1172 x
    // 772 at (114, 114), unless the minimum size is larger.
    if (matchMain && main) {
        // Both windows have the same frame, so insetting the content insets the frame.
        window->setGeometry(main->geometry().adjusted(kMatchInset, kMatchInset, -kMatchInset, -kMatchInset));
    } else {
        QScreen *screen = main ? main->screen() : QGuiApplication::primaryScreen();
        window->resize(size);
        if (screen)
            window->move(
                QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, screen->availableGeometry()).topLeft());
        // Null entries go first because last() is dereferenced below. The cascade then replaces
        // the centred position: after a window at (300, 200) the next one stands at (324, 224).
        s.windows.removeAll(nullptr);
        if (!s.windows.isEmpty())
            window->move(s.windows.last()->pos() + QPoint(kCascade, kCascade));
    }

    // Appended only after placing, or the window would cascade from itself.
    s.windows.append(window);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void ToolWindows::setCloseGuard(QWidget *window, std::function<bool()> guard)
{
    // A second guard for the same window replaces the first.
    state().closeGuards.insert(window, std::move(guard));
}

bool ToolWindows::windowShouldClose(QWidget *window)
{
    const auto guard = state().closeGuards.constFind(window);
    // The order matters: calling an empty std::function would throw, so it is tested before the
    // call and counts as consent.
    return guard == state().closeGuards.cend() || !*guard || (*guard)();
}

void ToolWindows::windowWillClose(QWidget *window)
{
    // One turn later, so that the window outlives the close that is still under way.
    QPointer<QWidget> closing(window);
    // Both captures are needed. The QPointer tells whether the window still exists, while the
    // plain pointer serves as a value to compare and as the guard's key, and is not dereferenced.
    QTimer::singleShot(0, QCoreApplication::instance(), [closing, window] {
        State &s = state();
        s.windows.removeIf([&](const QPointer<ToolWindow> &w) { return !w || w.data() == window; });
        s.closeGuards.remove(window);
        if (closing)
            closing->deleteLater();
        Kestrom &k = Kestrom::shared();
        // The desktop gives the keyboard to some other window; the main window takes it back
        // when no window has it.
        if (QWidget *main = qobject_cast<QWidget *>(k.mainWindow()); main && !QApplication::activeWindow())
            main->activateWindow();
        k.focusActiveTable();
    });
}

QList<ToolWindow *> ToolWindows::windows()
{
    // Builds a separate list, so a caller can open or close windows while looping over it. A
    // window that has just closed is still included until its cleanup has run.
    QList<ToolWindow *> out;
    for (const auto &w : state().windows)
        if (w)
            out.append(w.data());
    return out;
}

// Null before the first opening and again after deletion. Between the close and the deletion it
// still returns the hidden window.
QWidget *ToolWindows::settingsWindow()
{
    return state().settingsWindow.data();
}

QWidget *ToolWindows::queueWindow()
{
    return state().queueWindow.data();
}

void ToolWindows::openSkimmet(const QList<FileItem> &items, int index, Kestrom &, const QString &query, int line)
{
    // The title stays exactly "View": the application recognises viewer windows by it.
    show(QStringLiteral("View"), { 1100, 760 }, std::nullopt, true, [&] {
        auto *view = new SkimmetView(items, index, query, line);
        new EscapeCloser(view);
        return view;
    });
}

DiffEditorController *ToolWindows::openDiff(const QUrl &left, const QUrl &right, const QString &leftTitle,
    const QString &rightTitle, bool leftEditable, bool rightEditable)
{
    // Created ahead of the window because the view, the guard and the caller all need it. Inside
    // the callback the view becomes its parent, so it is deleted with the window and the caller
    // must not delete it.
    auto *ctl = new DiffEditorController(left, right, leftEditable, rightEditable);
    ToolWindow *window = show(QStringLiteral("Compare: ") + leftTitle + QStringLiteral(" ↔ ") + rightTitle,
        { 1200, 760 }, QSize(700, 400), true, [&] {
            auto *view = new DiffEditorView(ctl, leftTitle, rightTitle);
            ctl->setParent(view);
            return view;
        });
    // If the controller is already gone, there is nobody left to ask and the window may close.
    QPointer<DiffEditorController> guarded(ctl);
    setCloseGuard(window, [guarded] { return !guarded || guarded->confirmClose(); });
    return ctl;
}

void ToolWindows::openSearch(const QUrl &startDir, Kestrom &kestrom)
{
    show(QStringLiteral("Find Files"), { 1000, 640 }, QSize(900, 420), false,
        [&] { return new SearchView(startDir, kestrom); });
}

void ToolWindows::openSync(const QUrl &left, const QUrl &right, Kestrom &kestrom)
{
    show(QStringLiteral("Synchronize Directories"), { 1000, 680 }, QSize(760, 420), false,
        [&] { return new SyncView(left, right, &kestrom); });
}

void ToolWindows::openMultiRename(const QList<FileItem> &items, std::function<void()> onDone)
{
    show(QStringLiteral("Multi-Rename Tool"), { 820, 640 }, QSize(640, 480), false,
        [&items, &onDone] { return new MultiRenameView(items, onDone); });
}

void ToolWindows::openQueue(Kestrom &kestrom)
{
    // The remembered pointer is passed by reference, so showSingle() itself stores the new window
    // in it.
    showSingle(state().queueWindow, [&kestrom] {
        return show(QStringLiteral("Transfer Queue"), { 640, 420 }, QSize(520, 300), false,
            [&kestrom] { return new TransferQueueView(kestrom); });
    });
}

void ToolWindows::openSettings()
{
    // The settings view closes its window on Escape by itself.
    showSingle(state().settingsWindow, [] {
        return show(QStringLiteral("Settings"), { 680, 520 }, QSize(600, 440), false,
            [] { return new SettingsView(AppSettings::shared()); });
    });
}

// --- EscapeCloser --------------------------------------------------------------------------

EscapeCloser::EscapeCloser(QWidget *parent)
    : QWidget(parent)
{
    // Without size or focus the widget takes no room and is no stop for the Tab key; it only ties
    // the shortcut to the window it sits in.
    setFixedSize(0, 0);
    setFocusPolicy(Qt::NoFocus);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Fires wherever the focus is inside the window. One closer per window is the limit: with two,
    // the shortcut is ambiguous and Qt does not emit activated.
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, this, &EscapeCloser::closeKeyWindow);
}

void EscapeCloser::closeKeyWindow()
{
    // Acts on whichever window is active, not on the one that holds a particular closer. A window
    // that is not a ToolWindow gets an ordinary close.
    QWidget *key = QApplication::activeWindow();
    if (!key)
        return;
    if (auto *tool = qobject_cast<ToolWindow *>(key))
        tool->closeDirectly();
    else
        key->close();
}

} // namespace vostrel
