// The repair offer after deletes the system refused: the diagnosis on real owners and modes,
// the make-writable path through the real queue, and the administrator path against a stub.

#include "KestromSupport.h"

#include "controller/DeleteFix.h"
#include "engine/files/LocalVFS.h"
#include "platform/FileSystem.h"
#include "engine/transfer/DeleteBlock.h"

#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;

namespace deletefix_test {

// One question as it reached the asker. The order of buttons matters, since the asker answers with
// an index into that list.
struct Asked
{
    QString message;
    QString informative;
    QStringList buttons;
};

// Puts a recording asker in place of the real one, so a question is answered at once from the
// answer field and its texts can be checked afterwards.
class DeleteFixFlow : public test::KestromTest
{
protected:
    QList<Asked> asked;
    DeleteFix::Asker keptAsker;
    QString keptProgram;
    // Index of the button taken as pressed: 0 is the fix offered first, 1 is Cancel.
    int answer = 0;

    void SetUp() override
    {
        test::KestromTest::SetUp();
        // Asker and program are reached through references that outlive a test, so the values
        // found here are kept and put back in TearDown.
        keptAsker = DeleteFix::asker();
        keptProgram = DeleteFix::adminProgram();
        // The lambda reads answer when it is called, so a test can change its choice between two
        // requests.
        DeleteFix::asker() = [this](const QString &m, const QString &i, const QStringList &b) {
            asked.append({ m, i, b });
            return answer;
        };
    }
    void TearDown() override
    {
        // The installed lambda holds this, so it has to be gone before the fixture is destroyed.
        DeleteFix::asker() = keptAsker;
        DeleteFix::adminProgram() = keptProgram;
        test::KestromTest::TearDown();
    }
    bool exists(const QByteArray &rel) const { return platform::linkStatus(dir.file(rel)).has_value(); }
};

TEST_F(DeleteFixFlow, ReadOnlyFolderIsMadeWritableAndTheSecondDeleteSucceeds)
{
    // Root may delete from a folder without write permission, so the refusal would not happen. The
    // test runs itself again as an unprivileged child and the parent checks that run's exit code;
    // the child skips this branch, which ends the recursion.
    if (::getuid() == 0 && !test::isUnprivilegedChild()) {
        ASSERT_EQ(test::rerunUnprivileged(), 0);
        return;
    }
    // A system file belongs to root.
    EXPECT_EQ(DeleteBlock::diagnose({ platform::localURL(QByteArray("/usr/bin/true")) }),
              DeleteBlock::Verdict::otherOwner(QStringLiteral("root")));

    ::mkdir(dir.file("mine").constData(), 0755);
    ::mkdir(dir.file("mine/ro").constData(), 0755);
    // The file has to be made before its folder loses the write permission two steps later.
    QFile f(QString::fromUtf8(dir.file("mine/ro/f.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ::chmod(dir.file("mine/ro").constData(), 0555);
    // The file itself is writable; removing a name needs write permission on the folder that holds
    // it, and 0555 takes that away.
    EXPECT_EQ(DeleteBlock::diagnose({ dir.url("mine/ro/f.txt") }), DeleteBlock::Verdict::readOnly(1));
    // The verdict counts the URLs it is given, not distinct files: the same one twice gives 2.
    EXPECT_EQ(DeleteBlock::diagnose({ dir.url("mine/ro/f.txt"), dir.url("mine/ro/f.txt") }), DeleteBlock::Verdict::readOnly(2));

    show(L(), dir.url("mine/ro"));
    answer = 0;
    k.executeDelete({ *LocalVFS::item(dir.url("mine/ro/f.txt")) }, true);
    // The question follows a delete that failed in the queue, so the test waits for the recorded
    // question and not just for the call.
    ASSERT_TRUE(test::waitUntil([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked[0].message, QStringLiteral("\u201Cf.txt\u201D could not be deleted"));
    EXPECT_TRUE(asked[0].informative.startsWith(
        QStringLiteral("It is read-only: a folder in it has no write permission or is locked. ")))
        << asked[0].informative.toStdString();
    EXPECT_EQ(asked[0].buttons, QStringList({ QStringLiteral("Make Writable & Delete"), QStringLiteral("Cancel") }));
    // The file disappears while the second job may still be running, so the wait also covers the
    // end of the job.
    ASSERT_TRUE(test::waitUntil([&] { return !exists("mine/ro/f.txt") && !k.currentJob(); }));
    // Still one question: the delete after the permission change went through without asking
    // again.
    EXPECT_EQ(asked.size(), 1);
    EXPECT_FALSE(k.dialog().has_value());
}

TEST_F(DeleteFixFlow, AdministratorDeleteGetsEveryPathAsOneArgument)
{
    // Giving a file to another uid needs root, so without it the test is skipped, not failed.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give the files to another user";
    // Each name holds a character that breaks a command line pasted together as text: a single
    // quote, a backslash, a line break and a double quote.
    const QByteArray names[] = { "it's", "back\\slash", "line\nbreak", "dq\"x" };
    QList<QUrl> denied;
    for (const QByteArray &name : names) {
        dir.write("other/" + name, "x");
        ASSERT_EQ(::chown(dir.file("other/" + name).constData(), 4242, 4242), 0);
        denied.append(dir.url("other/" + name));
    }
    // The stub writes its arguments to a file beside itself, each ended by a zero byte, and then
    // runs them, so the delete really happens. An argument cannot contain a zero byte, so the name
    // with the line break stays in one piece.
    const QByteArray stub = dir.write("pkexec-stub", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args\"\nexec \"$@\"\n");
    ::chmod(stub.constData(), 0755);
    DeleteFix::adminProgram() = QString::fromUtf8(stub);
    answer = 0;
    // Both error lines are passed in, but the text checked below lists just "other: boom" under
    // the other errors: the permission error is what the offer itself deals with.
    test::await(k.offerDeleteFix(denied, false, { QStringLiteral("it's: Permission denied"), QStringLiteral("other: boom") }));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].message, QStringLiteral("4 items could not be deleted"));
    EXPECT_TRUE(asked[0].informative.startsWith(QStringLiteral("Part of it belongs to uid 4242, so only an administrator")));
    EXPECT_TRUE(asked[0].informative.contains(QString::fromUtf8(dir.file("other/back\\slash"))));
    EXPECT_TRUE(asked[0].informative.endsWith(QStringLiteral("\n\nOther errors:\nother: boom")));
    for (const QByteArray &name : names)
        EXPECT_FALSE(exists("other/" + name)) << name.constData();
    QFile log(QString::fromUtf8(stub + ".args"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> args = log.readAll().split('\0');
    for (const QByteArray &name : names)
        EXPECT_TRUE(args.contains(dir.file("other/" + name))) << name.constData();
    EXPECT_EQ(k.toast(), QStringLiteral("Deleted 4 items"));

    // A dismissed password request (126) says nothing; Cancel does nothing at all.
    dir.write("other/again", "x");
    ::chown(dir.file("other/again").constData(), 4242, 4242);
    dir.write("fail-stub", "#!/bin/sh\nexit 126\n");
    ::chmod(dir.file("fail-stub").constData(), 0755);
    DeleteFix::adminProgram() = QString::fromUtf8(dir.file("fail-stub"));
    test::await(k.offerDeleteFix({ dir.url("other/again") }, false, {}));
    EXPECT_FALSE(k.dialog().has_value());
    answer = 1;
    test::await(k.offerDeleteFix({ dir.url("other/again") }, false, {}));
    EXPECT_TRUE(exists("other/again"));
    // Four files, the dismissed request and the cancelled one make three questions, so Cancel was
    // really chosen in a question and not skipped.
    EXPECT_EQ(asked.size(), 3);
}

// Without pkexec the administrator delete cannot ask for a password: the user is told so in
// one message instead of nothing happening.
TEST_F(DeleteFixFlow, AdministratorDeleteWithoutPkexecSaysWhatFailed)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    dir.write("other/f", "x");
    ASSERT_EQ(::chown(dir.file("other/f").constData(), 4242, 4242), 0);
    // This path in the test folder was never created, so the start fails whether or not the
    // machine has pkexec.
    DeleteFix::adminProgram() = QString::fromUtf8(dir.file("no-such-pkexec"));
    answer = 0;
    test::await(k.offerDeleteFix({ dir.url("other/f") }, false, {}));
    ASSERT_EQ(asked.size(), 1);
    ASSERT_TRUE(k.dialog().has_value());
    // The dialog may hold another kind of content; get_if then gives null and the next check ends
    // the test.
    const auto *message = std::get_if<dialogs::Message>(&*k.dialog());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->title, QStringLiteral("Delete as administrator failed"));
    EXPECT_TRUE(message->text.contains(QStringLiteral("is not installed"))) << message->text.toStdString();
    EXPECT_TRUE(exists("other/f"));
}

TEST_F(DeleteFixFlow, AdministratorDeleteGetsTheExactBytesAndSaysDeletedOnlyWhenItIsGone)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give the files to another user";
    // A name that is not UTF-8 beside one made of the bytes its displayed form would have.
    const QByteArray odd = "bad\xff";
    // A lone 0xff decodes to U+FFFD, whose UTF-8 bytes are ef bf bd. A path that went through text
    // would therefore name this second file, and the wrong one would be deleted.
    const QByteArray lookalike = "bad\xef\xbf\xbd";
    for (const QByteArray &name : { odd, lookalike }) {
        dir.write("other/" + name, "x");
        ASSERT_EQ(::chown(dir.file("other/" + name).constData(), 4242, 4242), 0);
    }
    const QByteArray runner = dir.write("pkexec-stub", "#!/bin/sh\nexec \"$@\"\n");
    ::chmod(runner.constData(), 0755);
    DeleteFix::adminProgram() = QString::fromUtf8(runner);
    answer = 0;
    test::await(k.offerDeleteFix({ dir.url("other/" + odd) }, false, {}));
    EXPECT_FALSE(exists("other/" + odd));
    EXPECT_TRUE(exists("other/" + lookalike));
    // Both names look alike on screen, so the toast cannot tell which file went; the two checks
    // above do.
    EXPECT_EQ(k.toast(), QStringLiteral("Deleted \u201Cbad\uFFFD\u201D"));

    // A delete that ends well but leaves the item there is no success.
    const QByteArray idle = dir.write("idle-stub", "#!/bin/sh\nexit 0\n");
    ::chmod(idle.constData(), 0755);
    DeleteFix::adminProgram() = QString::fromUtf8(idle);
    // The toast of the first delete has the very text that must not appear now, so it is cleared
    // before the next request.
    k.showToast(QString());
    test::await(k.offerDeleteFix({ dir.url("other/" + lookalike) }, false, {}));
    EXPECT_TRUE(exists("other/" + lookalike));
    EXPECT_NE(k.toast(), QStringLiteral("Deleted \u201Cbad\uFFFD\u201D"));
    ASSERT_TRUE(k.dialog().has_value());
    const auto *shown = std::get_if<dialogs::Message>(&*k.dialog());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->title, QStringLiteral("Delete as administrator failed"));
    EXPECT_TRUE(shown->text.contains(QString::fromUtf8(dir.file("other/" + lookalike)))) << shown->text.toStdString();
}

} // namespace deletefix_test
