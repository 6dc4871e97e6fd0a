#pragma once

// The process's way in and out: the program entry, the launch sequence (clean-up of what an
// earlier run left, the self test instead of everything else when asked for, the delayed
// steps and the test hooks), the control-O monitor that hides the terminal, the one instance
// per user, and the shutdown sequence that every way of ending the program passes through.
// Main thread only.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

class QKeyEvent;
class QWidget;

namespace vostrel {

class MainWindow;

class VostrelApp : public QObject
{
    Q_OBJECT
public:
    // The program: runs until the application ends and returns the exit status.
    static int main(int argc, char **argv);
    // Tells the user, on standard error and in a window they close, why the program does not
    // start.
    static void refuseStart(const QString &why);

    explicit VostrelApp(MainWindow *window, QObject *parent = nullptr);
    ~VostrelApp() override;

    // "--selftest" at any position of the arguments (the program name included).
    static bool isSelfTest(const QStringList &arguments);
    // A variable whose name begins with "VSR_UITEST" or "VSR_SNAPSHOT": the run belongs to a
    // test harness and the transfer queue is neither saved nor offered again.
    static bool isTestEnvironment(const QStringList &variableNames);

    // One delayed step of the launch. All are scheduled at once and run by their delays.
    struct LaunchStep
    {
        int delayMs;
        QString name;
        std::function<void()> run;
    };
    // The launch-time test hooks for an environment, in scheduling order.
    static QList<LaunchStep> testHooks(const QProcessEnvironment &env);
    // Every delayed step of a normal launch, in scheduling order.
    QList<LaunchStep> delayedSteps(const QProcessEnvironment &env);

    // The launch sequence. With "--selftest" it starts the self test and does nothing else.
    void launch(const QStringList &arguments, const QProcessEnvironment &env);
    // The shutdown sequence: session saved, caches cleared, SSH connections closed.
    void shutdown();

    // Control-O while the terminal is shown hides it, from any window but a viewer window.
    enum class ControlO { pass, hideTerminal };
    static bool isControlO(const QKeyEvent &event);
    static ControlO controlOAction(bool terminalVisible, const QWidget *eventWindow, const QWidget *keyWindow);
    // Installs the control-O monitor on the application (the launch does it once).
    void installControlOMonitor();
    bool monitorInstalled() const { return m_monitorInstalled; }

    // Brings the main window to the front (a later launch asked for it).
    void activateWindow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<MainWindow> m_window;
    bool m_monitorInstalled = false;
    bool m_shutDown = false;
};

} // namespace vostrel
