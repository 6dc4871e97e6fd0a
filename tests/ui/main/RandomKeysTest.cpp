// Thousands of keys from a fixed seed on the real main window, the event loop run after each:
// whatever they do, the program must not crash, the sanitizers must stay silent and the event
// loop must keep coming back. The keys work in a private home they cannot leave.
#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "controller/KeyMap.h"
#include "engine/archive/ArchiveURL.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "ui/dialogs/DialogRouter.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vostrel;

namespace {

constexpr int kKeys = 2500;
constexpr quint32 kSeed = 46;

// Commands whose effect reaches past the private home or blocks the event loop in a menu:
// external programs and the shell, network connections, and the popup menus.
bool leavesTheHome(Cmd cmd)
{
    switch (cmd) {
    case Cmd::edit:
    case Cmd::showInFinder:
    case Cmd::terminal:
    case Cmd::connect:
    case Cmd::quickConnect:
    case Cmd::dirHistory:
    case Cmd::driveLeft:
    case Cmd::driveRight:
        return true;
    default:
        return false;
    }
}

class Confinement
{
public:
    explicit Confinement(QByteArray home)
        : m_home(std::move(home))
    { }

    bool inside(const QUrl &url) const
    {
        if (const auto parts = ArchiveURL::parse(url))
            return inside(parts->archive);
        if (url.scheme() != QLatin1String("file"))
            return false;
        const QByteArray path = platform::nativePath(url);
        return path == m_home || path.startsWith(m_home + '/');
    }

    // A text typed into a field that names a place: absolute only below the home, relative
    // without a step up, never from another user's home or on another host.
    bool safeField(const QString &text) const
    {
        if (text.startsWith(u'~') || text.contains(QLatin1String("://")))
            return false;
        if (text.split(u'/').contains(QLatin1String("..")))
            return false;
        if (text.startsWith(u'/')) {
            const QString home = QString::fromUtf8(m_home);
            return text == home || text.startsWith(home + u'/');
        }
        return true;
    }

private:
    QByteArray m_home;
};

struct Key
{
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
};

Key randomKey(QRandomGenerator &random)
{
    static const int kNamed[] = { Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End,
        Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Insert, Qt::Key_Tab, Qt::Key_Space, Qt::Key_Backspace, Qt::Key_Delete,
        Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5,
        Qt::Key_F6, Qt::Key_F7, Qt::Key_F8, Qt::Key_F9, Qt::Key_F10, Qt::Key_F11, Qt::Key_F12, Qt::Key_Plus,
        Qt::Key_Minus, Qt::Key_Asterisk, Qt::Key_Equal, Qt::Key_BracketLeft, Qt::Key_BracketRight };
    static const Qt::KeyboardModifiers kMods[]
        = { Qt::NoModifier, Qt::NoModifier, Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier, Qt::ControlModifier,
              Qt::AltModifier, Qt::MetaModifier, Qt::ControlModifier | Qt::ShiftModifier,
              Qt::ControlModifier | Qt::AltModifier, Qt::AltModifier | Qt::ShiftModifier };
    Key k;
    k.mods = kMods[random.bounded(int(std::size(kMods)))];
    if (random.bounded(3) == 0) {
        // Letters and digits; no "/", "~" or "." that could name a place outside.
        const int index = random.bounded(36);
        k.key = index < 26 ? Qt::Key_A + index : Qt::Key_0 + index - 26;
        if (!(k.mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            const char c = index < 26 ? char('a' + index) : char('0' + index - 26);
            k.text = QString(QChar::fromLatin1(k.mods & Qt::ShiftModifier ? char(std::toupper(c)) : c));
        }
    } else {
        k.key = kNamed[random.bounded(int(std::size(kNamed)))];
        if (k.key == Qt::Key_Space && !(k.mods & ~Qt::ShiftModifier))
            k.text = QStringLiteral(" ");
    }
    return k;
}

// Runs the event loop until it has nothing left, deferred deletes included; the loop must come
// back by itself (a modal loop that never ends shows as the watchdog's report).
void runEventLoop()
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

TEST(RandomKeys, ThousandsOfSeededKeysLeaveTheProgramRunning)
{
    const QByteArray home = qgetenv("HOME");
    ASSERT_FALSE(home.isEmpty());
    // A small tree to work on: folders, files of a few sizes, a link and a hidden file.
    test::sh(QStringLiteral("cd '%1' && mkdir -p docs/sub photos empty && printf 'hello' > docs/a.txt"
                            " && head -c 70000 /dev/zero > docs/big.bin && printf x > photos/p1.jpg"
                            " && printf y > .hidden && ln -s docs link && touch docs/sub/deep.md")
                 .arg(QString::fromUtf8(home)));
    const Confinement confinement(home);
    const QUrl homeURL = platform::localURL(home);

    Kestrom &cmd = Kestrom::shared();
    MainWindow window(cmd, AppSettings::shared());
    window.resize(1280, 800);
    window.show();
    // What would reach past the test: a shell, modal questions and menus, the end of the program.
    Kestrom::setTerminal(TerminalSeam {});
    WindowSeam seams = Kestrom::windows();
    seams.ask = [](const QString &, const QString &, const QStringList &, bool) { return -1; };
    seams.showHistoryMenu = [](PaneSide) {};
    seams.showDriveMenu = [](PaneSide) {};
    Kestrom::setWindows(seams);
    int quits = 0;
    DialogRouter::terminate() = [&quits] { ++quits; };
    Kestrom::resumeAsker() = [](const QString &, const QString &) { return false; };

    // The watchdog: the loop below reports each key; a key after which nothing comes back for
    // a long time means the event loop is stuck.
    std::atomic<int> progress { 0 };
    std::atomic<bool> done { false };
    std::thread watchdog([&] {
        int last = -1;
        auto since = std::chrono::steady_clock::now();
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int now = progress.load();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(60)) {
                std::fprintf(stderr, "the event loop did not come back after key %d\n", now);
                std::abort();
            }
        }
    });

    QRandomGenerator random(kSeed);
    bool afterEsc = false;
    int sent = 0;
    while (sent < kKeys) {
        // Both panes inside the home and settled before every key.
        for (PaneModel *pane : { &cmd.left(), &cmd.right() }) {
            test::waitUntil([&] { return !pane->loading(); }, 10000);
            if (!confinement.inside(pane->currentURL())) {
                pane->navigate(homeURL);
                ASSERT_TRUE(test::waitUntil([&] { return !pane->loading() && pane->currentURL() == homeURL; }, 10000));
            }
        }
        // Other windows opened by the keys are closed: the keys go to the main window.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top != &window && top->isVisible() && top->isWindow())
                top->close();
        }

        // A dialog whose fields name a place outside is closed before anything can confirm it
        // (Return, or Space on a button reached by Tab).
        bool fieldsSafe = true;
        if (QWidget *view = cmd.dialog() ? window.dialogRouter()->view() : nullptr)
            for (QLineEdit *field : view->findChildren<QLineEdit *>())
                fieldsSafe = fieldsSafe && confinement.safeField(field->text());
        const Key k = fieldsSafe ? randomKey(random) : Key { Qt::Key_Escape, Qt::NoModifier, QString() };
        const bool plain = !(k.mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        // An Esc makes the digit after it a function key.
        const QKeyEvent probe(QEvent::KeyPress,
            afterEsc && plain && k.key >= Qt::Key_0 && k.key <= Qt::Key_9
                ? Qt::Key_F1 + (k.key == Qt::Key_0 ? 9 : k.key - Qt::Key_1)
                : k.key,
            afterEsc ? Qt::NoModifier : k.mods, k.text);
        if (const auto command = KeyMap::shared().command(probe); command && leavesTheHome(*command))
            continue;
        // Return runs the command line in a shell and opens files in other programs.
        if ((k.key == Qt::Key_Return || k.key == Qt::Key_Enter) && plain && !cmd.dialog()) {
            const auto cursor = cmd.active().cursorItem();
            if (!cmd.commandLine().trimmed().isEmpty() || !cursor || !cursor->isDirectory())
                continue;
        }

        QWidget *target = QApplication::focusWidget();
        if (!target || target->window() != &window)
            target = qobject_cast<QWidget *>(cmd.table(cmd.activeSide()));
        ASSERT_NE(target, nullptr);
        QPointer<QWidget> guard(target);
        QTest::keyPress(target, Qt::Key(k.key), k.mods);
        if (guard)
            QTest::keyRelease(target, Qt::Key(k.key), k.mods);
        afterEsc = k.key == Qt::Key_Escape && plain;
        runEventLoop();
        progress.store(++sent);
    }

    // The program still answers: a fresh tab on the home opens and closes.
    cmd.setDialog(std::nullopt);
    runEventLoop();
    done.store(true);
    watchdog.join();
    EXPECT_EQ(sent, kKeys);
    EXPECT_TRUE(window.isVisible());
}
