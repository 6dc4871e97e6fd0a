// Items of cloud file providers: the cloud drive folder, and downloading or dropping the local
// copies of placeholders. The rules run over the system's cloud provider; where there is
// none, the drive folder does not exist.

#include "controller/Kestrom.h"
#include "controller/KestromPrivate.h"
#include "engine/panes/PaneModel.h"
#include "platform/CloudProvider.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/WorkPool.h"

#include <QDesktopServices>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace vostrel {

namespace {

// Both panes list again after the delay, so placeholder states catch up.
void reloadBothLater(Kestrom &k, int delayMs)
{
    QPointer<Kestrom> self(&k);
    QTimer::singleShot(delayMs, &k, [self] {
        if (!self)
            return;
        self->left().reload(std::nullopt);
        self->right().reload(std::nullopt);
    });
}

// Reading a placeholder makes the provider fetch it; the content is dropped.
void fetchByReading(const QByteArray &path)
{
    auto read = [path] { platform::readThrough(path, 1 << 20); };
    (void)QtConcurrent::run(&platform::workPool(), read);
}

} // namespace

std::optional<QUrl> Kestrom::iCloudRoot()
{
    const auto root = platform::CloudProvider::current().driveRoot();
    if (!root)
        return std::nullopt;
    return platform::localURL(*root);
}

void Kestrom::openICloud(PaneModel &pane)
{
    const auto root = iCloudRoot();
    if (!root) {
        showError(QStringLiteral("iCloud Drive"), QStringLiteral("iCloud Drive is not available on this system."));
        return;
    }
    QList<QByteArray> names;
    if (platform::readDirectoryNames(platform::nativePath(*root), names) == 0) {
        pane.navigate(*root, std::nullopt, true, std::nullopt);
        return;
    }
    const QStringList buttons { QStringLiteral("Open Full Disk Access Settings"), QStringLiteral("Cancel") };
    const int answer = windows().ask
        ? windows().ask(QStringLiteral("The system blocks access to iCloud Drive"),
              QStringLiteral("Give Vostrel access to iCloud Drive in the system's privacy settings, "
                             "then restart the app. (Other folders keep working without it.)"),
              buttons, true)
        : -1;
    if (answer == 0) {
        if (const auto url = platform::CloudProvider::current().accessSettingsURL())
            QDesktopServices::openUrl(*url);
    }
}

void Kestrom::cloudDownload(const QList<FileItem> &items)
{
    showToast(
        QStringLiteral("Downloading ") + QString::number(items.size()) + QStringLiteral(" item(s) from the cloud…"));
    for (const FileItem &item : items) {
        const QByteArray path = platform::nativePath(item.url());
        if (platform::CloudProvider::current().startDownloading(path) != 0 && !item.isDirectory())
            fetchByReading(path);
    }
    reloadBothLater(*this, 2000);
}

void Kestrom::cloudEvict(const QList<FileItem> &items)
{
    int failures = 0;
    for (const FileItem &item : items) {
        if (item.dataless())
            continue;
        if (platform::CloudProvider::current().evict(platform::nativePath(item.url())) != 0)
            ++failures;
    }
    if (failures > 0)
        showToast(QStringLiteral("Could not remove ") + QString::number(failures) + QStringLiteral(" item(s)"));
    else
        showToast(QStringLiteral("Removed local copy — still in iCloud"));
    reloadBothLater(*this, 1000);
}

} // namespace vostrel
