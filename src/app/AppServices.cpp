#include "app/AppServices.h"

#include "app/Terminal.h"
#include "app/UpdateManager.h"
#include "controller/Kestrom.h"
#include "remote/ArchiveSupport.h"
#include "remote/AskpassBroker.h"
#include "remote/Keychain.h"
#include "remote/RemoteCache.h"
#include "remote/SSHClient.h"
#include "transfer/PartFiles.h"

namespace vostrel::appservices {

void connectTerminal(Kestrom &cmd)
{
    TerminalHost &host = TerminalHost::shared();
    Kestrom::setTerminal({[&host](const QUrl &cwd) { host.prepare(cwd); },
                          [&host](const QString &command, const QUrl &cwd) { host.run(command, cwd); }});
    // Unique: connecting again (a second main window) must not double every notice.
    QObject::connect(&host, &TerminalHost::toastRequested, &cmd, &Kestrom::showToast, Qt::UniqueConnection);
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
                                       if (!Keychain::set(secret, account, &why))
                                           Kestrom::shared().showToast(QStringLiteral("Not remembered: ") + why);
                                   }});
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
void checkForUpdatesAutomatically()
{
    UpdateManager::shared().checkForUpdates(false);
}

void uiTestWalkthrough(int, const QString &) {}
void uiTestQuickLook() {}
void snapshotPaneSetup(const QString &, const QString &) {}
void snapshotMarking() {}
void snapshotPicture(const QString &) {}
void aboutWindowHook(const QString &) {}

} // namespace vostrel::appservices
