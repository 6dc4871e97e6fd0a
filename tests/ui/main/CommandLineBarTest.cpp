/*
 * Checks the command line bar on three points: how a line is split at the caret, what the bar
 * shows for prompt, hint, text and status, and how wide the prompt may get. The split is tested as
 * a plain function on strings. The other two tests build a bar on Kestrom::shared(), change the
 * controller and read the bar back, so the bar has to follow the controller by itself.
 */
#include "TestSupport.h"
#include "ui/main/CommandLineBar.h"
#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

using namespace vostrel;

TEST(CommandLineBar, CaretSplitsTheLineInUserPerceivedCharacters)
{
    struct Case
    {
        QString text;
        int cursor;
        QString before, after;
    };
    const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The cursor counts characters, not UTF-16 units: in "a" + thumb + "b" cursor 2 stands behind
    // five units, one for the a and four for the thumb with its skin tone. A cursor past the end,
    // 10 in "abc", is taken as the end.
    const QList<Case> cases = {
        {"", 0, "", ""},
        {"abc", 0, "", "abc"},
        {"abc", 3, "abc", ""},
        {"abc", 10, "abc", ""},
        {"a" + thumb + "b", 2, "a" + thumb, "b"},
        {family + "x", 1, family, "x"},
    };
    for (const Case &c : cases) {
        const auto [before, after] = CommandField::splitAtCaret(c.text, c.cursor);
        EXPECT_EQ(before, c.before) << c.text.toStdString() << " at " << c.cursor;
        EXPECT_EQ(after, c.after) << c.text.toStdString() << " at " << c.cursor;
    }
}

TEST(CommandLineBar, ShowsPromptLineHintAndStatus)
{
    Kestrom &cmd = Kestrom::shared();
    CommandLineBar bar(cmd);
    bar.resize(900, bar.sizeHint().height());
    bar.show();
    EXPECT_EQ(bar.prompt(), cmd.active().displayPath() + u'>');
    EXPECT_EQ(CommandField::hint(),
              QStringLiteral("type a command, or cd <path> / sftp://user@host/path  \u00B7  Ctrl+O terminal"));
    EXPECT_TRUE(bar.field()->hintVisible());

    cmd.insertInCommandLine(QStringLiteral("x"));
    EXPECT_FALSE(bar.field()->hintVisible());
    EXPECT_EQ(bar.field()->text(), QStringLiteral("x"));
    cmd.setCmdSelected(true);
    EXPECT_FALSE(bar.field()->caretVisible());
    cmd.moveCmdCursor(0);
    EXPECT_TRUE(bar.field()->caretVisible());

    // The busy text hides a pending notice, which comes back when the busy text goes.
    cmd.showToast(QStringLiteral("Copied 2 items"));
    EXPECT_EQ(bar.statusText(), QStringLiteral("Copied 2 items"));
    EXPECT_FALSE(bar.busyIndicatorVisible());
    cmd.setBusyText(QStringLiteral("Extracting\u2026"));
    EXPECT_EQ(bar.statusText(), QStringLiteral("Extracting\u2026"));
    EXPECT_TRUE(bar.busyIndicatorVisible());
    cmd.setBusyText(std::nullopt);
    EXPECT_EQ(bar.statusText(), QStringLiteral("Copied 2 items"));
}

TEST(CommandLineBar, LongPromptIsCutAndNeverWiderThan380)
{
    test::TempDir dir;
    const QByteArray deep = dir.mkdir(QByteArray("very-long-folder-name-") + QByteArray(120, 'x'));
    Kestrom &cmd = Kestrom::shared();
    CommandLineBar bar(cmd);
    bar.resize(1200, bar.sizeHint().height());
    bar.show();
    cmd.active().navigate(platform::localURL(deep));
    ASSERT_TRUE(test::waitUntil([&] { return bar.prompt().endsWith(QStringLiteral("xxx>")); }));
    // Qt lays the bar out again on a posted event, so the label's width is current only after
    // this.
    QCoreApplication::processEvents();
    const auto *prompt = bar.findChild<HeadElidedLabel *>();
    ASSERT_NE(prompt, nullptr);
    EXPECT_LE(prompt->width(), CommandLineBar::kMaxPromptWidth);
}
