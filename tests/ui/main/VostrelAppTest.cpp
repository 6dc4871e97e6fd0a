/*
 * Checks how the program starts, reacts to control-O and ends, in three ways. Decisions such as
 * which test hooks run or what control-O does are called directly with plain values and compared
 * with expected lists. The window tests drive real widgets through the shared controller and
 * settings store, which live on from test to test, so a hook replaced in them is put back before
 * the test ends. The last two tests start the built program as a child process with a prepared
 * environment, wait for its lock or sockets to appear, and end it with SIGTERM.
 */
#include "TestSupport.h"
#include "ui/main/MainWindow.h"
#include "ui/main/VostrelApp.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "ui/dialogs/DialogRouter.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QAbstractButton>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>

using namespace vostrel;

namespace {

// Starts from an empty environment, not the system's, so variables set on the test machine cannot
// change a result. A name given twice keeps its last value.
QProcessEnvironment environment(const QList<std::pair<QString, QString>> &vars)
{
    QProcessEnvironment env;
    for (const auto &[name, value] : vars)
        env.insert(name, value);
    return env;
}

// Turns each step into "delay name", such as "150 focus first window", in list order, so that one
// comparison covers delays, names and order. The steps themselves are not run.
QStringList names(const QList<VostrelApp::LaunchStep> &steps)
{
    QStringList out;
    for (const auto &step : steps)
        out.append(QString::number(step.delayMs) + u' ' + step.name);
    return out;
}

} // namespace

TEST(VostrelApp, SelfTestAndTestEnvironmentAreRecognised)
{
    EXPECT_TRUE(VostrelApp::isSelfTest({"vostrel", "--selftest"}));
    EXPECT_TRUE(VostrelApp::isSelfTest({"vostrel", "--foo", "--selftest"}));
    // The argument must match whole: neither a longer flag nor the bare word counts.
    EXPECT_FALSE(VostrelApp::isSelfTest({"vostrel", "--selftests", "selftest"}));

    EXPECT_TRUE(VostrelApp::isTestEnvironment({"PATH", "VSR_UITEST_ANYTHING"}));
    EXPECT_TRUE(VostrelApp::isTestEnvironment({"VSR_SNAPSHOT_DIRS"}));
    // The VSR_ prefix alone is not enough to make a test environment.
    EXPECT_FALSE(VostrelApp::isTestEnvironment({"VSR_TEST_SSH", "VSR_NOCLONE", "HOME"}));
}

TEST(VostrelApp, TestHooksFollowTheirVariables)
{
    struct Case
    {
        QList<std::pair<QString, QString>> env;
        QStringList hooks;
    };
    // The folder list does nothing without VSR_SNAPSHOT. With it, "/a||/b" adds the set-up and
    // marking steps, while "/a|/b|/c" does not, so the double bar counts and not the number of
    // folders. In the last case a variable with an empty value still counts as set, and the hooks
    // come in an order of their own: neither as given nor alphabetical, where "3" would sort
    // before "_".
    const QList<Case> cases = {
        {{}, {}},
        {{{"VSR_SNAPSHOT_DIRS", "/a|/b"}}, {}},
        {{{"VSR_SNAPSHOT", "/tmp/x.png"}, {"VSR_SNAPSHOT_DIRS", "/a"}}, {"2500 snapshot picture"}},
        {{{"VSR_SNAPSHOT", "/tmp/x.png"}, {"VSR_SNAPSHOT_DIRS", "/a|/b|/c"}}, {"2500 snapshot picture"}},
        {{{"VSR_SNAPSHOT", "/tmp/x.png"}, {"VSR_SNAPSHOT_DIRS", "/a||/b"}},
         {"800 snapshot pane set-up", "1600 snapshot marking", "2500 snapshot picture"}},
        {{{"VSR_UITEST3", ""}, {"VSR_UITEST_QL", "x"}, {"VSR_UITEST", "1"}, {"VSR_UITEST_ABOUT", ""}},
         {"1500 VSR_UITEST", "1500 VSR_UITEST_ABOUT", "1500 VSR_UITEST_QL", "1500 VSR_UITEST3"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(names(VostrelApp::testHooks(environment(c.env))), c.hooks);
}

TEST(VostrelApp, DelayedStepsRunFocusFirstThenQueueOfferThenUpdateCheck)
{
    VostrelApp app(nullptr);
    QList<VostrelApp::LaunchStep> steps = app.delayedSteps(QProcessEnvironment());
    // The order in which the steps would fire is what counts, so they are sorted by delay first;
    // equal delays would keep their list order.
    std::stable_sort(steps.begin(), steps.end(), [](const auto &a, const auto &b) { return a.delayMs < b.delayMs; });
    EXPECT_EQ(names(steps), QStringList({"150 focus first window", "1200 queue resume offer", "5000 update check"}));
}

TEST(VostrelApp, ControlOHidesTheTerminalFromAnyWindowButAViewer)
{
    QWidget main, settings, viewer;
    // The title is all that sets the viewer apart from the other two widgets.
    viewer.setWindowTitle(QStringLiteral("View"));
    using A = VostrelApp::ControlO;
    EXPECT_EQ(VostrelApp::controlOAction(false, &main, &main), A::pass);
    EXPECT_EQ(VostrelApp::controlOAction(true, &main, &main), A::hideTerminal);
    EXPECT_EQ(VostrelApp::controlOAction(true, &settings, &settings), A::hideTerminal);
    EXPECT_EQ(VostrelApp::controlOAction(true, &viewer, &viewer), A::pass);
    // The two windows must agree: main and settings differ, so the key passes although the
    // terminal is shown. Two nulls, below, still hide it.
    EXPECT_EQ(VostrelApp::controlOAction(true, &main, &settings), A::pass);
    EXPECT_EQ(VostrelApp::controlOAction(true, nullptr, nullptr), A::hideTerminal);

    // The text is "o" for every key made here, also for Key_P, so the answer has to come from the
    // key code and modifiers.
    const auto key = [](Qt::KeyboardModifiers mods, int k = Qt::Key_O) {
        return QKeyEvent(QEvent::KeyPress, k, mods, QStringLiteral("o"));
    };
    EXPECT_TRUE(VostrelApp::isControlO(key(Qt::ControlModifier)));
    EXPECT_TRUE(VostrelApp::isControlO(key(Qt::ControlModifier | Qt::KeypadModifier)));
    EXPECT_FALSE(VostrelApp::isControlO(key(Qt::ControlModifier | Qt::ShiftModifier)));
    EXPECT_FALSE(VostrelApp::isControlO(key(Qt::MetaModifier)));
    EXPECT_FALSE(VostrelApp::isControlO(key(Qt::ControlModifier, Qt::Key_P)));
}

TEST(VostrelApp, ControlOMonitorHidesTheShownTerminalAndSwallowsTheKey)
{
    Kestrom &cmd = Kestrom::shared();
    int prepared = 0;
    Kestrom::setTerminal({[&](const QUrl &) { ++prepared; }, [](const QString &, const QUrl &) {}});
    MainWindow window(cmd, AppSettings::shared());
    window.show();
    QApplication::setActiveWindow(&window);
    // Activation comes later through the event loop, and the keys sent below need an active
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    VostrelApp app(&window);
    app.installControlOMonitor();

    cmd.toggleTerminal();
    ASSERT_TRUE(cmd.terminalVisible());
    ASSERT_EQ(prepared, 1);
    // Sent while the terminal is still shown, so that a monitor which ignored the extra Shift
    // would be caught hiding it.
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(cmd.terminalVisible());
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_FALSE(cmd.terminalVisible());
    // Hidden, control-O reaches the key map again like any chord.
    EXPECT_EQ(prepared, 1);
    // The function set above refers to the local counter, and the shared controller outlives this
    // test.
    Kestrom::setTerminal({});
}

TEST(VostrelApp, ClosingTheMainWindowEndsTheProgramAndShutdownSavesTheSession)
{
    Kestrom &cmd = Kestrom::shared();
    int ended = 0;
    const auto keep = DialogRouter::terminate();
    // Replaced by a counter, as the real function would end the test run itself. It is put back
    // after the inner block, when the window is already destroyed.
    DialogRouter::terminate() = [&] { ++ended; };
    {
        MainWindow window(cmd, AppSettings::shared());
        window.show();
        // Closing another top-level window must not end the program while the main window is open.
        QWidget tool;
        tool.show();
        tool.close();
        EXPECT_EQ(ended, 0);
        window.close();
        EXPECT_EQ(ended, 1);
    }
    DialogRouter::terminate() = keep;

    cmd.appendCmdHistory(QStringLiteral("ls -la"));
    VostrelApp app(nullptr);
    app.shutdown();
    platform::SettingsStore::shared().sync();
    // A missing value reads as an empty list and fails the comparison. The match is exact, so the
    // shared history must hold no other command by now.
    EXPECT_EQ(platform::SettingsStore::shared().stringListValue(QStringLiteral("cmdHistory")).value_or(QStringList()),
              QStringList({"ls -la"}));
}

// A start that is refused says why in a window, which stays until the user closes it.
TEST(VostrelApp, RefusedStartSaysWhyInAWindow)
{
    const QString why = QStringLiteral("Vostrel is not started: /tmp/vostrel-1000 is not a folder of yours.");
    QString shown;
    bool visible = false;
    // Queued before the call because refuseStart blocks until its box is closed; the timer fires
    // inside the box's own event loop. Text and visibility are copied out there, and the click on
    // Ok lets the call return.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        visible = box->isVisible();
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    VostrelApp::refuseStart(why);
    EXPECT_TRUE(visible);
    EXPECT_EQ(shown, why);
}

namespace {

// The control folder the program holds the lock of, found through its open files.
QString controlFolderOf(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // QDir::System keeps links in the list whose targets are not ordinary files.
    for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (target.startsWith(QLatin1String("/tmp/vsr-cm-")) && target.endsWith(QLatin1String("/owner.lock")))
            return QFileInfo(target).path();
    }
    // Empty means no such lock is open yet, which lets the caller poll.
    return {};
}

} // namespace

// The program's own control folder in /tmp goes when it is told to end.
TEST(VostrelApp, ControlFolderGoesAtTheEnd)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/vostrel");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A runtime folder of its own, so that no other program of the test run holds its
    // single-instance lock; its path, and the cache folder's, are too long for ssh's sockets,
    // so that the control folder goes to /tmp.
    test::TempDir runtime;
    // A Unix socket path on Linux holds 107 bytes and a closing null. This name takes 90, leaving
    // 17 for the folders before it and the socket's name after it.
    const QByteArray longRuntime = runtime.mkdir(QByteArray(90, 'r'));
    ::chmod(longRuntime.constData(), 0700);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromLocal8Bit(longRuntime));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromLocal8Bit(runtime.mkdir(QByteArray(90, 'c'))));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env.insert(QStringLiteral("VSR_UITEST_NONE"), QStringLiteral("1")); // no queue saved
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(program, {});
    ASSERT_TRUE(run.waitForStarted());
    QString folder;
    // A started process has not yet taken its lock, so its open files are polled for up to 60
    // seconds; the assignment keeps the folder found for the checks below.
    ASSERT_TRUE(test::waitUntil([&] { return !(folder = controlFolderOf(run.processId())).isEmpty(); }, 60000));
    ASSERT_TRUE(QFileInfo(folder).isDir());
    ::kill(pid_t(run.processId()), SIGTERM);
    ASSERT_TRUE(run.waitForFinished(60000));
    // A process that SIGTERM kills outright is reported as CrashExit, so NormalExit shows that the
    // program handled the signal and left by itself.
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
}

// Another local user cannot keep the program from starting, nor get it to put its sockets
// where that user may swap them: with no session runtime folder and the shared fallback names
// already made by "nobody", and with a runtime folder of nobody's open to all, the program
// starts and keeps its lock, its askpass socket and its ssh control folder in the user's own
// cache folder.
TEST(VostrelApp, AnotherUserCannotHoldOrTakeTheStartUpFolders)
{
    ASSERT_EQ(::getuid(), 0u) << "the other user's folders need a second user";
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/vostrel");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    test::TempDir shared;
    // World-writable with the sticky bit, like /tmp: "nobody" can make folders here, but users
    // cannot remove each other's.
    ASSERT_EQ(::chmod(shared.path().constData(), 01777), 0);
    const QByteArray foreign = shared.file("foreign-run");
    // "runtime-root" is the name Qt falls back to for root when XDG_RUNTIME_DIR is unset.
    for (const QByteArray &name : { QByteArray("vostrel-0"), QByteArray("runtime-root"), QByteArray("foreign-run") })
        ASSERT_EQ(test::sh(QStringLiteral("runuser -u nobody -- mkdir -m 777 '%1'").arg(QString::fromUtf8(shared.file(name)))), 0);

    for (const bool withForeignRuntime : { false, true }) {
        SCOPED_TRACE(withForeignRuntime ? "XDG_RUNTIME_DIR of another user" : "no XDG_RUNTIME_DIR");
        // A short path, as socket paths must be.
        QTemporaryDir cache(QStringLiteral("/tmp/vsr-c-XXXXXX"));
        ASSERT_TRUE(cache.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed first, or the first round would inherit the session's own folder.
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        if (withForeignRuntime)
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromUtf8(foreign));
        env.insert(QStringLiteral("TMPDIR"), shared.qpath());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.insert(QStringLiteral("VSR_UITEST_NONE"), QStringLiteral("1"));
        QProcess run;
        run.setProcessEnvironment(env);
        run.start(program, {});
        ASSERT_TRUE(run.waitForStarted());
        const QString own = cache.path() + QStringLiteral("/vostrel-run");
        // EXPECT, not ASSERT, so that after a timeout the program is still ended below.
        EXPECT_TRUE(test::waitUntil([&] {
            return QFileInfo::exists(own + QStringLiteral("/vostrel.socket"))
                && QFileInfo::exists(own + QStringLiteral("/cm/askpass.sock"));
        }, 60000)) << run.readAllStandardError().toStdString();
        EXPECT_EQ(run.state(), QProcess::Running);
        for (const QByteArray &name : { QByteArray("vostrel-0"), QByteArray("runtime-root"), QByteArray("foreign-run") })
            EXPECT_TRUE(QDir(QString::fromUtf8(shared.file(name))).isEmpty()) << name.toStdString();
        ::kill(pid_t(run.processId()), SIGTERM);
        // A program that ignores SIGTERM for 60 seconds is killed, so that it does not run on into
        // the next round; the last wait collects it before its cache folder is removed.
        if (!run.waitForFinished(60000))
            run.kill();
        run.waitForFinished();
    }
}
