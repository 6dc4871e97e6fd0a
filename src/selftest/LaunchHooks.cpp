// What the launch-time test hooks run: the walkthroughs, the Quick Look walkthrough, the
// snapshot's marking and picture, and the About window's picture.

#include "selftest/SelfTest.h"
#include "selftest/UITest.h"

#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "ui/main/AppInfo.h"
#include "ui/main/AppServices.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWidget>

namespace vostrel {

namespace {

// Supplies the functions that the application calls through its table of test hooks;
// connectLaunchHooks fills that table and has to run before a hook is used. The hooks drive the
// windows and the left pane through UITest, and some of them write a picture to a given path.
// Those that need the window to settle first go on from timers after they have returned.
void walkthrough(int number, const QString &value)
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

void quickLookWalkthrough()
{
    UITest::runQL();
}

void snapshotMarking()
{
    PaneModel &left = Kestrom::shared().left();
    for (const QString &name : {QStringLiteral("index.html"), QStringLiteral("styles.css")}) {
        // A negative row means the name is not listed, and it is skipped. The mark is toggled, so
        // a row that was already marked would lose it.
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
        // Only the first visible window counts: the loop ends after it, whether or not a picture
        // was written.
        if (!w->isVisible())
            continue;
        const QByteArray png = UITest::picture(w);
        QFile file(pngPath);
        // The picture is tested before the file is opened, because opening truncates: an empty
        // picture leaves an existing file as it was.
        if (!png.isEmpty() && !pngPath.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(png);
        break;
    }
    // Only the variable's presence matters; even an empty value ends the program.
    if (QProcessEnvironment::systemEnvironment().contains(QStringLiteral("VSR_SNAPSHOT_EXIT")))
        QCoreApplication::quit();
}

void aboutWindowHook(const QString &value)
{
    AppInfo::showAbout();
    // The second's wait gives the window time to appear. The path is captured by copy because the
    // hook has returned by then.
    QTimer::singleShot(1000, qApp, [value] {
        for (QWidget *w : UITest::windows()) {
            // The About window is told from the wider ones by its frame being under 500 pixels
            // wide.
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
        // Reached whether or not a window was found, so the process still ends, about four seconds
        // after the hook began.
        QTimer::singleShot(3000, qApp, [] { UITest::finish(0); });
    });
}

} // namespace

void SelfTest::connectLaunchHooks()
{
    // Taken by reference, so the assignments below change the shared table and not a copy.
    appservices::TestParts &parts = appservices::testParts();
    parts.selfTest = [] { SelfTest::run(); };
    parts.uiTestWalkthrough = &walkthrough;
    parts.uiTestQuickLook = &quickLookWalkthrough;
    parts.snapshotMarking = &snapshotMarking;
    parts.snapshotPicture = &snapshotPicture;
    parts.aboutWindowHook = &aboutWindowHook;
}

} // namespace vostrel
