// The embedded terminal, driven with the user's real login shell on a real pseudo-terminal.

#include "ui/terminal/Terminal.h"
#include "ui/terminal/TerminalOutputGuard.h"
#include "ui/terminal/TerminalView.h"
#include "platform/Paths.h"
#include "platform/Pty.h"

#include "TerminalTestSupport.h"
#include "TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Collects the host's requests to the controller.
struct Requests
{
    explicit Requests(TerminalHost &host)
    {
        QObject::connect(&host, &TerminalHost::toastRequested, [this](const QString &t) { toasts.append(t); });
        QObject::connect(&host, &TerminalHost::visibilityRequested, [this](bool v) { visibility.append(v); });
        QObject::connect(&host, &TerminalHost::focusReturnRequested, [this] { ++focusReturns; });
    }
    QStringList toasts;
    QList<bool> visibility;
    int focusReturns = 0;
};

// Runs a command and waits for a line it prints.
::testing::AssertionResult runAndSee(
    TerminalHost &host, const QString &command, const QUrl &cwd, const QString &expectedLine)
{
    host.run(command, cwd);
    if (waitUntil([&] { return showsLine(host.view(), expectedLine); }, kShellTimeout))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line \"" << expectedLine.toStdString() << "\" after "
                                         << command.toStdString() << "; screen:\n"
                                         << host.view()->screenText().toStdString();
}

// Shows the view with a program that turns its terminal raw, prints `preamble` (printf's
// escapes) and then copies its raw input, byte for byte, to the file "typed" in `dir`.
::testing::AssertionResult startRecorder(TerminalView &view, const TempDir &dir, const QByteArray &preamble)
{
    view.resize(640, 400);
    view.show();
    QString error;
    if (!view.startProcess("/bin/sh",
            { "-c", "stty raw -echo; printf '" + preamble + "ready'; exec cat > \"$1\"", "sh", dir.file("typed") },
            { "TERM=xterm" }, "sh", dir.path(), {}, &error))
        return ::testing::AssertionFailure() << error.toStdString();
    if (!waitUntil([&] { return view.screenText().contains(QStringLiteral("ready")); }, kShellTimeout))
        return ::testing::AssertionFailure() << "not ready; screen:\n" << view.screenText().toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(Terminal, QuotesForTheShellAndBuildsTheTypedInput)
{
    EXPECT_EQ(shellQuoted("/tmp/it's"), "'/tmp/it'\\''s'");
    EXPECT_EQ(shellQuoted(""), "''");
    EXPECT_EQ(shellQuoted("a b$c`d\"e"), "'a b$c`d\"e'");

    EXPECT_EQ(terminalInput("ls"), QByteArray("\x15ls\n"));
    EXPECT_EQ(terminalInput("ls", "/tmp/it's"),
        QByteArray("\x15"
                   "cd '/tmp/it'\\''s'\nls\n"));

    // Whatever bytes a name holds, the quoted form gives them back unchanged through the shell.
    TempDir dir;
    const QByteArray name("it's \"$HOME\" `x` \\ \n end");
    const QByteArray out = dir.file("out");
    ASSERT_EQ(test::sh(QString::fromUtf8("printf %s " + shellQuoted(name) + " > " + shellQuoted(out))), 0);
    EXPECT_EQ(test::readFile(out), name);
}

TEST(Terminal, TypesExactlyControlUTheFolderChangeAndTheCommand)
{
    // A "shell" that records, byte for byte, what the terminal types into it.
    TempDir dir;
    const QByteArray start = dir.mkdir("start");
    const QByteArray quoted = dir.mkdir("it's");
    const QByteArray third = dir.mkdir("third");
    const QByteArray record = dir.file("typed.bin");
    const QByteArray ready = dir.file("ready");
    const QByteArray recorder = dir.write("recorder",
        "#!/bin/sh\nstty raw -echo\n: > " + shellQuoted(ready) + "\nexec cat > " + shellQuoted(record) + "\n");
    ASSERT_EQ(::chmod(recorder.constData(), 0755), 0);
    TerminalHost host(recorder);

    host.prepare(platform::localURL(start)); // started there: nothing typed
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(QString::fromUtf8(ready)); }, kShellTimeout));
    EXPECT_EQ(host.lastCwd(), start);
    host.run(QStringLiteral("ls"), platform::localURL(start));
    host.run(QStringLiteral("ls"), platform::localURL(quoted));
    host.prepare(platform::localURL(third));
    const QByteArray expected = "\x15ls\n"
                                "\x15"
                                "cd '"
        + dir.path() + "/it'\\''s'\nls\n"
                       "\x15"
                       "cd '"
        + third + "'\n";
    EXPECT_TRUE(waitUntil([&] { return test::readFile(record) == expected; }, kShellTimeout))
        << test::readFile(record).toStdString();
    EXPECT_EQ(host.lastCwd(), third);
}

TEST(Terminal, FindsControlCharactersInNamesAndCommands)
{
    struct Case
    {
        QByteArray path;
        bool control;
    } cases[] = {
        { "/tmp/plain", false },
        { "/tmp/café ü 日本", false },
        { "/tmp/emoji 😀", false },
        { "/tmp/bad\xff", false },
        { "/tmp/a\x03"
          "b",
            true },
        { "/tmp/a\nb", true },
        { "/tmp/tab\there", true },
        { "/tmp/esc\x1b[A", true },
        { "/tmp/del\x7f", true },
        { "/tmp/c1 \xc2\x9b", true },
        { "/tmp/lone \x9b", true },
    };
    for (const auto &c : cases)
        EXPECT_EQ(hasControlCharacter(c.path), c.control) << c.path.toStdString();
    EXPECT_FALSE(hasControlCharacter(QStringLiteral("ls -la './x'")));
    EXPECT_TRUE(hasControlCharacter(QStringLiteral("./'a\u0003b'")));
}

TEST(Terminal, EnvironmentDropsTheProgramsOwnVariables)
{
    const QList<QByteArray> env = platform::terminalEnvironment(
        { "HOME=/home/u", "TERM=dumb", "COLORTERM=no", "VSR_SSH_PASS=secret", "VSR_TARGET=u@h",
            "SSH_ASKPASS=/x/askpass", "SSH_ASKPASS_REQUIRE=force", "PATH=/usr/bin", "MY_VSR_THING=kept" });
    EXPECT_EQ(env,
        (QList<QByteArray> {
            "HOME=/home/u", "PATH=/usr/bin", "MY_VSR_THING=kept", "TERM=xterm-256color", "COLORTERM=truecolor" }));
}

TEST(Terminal, GuardRewritesWhatTheEmulatorMishandles)
{
    struct Case
    {
        QList<QByteArray> reads;
        QByteArray expected;
    } cases[] = {
        { { "A\x1b[3b" }, "AAAA" }, { { "A\x1b[", "2", "b" }, "AAA" }, // split between reads
        { { "\x1b[5b" }, "" }, // nothing to repeat yet
        { { "\xe5\x9e\xab\x1b[100b" }, QByteArray("\xe5\x9e\xab").repeated(11) }, // one row at most
        { { "e\xcc\x81\x1b[2b" }, QByteArray("e\xcc\x81").repeated(3) }, // with its combining mark
        { { "x\x1b[?2b" }, "x" }, // not a repeat
        { { "\x1b#6\x1b#3" }, "\x1b#\x18\x1b#\x18" }, { { "\x1b", "#", "5" }, "\x1b#\x18" },
        { { "\x1b#8\x1b[31mX\x1b]0;t\x07\x1b[?1049h\x1b"
            "7" },
            "\x1b#8\x1b[31mX\x1b]0;t\x07\x1b[?1049h\x1b"
            "7" },
        { { "\x1b[3\r1m" }, "\x1b[3\r1m" }, // a control inside a sequence
        { { "\x1b G" }, "\x1b \x18" }, { { "\x1b", " ", "\rG" }, "\x1b \r\x18" }, // 8-bit controls: cancelled
        { { "\x1b F\x1b  G" }, "\x1b F\x1b  G" }, // 7-bit controls; a sequence libvterm ignores
    };
    for (const auto &c : cases) {
        TerminalOutputGuard guard;
        QByteArray out;
        for (const QByteArray &read : c.reads)
            out += guard.filter(read, 10);
        EXPECT_EQ(out, c.expected) << c.reads.join("|").toStdString();
    }
}

TEST(Terminal, EmulatorDrawsColoursBoldAndReverse)
{
    TerminalView view;
    view.setColors(QColor(0xeb, 0xeb, 0xeb), QColor(0x12, 0x12, 0x12));
    view.receive("A\x1b[1;31mB\x1b[0m\x1b[38;5;21mC\x1b[38;2;10;20;30mD\x1b[0m\x1b[7mE\x1b[0m\x1b[48;5;46mF");
    EXPECT_EQ(view.screenText().split('\n').first(), "ABCDEF");

    const auto a = view.cellAt(0, 0);
    EXPECT_EQ(a.foreground, QColor(0xeb, 0xeb, 0xeb));
    EXPECT_EQ(a.background, QColor(0x12, 0x12, 0x12));
    EXPECT_FALSE(a.bold);
    const auto b = view.cellAt(0, 1);
    EXPECT_TRUE(b.bold);
    EXPECT_GT(b.foreground.red(), 150);
    EXPECT_LT(b.foreground.green(), 100);
    EXPECT_EQ(view.cellAt(0, 2).foreground, QColor(0x00, 0x00, 0xff)); // 256-colour cube entry 21
    EXPECT_EQ(view.cellAt(0, 3).foreground, QColor(10, 20, 30));
    const auto e = view.cellAt(0, 4);
    EXPECT_EQ(e.foreground, QColor(0x12, 0x12, 0x12));
    EXPECT_EQ(e.background, QColor(0xeb, 0xeb, 0xeb));
    EXPECT_EQ(view.cellAt(0, 5).background, QColor(0x00, 0xff, 0x00)); // cube entry 46

    // Output that upset libvterm 0.1.4 (repeats of wide characters, a repeat before any
    // character, a scrolling region or a restored cursor outside a screen made smaller).
    TerminalView fresh;
    fresh.receive("\x1b[b");
    fresh.receive("A\xe5\x9e\xab\x1b[300b");
    fresh.receive("\x1b[30;39r\x1b[35;1H\x1b[40;70H\x1b"
                  "7");
    fresh.resize(300, 120);
    fresh.show();
    fresh.receive(QByteArray("\n").repeated(40)
        + "x\x1b"
          "8\x1b#6\xe5\x9e\xab");
    fresh.resize(10, 10);
    fresh.receive("\xe5\x9e\xab#\xe3\x80\xaf");
    EXPECT_GE(fresh.columns(), TerminalView::kMinColumns);

    // Painting every kind of cell (wide, combining, decorated, cursor) must hold together.
    view.receive("\r\n\x1b[4mund\x1b[9mstr\x1b[0m 日本 e\xcc\x81 \x1b[3mit");
    EXPECT_TRUE(view.screenText().contains(QString::fromUtf8("und"
                                                             "str 日本 e\xcc\x81 it")));
    view.show();
    view.viewport()->repaint();
}

TEST(Terminal, ScrollbackKeepsLinesAndTheWheelScrollsThrough)
{
    TerminalView view;
    const int rows = view.rows();
    QByteArray out;
    for (int i = 0; i < rows + 30; ++i)
        out += "line " + QByteArray::number(i) + "\r\n";
    view.receive(out);
    ASSERT_EQ(view.scrollbackSize(), 31);
    EXPECT_EQ(view.scrollbackLine(0), "line 0");
    EXPECT_EQ(view.scrollOffset(), 0);

    QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &up);
    EXPECT_GT(view.scrollOffset(), 0);
    const int offset = view.scrollOffset();
    // New output while reading the scroll-back keeps the same lines in view.
    view.receive("more\r\n");
    EXPECT_EQ(view.scrollOffset(), offset + 1);
    // Typing returns to the live screen.
    QTest::keyClick(&view, Qt::Key_A);
    EXPECT_EQ(view.scrollOffset(), 0);

    // A taller terminal takes lines back from the scroll-back.
    view.show();
    const int before = view.scrollbackSize();
    view.resize(view.width(), view.height() * 2);
    EXPECT_TRUE(waitUntil([&] { return view.rows() > rows; }));
    EXPECT_LT(view.scrollbackSize(), before);

    // Random output (bytes and the sequences that upset the emulator before) and random
    // sizes leave the screen and the scroll-back in one piece.
    const QList<QByteArray> tokens = { "\x1b"
                                       "7",
        "\x1b"
        "8",
        "\x1b[5r", "\x1b[2;30r", "\x1b[b", "\x1b[9b", "\x1b#6", "\x1b[?1049h", "\x1b[?1049l", "\x1b[40;70H", "\r\n",
        "\t", "\x1bH", "\xe5\x9e\xab", "\xcc\x81", "\xe3\x80\xaf", "\xc2\x88", "\x1b[7m", "\x1b[0m", "x" };
    QRandomGenerator random(7);
    for (int round = 0; round < 400; ++round) {
        QByteArray chunk;
        const int pieces = int(random.bounded(1, 40));
        for (int i = 0; i < pieces; ++i) {
            if (random.bounded(2))
                chunk += tokens[int(random.bounded(tokens.size()))];
            else
                chunk += char(random.bounded(256));
        }
        view.receive(chunk);
        if (round % 10 == 0)
            view.resize(int(random.bounded(40, 900)), int(random.bounded(20, 600)));
        QApplication::processEvents();
    }
    view.viewport()->repaint();
}

TEST(Terminal, KeepsEveryChordButTheOneThatHidesIt)
{
    TerminalView view;
    auto overrideAccepted = [&](int key, Qt::KeyboardModifiers mods) {
        QKeyEvent event(QEvent::ShortcutOverride, key, mods);
        event.ignore();
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(overrideAccepted(Qt::Key_C, Qt::ControlModifier));
    EXPECT_TRUE(overrideAccepted(Qt::Key_A, Qt::ControlModifier));
    EXPECT_TRUE(overrideAccepted(Qt::Key_F5, Qt::NoModifier));
    EXPECT_TRUE(overrideAccepted(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_FALSE(overrideAccepted(Qt::Key_O, Qt::ControlModifier));

    QKeyEvent hide(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier);
    QApplication::sendEvent(&view, &hide);
    EXPECT_FALSE(hide.isAccepted());
}

TEST(Terminal, RunsCommandsInTheLoginShell)
{
    qputenv("VSR_SSH_PASS", "secret");
    TempDir dir;
    TerminalHost host;
    Requests requests(host);
    const QUrl folder = dir.url();

    ASSERT_TRUE(runAndSee(host, QStringLiteral("printf 'hi\\n'"), folder, QStringLiteral("hi")));
    EXPECT_TRUE(host.started());
    EXPECT_EQ(host.lastCwd(), dir.path());
    ASSERT_TRUE(runAndSee(host, QStringLiteral("pwd"), folder, dir.qpath()));
    ASSERT_TRUE(runAndSee(host, QStringLiteral("echo \"$0 $TERM $COLORTERM [${VSR_SSH_PASS-none}]\""), folder,
        QStringLiteral("-bash xterm-256color truecolor [none]")));
    EXPECT_TRUE(requests.toasts.isEmpty());

    // Keys typed into the view reach the shell.
    QTest::keyClicks(host.view(), QStringLiteral("echo typed-$((40+2))"));
    QTest::keyClick(host.view(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return showsLine(host.view(), QStringLiteral("typed-42")); }, kShellTimeout));
}

TEST(Terminal, AlwaysBringsTheShellToThePanesFolder)
{
    TempDir dir;
    const QByteArray quoted = dir.mkdir("it's here");
    TerminalHost host;
    Requests requests(host);

    ASSERT_TRUE(runAndSee(host, QStringLiteral("echo started"), dir.url(), QStringLiteral("started")));
    // The user leaves the folder inside the terminal; the next command still runs in the pane's.
    ASSERT_TRUE(runAndSee(host, QStringLiteral("cd / && echo left"), dir.url(), QStringLiteral("left")));
    ASSERT_TRUE(runAndSee(host, QStringLiteral("pwd"), dir.url(), dir.qpath()));
    // A folder with a quote in its name.
    ASSERT_TRUE(runAndSee(host, QStringLiteral("pwd"), platform::localURL(quoted), QString::fromUtf8(quoted)));
    EXPECT_EQ(host.lastCwd(), quoted);
    // prepare moves an idle shell, and leaves it when it is already there.
    host.prepare(dir.url());
    EXPECT_EQ(host.lastCwd(), dir.path());
    ASSERT_TRUE(runAndSee(host, QStringLiteral("pwd"), dir.url(), dir.qpath()));
    EXPECT_TRUE(requests.toasts.isEmpty());
}

TEST(Terminal, RefusesToTypeNamesWithControlCharacters)
{
    TempDir dir;
    const QByteArray evil = dir.mkdir("a\x03"
                                      "echo pwned #");
    TerminalHost host;
    Requests requests(host);

    ASSERT_TRUE(runAndSee(host, QStringLiteral("echo ready"), dir.url(), QStringLiteral("ready")));
    host.prepare(platform::localURL(evil));
    EXPECT_EQ(host.lastCwd(), dir.path());
    host.run(QStringLiteral("echo ran-$((1+1))"), platform::localURL(evil));
    host.run(QStringLiteral("./'x\u0003y'"), dir.url());
    EXPECT_EQ(requests.toasts,
        (QStringList { QStringLiteral("Folder name contains a control character, not typed into the terminal"),
            QStringLiteral("Folder name contains a control character, command not sent"),
            QStringLiteral("Command contains a control character, not sent") }));
    ASSERT_TRUE(runAndSee(host, QStringLiteral("echo after"), dir.url(), QStringLiteral("after")));
    EXPECT_FALSE(showsText(host.view(), QStringLiteral("pwned")));
    EXPECT_FALSE(showsText(host.view(), QStringLiteral("ran-")));

    // A new shell is put there by the program itself, with nothing typed.
    TerminalHost fresh;
    ASSERT_TRUE(runAndSee(fresh, QStringLiteral("basename \"$PWD\" | od -An -tx1; echo marker"),
        platform::localURL(evil), QStringLiteral("marker")));
    EXPECT_TRUE(showsText(fresh.view(), QStringLiteral("61 03 65 63 68 6f")));
    EXPECT_FALSE(showsLine(fresh.view(), QStringLiteral("pwned")));
}

TEST(Terminal, RefusesCommandsWhileAJobRuns)
{
    TempDir dir;
    const QByteArray other = dir.mkdir("other");
    TerminalHost host;
    Requests requests(host);

    ASSERT_TRUE(runAndSee(host, QStringLiteral("echo ready"), dir.url(), QStringLiteral("ready")));
    EXPECT_TRUE(host.isIdle());
    host.run(QStringLiteral("sleep 30"), dir.url());
    ASSERT_TRUE(waitUntil([&] { return foregroundIs(host, "sleep"); }, kShellTimeout));
    EXPECT_FALSE(host.isIdle());

    host.run(QStringLiteral("echo refused-marker"), dir.url());
    EXPECT_EQ(requests.toasts, QStringList { QStringLiteral("Terminal is busy, command not sent") });
    host.prepare(platform::localURL(other));
    EXPECT_EQ(host.lastCwd(), dir.path()); // no cd typed into the job
    EXPECT_EQ(requests.toasts.size(), 1);

    // Control-C from the keyboard reaches the job, not a window shortcut.
    QTest::keyClick(host.view(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return host.isIdle(); }, kShellTimeout));
    host.prepare(platform::localURL(other));
    EXPECT_EQ(host.lastCwd(), other);
    ASSERT_TRUE(
        runAndSee(host, QStringLiteral("echo done-$((1+1))"), platform::localURL(other), QStringLiteral("done-2")));
    ASSERT_TRUE(runAndSee(host, QStringLiteral("pwd"), platform::localURL(other), QString::fromUtf8(other)));
    EXPECT_FALSE(showsText(host.view(), QStringLiteral("refused-marker")));
}

TEST(Terminal, ShellEndHidesTheTerminalAndTheNextUseStartsAgain)
{
    TempDir dir;
    TerminalHost host;
    Requests requests(host);

    ASSERT_TRUE(runAndSee(host, QStringLiteral("echo first"), dir.url(), QStringLiteral("first")));
    const pid_t firstShell = host.view()->process()->pid();
    host.run(QStringLiteral("exit"), dir.url());
    ASSERT_TRUE(waitUntil([&] { return !host.started(); }, kShellTimeout));
    EXPECT_EQ(requests.visibility, QList<bool> { false });
    EXPECT_EQ(requests.focusReturns, 1);
    EXPECT_EQ(host.view()->process(), nullptr);
    EXPECT_TRUE(showsLine(host.view(), QStringLiteral("first"))); // the screen stays

    // A remote pane: a new shell starts in the home folder.
    host.prepare(QUrl(QStringLiteral("sftp://user@host/srv")));
    ASSERT_TRUE(host.started());
    EXPECT_NE(host.view()->process()->pid(), firstShell);
    EXPECT_EQ(host.lastCwd(), qgetenv("HOME"));
    ASSERT_TRUE(runAndSee(
        host, QStringLiteral("pwd"), QUrl(QStringLiteral("sftp://user@host/srv")), QString::fromUtf8(qgetenv("HOME"))));
    EXPECT_TRUE(requests.toasts.isEmpty());
}

TEST(Terminal, ShellThatCannotStartIsReportedEveryTime)
{
    TempDir dir;
    TerminalHost host("/nonexistent/shell");
    Requests requests(host);

    host.run(QStringLiteral("echo x"), dir.url());
    EXPECT_FALSE(host.started());
    ASSERT_EQ(requests.toasts.size(), 1);
    EXPECT_TRUE(requests.toasts[0].startsWith(QStringLiteral("Terminal could not start /nonexistent/shell: ")));
    EXPECT_EQ(requests.visibility, QList<bool> { false });
    EXPECT_EQ(requests.focusReturns, 1);

    host.run(QStringLiteral("echo y"), dir.url());
    host.prepare(dir.url());
    EXPECT_EQ(requests.toasts.size(), 3);
}

TEST(Terminal, FolderTheUserCannotEnterLeavesTheShellWhereLastCwdSays)
{
    if (getuid() == 0 && !isUnprivilegedChild()) {
        ASSERT_EQ(rerunUnprivileged(), 0);
        return;
    }
    TempDir dir;
    const QByteArray locked = dir.mkdir("locked");
    ASSERT_EQ(::chmod(locked.constData(), 0600), 0); // listed, but not entered
    // The unprivileged user's own login shell may be one that refuses to run.
    TerminalHost host("/bin/sh");
    Requests requests(host);

    host.run(QStringLiteral("echo \"[$(pwd)]\"; echo marker"), platform::localURL(locked));
    ASSERT_TRUE(waitUntil([&] { return showsLine(host.view(), QStringLiteral("marker")); }, kShellTimeout))
        << host.view()->screenText().toStdString();
    EXPECT_NE(host.lastCwd(), locked);
    // (A shell that has not printed its prompt yet prints it before the first line of output.)
    EXPECT_TRUE(showsText(host.view(), u'[' + QString::fromUtf8(host.lastCwd()) + u']'))
        << host.lastCwd().toStdString() << "\n" << host.view()->screenText().toStdString();
    EXPECT_TRUE(requests.toasts.isEmpty());
    ::chmod(locked.constData(), 0700);
}

TEST(Terminal, ResizingTellsTheShellItsSize)
{
    TempDir dir;
    TerminalHost host;
    TerminalView *view = host.view();
    view->show();
    ASSERT_TRUE(runAndSee(host, QStringLiteral("echo ready"), dir.url(), QStringLiteral("ready")));
    view->resize(420, 260);
    ASSERT_TRUE(waitUntil([&] { return view->columns() < 60; }));
    const QString size = QStringLiteral("%1 %2").arg(view->rows()).arg(view->columns());
    ASSERT_TRUE(runAndSee(host, QStringLiteral("stty size"), dir.url(), size));
}

TEST(Terminal, OverlayShowsTheFolderAndKeepsTheViewAcrossShowings)
{
    TerminalHost &host = TerminalHost::shared();
    EXPECT_EQ(&host, &TerminalHost::shared());
    QPointer<TerminalView> view = host.view();

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto overlay = std::make_unique<TerminalOverlay>(host);
    layout->addWidget(overlay.get());
    overlay->setPath(QStringLiteral("/home/u/two\nlines"));
    EXPECT_EQ(overlay->headerText(), QStringLiteral("Terminal — /home/u/two↵lines"));
    overlay->setNotice(QStringLiteral("<b>busy</b>"));
    EXPECT_EQ(overlay->notice(), QStringLiteral("<b>busy</b>"));
    overlay->setNotice(QString());
    EXPECT_TRUE(overlay->notice().isEmpty());
    QSignalSpy toggles(overlay.get(), &TerminalOverlay::toggleRequested);
    overlay->findChild<QPushButton *>()->click();
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_EQ(overlay->findChild<QPushButton *>()->text(), QStringLiteral("Back to panels  Ctrl+O"));

    window.resize(900, 500);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(view->parentWidget(), overlay->container());
    EXPECT_TRUE(waitUntil([&] { return view->hasFocus(); }));
    EXPECT_EQ(view->size(), overlay->container()->size());

    // Hidden and shown again, the same view comes back with the keyboard.
    overlay->hide();
    view->clearFocus();
    overlay->show();
    EXPECT_TRUE(waitUntil([&] { return view->hasFocus(); }));

    // A new overlay takes the view over; the old one leaves it alive when it goes.
    auto second = std::make_unique<TerminalOverlay>(host);
    EXPECT_EQ(view->parentWidget(), second->container());
    overlay.reset();
    second.reset();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->parentWidget(), nullptr);
    TerminalOverlay third(host);
    EXPECT_EQ(view->parentWidget(), third.container());
}

TEST(Terminal, PrepareGivesTheTerminalTheKeyboard)
{
    TempDir dir;
    TerminalHost host;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *other = new QPushButton(QStringLiteral("table"), &window);
    layout->addWidget(other);
    auto *container = new TerminalContainer(host, &window);
    layout->addWidget(container);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    ASSERT_TRUE(waitUntil([&] { return other->hasFocus(); }));

    host.prepare(dir.url());
    EXPECT_TRUE(waitUntil([&] { return host.view()->hasFocus(); }));
    EXPECT_EQ(host.lastCwd(), dir.path());
}

// Clipboard text reaches the program as plain text between the bracketed-paste markers: an
// escape in it cannot end the paste early (so that the shell would run the rest at once), and
// no other control acts as a key. A program that turns bracketed paste on and copies its raw
// input to a file shows exactly what the terminal wrote.
TEST(Terminal, PasteKeepsOnlyTextTabsAndLineEnds)
{
    TempDir dir;
    const QByteArray out = dir.file("typed");
    TerminalView view;
    ASSERT_TRUE(startRecorder(view, dir, "\\033[?2004h"));

    static const char pasted[] = "ls -l\x1b[201~;touch x;\n"
                                 "a\tb\x03\x04\x07\x08\x15\x1a\x7f\x1b]0;t\x07\x00z\r\nend";
    QApplication::clipboard()->setText(QString::fromUtf8(pasted, sizeof pasted - 1));
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return readFile(out).endsWith("\x1b[201~"); }, kShellTimeout)) << readFile(out).toStdString();
    EXPECT_EQ(readFile(out), QByteArray("\x1b[200~ls -l[201~;touch x;\ra\tb\x7f]0;tz\rend\x1b[201~"));
}

// What a program prints never changes how the terminal frames its input: after S8C1T
// (ESC SP G, as `cat` of a file holding it would print), paste markers, keys in both cursor
// modes and the terminal's answers still reach the program in 7-bit form, so a shell sees
// where a paste ends and does not run its lines.
TEST(Terminal, EightBitControlsRequestLeavesInputFramingSevenBit)
{
    TempDir dir;
    const QByteArray out = dir.file("typed");
    TerminalView view;
    ASSERT_TRUE(startRecorder(view, dir, "\\033[?2004h\\033 G"));

    QApplication::clipboard()->setText(QStringLiteral("echo one\necho two"));
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_Left, Qt::AltModifier);
    view.receive("\x1b[?1h"); // application cursor keys
    QTest::keyClick(&view, Qt::Key_Down);
    view.receive("\x1b[c"); // asks the terminal who it is
    QTest::keyClick(&view, Qt::Key_Z);
    ASSERT_TRUE(waitUntil([&] { return readFile(out).endsWith("z"); }, kShellTimeout)) << readFile(out).toStdString();
    const QByteArray typed = readFile(out);
    EXPECT_EQ(typed.left(typed.indexOf("\x1b[?")),
        QByteArray("\x1b[200~echo one\recho two\x1b[201~\x1b[A\x1b[1;3D\x1bOB"));
    EXPECT_TRUE(typed.contains("\x1b[?")) << "the answer to the device query";
    for (const char c : typed)
        EXPECT_FALSE(static_cast<unsigned char>(c) >= 0x80) << typed.toHex(' ').toStdString();
}
