// The launch-time hooks and the walkthrough toolkit: snapshot, About dump, window pictures.

#include "TestSupport.h"
#include "WalkSupport.h"

#include "ui/main/AppServices.h"
#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "engine/remote/SSHTarget.h"
#include "selftest/UITest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QWidget>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Returns the saved session as text, or an empty string when the file cannot be opened. A check
// that a name is absent therefore also passes without a session file.
QString sessionText()
{
    QFile file(QDir::homePath() + QStringLiteral("/.config/Vostrel/Vostrel.conf"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Creates the folder with empty files in it and returns its path; an existing folder is reused.
QString makeFolder(const QString &name, const QStringList &files)
{
    const QString path = tempPath(name);
    QDir().mkpath(path);
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement.
    for (const QString &f : files)
        QFile(path + u'/' + f).open(QIODevice::WriteOnly);
    return path;
}

} // namespace

TEST(SnapshotHook, NavigatesBothPanesSizesTheWindowAndQuitsAfterThePicture)
{
    const QString a = makeFolder(QStringLiteral("snap-left-one"), { QStringLiteral("index.html") });
    const QString b = makeFolder(QStringLiteral("snap-right-two"), { QStringLiteral("x.txt") });
    const QString png = pictureFolder(QStringLiteral("snap")) + QStringLiteral("/shot.png");
    const ChildRun run = runProgram({ { "VSR_SNAPSHOT", png }, { "VSR_SNAPSHOT_DIRS", a + QStringLiteral("||") + b },
                                        { "VSR_SNAPSHOT_EXIT", QString() } },
        90000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    // The picture shows the whole window, so its pixel size tells the size the window was given.
    EXPECT_EQ(pngSize(png), QSize(1160, 720));
    // Quit the normal way: the session was saved, with the two folders in it.
    const QString session = sessionText();
    // Each folder name is unusual enough that finding it in the session can only come from the
    // navigation asked for above.
    EXPECT_TRUE(session.contains(QStringLiteral("snap-left-one"))) << session.toStdString();
    EXPECT_TRUE(session.contains(QStringLiteral("snap-right-two"))) << session.toStdString();
}

// A first start (no saved frame) on a 1920 x 1080 screen opens at two thirds of it, not at
// the minimum size.
TEST(SnapshotHook, AFirstStartOpensAtTwoThirdsOfTheScreen)
{
    const QString png = pictureFolder(QStringLiteral("first")) + QStringLiteral("/shot.png");
    const ChildRun run = runProgram({ { "VSR_SNAPSHOT", png }, { "VSR_SNAPSHOT_EXIT", QString() } }, 90000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    // Two thirds of the screen in each direction: 1920 * 2 / 3 = 1280 and 1080 * 2 / 3 = 720.
    EXPECT_EQ(pngSize(png), QSize(1280, 720));
}

TEST(SnapshotHook, ThreeFoldersNavigateNowhereAndAnEmptyPathWritesNothing)
{
    const QString a = makeFolder(QStringLiteral("snap-three-a"), {});
    const QString b = makeFolder(QStringLiteral("snap-three-b"), {});
    const QString c = makeFolder(QStringLiteral("snap-three-c"), {});
    const QString folder = pictureFolder(QStringLiteral("snap3"));
    const QString png = folder + QStringLiteral("/shot.png");
    // With three folders there is no left and right to assign, so the list is ignored as a whole
    // rather than using its first two.
    ChildRun run = runProgram({ { "VSR_SNAPSHOT", png }, { "VSR_SNAPSHOT_DIRS", a + u'|' + b + u'|' + c },
                                  { "VSR_SNAPSHOT_EXIT", QStringLiteral("1") } },
        90000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    // The unusable folder list does not stop the picture from being taken.
    EXPECT_TRUE(pngSize(png).has_value());
    // All three names begin with "snap-three", so one search covers them.
    EXPECT_FALSE(sessionText().contains(QStringLiteral("snap-three"))) << sessionText().toStdString();

    // Removed so that the listing at the end can only show what the second run wrote.
    QFile::remove(png);
    const QString before = QDir::currentPath();
    // The child inherits the current folder, so a picture written under a relative name would land
    // where the test looks. The old folder is restored right after the run, before an ASSERT can
    // return.
    QDir::setCurrent(folder);
    run = runProgram({ { "VSR_SNAPSHOT", QString() }, { "VSR_SNAPSHOT_EXIT", QString() } }, 90000);
    QDir::setCurrent(before);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(pngNames(folder), QStringList());
}

// Calls the marking step directly in this process, on the shared left pane, instead of starting
// the program.
TEST(SnapshotHook, MarkingTogglesTheNamedRowsAndPutsTheCursorOnAppJs)
{
    const QString web = makeFolder(QStringLiteral("web"),
        { QStringLiteral("app.js"), QStringLiteral("index.html"), QStringLiteral("styles.css"),
            QStringLiteral("z.txt") });
    const QString other = makeFolder(QStringLiteral("plain"), { QStringLiteral("a.txt"), QStringLiteral("b.txt") });
    PaneModel &left = Kestrom::shared().left();
    // True once the pane shows the given folder and has more than one row, that is, something
    // besides "..". The 20 s limit applies to each call.
    const auto listed = [&left](const QString &folder) {
        return waitUntil(
            [&] {
                return !left.loading() && left.currentURL() == platform::localURL(folder) && left.items().size() > 1;
            },
            20000);
    };
    // Gives a copy of the row with that name, or a default item when the pane does not list it.
    const auto row = [&left](const QString &name) {
        for (const FileItem &item : left.items()) {
            if (item.fileName() == name)
                return item;
        }
        return FileItem();
    };

    left.navigate(platform::localURL(web));
    ASSERT_TRUE(listed(web));
    // Marked beforehand to tell toggling from plain marking: the step unmarks index.html and marks
    // styles.css, so only styles.css is left.
    left.toggleMark(row(QStringLiteral("index.html")));
    appservices::snapshotMarking();
    EXPECT_EQ(left.marked(), QSet<QString>({ row(QStringLiteral("styles.css")).id() }));
    EXPECT_EQ(left.cursorID(), row(QStringLiteral("app.js")).id());

    left.navigate(platform::localURL(other));
    ASSERT_TRUE(listed(other));
    left.clearMarks();
    // Index 2 is the last of three rows, ".." and two files. Starting away from the top makes an
    // unwanted cursor move visible.
    left.setCursor(2);
    const auto cursor = left.cursorID();
    appservices::snapshotMarking();
    // None of the names the step looks for is in this folder, so it must leave both the marks and
    // the cursor alone.
    EXPECT_TRUE(left.marked().isEmpty());
    EXPECT_EQ(left.cursorID(), cursor);
}

TEST(AboutHook, DumpsTheNarrowPanelOnceAndExits)
{
    const QString png = pictureFolder(QStringLiteral("about")) + QStringLiteral("/about.png");
    const ChildRun run = runProgram({ { "VSR_UITEST_ABOUT", png } }, 90000);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0) << describe(run);
    ASSERT_EQ(run.lines.size(), 1) << describe(run);
    // Captures width and height and wants the name to come before the version text; the anchors
    // allow nothing else on the line.
    const QRegularExpression re(
        QStringLiteral(R"(^ABOUT window \((\d+)\.0, (\d+)\.0\) texts=\[.*"Vostrel".*"Version .*\]$)"));
    const QRegularExpressionMatch m = re.match(run.lines.first());
    ASSERT_TRUE(m.hasMatch()) << describe(run);
    // Below 500 is what makes the panel narrow; the exact width is left open because it depends on
    // the text.
    EXPECT_LT(m.captured(1).toInt(), 500);
    // The printed size and the picture must agree, one pixel for each unit.
    EXPECT_EQ(pngSize(png), QSize(m.captured(1).toInt(), m.captured(2).toInt()));
}

TEST(WalkToolkit, SnapPicturesVisibleWindowsWiderThanFiftyOnly)
{
    const QString folder = pictureFolder(QStringLiteral("toolkit"));
    // outDir is static, so it stays set for whatever takes pictures later in this process.
    UITest::outDir = folder;
    QWidget narrow, wide, hidden;
    // Exactly 50 wide tests the limit itself: a window has to be wider than that to be pictured.
    narrow.resize(50, 200);
    wide.resize(300, 120);
    hidden.resize(300, 120);
    narrow.show();
    wide.show();
    UITest::snap(QStringLiteral("x"));
    // Only the wide window qualifies: the narrow one is at the limit, and the third has the right
    // size but is never shown.
    EXPECT_EQ(pngNames(folder), QStringList({ QStringLiteral("x-0.png") }));
    EXPECT_EQ(pngSize(folder + QStringLiteral("/x-0.png")), QSize(300, 120));

    // snap() must not create a folder that does not exist, and it has to return normally although
    // nothing can be saved.
    UITest::outDir = folder + QStringLiteral("/missing");
    UITest::snap(QStringLiteral("y"));
    EXPECT_FALSE(QDir(folder + QStringLiteral("/missing")).exists());
}

TEST(WalkToolkit, ValuesReadAsTheLinesWriteThem)
{
    // Whole numbers get ".0" and fractions stay as they are. The walkthrough patterns count on
    // this form.
    EXPECT_EQ(UITest::num(720), QStringLiteral("720.0"));
    EXPECT_EQ(UITest::num(0.5), QStringLiteral("0.5"));
    EXPECT_EQ(UITest::num(-3), QStringLiteral("-3.0"));
    EXPECT_EQ(UITest::sizeText(QSize(1160, 720)), QStringLiteral("(1160.0, 720.0)"));
    EXPECT_EQ(UITest::rectText(QRect(0, 28, 400, 22)), QStringLiteral("(0.0, 28.0, 400.0, 22.0)"));
    // The quote and the backslash each gain a backslash, and the line break turns into the two
    // characters \n, so a value never spreads over two lines.
    EXPECT_EQ(
        UITest::optional(UITest::quoted(QStringLiteral("a\"b\\c\n"))), QStringLiteral("Optional(\"a\\\"b\\\\c\\n\")"));
    EXPECT_EQ(UITest::optional(std::nullopt), QStringLiteral("nil"));
    EXPECT_EQ(UITest::listText({}), QStringLiteral("[]"));
    EXPECT_EQ(UITest::listText({ QStringLiteral("a"), QString() }), QStringLiteral("[\"a\", \"\"]"));
    QObject named;
    named.setObjectName(QStringLiteral("n"));
    // The address differs from run to run, so only the text before it and the name after it are
    // compared.
    EXPECT_TRUE(UITest::optionalObject(&named).startsWith(QStringLiteral("Optional(QObject(0x")));
    EXPECT_TRUE(UITest::objectText(&named).endsWith(QStringLiteral(", name = \"n\")")));
}

TEST(WalkToolkit, RemoteValueGivesTargetPortAndIdentity)
{
    // The parts are port, key and user. The host is not part of the value and comes out as the
    // loopback address, and "~" becomes the home folder.
    const auto home = UITest::remoteTarget(QStringLiteral("2222:~/k:tester"));
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(home->first.user, QStringLiteral("tester"));
    EXPECT_EQ(home->first.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(home->first.port, 2222);
    EXPECT_EQ(home->second, QDir::homePath() + QStringLiteral("/k"));

    // More lenient than the SSH suite, which turns down "x:k:u" and four parts: here a port that
    // is no number is left unset and the extra part is ignored.
    const auto noPort = UITest::remoteTarget(QStringLiteral("x:/k:u:extra"));
    ASSERT_TRUE(noPort.has_value());
    EXPECT_EQ(noPort->first.port, std::nullopt);
    EXPECT_EQ(noPort->first.user, QStringLiteral("u"));
    EXPECT_EQ(noPort->second, QStringLiteral("/k"));

    // Without a key there is no target at all, even though the port and the user are given.
    EXPECT_FALSE(UITest::remoteTarget(QStringLiteral("2222::tester")).has_value());
    EXPECT_FALSE(UITest::remoteTarget(QString()).has_value());
}

TEST(WalkToolkit, KeysReachTheControllerDirectlyAndRealKeysNeedAMainWindow)
{
    Kestrom &cmd = Kestrom::shared();
    // The second half depends on this: with a main window present the key would have somewhere to
    // go.
    ASSERT_EQ(qobject_cast<QWidget *>(cmd.mainWindow()), nullptr);
    // Straight to the controller: typing goes to the command line whatever has the focus.
    const QString before = cmd.commandLine();
    // The text alone is enough, as the key code is 0. The result is compared with the earlier
    // command line because other tests share the controller.
    UITest::key(0, QStringLiteral("q"));
    EXPECT_EQ(cmd.commandLine(), before + u'q');

    // No main window yet: the real road sends nothing, not even to a focused field.
    QWidget window;
    // Owned by the window, which deletes it when the test ends.
    auto *field = new QLineEdit(&window);
    window.show();
    field->setFocus();
    UITest::realKey(Qt::Key_A, QStringLiteral("a"), Qt::NoModifier, &window);
    // The field is visible and was given the focus, so an empty text shows that the key was
    // dropped, not sent elsewhere in the window.
    EXPECT_EQ(field->text(), QString());
}
