/*
 * Carries a run from process entry to exit status. main creates the application object, settles
 * whether this process may run, and only then builds the window and a VostrelApp. Its launch
 * mostly queues timers, so their work starts once exec turns the event loop. Quitting emits
 * aboutToQuit, which runs shutdown while the window and the controller still exist, and control
 * then returns to main for the last clean-up. In between, the object is an event filter on the
 * whole application and sees key events before their receivers do.
 */
#include "ui/main/VostrelApp.h"

#include "ui/main/AppServices.h"
#include "ui/main/MainWindow.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "platform/AppIdentity.h"
#include "controller/KeyChord.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "platform/WorkPool.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace vostrel {

namespace {

// The modifiers that count when a chord is compared. Others, such as the keypad flag, are masked
// out.
constexpr Qt::KeyboardModifiers kFourModifiers = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier
    | Qt::MetaModifier;

// Key events reach the application filter for the native QWindow as well as for the widget with
// the focus. Both are mapped to the same top-level widget here, so that controlOAction can compare
// windows by pointer. A receiver that is neither gives null.
QWidget *windowOf(QObject *receiver)
{
    if (auto *widget = qobject_cast<QWidget *>(receiver))
        return widget->window();
    if (auto *window = qobject_cast<QWindow *>(receiver)) {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() == window)
                return top;
        }
    }
    return nullptr;
}

} // namespace

VostrelApp::VostrelApp(MainWindow *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
}

VostrelApp::~VostrelApp()
{
    // qApp is null once the application object is gone, and then there is no filter list left to
    // leave.
    if (m_monitorInstalled && qApp)
        qApp->removeEventFilter(this);
}

bool VostrelApp::isSelfTest(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--selftest"));
}

bool VostrelApp::isTestEnvironment(const QStringList &variableNames)
{
    // Only the beginning is compared, so "VSR_UITEST_QL" and "VSR_UITEST8" count as well as
    // "VSR_UITEST" itself.
    for (const QString &name : variableNames) {
        if (name.startsWith(QLatin1String("VSR_UITEST")) || name.startsWith(QLatin1String("VSR_SNAPSHOT")))
            return true;
    }
    return false;
}

// Turns environment variables into steps without running any of them. Each step holds its own
// copies of the values, because it runs long after env may have gone; the two helper lambdas refer
// to env and are used only within this call.
QList<VostrelApp::LaunchStep> VostrelApp::testHooks(const QProcessEnvironment &env)
{
    QList<LaunchStep> hooks;
    const auto has = [&env](const char *name) { return env.contains(QString::fromLatin1(name)); };
    const auto value = [&env](const char *name) { return env.value(QString::fromLatin1(name)); };

    // The three snapshot steps build on each other through their delays: panes at 800 ms, marking
    // at 1600, picture at 2500. The first two also need the directories, while the picture is
    // taken with VSR_SNAPSHOT alone.
    if (has("VSR_SNAPSHOT") && has("VSR_SNAPSHOT_DIRS")) {
        const QStringList dirs = value("VSR_SNAPSHOT_DIRS").split(u'|', Qt::SkipEmptyParts);
        // Exactly two names are needed, one for each argument of the set-up. "/a|/b" and "/a||/b"
        // both give two, since empty parts are dropped; "/a" gives one and adds no step.
        if (dirs.size() == 2) {
            hooks.append({800, QStringLiteral("snapshot pane set-up"),
                          [dirs] { appservices::snapshotPaneSetup(dirs.at(0), dirs.at(1)); }});
            hooks.append({1600, QStringLiteral("snapshot marking"), [] { appservices::snapshotMarking(); }});
        }
    }
    if (has("VSR_SNAPSHOT")) {
        const QString path = value("VSR_SNAPSHOT");
        hooks.append({2500, QStringLiteral("snapshot picture"), [path] { appservices::snapshotPicture(path); }});
    }
    // Adds a numbered walkthrough when its variable is set, even to an empty value, and hands that
    // value on.
    const auto walkthrough = [&](const char *variable, int number) {
        if (!has(variable))
            return;
        const QString v = value(variable);
        hooks.append({1500, QString::fromLatin1(variable), [number, v] { appservices::uiTestWalkthrough(number, v); }});
    };
    walkthrough("VSR_UITEST", 1);
    walkthrough("VSR_UITEST2", 2);
    if (has("VSR_UITEST_ABOUT")) {
        const QString v = value("VSR_UITEST_ABOUT");
        hooks.append({1500, QStringLiteral("VSR_UITEST_ABOUT"), [v] { appservices::aboutWindowHook(v); }});
    }
    if (has("VSR_UITEST_QL"))
        hooks.append({1500, QStringLiteral("VSR_UITEST_QL"), [] { appservices::uiTestQuickLook(); }});
    static const char *const later[] = {"VSR_UITEST3", "VSR_UITEST4", "VSR_UITEST5",
                                        "VSR_UITEST6", "VSR_UITEST7", "VSR_UITEST8"};
    // The index is turned into the walkthrough's number: i = 0 is VSR_UITEST3 and i = 5 is
    // VSR_UITEST8. The bound has to match the length of the array.
    for (int i = 0; i < 6; ++i)
        walkthrough(later[i], i + 3);
    return hooks;
}

QList<VostrelApp::LaunchStep> VostrelApp::delayedSteps(const QProcessEnvironment &env)
{
    QList<LaunchStep> steps;
    // The list is not sorted by time: the focus step stands third but is due first, at 150 ms.
    steps.append({1200, QStringLiteral("queue resume offer"), [] { appservices::offerQueueResume(); }});
    steps.append({5000, QStringLiteral("update check"), [] { appservices::checkForUpdatesAutomatically(); }});
    steps.append({150, QStringLiteral("focus first window"), [this] {
                      activateWindow();
                      Kestrom::shared().focusActiveTable();
                  }});
    steps.append(testHooks(env));
    return steps;
}

void VostrelApp::launch(const QStringList &arguments, const QProcessEnvironment &env)
{
    // Automatic window tabbing does not exist here.
    appservices::startAskpassBroker();
    // Runs before the self test branch, so a self test too starts with an empty remote cache.
    appservices::clearRemoteCache();
    // Returning from this branch leaves aboutToQuit unconnected, so a self test does not pass
    // through shutdown and saves no session.
    if (isSelfTest(arguments)) {
        // The window exists but is never shown; nothing else of the launch happens.
        QTimer::singleShot(0, qApp, [] {
            // Deferred to the event loop because QCoreApplication::exit has no effect before exec
            // has started.
            if (appservices::testParts().selfTest) {
                appservices::testParts().selfTest();
                return;
            }
            std::fputs("This build has no self test.\n", stderr);
            QCoreApplication::exit(1);
        });
        return;
    }
    // main gets here only as the primary instance, so a second start cannot remove part files that
    // the running one is still writing.
    appservices::removeLeftoverPartFiles();
    // Set before any delayed step can run, so the resume offer at 1200 ms already finds it
    // switched off.
    if (isTestEnvironment(env.keys()))
        Kestrom::persistQueue = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, &VostrelApp::shutdown);

    const QList<LaunchStep> steps = delayedSteps(env);
    if (m_window)
        m_window->show();
    // With this object as the context, a step still waiting is dropped when the object is
    // destroyed, which protects the captured this.
    for (const LaunchStep &step : steps)
        QTimer::singleShot(step.delayMs, this, step.run);

    installControlOMonitor();
}

void VostrelApp::installControlOMonitor()
{
    // Makes a repeated call harmless, and the flag tells the destructor whether there is a filter
    // to remove.
    if (m_monitorInstalled)
        return;
    qApp->installEventFilter(this);
    m_monitorInstalled = true;
}

void VostrelApp::shutdown()
{
    if (m_shutDown)
        return;
    // Set before the work begins, so a call arriving during the sequence returns at once instead
    // of saving and clearing twice.
    m_shutDown = true;
    Kestrom::shared().saveSession();
    if (m_window)
        m_window->saveFrame();
    appservices::clearArchiveCache();
    appservices::clearRemoteCache();
    appservices::disconnectAllSSH();
}

void VostrelApp::activateWindow()
{
    // The pointer is a QPointer and turns null when the window is destroyed, so a late request
    // does nothing.
    if (!m_window)
        return;
    // show() alone would leave a minimized window minimized.
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    // The offscreen platform of the self test and of tests has no stacking to change.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        m_window->raise();
    m_window->activateWindow();
}

bool VostrelApp::isControlO(const QKeyEvent &event)
{
    // Control must be the only one of the four modifiers held: Control+Shift+O does not match,
    // Control+O with the keypad flag does.
    return platform::isOKey(event) && (event.modifiers() & kFourModifiers) == Qt::ControlModifier;
}

VostrelApp::ControlO VostrelApp::controlOAction(bool terminalVisible, const QWidget *eventWindow,
                                                const QWidget *keyWindow)
{
    if (!terminalVisible)
        return ControlO::pass;
    // The key must be meant for the active window. Two null pointers are equal and go on, which is
    // why the title check below tests keyWindow first.
    if (eventWindow != keyWindow)
        return ControlO::pass;
    if (keyWindow && keyWindow->windowTitle() == QLatin1String("View"))
        return ControlO::pass;
    return ControlO::hideTerminal;
}

bool VostrelApp::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    // The cast is valid because both types let through above are delivered as QKeyEvent.
    auto *key = static_cast<QKeyEvent *>(event);
    if (!isControlO(*key))
        return false;
    Kestrom &cmd = Kestrom::shared();
    const ControlO action = controlOAction(cmd.terminalVisible(), windowOf(watched), QApplication::activeWindow());
    if (action == ControlO::pass)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claimed, so no menu shortcut takes the chord; the key press that follows hides the
        // terminal.
        event->accept();
        return true;
    }
    // Returning true ends the delivery. Otherwise the same press, seen again for the focus widget,
    // would find the terminal hidden, pass, and act as an ordinary Control-O.
    cmd.toggleTerminal();
    return true;
}

void VostrelApp::refuseStart(const QString &why)
{
    // Written first, so the reason is already on standard error while the box waits for the user.
    std::fprintf(stderr, "%s\n", qPrintable(why));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vostrel"), why, QMessageBox::Ok);
    // Told to end meanwhile (a logout, kill, timeout), the start ends as refused: the handler
    // of a run only ends the main loop, which a refused start never enters.
    platform::onTerminationSignals(&box, [&box] { box.reject(); });
    box.exec();
}

int VostrelApp::main(int argc, char **argv)
{
    // Copied before QApplication is constructed, since that removes the options it recognises from
    // argv.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const bool selfTest = isSelfTest(arguments);
    // The self test runs headless and never shows a window.
    if (selfTest)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    platform::tuneAllocator();
    platform::initAppIdentity();
    QApplication app(argc, argv);
    // Being told to end (a logout, kill) ends the program as its Quit does, which saves the
    // session. Installed first, so that no moment of the start is left to the default action.
    platform::onTerminationSignals(&app, [] { QCoreApplication::quit(); });
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QGuiApplication::setDesktopFileName(QStringLiteral("vostrel"));
    // Tool windows close without ending the program; closing the main window ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    platform::SingleInstance instance;
    // Only the primary goes on. A second ordinary start is a success and returns 0, whereas a self
    // test that finds a running instance could not do its work and returns 1.
    switch (instance.start(!selfTest)) {
    case platform::SingleInstance::Role::primary:
        break;
    case platform::SingleInstance::Role::secondary:
        if (selfTest) {
            std::fputs("Vostrel is running; quit it before starting the self test.\n", stderr);
            return 1;
        }
        return 0;
    case platform::SingleInstance::Role::failed:
        if (selfTest)
            std::fprintf(stderr, "%s\n", qPrintable(instance.failure()));
        else
            refuseStart(instance.failure());
        return 1;
    }

    AppSettings::shared();
    // The seam is filled before the main window exists, so the controller can already reach its
    // windows while that is being built.
    appservices::connectWindows();
    Kestrom &cmd = Kestrom::shared();
    appservices::connectTerminal(cmd);
    MainWindow window(cmd, AppSettings::shared());
    // Declared after the window and therefore destroyed before it, with the application object
    // outliving both.
    VostrelApp delegate(&window);
    QObject::connect(&instance, &platform::SingleInstance::activationRequested, &delegate,
                     &VostrelApp::activateWindow);
    delegate.launch(arguments, QProcessEnvironment::systemEnvironment());
    const int status = app.exec();
    // After the shutdown has ended the ssh connections whose sockets are in it.
    appservices::removeControlFolder();
    return status;
}

} // namespace vostrel
