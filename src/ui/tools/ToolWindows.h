#pragma once

// The separate windows beside the main window: viewer, diff editor, find files,
// synchronization, multi-rename, transfer queue and settings. Main thread only.
//
// Every window comes from show(): it takes the look of the chosen theme once, at opening, is
// placed over the main window or cascaded from the last tool window, and is owned here until
// it has closed. A window may have a close guard that can refuse the close; once a window
// has closed, it is forgotten on the next turn of the event loop and the active pane's table
// gets the keyboard back.

#include "engine/files/FileItem.h"

#include <QList>
#include <QPalette>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace vostrel {

class Kestrom;
class DiffEditorController;

// A tool window: asks its close guard before a close the user asked for.
class ToolWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ToolWindow(QWidget *content);
    // Closes without asking the close guard (the Escape key does this).
    void closeDirectly();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool m_direct = false;
};

class ToolWindows
{
public:
    // The content size of a window whose minimum is not given.
    static constexpr QSize kDefaultMinSize { 420, 300 };
    // A window matched to the main window covers its frame less this margin on every side.
    static constexpr int kMatchInset = 14;
    // Each window that is not matched sits this far right of and below the last one.
    static constexpr int kCascade = 24;

    // The one window factory: builds the content once, registers the window and returns it,
    // key and in front.
    static ToolWindow *show(const QString &title, QSize size, std::optional<QSize> minSize, bool matchMain,
        const std::function<QWidget *()> &content);

    static void openSkimmet(
        const QList<FileItem> &items, int index, Kestrom &kestrom, const QString &query = {}, int line = 0);
    // The comparison window, owned by it; its close guard asks about unsaved edits.
    static DiffEditorController *openDiff(const QUrl &left, const QUrl &right, const QString &leftTitle,
        const QString &rightTitle, bool leftEditable, bool rightEditable);
    static void openSearch(const QUrl &startDir, Kestrom &kestrom);
    static void openSync(const QUrl &left, const QUrl &right, Kestrom &kestrom);
    // `onDone` runs each time the tool has changed names on disk.
    static void openMultiRename(const QList<FileItem> &items, std::function<void()> onDone);
    // These two keep one window each: a visible one is brought to the front instead.
    static void openQueue(Kestrom &kestrom);
    static void openSettings();

    // A guard that is asked before the window closes on the user's request; false keeps it open.
    static void setCloseGuard(QWidget *window, std::function<bool()> guard);
    // Whether the window may close: its guard's answer, true without a guard.
    static bool windowShouldClose(QWidget *window);
    // The window has closed: on the next turn of the event loop it is forgotten (and deleted)
    // and the active pane's table gets the keyboard.
    static void windowWillClose(QWidget *window);

    // The open windows in the order of opening.
    static QList<ToolWindow *> windows();
    static QWidget *settingsWindow();
    static QWidget *queueWindow();

    // The look of a window opened under a theme: none for the System theme (the window follows
    // the desktop), else the dark or the light palette as the theme is dark or not.
    static std::optional<QPalette> themePalette(const QString &themeName);
    // Gives a tool window the look of the current theme.
    static void applyTheme(QWidget *window);
};

// The invisible control the hosted views place in their window: the Escape key closes the
// application's key window directly, without asking its close guard.
class EscapeCloser : public QWidget
{
    Q_OBJECT
public:
    explicit EscapeCloser(QWidget *parent);
    static void closeKeyWindow();
};

} // namespace vostrel
