/*
 * Joins the controller to the terminal, the askpass broker, the caches, the update check and SSH,
 * as small steps for the program to call at start, at quit and under test. Several only pass the
 * call on, while others keep an order, such as flushing remote edits before their copies are
 * cleared. The test hooks at the end run functions held in one shared TestParts and do nothing
 * where none was set; the pane setup among them needs no such function and drives the panes
 * directly.
 */
#include "ui/main/AppServices.h"

#include "ui/main/AppInfo.h"
#include "ui/terminal/Terminal.h"
#include "ui/main/UpdateManager.h"
#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/remote/AskpassBroker.h"
#include "engine/remote/Keychain.h"
#include "engine/remote/RemoteCache.h"
#include "engine/remote/SSHClient.h"
#include "engine/transfer/PartFiles.h"

#include <QApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWidget>


namespace vostrel::appservices {

void connectTerminal(Kestrom &cmd)
{
    TerminalHost &host = TerminalHost::shared();
    // The lambdas refer to the shared host, not to a local object, so they stay usable after this
    // function returns.
    Kestrom::setTerminal({[&host](const QUrl &cwd) { host.prepare(cwd); },
                          [&host](const QString &command, const QUrl &cwd) { host.run(command, cwd); }});
    // Unique: connecting again (a second main window) must not double every notice.
    QObject::connect(&host, &TerminalHost::toastRequested, &cmd, &Kestrom::showToast, Qt::UniqueConnection);
    // Qt recognises a duplicate only between pointers to member functions; with a lambda as the
    // slot, Qt::UniqueConnection would not work.
    QObject::connect(&host, &TerminalHost::visibilityRequested, &cmd, &Kestrom::setTerminalVisible,
                     Qt::UniqueConnection);
    QObject::connect(&host, &TerminalHost::focusReturnRequested, &cmd, &Kestrom::focusActiveTable,
                     Qt::UniqueConnection);
}

void startAskpassBroker()
{
    // Remembered answers live in the desktop's keyring; when it cannot take one the user hears
    // so instead of trusting a "remember" that did nothing.
    AskpassBroker::setSecretStore({[](const QString &account) { return Keychain::get(account); },
                                   [](const QString &secret, const QString &account) {
                                       QString why;
                                       // The store's function returns nothing, so the toast is the
                                       // one place where a failure and its reason come out.
                                       if (!Keychain::set(secret, account, &why))
                                           Kestrom::shared().showToast(QStringLiteral("Not remembered: ") + why);
                                   }});
    // Control folders of runs that ended without removing theirs (a crash, a kill).
    SSHClient::removeStaleControlFolders();
    // Started last, so that the secret store is in place before the first question can arrive.
    AskpassBroker::shared().start();
}

void clearRemoteCache()
{
    // At quit, edited remote files get their last chance to go up before their copies go.
    Kestrom::flushRemoteEdits();
    RemoteCache::clearAll();
}

void clearArchiveCache()
{
    ArchiveSupport::clearCache();
}
void removeLeftoverPartFiles()
{
    PartFiles::removeLeftovers();
}
void offerQueueResume()
{
    Kestrom::shared().offerQueueResume();
}
void disconnectAllSSH()
{
    SSHClient::disconnectAllSync();
}
void removeControlFolder()
{
    SSHClient::removeControlFolder();
}
void checkForUpdatesAutomatically()
{
    UpdateManager::shared().checkForUpdates(false);
}

// Created on the first call and returned by reference, so what a test sets here is what the hooks
// below find.
TestParts &testParts()
{
    static TestParts parts;
    return parts;
}

void uiTestWalkthrough(int number, const QString &value)
{
    // Tested before the call, as in the other hooks, because calling an unset function would fail.
    if (testParts().uiTestWalkthrough)
        testParts().uiTestWalkthrough(number, value);
}

void uiTestQuickLook()
{
    if (testParts().uiTestQuickLook)
        testParts().uiTestQuickLook();
}

void snapshotPaneSetup(const QString &leftFolder, const QString &rightFolder)
{
    Kestrom &cmd = Kestrom::shared();
    cmd.left().navigate(platform::localURL(leftFolder), std::nullopt, true, std::nullopt);
    cmd.right().navigate(platform::localURL(rightFolder), std::nullopt, true, std::nullopt);
    // Without a main window, or with one that is not a widget, the cast gives null and the resize
    // is skipped; the panes have been sent to their folders by then.
    if (QWidget *main = qobject_cast<QWidget *>(cmd.mainWindow()))
        main->resize(1160, 720);
}

void snapshotMarking()
{
    if (testParts().snapshotMarking)
        testParts().snapshotMarking();
}

// With no function set, no picture is written and the caller is not told.
void snapshotPicture(const QString &pngPath)
{
    if (testParts().snapshotPicture)
        testParts().snapshotPicture(pngPath);
}

void aboutWindowHook(const QString &value)
{
    if (testParts().aboutWindowHook)
        testParts().aboutWindowHook(value);
}

} // namespace vostrel::appservices
