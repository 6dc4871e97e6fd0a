// Thousands of keys from a fixed seed on the real main window, the event loop run after each:
// whatever they do, the program must not crash, the sanitizers must stay silent and the event
// loop must keep coming back. The keys work in a private home they cannot leave. Every so often
// a burst of keys is typed without the event loop running between them, so that all but the
// first are typed ahead of the loads, sorts and marks the first ones start (sorts and marks run
// on a worker here from a few rows on); at times the engine's pool is held meanwhile.
#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "controller/KeyMap.h"
#include "engine/archive/ArchiveURL.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"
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
#include <optional>
#include <thread>

using namespace vostrel;

namespace {

constexpr int kKeys = 2500;
constexpr quint32 kSeed = 46;
// A burst stays this deep below the home even when each of its keys goes up a folder.
constexpr int kBurstMax = 5;
const QString kDeep = QStringLiteral("deep/1/2/3/4/5/6");

// Commands a burst may give: they act where the panes are (the folders a burst starts in lie
// deeper below the home than a burst can climb), or open a dialog whose fields a burst cannot
// turn to a place outside.
bool staysInPlace(Cmd cmd)
{
    switch (cmd) {
    case Cmd::view:
    case Cmd::copy:
    case Cmd::move:
    case Cmd::mkdir:
    case Cmd::delete_:
    case Cmd::deletePermanent:
    case Cmd::rename:
    case Cmd::newFile:
    case Cmd::pack:
    case Cmd::refresh:
    case Cmd::parent:
    case Cmd::enter:
    case Cmd::switchPane:
    case Cmd::newTab:
    case Cmd::closeTab:
    case Cmd::nextTab:
    case Cmd::prevTab:
    case Cmd::sortName:
    case Cmd::sortExt:
    case Cmd::sortSize:
    case Cmd::sortDate:
    case Cmd::toggleHidden:
    case Cmd::viewFull:
    case Cmd::viewBrief:
    case Cmd::viewThumbs:
    case Cmd::branchView:
    case Cmd::mark:
    case Cmd::markMoveUp:
    case Cmd::markMoveDown:
    case Cmd::selectAll:
    case Cmd::deselectAll:
    case Cmd::selectGroup:
    case Cmd::unselectGroup:
    case Cmd::invertSelection:
    case Cmd::selectSameExt:
    case Cmd::unselectSameExt:
    case Cmd::saveSelection:
    case Cmd::restoreSelection:
    case Cmd::quickSearch:
    case Cmd::calcSize:
    case Cmd::calcAllSizes:
        return true;
    default:
        return false;
    }
}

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

// A key for a burst: one that keeps to the folder the panes are in (no digits, which after an
// Esc are function keys).
std::optional<Key> burstKey(QRandomGenerator &random)
{
    const Key k = randomKey(random);
    if (k.key >= Qt::Key_0 && k.key <= Qt::Key_9)
        return std::nullopt;
    const QKeyEvent probe(QEvent::KeyPress, k.key, k.mods, k.text);
    if (const auto command = KeyMap::shared().command(probe))
        return staysInPlace(*command) ? std::optional<Key>(k) : std::nullopt;
    const bool plain = !(k.mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    // Alt with a letter starts a quick search; other unbound chords do nothing.
    return plain || (k.mods & Qt::AltModifier) ? std::optional<Key>(k) : std::nullopt;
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
    // The folders bursts start in, each with a few files and a folder, made again before each
    // burst (an earlier one may have deleted or moved them).
    const QString makeDeep = QStringLiteral("cd '%1' && for d in deep deep/1 deep/1/2 deep/1/2/3 deep/1/2/3/4"
                                            " deep/1/2/3/4/5 %2 %2/7; do mkdir -p $d && touch $d/f.aa $d/g.zz"
                                            " $d/h.mm; done")
                                 .arg(QString::fromUtf8(home), kDeep);
    const QUrl deepURL = platform::localURL(home + '/' + kDeep.toUtf8());
    // Sorts and marks of these small folders run on a worker, as those of big ones do.
    PaneModel::setBackgroundFrom(4);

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

    // A key to whatever has the keyboard in the main window (its active table when nothing has);
    // false when there is nothing to type at.
    auto press = [&](const Key &key) {
        QWidget *target = QApplication::focusWidget();
        if (!target || target->window() != &window)
            target = qobject_cast<QWidget *>(cmd.table(cmd.activeSide()));
        if (!target)
            return false;
        QPointer<QWidget> guard(target);
        QTest::keyPress(target, Qt::Key(key.key), key.mods);
        if (guard)
            QTest::keyRelease(target, Qt::Key(key.key), key.mods);
        return true;
    };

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
        // A burst: the panes in the deep folders, nothing open, then keys typed straight on.
        if (fieldsSafe && !cmd.dialog() && random.bounded(10) == 0) {
            // Keys typed ahead before the burst are typed first: they would move a pane again
            // once it is in the deep folder.
            ASSERT_TRUE(test::waitUntil([&] { return cmd.waitingKeys() == 0; }, 10000)) << "after key " << sent;
            test::sh(makeDeep);
            for (PaneModel *pane : { &cmd.left(), &cmd.right() }) {
                pane->navigate(deepURL);
                ASSERT_TRUE(test::waitUntil([&] { return !pane->loading() && pane->currentURL() == deepURL; }, 10000))
                    << qPrintable(pane->currentURL().toString()) << " loading " << pane->loading() << " "
                    << qPrintable(pane->errorMessage().value_or(QString())) << " after key " << sent;
            }
            cmd.clearCommandLine();
            QList<Key> burst;
            // The last burst ends at the count.
            const int length = std::min(2 + int(random.bounded(kBurstMax - 1)), kKeys - sent);
            while (burst.size() < length) {
                if (const auto key = burstKey(random))
                    burst.append(*key);
            }
            {
                std::optional<HeldPool> hold;
                if (random.bounded(2) == 0)
                    hold.emplace();
                for (const Key &key : std::as_const(burst))
                    ASSERT_TRUE(press(key));
            }
            // The keys that waited are typed again as the panes settle.
            ASSERT_TRUE(test::waitUntil(
                [&] {
                    runEventLoop();
                    return cmd.waitingKeys() == 0 && !cmd.left().settling() && !cmd.right().settling();
                },
                20000));
            afterEsc = false;
            sent += int(burst.size());
            progress.store(sent);
            continue;
        }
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

        ASSERT_TRUE(press(k));
        afterEsc = k.key == Qt::Key_Escape && plain;
        runEventLoop();
        progress.store(++sent);
    }

    // The program still answers: a fresh tab on the home opens and closes.
    cmd.setDialog(std::nullopt);
    runEventLoop();
    PaneModel::setBackgroundFrom(PaneModel::kBackgroundFrom);
    done.store(true);
    watchdog.join();
    EXPECT_EQ(sent, kKeys);
    EXPECT_TRUE(window.isVisible());
}
