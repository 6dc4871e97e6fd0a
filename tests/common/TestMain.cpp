// Shared main of every test executable, built once per layer: a plain core application for the
// platform and the engine (no display platform at all), a GUI application for the controller
// and a widget application for the windows and the self test (both on the offscreen platform,
// the windows connected to the controller as the program connects them); and a private HOME,
// XDG folders and TMPDIR so nothing touches the real user's files or settings. ctest starts one
// process per test, so each test gets folders of its own.
#include "TestSupport.h"
#include "platform/AppIdentity.h"
#include "platform/WorkPool.h"

#if defined(VOSTREL_TEST_LAYER_UI) || defined(VOSTREL_TEST_LAYER_SELFTEST)
#define VOSTREL_TEST_WIDGETS
#include "ui/main/AppServices.h"
#if defined(VOSTREL_TEST_LAYER_SELFTEST)
#include "selftest/SelfTest.h"
#endif

#include <QApplication>
#elif defined(VOSTREL_TEST_LAYER_CONTROLLER)
#include <QGuiApplication>
#else
#include <QCoreApplication>
#endif
#include <QDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// A leak inside a library, not ours: the sound server client that the media backend starts when
// it first lists the devices keeps its connection for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libpulse.so\n";
}

int main(int argc, char **argv)
{
    // A re-run as an unprivileged user inherits its folders from the parent test.
    if (!qEnvironmentVariableIsSet(vostrel::test::kUnprivilegedChildVar)) {
        char tmpl[] = "/tmp/vsr-test-XXXXXX";
        const char *root = mkdtemp(tmpl);
        if (!root) {
            perror("mkdtemp");
            return 2;
        }
        chmod(root, 0755);
        const QByteArray base(root);
        auto make = [&](const char *var, const char *sub) {
            const QByteArray path = base + "/" + sub;
            QDir().mkpath(QString::fromLocal8Bit(path));
            chmod(path.constData(), 0700);
            qputenv(var, path);
        };
        make("HOME", "home");
        make("XDG_CONFIG_HOME", "home/.config");
        make("XDG_DATA_HOME", "home/.local/share");
        make("XDG_CACHE_HOME", "home/.cache");
        make("XDG_RUNTIME_DIR", "run");
        make("TMPDIR", "tmp");
        chmod((base + "/tmp").constData(), 01777);
        qputenv(vostrel::test::kTestRootVar, base);
    }
    qunsetenv("SSH_AUTH_SOCK");

    vostrel::platform::initAppIdentity();
#if defined(VOSTREL_TEST_WIDGETS)
    // A test that needs a real display runs again as a copy on an X server of its own.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet(vostrel::test::kXServerChildVar) ? "xcb" : "offscreen");
    QApplication app(argc, argv);
    vostrel::appservices::connectWindows();
#if defined(VOSTREL_TEST_LAYER_SELFTEST)
    vostrel::SelfTest::connectLaunchHooks();
#endif
#elif defined(VOSTREL_TEST_LAYER_CONTROLLER)
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
#else
    // Nothing below the controller may need a display: no platform is chosen at all.
    qunsetenv("QT_QPA_PLATFORM");
    QCoreApplication app(argc, argv);
#endif
    // Every pool as small as on the smallest machine: a task that waits for work queued on its
    // own pool deadlocks there, and would pass unseen on a machine with many cores.
    vostrel::platform::limitPools(2);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();

    // Work a test left under way (a pane still listing its first folder) runs to its end, so
    // that none of it is left over, and reported as leaked, when the process exits.
    for (int i = 0; i < 10; ++i) {
        QThreadPool::globalInstance()->waitForDone();
        vostrel::platform::workPool().waitForDone();
        QCoreApplication::processEvents();
    }

    if (!qEnvironmentVariableIsSet(vostrel::test::kUnprivilegedChildVar))
        vostrel::test::removeTree(qgetenv(vostrel::test::kTestRootVar));
    return rc;
}
