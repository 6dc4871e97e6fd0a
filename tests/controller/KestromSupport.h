#pragma once

// A controller on real panes over a temporary folder, with the terminal, the preview panel, the
// windows and the desktop's default application replaced by recorders. The pane tables are
// plain objects: the controller only hands them back to the windows.

#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"

#include "TestSupport.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QObject>
#include <QUrl>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace vostrel::test {

class KestromTest : public ::testing::Test
{
protected:
    Kestrom &k = Kestrom::shared();
    TempDir dir;
    // What would have gone to the desktop's default application.
    struct
    {
        QList<QUrl> opened;
    } desktop;
    std::unique_ptr<QObject> openRecorder;
    struct TerminalCall
    {
        QString command;
        QUrl cwd;
    };
    QList<TerminalCall> runs;
    QList<QUrl> prepares;
    bool panelVisible = false;
    QList<QObject *> panelShows;
    std::unique_ptr<QObject> window;
    QObject *leftTable = nullptr;
    QObject *rightTable = nullptr;
    // What the controller asked of the windows: the table last given the keyboard, the menus and
    // tool windows opened ("viewer", "diff", "search", "sync", "multiRename", "queue",
    // "settings", "historyMenu", "driveMenu"), the questions put and the answers to give them
    // (closed unanswered when none is left).
    QObject *focused = nullptr;
    QStringList windowCalls;
    QList<FileItem> viewed;
    QStringList questions;
    QList<int> answers;

    void SetUp() override;
    // Makes the two tables and the window that holds them, and registers the tables.
    virtual void makeTables();
    // Fixtures set up so far in this process (ctest gives every test a process of its own).
    static inline int fixturesMade = 0;
    void TearDown() override;
    WindowSeam m_savedWindows;

    PaneModel &L() { return k.left(); }
    PaneModel &R() { return k.right(); }

    // Navigates and waits for the listing to be in place.
    void show(PaneModel &pane, const QUrl &url);
    // The standard fixture: folders sub, sub2, files a.txt, b.txt, x.ZIP (a real zip), the
    // left pane on it with the cursor on a.txt.
    void standardFixture();
    QString id(const QByteArray &rel) const { return FileItem::makeID(dir.url(rel)); }
    void cursorOn(PaneModel &pane, const QByteArray &rel) { pane.setCursorID(id(rel)); }
    QString cursorName(PaneModel &pane) const;
    // Pretends that the pane shows another kind of location (remote, archive) with these
    // entries, without listing anything.
    void fakeLocation(PaneModel &pane, const QUrl &folder, const QList<FileItem> &items);

    bool press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = {}, bool autoRepeat = false,
        PaneSide side = PaneSide::left);
    void type(const QString &text);
};

} // namespace vostrel::test
