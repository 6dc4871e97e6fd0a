#include "app/AppServices.h"

#include "app/UpdateManager.h"

namespace vostrel::appservices {

void startAskpassBroker() {}
void clearRemoteCache() {}
void clearArchiveCache() {}
void removeLeftoverPartFiles() {}
void offerQueueResume() {}
void disconnectAllSSH() {}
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
