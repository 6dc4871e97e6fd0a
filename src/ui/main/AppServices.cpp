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
#include "selftest/UITest.h"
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

void uiTestWalkthrough(int number, const QString &value)
{
    // Started and left to run: a walkthrough ends the process itself.
    switch (number) {
    case 1:
        UITest::run(value);
        break;
    case 2:
        UITest::run2(value);
        break;
    case 3:
        UITest::run3(value);
        break;
    case 4:
        UITest::run4(value);
        break;
    case 5:
        UITest::run5(value);
        break;
    case 6:
        UITest::run6(value);
        break;
    case 7:
        UITest::run7(value);
        break;
    case 8:
        UITest::run8(value);
        break;
    default:
        break;
    }
}

void uiTestQuickLook()
{
    UITest::runQL();
}

void snapshotPaneSetup(const QString &leftFolder, const QString &rightFolder)
{
    Kestrom &cmd = Kestrom::shared();
    cmd.left().navigate(platform::localURL(leftFolder), std::nullopt, true, std::nullopt);
    cmd.right().navigate(platform::localURL(rightFolder), std::nullopt, true, std::nullopt);
    if (QWidget *main = cmd.mainWindow())
        main->resize(1160, 720);
}

void snapshotMarking()
{
    PaneModel &left = Kestrom::shared().left();
    for (const QString &name : {QStringLiteral("index.html"), QStringLiteral("styles.css")}) {
        const int row = UITest::rowNamed(left, name);
        if (row >= 0)
            left.toggleMark(left.items().at(row));
    }
    const int cursor = UITest::rowNamed(left, QStringLiteral("app.js"));
    if (cursor >= 0)
        left.setCursor(cursor);
}

void snapshotPicture(const QString &pngPath)
{
    for (QWidget *w : UITest::windows()) {
        if (!w->isVisible())
            continue;
        const QByteArray png = UITest::picture(w);
        QFile file(pngPath);
        if (!png.isEmpty() && !pngPath.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(png);
        break;
    }
    if (QProcessEnvironment::systemEnvironment().contains(QStringLiteral("VSR_SNAPSHOT_EXIT")))
        QCoreApplication::quit();
}

void aboutWindowHook(const QString &value)
{
    AppInfo::showAbout();
    QTimer::singleShot(1000, qApp, [value] {
        for (QWidget *w : UITest::windows()) {
            if (!w->isVisible() || w->frameGeometry().width() >= 500)
                continue;
            const QByteArray png = UITest::picture(w);
            if (png.isEmpty())
                break;
            QFile file(value);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(png);
            UITest::print(QStringLiteral("ABOUT window ") + UITest::sizeText(w->frameGeometry().size())
                          + QStringLiteral(" texts=") + UITest::listText(UITest::texts(w)));
            break;
        }
        QTimer::singleShot(3000, qApp, [] { UITest::finish(0); });
    });
}

} // namespace vostrel::appservices
