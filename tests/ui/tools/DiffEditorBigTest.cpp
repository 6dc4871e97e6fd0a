// The diff editor on two files of a million lines, in its window over the real main window with
// the event loop running: the window's thread is never held for long, not while the files are
// read and compared, and not while an edit is compared again. The bounds are loose (sanitizer
// builds on a loaded machine); the real figures come from vostrel-bench-ui diffedit.
#include "ui/main/MainWindow.h"
#include "ui/tools/DiffEditorController.h"
#include "ui/tools/DiffTextView.h"
#include "ui/tools/ToolWindows.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "RunningLoop.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

TEST(DiffEditorBig, AMillionLinesNeverHoldTheWindow)
{
    // One line in a thousand differs, never the first.
    constexpr int kLines = 1000000;
    QByteArray left, right;
    left.reserve(kLines * 8);
    right.reserve(kLines * 8);
    for (int i = 0; i < kLines; ++i) {
        const QByteArray line = "l" + QByteArray::number(i, 16).rightJustified(5, '0');
        left += line + '\n';
        right += line + (i % 1000 == 500 ? "Z\n" : "\n");
    }
    TempDir dir;
    dir.write("l", left);
    dir.write("r", right);
    left.clear();
    right.clear();
    MainWindow window(Kestrom::shared(), AppSettings::shared());
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));

    constexpr qint64 kBoundMs = 3000;
    LoopProbe probe;
    DiffEditorController *ctl = ToolWindows::openDiff(dir.url("l"), dir.url("r"), "l", "r", true, true);
    QPointer<ToolWindow> shown(ToolWindows::windows().last());
    ASSERT_TRUE(waitRunning([&] { return !ctl->loading() && !ctl->status().isEmpty(); }, 240000));
    EXPECT_LE(probe.longest(), kBoundMs) << "the window was held that long while the files loaded";
    EXPECT_EQ(ctl->message(), QString());
    EXPECT_EQ(ctl->status(), QStringLiteral("1000 difference block(s)"));
    EXPECT_EQ(ctl->current(), 0);
    DiffTextView *tv = ctl->left().tv;
    ASSERT_EQ(tv->rowCount(), kLines);
    EXPECT_EQ(ctl->right().tv->rowCount(), kLines);
    EXPECT_EQ(tv->text(kLines - 1), QStringLiteral("lf423f"));

    // A key typed on the first line shows at once; its comparison comes later and adds one
    // block, and the window answers throughout.
    probe.reset();
    tv->setFocus();
    QTest::keyClick(tv, Qt::Key_X);
    EXPECT_EQ(tv->text(0), QStringLiteral("xl00000"));
    EXPECT_TRUE(ctl->dirtyLeft());
    ASSERT_TRUE(waitRunning([&] { return ctl->appliedGen() == ctl->editGen() && ctl->hunkCount() == 1001; }, 240000));
    EXPECT_LE(probe.longest(), kBoundMs) << "the window was held that long by an edit";
    EXPECT_EQ(ctl->status(), QStringLiteral("1001 difference block(s)"));
    EXPECT_EQ(ctl->realLines(ctl->left()).first(), QStringLiteral("xl00000"));

    shown->closeDirectly();
    EXPECT_TRUE(waitRunning([&] { return !shown; }));
}
