/*
 * Tests the shared building blocks of the dialogs: the confirm bar, the message dialog and the
 * name prompt. The confirm bar gets its keys through the controller, as it does when a pane table
 * has the focus, while the name prompt gets them in its own text field. Closing is observed as the
 * controller's dialog becoming empty, so a case that expects a close first sets some dialog. That
 * controller is one shared object, and a dialog left open is still there for the next case.
 */
#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "ui/dialogs/DialogKit.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace vostrel;

namespace {

// Hands the key to the controller, not to a widget, so the bar under test needs neither focus nor
// a visible window. The event carries no text, only the key code.
void press(int key, PaneSide side = PaneSide::left)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    Kestrom::shared().handleKey(&event, side);
}

// Which dialog is set does not matter to the callers. They need one that is open, so that
// cancelling has something to close.
void openSomeDialog()
{
    Kestrom::shared().setDialog(Dialog(dialogs::Message{QStringLiteral("t"), QStringLiteral("m")}));
}

} // namespace

// Each row gives a key sequence and its outcome: how often the action ran and whether the dialog
// was closed. Confirming does not close anything by itself here, because the action only counts.
TEST(DialogKit, ConfirmBarAnswersTheKeysOfThePaneTable)
{
    struct Case
    {
        bool showCancel;
        QList<int> keys;
        int confirmed;
        bool closed;
    };
    // The selection starts on the confirming button. One Tab moves it to Cancel, so Return closes
    // with 0 confirmations; a second Tab brings it back, so Return confirms once. Without a Cancel
    // button, Tab and Left leave the selection where it is, yet Escape still closes.
    const QList<Case> cases = {
        {true, {Qt::Key_Return}, 1, false},
        {true, {Qt::Key_Enter}, 1, false},
        {true, {Qt::Key_Space}, 1, false},
        {true, {Qt::Key_Escape}, 0, true},
        {true, {Qt::Key_Tab, Qt::Key_Return}, 0, true},
        {true, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, 1, false},
        {true, {Qt::Key_Right, Qt::Key_Space}, 0, true},
        {true, {Qt::Key_Left, Qt::Key_Up, Qt::Key_Down, Qt::Key_A, Qt::Key_Return}, 0, true},
        {false, {Qt::Key_Tab, Qt::Key_Left, Qt::Key_Return}, 1, false},
        {false, {Qt::Key_Escape}, 0, true},
    };
    Kestrom &cmd = Kestrom::shared();
    for (const Case &c : cases) {
        openSomeDialog();
        int confirmed = 0;
        ConfirmBar bar(QStringLiteral("OK"), false, c.showCancel, QStringLiteral("Cancel"), [&] { ++confirmed; });
        const QString before = cmd.commandLine();
        for (int key : c.keys)
            press(key);
        EXPECT_EQ(confirmed, c.confirmed);
        EXPECT_EQ(!cmd.dialog().has_value(), c.closed);
        // Every key is the dialog's: nothing reaches the command line or the pane.
        EXPECT_EQ(cmd.commandLine(), before);
        // Rows that confirm leave the dialog open, so it is cleared before the next row.
        cmd.setDialog(std::nullopt);
    }
}

TEST(DialogKit, ConfirmBarSelectionStartsOnTheConfirmingButton)
{
    openSomeDialog();
    ConfirmBar bar(QStringLiteral("Delete"), true, true, QStringLiteral("Cancel"), [] {});
    EXPECT_TRUE(bar.okSelected());
    // The buttons must not take the focus, since the keys arrive through the handler and the
    // selection is the bar's own state.
    EXPECT_EQ(bar.okButton()->focusPolicy(), Qt::NoFocus);
    press(Qt::Key_Tab);
    EXPECT_FALSE(bar.okSelected());
    bar.cancelButton()->click();
    EXPECT_FALSE(Kestrom::shared().dialog().has_value());
    // The handler is gone as soon as the dialog closes, although the bar is still alive. Otherwise
    // later keys would go on reaching a dismissed dialog.
    EXPECT_FALSE(bool(Kestrom::shared().dialogKeyHandler()));
}

TEST(DialogKit, MessageIsPlainTextAndScrollsPastItsMaximumHeight)
{
    const QString markup = QStringLiteral("<b>x</b> <a href=\"https://example.invalid\">link</a>");
    MessageDialog shortOne(markup, markup + QStringLiteral("\nline 2"));
    EXPECT_EQ(shortOne.title(), markup);
    EXPECT_EQ(shortOne.message(), markup + QStringLiteral("\nline 2"));
    // A QLabel guesses the format by default and would render this markup, so each label has to be
    // set to plain text.
    for (const QLabel *label : shortOne.findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_LT(shortOne.messageView()->height(), MessageDialog::kMaxMessageHeight);
    EXPECT_EQ(shortOne.width(), 460);

    // Sixty lines are more than the view may show. Its height then stops exactly at the maximum,
    // where the two-line message stays below it.
    QStringList lines;
    for (int i = 0; i < 60; ++i)
        lines.append(QStringLiteral("error line %1").arg(i));
    MessageDialog longOne(QStringLiteral("Failed"), lines.join(u'\n'));
    EXPECT_EQ(longOne.messageView()->height(), MessageDialog::kMaxMessageHeight);
    EXPECT_TRUE(longOne.messageView()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(DialogKit, NameDialogTextRules)
{
    struct Trim
    {
        QString text;
        bool enabled;
    };
    // Spaces, tabs and no-break spaces count as blank, but a line break does not: it is a legal
    // part of a file name, shown as a visible mark.
    for (const Trim &t : QList<Trim>{{"", false}, {"   ", false}, {"\t \u00A0", false}, {" a ", true}, {"\n", true}})
        EXPECT_EQ(NameDialog::okEnabled(t.text), t.enabled) << t.text.toStdString();

    struct Base
    {
        QString name;
        int length;
    };
    // The base name ends before the last dot: "report.final" is 12 characters. A leading dot and a
    // trailing dot start no extension, so ".profile" and "notes." count whole.
    for (const Base &b : QList<Base>{{"report.final.pdf", 12}, {".profile", 8}, {"README", 6}, {"notes.", 6}})
        EXPECT_EQ(NameDialog::baseNameLength(b.name), b.length) << b.name.toStdString();

    // Line breaks come back in order; a deleted mark drops the last of them.
    EXPECT_EQ(NameDialog::result(QStringLiteral("a\u21B5b\u21B5c"), QStringLiteral("a\nb\r\nc")),
              QStringLiteral("a\nb\r\nc"));
    EXPECT_EQ(NameDialog::result(QStringLiteral("ab\u21B5c"), QStringLiteral("a\nb\nc")), QStringLiteral("ab\nc"));
    // The original has no line break to give back, so the typed mark stays an ordinary character.
    EXPECT_EQ(NameDialog::result(QStringLiteral("x\u21B5"), QStringLiteral("plain")), QStringLiteral("x\u21B5"));
}

// Follows a name with a line break from display through editing to the action, which must run
// after the controller's dialog is closed.
TEST(DialogKit, NameDialogShowsOneLineSelectsTheBaseNameAndClosesBeforeItsAction)
{
    Kestrom &cmd = Kestrom::shared();
    cmd.setDialog(Dialog(dialogs::Mkdir{}));
    std::optional<QString> received;
    bool closedFirst = false;
    QWidget window;
    // The parent window owns the dialog. The variables its action writes to are declared before
    // that window and so outlive it.
    auto *dialog = new NameDialog(
        QStringLiteral("Rename"), QStringLiteral("New name:"), QStringLiteral("report.final\n.pdf"),
        QStringLiteral("Rename"), true,
        [&](QString text) -> QCoro::Task<void> {
            received = text;
            closedFirst = !Kestrom::shared().dialog().has_value();
            // The outer lambda is no coroutine, so its assignments run during the call itself. It
            // returns the task of an empty coroutine that captures nothing.
            return []() -> QCoro::Task<void> { co_return; }();
        },
        &window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("report.final\u21B5.pdf"));
    // The selection stops before the last dot and includes the mark. It is waited for because it
    // may be set only after the window is shown.
    EXPECT_TRUE(test::waitUntil([&] { return dialog->field()->selectedText() == QStringLiteral("report.final\u21B5"); }));

    dialog->field()->setText(QStringLiteral("   "));
    EXPECT_FALSE(dialog->buttons()->okButton()->isEnabled());
    dialog->field()->setText(QStringLiteral("report\u21B5.pdf"));
    EXPECT_TRUE(dialog->buttons()->okButton()->isEnabled());
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    ASSERT_TRUE(received.has_value());
    // The one mark left in the edited text turns back into the original line break.
    EXPECT_EQ(*received, QStringLiteral("report\n.pdf"));
    EXPECT_TRUE(closedFirst);
}

TEST(DialogKit, NameDialogAcceptedUneditedGivesBackTheExactName)
{
    // Names that already hold "↵" beside real line breaks, and tabs: accepting the dialog as it
    // stands must not rename anything.
    QFile fixture(QStringLiteral(VOSTREL_FIXTURES "/hostile/return-symbol-names.json"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QJsonArray names = QJsonDocument::fromJson(fixture.readAll()).array();
    // Unreadable JSON also gives an empty array, and the loop would then pass without checking a
    // name.
    ASSERT_FALSE(names.isEmpty());
    for (const QJsonValue &value : names) {
        const QString name = value.toString();
        Kestrom::shared().setDialog(Dialog(dialogs::Mkdir {}));
        // Fresh for each name, so a result from the previous round cannot satisfy the check.
        std::optional<QString> received;
        QWidget window;
        auto *dialog = new NameDialog(
            QStringLiteral("Rename"), QStringLiteral("New name:"), name, QStringLiteral("Rename"), true,
            [&](QString text) -> QCoro::Task<void> {
                received = text;
                return []() -> QCoro::Task<void> { co_return; }();
            },
            &window);
        window.show();
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        ASSERT_TRUE(received.has_value()) << name.toStdString();
        EXPECT_EQ(*received, name) << name.toStdString();
    }
}

// Escape closes without running the action. Return on an empty field does run it, so an action has
// to cope with blank text itself.
TEST(DialogKit, NameDialogEscCancelsAndBlankReturnStillSubmits)
{
    Kestrom &cmd = Kestrom::shared();
    QWidget window;
    int actions = 0;
    auto count = [&](QString) -> QCoro::Task<void> {
        ++actions;
        return []() -> QCoro::Task<void> { co_return; }();
    };
    auto *dialog = new NameDialog(QStringLiteral("T"), QStringLiteral("P"), QString(), QStringLiteral("OK"), false,
                                  count, &window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    cmd.setDialog(Dialog(dialogs::Mkdir{}));
    dialog->field()->setFocus();
    QTest::keyClick(dialog->field(), Qt::Key_Escape);
    EXPECT_FALSE(cmd.dialog().has_value());
    EXPECT_EQ(actions, 0);

    // Escape has closed the first dialog, so one is set again for Return to close.
    cmd.setDialog(Dialog(dialogs::Mkdir{}));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_EQ(actions, 1);
    EXPECT_FALSE(cmd.dialog().has_value());
}
