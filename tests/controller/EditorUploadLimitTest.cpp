// The edited copy of a remote file goes back to its host by ssh: an ssh that says nothing and
// never ends, or one that writes garbage without end, ends within the upload's limit, and the
// user is told; the copy stays unsent for the next try.

#include "controller/Kestrom.h"
#include "engine/files/FileItem.h"
#include "engine/remote/SSHClient.h"
#include "platform/Paths.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <sys/stat.h>
#include <utime.h>

using namespace vostrel;
using namespace vostrel::test;

TEST(EditorUploadLimit, AStuckOrBabblingSshEndsWithinItsLimitAndSaysSo)
{
    constexpr int kLimitMs = 2000;
    qputenv("VSR_CHILD_LIMIT_MS", QByteArray::number(kLimitMs));
    const QString ssh = SSHClient::program();
    const auto restore = qScopeGuard([&] {
        SSHClient::program() = ssh;
        qunsetenv("VSR_CHILD_LIMIT_MS");
    });
    const QByteArray silent = "exec sleep 100000";
    // One process that reads nothing and writes bytes no reply holds, without end.
    const QByteArray garbage = "exec perl -e '$| = 1; while (1) { print \"garbage\\0\\1\\377 \\n\"; "
                               "print STDERR \"noise\\0\\n\"; select(undef, undef, undef, 0.05) }'";
    Kestrom &k = Kestrom::shared();
    int round = 0;
    for (const auto &[kind, body] : { std::pair { "silent", silent }, std::pair { "garbage", garbage } }) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const QByteArray stub = dir.write("ssh", "#!/bin/sh\n: > '" + dir.file("started") + "'\n" + body + "\n");
        ::chmod(stub.constData(), 0755);
        SSHClient::program() = QString::fromUtf8(stub);
        const QByteArray local = dir.write("notes.txt", "mine");
        const QUrl remote(QStringLiteral("sftp://u@vsr-stub.invalid/tmp/notes-%1.txt").arg(++round));
        const FileItem item(remote, remote.fileName(), 4, QDateTime::currentDateTime(), false, false, false,
            QStringLiteral("-rw-r--r--"), 1);
        const qint64 then = QDateTime::currentSecsSinceEpoch() - 100;
        k.watchRemoteEdit(platform::localURL(local), item, QDateTime::fromSecsSinceEpoch(then));
        // Saved later than the copy was made: the watch sends it up.
        dir.write("notes.txt", "changed");
        utimbuf times { time_t(then + 10), time_t(then + 10) };
        ::utime(local.constData(), &times);
        ASSERT_TRUE(waitUntil([&] { return exists(dir.file("started")); }, 30000));
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(waitUntil([&] { return k.toast().startsWith(QLatin1String("Upload failed")); }, 60000))
            << k.toast().toStdString();
        // The limit, the grace a stopped child gets and a loaded machine's slack; never minutes.
        EXPECT_LT(clock.elapsed(), kLimitMs + 12000);
        EXPECT_EQ(k.toast().toStdString(), "Upload failed: the upload made no progress for 2 s");
        EXPECT_GE(Kestrom::unsentRemoteEdits(), 1);
        k.showToast({});
    }
}
