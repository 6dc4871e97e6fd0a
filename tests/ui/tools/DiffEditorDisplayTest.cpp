// The diff editor's panes on a real X server, where lines that need a fallback font are laid
// out with that font's metrics (the offscreen platform gives every line the same height).
#include "ui/tools/DiffContainer.h"
#include "ui/tools/DiffEditorController.h"
#include "ui/tools/DiffTextView.h"
#include "TestSupport.h"

#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

// Both sides give every row the same place and height, whatever fonts its characters need, so
// that the row on the left is always beside the same row on the right.
TEST(DiffEditorDisplay, BothSidesKeepEveryRowBesideItsPartner)
{
    VSR_RUN_ON_X_SERVER();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Emoji, CJK, combining marks, mathematical script letters (only in a math font here),
    // Arabic and Devanagari: whichever of them this machine's fonts hold come from fallbacks.
    const QStringList odd { QString::fromUtf8("smile \U0001F600 \U0001F680"), QString::fromUtf8("\u4E00\u4E8C\u4E09 \u65E5\u672C"),
        QString::fromUtf8("e\u0301 a\u0308\u0323 o\u0338"), QString::fromUtf8("\U0001D49C\U0001D4D0\U0001D504\U0001D56C"),
        QString::fromUtf8("\u0627\u0644\u0639\u0631\u0628\u064A\u0629"), QString::fromUtf8("\u0939\u093F\u0928\u094D\u0926\u0940") };
    QByteArray left, right;
    for (int i = 0; i < 400; ++i) {
        left += (i % 3 == 0 ? odd[(i / 3) % odd.size()] + QStringLiteral(" %1").arg(i) : QStringLiteral("plain %1").arg(i)).toUtf8() + "\n";
        right += QStringLiteral("plain %1").arg(i).toUtf8() + "\n";
        if (i % 50 == 7)
            right += "only on the right\n";
    }
    TempDir dir;
    dir.write("l", left);
    dir.write("r", right);
    DiffEditorController ctl(dir.url("l"), dir.url("r"), true, true);
    ctl.container()->resize(1000, 600);
    ctl.container()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ctl.container(), 30000));
    ASSERT_TRUE(waitUntil([&] { return !ctl.loading() && !ctl.status().isEmpty(); }, 30000));
    DiffTextView *l = ctl.left().tv, *r = ctl.right().tv;
    ASSERT_EQ(l->lineCount(), r->lineCount());

    int differ = 0;
    for (int row = 0; row < l->lineCount(); ++row)
        differ += l->rowRect(row).height() != r->rowRect(row).height();
    EXPECT_EQ(differ, 0) << "rows whose height differs between the sides";

    // Wherever the panes are scrolled, each visible row lies at the same height on both sides.
    for (int top = 0; top <= l->verticalScrollBar()->maximum(); top += 17) {
        SCOPED_TRACE(top);
        r->verticalScrollBar()->setValue(top);
        QCoreApplication::processEvents();
        ASSERT_EQ(l->firstVisible(), r->firstVisible());
        int misplaced = 0;
        for (int row = l->firstVisible(); row < l->lineCount(); ++row) {
            const QRectF ra = l->rowRect(row), rb = r->rowRect(row);
            if (ra.top() > l->viewport()->height())
                break;
            misplaced += ra.top() != rb.top() || ra.bottom() != rb.bottom();
        }
        EXPECT_EQ(misplaced, 0);
    }
}
