// handleKey, handleCommandKey, the command line and typed locations.

#include "Fuzz.h"
#include "KestromSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

class Keys : public KestromTest
{
};

TEST_F(Keys, EscThenDigitActsAsAFunctionKeyWithinTheWindow)
{
    standardFixture();
    // Esc 5: F5, the copy question; nothing is typed.
    press(Qt::Key_Escape);
    press(Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    ASSERT_TRUE(k.dialog());
    EXPECT_EQ(dialogId(*k.dialog()), "copyMove");
    EXPECT_EQ(k.commandLine(), "");
    k.setDialog(std::nullopt);
    // Esc 0: F10, the quit question.
    press(Qt::Key_Escape);
    press(Qt::Key_0, Qt::NoModifier, QStringLiteral("0"));
    ASSERT_TRUE(k.dialog());
    EXPECT_EQ(dialogId(*k.dialog()), "quit");
    k.setDialog(std::nullopt);
    // Esc 7: F7 opens the new-folder prompt.
    press(Qt::Key_Escape);
    press(Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
    ASSERT_TRUE(k.dialog());
    EXPECT_EQ(dialogId(*k.dialog()), "mkdir");
    k.setDialog(std::nullopt);
    // Esc, then a pause past the window: the digit is typed.
    press(Qt::Key_Escape);
    QTest::qWait(Kestrom::kEscWindowMs + 200);
    press(Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    EXPECT_EQ(k.commandLine(), "5");
    EXPECT_FALSE(k.dialog());
}

TEST_F(Keys, EscClearsTheCommandLine)
{
    standardFixture();
    // Esc Esc clears at once.
    type(QStringLiteral("ls"));
    press(Qt::Key_Escape);
    EXPECT_EQ(k.commandLine(), "ls");
    press(Qt::Key_Escape);
    EXPECT_EQ(k.commandLine(), "");
    EXPECT_FALSE(k.escPending());
    // A lone Esc clears the line once the window has lapsed.
    type(QStringLiteral("ls"));
    press(Qt::Key_Escape);
    EXPECT_EQ(k.commandLine(), "ls");
    EXPECT_TRUE(waitUntil([&] { return k.commandLine().isEmpty(); }, 3000));
    // Esc, then a dialog opens within the window: the line stays.
    type(QStringLiteral("ls"));
    press(Qt::Key_Escape);
    k.setDialog(Dialog(dialogs::Keys {}));
    QTest::qWait(Kestrom::kEscWindowMs + 200);
    EXPECT_EQ(k.commandLine(), "ls");
}

TEST_F(Keys, EscReturnInsertsTheCursorNameAsAShellWord)
{
    standardFixture();
    dir.write("My File.txt");
    dir.write("a$(id)b");
    show(L(), dir.url());

    type(QStringLiteral("ls"));
    cursorOn(L(), "My File.txt");
    press(Qt::Key_Escape);
    press(Qt::Key_Return);
    EXPECT_EQ(k.commandLine(), "ls \"My File.txt\"");

    k.clearCommandLine();
    cursorOn(L(), "a$(id)b");
    press(Qt::Key_Escape);
    press(Qt::Key_Return);
    EXPECT_EQ(k.commandLine(), "'a$(id)b'");

    // On the parent row nothing is inserted.
    k.clearCommandLine();
    L().setCursorID(L().items().first().id());
    press(Qt::Key_Escape);
    press(Qt::Key_Return);
    EXPECT_EQ(k.commandLine(), "");
}

TEST_F(Keys, ShellWordQuotingKeepsEveryNameOneWordForTheShell)
{
    const struct
    {
        const char *name, *word;
    } cases[] = {
        { "plain.txt", "plain.txt" },
        { "My File.txt", "\"My File.txt\"" },
        { "a$(id)b", "'a$(id)b'" },
        { "$HOME x", "'$HOME x'" },
        { "it's", "'it'\\''s'" },
        { "a;b", "'a;b'" },
        { "a|b&c", "'a|b&c'" },
        { "<in>", "'<in>'" },
        { "`id`", "'`id`'" },
        { "back\\slash", "'back\\slash'" },
        { "say \"hi\"", "'say \"hi\"'" },
        { "(x)", "'(x)'" },
        { "wow!! x", "'wow!! x'" },
        { "*.txt", "'*.txt'" },
        { "tab\there", "'tab\there'" },
        { "esc\x1b[1m", "'esc\x1b[1m'" },
        { "café über", "\"café über\"" },
    };
    for (const auto &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const auto word = Kestrom::shellWord(name);
        ASSERT_TRUE(word) << c.name;
        EXPECT_EQ(*word, QString::fromUtf8(c.word)) << c.name;
        // The shell reads the word back as the name, running nothing.
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("printf %s ") + *word });
        ASSERT_TRUE(shell.waitForFinished());
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), name) << c.name;
    }
    for (const char *broken : { "a\nb", "a\rb", "x\u2028y" })
        EXPECT_FALSE(Kestrom::shellWord(QString::fromUtf8(broken))) << broken;

    // A name with a line break is refused, with a toast.
    EXPECT_FALSE(k.insertWordInCommandLine(QStringLiteral("a\nrm -rf x"), false, true));
    EXPECT_EQ(k.commandLine(), "");
    EXPECT_FALSE(k.toast().isEmpty());
}

TEST_F(Keys, NamesThatAreNotUtf8StayOffTheCommandLine)
{
    // The command line is text: such a name would come out as U+FFFD and name another file.
    const QString refusal = QStringLiteral("A name that is not valid UTF-8 cannot be put into the command line");
    dir.write("bad\xff.txt", "x");
    ASSERT_EQ(::mkdir(dir.file("odd\xfe").constData(), 0755), 0);
    dir.write("odd\xfe/fine.txt", "x");
    show(L(), dir.url());
    cursorOn(L(), "bad\xff.txt");
    for (Cmd cmd : { Cmd::nameToCmdline, Cmd::pathNameToCmdline }) {
        k.setCommandLine(QString());
        k.showToast(QString());
        k.perform(cmd);
        EXPECT_EQ(k.commandLine(), "");
        EXPECT_EQ(k.toast(), refusal);
    }
    // Esc then Return puts the cursor's name in too.
    k.showToast(QString());
    press(Qt::Key_Escape);
    press(Qt::Key_Return);
    EXPECT_EQ(k.commandLine(), "");
    EXPECT_EQ(k.toast(), refusal);

    // A fine name in a folder that is not valid UTF-8 still goes in; its path does not.
    show(L(), dir.url("odd\xfe"));
    cursorOn(L(), "odd\xfe/fine.txt");
    k.perform(Cmd::nameToCmdline);
    EXPECT_EQ(k.commandLine(), "fine.txt ");
    k.setCommandLine(QString());
    k.showToast(QString());
    for (Cmd cmd : { Cmd::pathNameToCmdline, Cmd::pastePath }) {
        k.perform(cmd);
        EXPECT_EQ(k.commandLine(), "");
        EXPECT_EQ(k.toast(), refusal);
    }
}

TEST_F(Keys, TypedLocationsOfAnyTextParseOrNot)
{
    const QList<QByteArray> texts = { "sftp://me@host:22/srv/My Folder#1?", "ssh://h", "~root/x", "~/a/../b",
        "/tmp//x/.", "sub" };
    const QUrl base = dir.url();
    fuzzInputs(texts, 3000, 15, [&](const QByteArray &text) {
        if (const auto url = Kestrom::parseLocation(QString::fromUtf8(text), base)) {
            if (url->scheme() != QLatin1String("file")) {
                EXPECT_FALSE(url->host().isEmpty()) << text.constData();
            }
        }
    });
}

TEST_F(Keys, TypingShiftedChordsAndAltQuickSearch)
{
    standardFixture();
    press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_EQ(k.commandLine(), "a");
    k.clearCommandLine();
    // shift+8 is "shift+*": invert the selection, type nothing.
    press(Qt::Key_Asterisk, Qt::ShiftModifier, QStringLiteral("*"));
    EXPECT_EQ(k.commandLine(), "");
    EXPECT_EQ(L().marked().size(), 5);
    // alt+r starts a quick search for "r"; alt+- is bound to unselectGroup.
    press(Qt::Key_R, Qt::AltModifier, QStringLiteral("r"));
    EXPECT_EQ(L().quickSearch(), "r");
    L().setQuickSearch(std::nullopt);
    press(Qt::Key_Minus, Qt::AltModifier, QStringLiteral("-"));
    ASSERT_TRUE(k.dialog());
    EXPECT_EQ(dialogId(*k.dialog()), "selectGroup");
}

TEST_F(Keys, QuickSearchTakesLettersStepsAndOpens)
{
    standardFixture();
    dir.mkdir("sub3");
    show(L(), dir.url());
    cursorOn(L(), "a.txt");
    k.perform(Cmd::quickSearch);
    press(Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
    press(Qt::Key_U, Qt::NoModifier, QStringLiteral("u"));
    EXPECT_EQ(L().quickSearch(), "su");
    EXPECT_EQ(cursorName(L()), "sub");
    press(Qt::Key_Down);
    EXPECT_EQ(cursorName(L()), "sub2");
    press(Qt::Key_Backspace);
    EXPECT_EQ(L().quickSearch(), "s");
    // A bound function key still works during the search.
    press(Qt::Key_F7);
    ASSERT_TRUE(k.dialog());
    k.setDialog(std::nullopt);
    EXPECT_EQ(L().quickSearch(), "s");
    // Return ends the search and opens the match.
    press(Qt::Key_U, Qt::NoModifier, QStringLiteral("u"));
    press(Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    press(Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    press(Qt::Key_Return);
    EXPECT_FALSE(L().quickSearch());
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == dir.url("sub3") && !L().loading(); }));
}

TEST_F(Keys, BackspaceOnAnEmptyLineGoesUpOnceWhileHeld)
{
    standardFixture();
    show(L(), dir.url("sub"));
    press(Qt::Key_Backspace);
    press(Qt::Key_Backspace, Qt::NoModifier, {}, true);
    press(Qt::Key_Backspace, Qt::NoModifier, {}, true);
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == dir.url() && !L().loading(); }));
    QTest::qWait(200);
    EXPECT_EQ(L().currentURL(), dir.url());
    // With text, every repeat deletes one character.
    type(QStringLiteral("abc"));
    press(Qt::Key_Backspace, Qt::NoModifier, {}, true);
    press(Qt::Key_Backspace, Qt::NoModifier, {}, true);
    EXPECT_EQ(k.commandLine(), "a");
}

TEST_F(Keys, LeftAndRightSwitchPanesOnlyWhenSet)
{
    standardFixture();
    AppSettings::shared().setLeftRightSwitchPanes(true);
    press(Qt::Key_Right);
    EXPECT_EQ(k.activeSide(), PaneSide::right);
    press(Qt::Key_Left, Qt::NoModifier, {}, false, PaneSide::right);
    EXPECT_EQ(k.activeSide(), PaneSide::left);
    k.setShowQuickView(true);
    press(Qt::Key_Right);
    EXPECT_EQ(k.activeSide(), PaneSide::left);
    k.setShowQuickView(false);
    AppSettings::shared().setLeftRightSwitchPanes(false);
    press(Qt::Key_Right);
    EXPECT_EQ(k.activeSide(), PaneSide::left);
    // With text the arrows move the caret.
    type(QStringLiteral("abc"));
    press(Qt::Key_Left);
    EXPECT_EQ(k.cmdCursor(), 2);
    press(Qt::Key_Home);
    EXPECT_EQ(k.cmdCursor(), 0);
    press(Qt::Key_End);
    EXPECT_EQ(k.cmdCursor(), 3);
    AppSettings::shared().setLeftRightSwitchPanes(true);
}

TEST_F(Keys, DialogsPromptsAndOverlaysTakeTheKeys)
{
    standardFixture();
    // A dialog without a key handler: Esc closes it, anything else is swallowed.
    k.setDialog(Dialog(dialogs::Mkdir {}));
    EXPECT_TRUE(press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    EXPECT_EQ(k.commandLine(), "");
    press(Qt::Key_Escape);
    EXPECT_FALSE(k.dialog());
    // A handler answers for itself.
    k.setDialog(Dialog(dialogs::Mkdir {}));
    int handled = 0;
    k.setDialogKeyHandler([&](QKeyEvent *) {
        ++handled;
        return false;
    });
    EXPECT_FALSE(press(Qt::Key_Escape));
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(k.dialog());
    k.setDialog(std::nullopt);
    EXPECT_FALSE(k.dialogKeyHandler());
    // A password prompt swallows every key, even with a dialog open.
    k.setAskpass(AskpassRequest { QStringLiteral("1"), QStringLiteral("h"), QStringLiteral("Password:") });
    press(Qt::Key_F7);
    press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_FALSE(k.dialog());
    EXPECT_EQ(k.commandLine(), "");
    k.setAskpass(std::nullopt);
    // A foreground transfer swallows keys; one sent to the background does not.
    auto job = std::make_shared<TransferJob>(TransferKind::copy);
    k.setCurrentJob(job);
    EXPECT_TRUE(k.blockingOverlay());
    press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_EQ(k.commandLine(), "");
    QKeyEvent cmdKey(QEvent::KeyPress, Qt::Key_F7, Qt::NoModifier);
    EXPECT_FALSE(k.handleCommandKey(&cmdKey, PaneSide::left));
    job->setIsBackground(true);
    press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_EQ(k.commandLine(), "a");
    k.setCurrentJob(nullptr);
}

TEST_F(Keys, CommandKeysRunBoundCommandsOnTheirSide)
{
    standardFixture();
    QKeyEvent unbound(QEvent::KeyPress, Qt::Key_J, Qt::MetaModifier, QStringLiteral("j"));
    EXPECT_FALSE(k.handleCommandKey(&unbound, PaneSide::left));
    // A bound chord from the right table makes the right side active first.
    QKeyEvent f7(QEvent::KeyPress, Qt::Key_F7, Qt::NoModifier);
    EXPECT_TRUE(k.handleCommandKey(&f7, PaneSide::right));
    EXPECT_EQ(k.activeSide(), PaneSide::right);
    ASSERT_TRUE(k.dialog());
    // With a dialog open the menu gets the key.
    EXPECT_FALSE(k.handleCommandKey(&f7, PaneSide::right));
}

TEST_F(Keys, CommandLineChangesFoldersOrRunsInTheTerminal)
{
    standardFixture();
    const QByteArray spaced = dir.mkdir("sub/My Dir");
    const QByteArray quote = dir.mkdir("sub/it's");
    auto run = [&](const QString &line) {
        k.setCommandLine(line);
        press(Qt::Key_Return);
    };
    auto leftAt = [&](const QUrl &url) { return waitUntil([&] { return L().currentURL() == url && !L().loading(); }); };

    run(QStringLiteral("cd sub"));
    EXPECT_TRUE(leftAt(dir.url("sub")));
    run(QStringLiteral("cd \"My Dir\""));
    EXPECT_TRUE(leftAt(platform::localURL(spaced)));
    run(QStringLiteral("cd .."));
    EXPECT_TRUE(leftAt(dir.url("sub")));
    run(QStringLiteral("cd 'My Dir'"));
    EXPECT_TRUE(leftAt(platform::localURL(spaced)));
    run(QStringLiteral("cd .."));
    EXPECT_TRUE(leftAt(dir.url("sub")));
    // A name the command line quoted itself reads back.
    run(QStringLiteral("cd ") + *Kestrom::shellWord(QStringLiteral("it's")));
    EXPECT_TRUE(leftAt(platform::localURL(quote)));
    run(QStringLiteral("cd"));
    EXPECT_TRUE(leftAt(Kestrom::parseLocation(QStringLiteral("~"), {}).value()));
    EXPECT_EQ(k.commandLine(), "");

    // A missing folder: beep and toast.
    QSignalSpy beeps(&k, &Kestrom::beeped);
    run(QStringLiteral("cd /no/such/folder"));
    EXPECT_EQ(beeps.count(), 1);
    EXPECT_EQ(k.toast(), "No such folder: /no/such/folder");

    // Anything else runs in the terminal, in the active local folder.
    show(L(), dir.url());
    run(QStringLiteral("  ls -la  "));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].command, "ls -la");
    EXPECT_EQ(runs[0].cwd, dir.url());
    EXPECT_TRUE(k.terminalVisible());
    k.setTerminalVisible(false);
    // CD x and cdx are commands too; a remote pane runs them in the home folder.
    fakeLocation(L(), QUrl(QStringLiteral("sftp://h/srv")), {});
    run(QStringLiteral("cdx"));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[1].command, "cdx");
    EXPECT_EQ(runs[1].cwd, Kestrom::parseLocation(QStringLiteral("~"), {}).value());
    k.setTerminalVisible(false);

    // Consecutive repeats are kept once; ctrl+e recalls the last line.
    const qsizetype before = k.cmdHistory().size();
    run(QStringLiteral("cdx"));
    EXPECT_EQ(k.cmdHistory().size(), before);
    k.setTerminalVisible(false);
    k.perform(Cmd::cmdHistoryPrev);
    EXPECT_EQ(k.commandLine(), "cdx");
}

TEST_F(Keys, RemoteLocationsOnTheCommandLine)
{
    // "sftp://" with no host is refused; the password never shows.
    k.setCommandLine(QStringLiteral("sftp://me:hunter2@/x"));
    k.executeCommandLine();
    ASSERT_TRUE(k.dialog());
    const auto *message = std::get_if<dialogs::Message>(&*k.dialog());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->title, "Invalid URL");
    EXPECT_FALSE(message->text.contains("hunter2"));
    EXPECT_FALSE(k.cmdHistory().constLast().contains("hunter2"));
    EXPECT_EQ(k.cmdHistory().constLast(), "sftp://me@/x");
}

TEST_F(Keys, ParseLocation)
{
    TempDir base;
    const QUrl home = platform::localURL(qgetenv("HOME"));
    EXPECT_FALSE(Kestrom::parseLocation(QStringLiteral("  \t "), base.url()));
    EXPECT_EQ(Kestrom::parseLocation(QStringLiteral("sftp://h"), {}), QUrl(QStringLiteral("sftp://h/")));
    EXPECT_EQ(Kestrom::parseLocation(QStringLiteral("sftp://h/My Folder"), {})->path(QUrl::FullyDecoded), "/My Folder");
    // The path is the folder's name as typed: "%" starts no escape.
    EXPECT_EQ(Kestrom::parseLocation(QStringLiteral("sftp://h/My%20Folder"), {})->path(QUrl::FullyDecoded),
              "/My%20Folder");
    // "#" and "?" belong to the folder name, not to a fragment or a query.
    EXPECT_EQ(Kestrom::parseLocation(QStringLiteral("ssh://u@h:22/a#b?c"), {})->path(QUrl::FullyDecoded), "/a#b?c");
    EXPECT_EQ(Kestrom::parseLocation(QStringLiteral("~"), {}), home);
    EXPECT_EQ(Kestrom::parseLocation(QStringLiteral("~/x"), {}), platform::appendingName(home, QByteArray("x")));
    EXPECT_EQ(Kestrom::parseLocation(QStringLiteral("~root/x"), {}), platform::localURL(QByteArray("/root/x")));
    // A name with a NUL is no user name, though the password database would read "root".
    const QString rootNul = QStringLiteral("~root") + QChar(0) + QStringLiteral("x/y");
    EXPECT_EQ(Kestrom::parseLocation(rootNul, base.url()), platform::appendingName(base.url(), rootNul));
    // A remote location names a host.
    for (const char *hostless : { "ssh://", "sftp://", "ssh:///tmp", "sftp://me@/x", "ssh://:22/" })
        EXPECT_FALSE(Kestrom::parseLocation(QString::fromLatin1(hostless), {})) << hostless;
    EXPECT_EQ(Kestrom::parseLocation(QStringLiteral("~nosuchuser9/x"), base.url()),
        platform::appendingName(base.url(), QByteArray("~nosuchuser9/x")));
    EXPECT_EQ(Kestrom::parseLocation(QStringLiteral("/tmp"), {}), platform::localURL(QByteArray("/tmp")));
    EXPECT_EQ(Kestrom::parseLocation(QStringLiteral("sub"), base.url()), base.url("sub"));
    EXPECT_EQ(Kestrom::parseLocation(QStringLiteral("a/../b"), base.url()), base.url("a/../b"));
}
