// Shared main of every test executable: a QApplication on the offscreen platform, and a
// private HOME, XDG folders and TMPDIR so nothing touches the real user's files or settings.
// ctest starts one process per test, so each test gets folders of its own.
#include "TestSupport.h"
#include "platform/AppIdentity.h"
#include "platform/WorkPool.h"

#include <QApplication>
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("SSH_AUTH_SOCK");

    vostrel::platform::initAppIdentity();
    QApplication app(argc, argv);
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
