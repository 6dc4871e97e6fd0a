// Editing a remote file through its local copy: saved changes go up through a hidden name
// and one rename, a file changed on the server meanwhile is left alone and the user told,
// and quitting asks first while changes are unsent and then loses none of them.

#include "ui/main/MainWindow.h"
#include "ui/main/VostrelApp.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/DialogRouter.h"
#include "engine/files/VFS.h"
#include "platform/AppIdentity.h"
#include "platform/Paths.h"
#include "engine/remote/SFTPVFS.h"

#include "SshServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>

#include <sys/stat.h>
#include <utime.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

class RemoteEdit : public SshTest
{
};

void save(const QByteArray &path, const QByteArray &content, qint64 mtime)
{
    QFile f(QFile::decodeName(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    utimbuf times {time_t(mtime), time_t(mtime)};
    ::utime(path.constData(), &times);
}

FileItem remoteFile(const QUrl &url)
{
    return *await(SFTPVFS().fileInfo(url));
}

} // namespace

TEST_F(RemoteEdit, SavedChangesGoUpAndAServerChangeIsKept)
{
    Kestrom &k = Kestrom::shared();
    TempDir dir;
    dir.write("notes's.txt", "first");
    ::chmod(dir.file("notes's.txt").constData(), 0640);
    const FileItem item = remoteFile(server().url(dir.file("notes's.txt")));
    const std::optional<QUrl> local = await(k.localCopy(item));
    ASSERT_TRUE(local);
    const QByteArray localPath = platform::nativePath(*local);
    EXPECT_EQ(readFile(localPath), "first");
    struct stat st {};
    ::stat(localPath.constData(), &st);
    k.watchRemoteEdit(*local, item, QDateTime::fromSecsSinceEpoch(st.st_mtime));

    save(localPath, "second", st.st_mtime + 10);
    ASSERT_TRUE(waitUntil([&] { return k.toast().startsWith(QLatin1String("Uploaded")); }, 20000)) << k.toast().toStdString();
    EXPECT_EQ(readFile(dir.file("notes's.txt")), "second");
    ::stat(dir.file("notes's.txt").constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    for (const QString &name : QDir(dir.qpath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.startsWith(QLatin1String(".vsr-"))) << name.toStdString();
    EXPECT_EQ(Kestrom::unsentRemoteEdits(), 0);

    // Someone else changes the file on the server; our next save must not overwrite it.
    save(dir.file("notes's.txt"), "theirs", st.st_mtime + 100);
    save(localPath, "third", st.st_mtime + 200);
    ASSERT_TRUE(waitUntil([&] { return k.toast().startsWith(QLatin1String("Not uploaded")); }, 20000))
        << k.toast().toStdString();
    EXPECT_EQ(readFile(dir.file("notes's.txt")), "theirs");
    EXPECT_EQ(Kestrom::unsentRemoteEdits(), 1);

    // At quit the unsent copy is kept where the user can find it.
    Kestrom::flushRemoteEdits();
    EXPECT_EQ(readFile(QFile::encodeName(platform::appDataDir()) + "/unsent-edits/notes's.txt"), "third");
}

TEST_F(RemoteEdit, QuitAsksFirstWhileChangesAreUnsent)
{
    Kestrom &k = Kestrom::shared();
    TempDir dir;
    dir.write("draft.txt", "first");
    const FileItem item = remoteFile(server().url(dir.file("draft.txt")));
    const std::optional<QUrl> local = await(k.localCopy(item));
    ASSERT_TRUE(local);
    const QByteArray localPath = platform::nativePath(*local);
    struct stat st {};
    ::stat(localPath.constData(), &st);
    k.watchRemoteEdit(*local, item, QDateTime::fromSecsSinceEpoch(st.st_mtime));
    // The server's copy changes meanwhile, so our saved change cannot go up.
    save(dir.file("draft.txt"), "theirs", st.st_mtime + 100);
    save(localPath, "mine", st.st_mtime + 200);
    ASSERT_TRUE(waitUntil([&] { return k.toast().startsWith(QLatin1String("Not uploaded")); }, 20000))
        << k.toast().toStdString();

    int ended = 0;
    const auto keep = DialogRouter::terminate();
    DialogRouter::terminate() = [&] { ++ended; };
    const auto press = [&](int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        k.handleKey(&event, k.activeSide());
    };
    {
        MainWindow window(k, AppSettings::shared());
        window.show();
        // F10 asks, names the file and says where it will be kept; No keeps the program.
        press(Qt::Key_F10);
        auto *question = qobject_cast<QuitDialog *>(window.dialogRouter()->view());
        ASSERT_NE(question, nullptr);
        QStringList texts;
        for (const QLabel *label : question->findChildren<QLabel *>())
            texts.append(label->text());
        EXPECT_TRUE(texts.contains(QStringLiteral("Quit Vostrel?")));
        const QString said = texts.filter(QStringLiteral("draft.txt")).value(0);
        EXPECT_TRUE(said.startsWith(QStringLiteral("“draft.txt” has changes that are not on the server yet. Vostrel tries "
                                                   "to upload them once more as it quits; what still cannot be sent is kept in ")))
            << texts.join('\n').toStdString();
        EXPECT_TRUE(said.endsWith(QStringLiteral("/Vostrel/unsent-edits."))) << said.toStdString();
        press(Qt::Key_Escape);
        EXPECT_FALSE(k.dialog());
        EXPECT_EQ(ended, 0);

        // Closing the window asks the same question instead of ending at once.
        EXPECT_FALSE(window.close());
        EXPECT_EQ(ended, 0);
        ASSERT_NE(qobject_cast<QuitDialog *>(window.dialogRouter()->view()), nullptr);
        press(Qt::Key_Return);
        EXPECT_EQ(ended, 1);

        // What the end of the program then does keeps the unsent copy.
        VostrelApp app(&window);
        app.shutdown();
    }
    DialogRouter::terminate() = keep;
    EXPECT_EQ(readFile(QFile::encodeName(platform::appDataDir()) + "/unsent-edits/draft.txt"), "mine");
    EXPECT_EQ(readFile(dir.file("draft.txt")), "theirs");
}
