/*
 * Surrounds the shared controller with recorders, so that tests can send keys and commands and
 * then read what would have reached the terminal, the windows or the desktop. SetUp installs the
 * hooks, waits for the first listings and clears leftover controller state; the helpers then build
 * folders, move panes and feed key events. The hooks capture the fixture, so TearDown lets
 * background work finish and then removes them before the fixture's fields go away.
 */
#include "KestromSupport.h"

#include "platform/WorkPool.h"

#include <QTest>
#include <QThreadPool>

namespace vostrel::test {

namespace {
// Receives the URLs handed to the desktop.
class OpenRecorder : public QObject
{
    Q_OBJECT
public:
    // The list is borrowed and must outlive this object; the fixture declares it earlier, so it is
    // destroyed later.
    explicit OpenRecorder(QList<QUrl> *sink)
        : m_sink(sink)
    { }
public Q_SLOTS:
    // Qt calls this slot by the name given to setUrlHandler, so renaming it here alone would break
    // the recording.
    void open(const QUrl &url) { m_sink->append(url); }

private:
    QList<QUrl> *m_sink;
};
} // namespace

void KestromTest::SetUp()
{
    ++fixturesMade;
    // No file manager may answer a reveal request from a test.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    openRecorder = std::make_unique<OpenRecorder>(&desktop.opened);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), openRecorder.get(), "open");
    Kestrom::setTerminal({ [this](const QUrl &cwd) { prepares.append(cwd); },
        [this](const QString &command, const QUrl &cwd) {
            runs.append({ command, cwd });
        } });
    // The three callbacks share `panelVisible`, so the controller sees a panel that stays shown
    // until it is hidden.
    Kestrom::setQuickLookPanel({ [this] { return panelVisible; }, [this] { panelVisible = false; },
        [this](QObject *table) {
            panelVisible = true;
            panelShows.append(table);
        } });
    // Must be read before setWindows below replaces it; TearDown puts it back.
    m_savedWindows = Kestrom::windows();
    WindowSeam seam;
    seam.focus = [this](QObject *table, Qt::FocusReason) { focused = table; };
    seam.window = [this](QObject *table) { return table ? window.get() : nullptr; };
    // Replies are used up in order: with `answers` holding 1 and 0, the first two questions get
    // those and a third gets -1.
    seam.ask = [this](const QString &message, const QString &, const QStringList &, bool) {
        questions.append(message);
        return answers.isEmpty() ? -1 : answers.takeFirst();
    };
    seam.showHistoryMenu = [this](PaneSide) { windowCalls.append(QStringLiteral("historyMenu")); };
    seam.showDriveMenu = [this](PaneSide) { windowCalls.append(QStringLiteral("driveMenu")); };
    seam.openSkimmet = [this](const QList<FileItem> &items, int, const QString &, int) {
        windowCalls.append(QStringLiteral("viewer"));
        viewed = items;
    };
    seam.openDiff = [this](const QUrl &, const QUrl &, const QString &, const QString &, bool, bool) {
        windowCalls.append(QStringLiteral("diff"));
    };
    seam.openSearch = [this](const QUrl &) { windowCalls.append(QStringLiteral("search")); };
    seam.openSync = [this](const QUrl &, const QUrl &) { windowCalls.append(QStringLiteral("sync")); };
    seam.openMultiRename = [this](const QList<FileItem> &, std::function<void()>) {
        windowCalls.append(QStringLiteral("multiRename"));
    };
    seam.openQueue = [this] { windowCalls.append(QStringLiteral("queue")); };
    seam.openSettings = [this] { windowCalls.append(QStringLiteral("settings")); };
    Kestrom::setWindows(seam);
    makeTables();

    // The panes list their first folders as the controller is made; let those loads end, so
    // that no test leaves one suspended behind it.
    waitUntil([this] { return !L().items().isEmpty() && !R().items().isEmpty(); });

    // An open dialog, a password prompt or a foreground job left by an earlier test would swallow
    // the keys of the next one. The command history and the toast are not reset here.
    k.setDialog(std::nullopt);
    k.setAskpass(std::nullopt);
    k.setCurrentJob(nullptr);
    k.setTerminalVisible(false);
    k.setShowQuickView(false);
    k.cancelPendingEsc();
    k.clearCommandLine();
    k.setActive(PaneSide::left);
    for (PaneModel *pane : { &L(), &R() }) {
        pane->setQuickSearch(std::nullopt);
        pane->setMarked({});
    }
}

void KestromTest::makeTables()
{
    // The window owns both tables as their parent, so resetting it deletes them too.
    window = std::make_unique<QObject>();
    leftTable = new QObject(window.get());
    rightTable = new QObject(window.get());
    k.registerTable(PaneSide::left, leftTable);
    k.registerTable(PaneSide::right, rightTable);
}

void KestromTest::TearDown()
{
    // Let listings still under way end, so that none is left suspended when the process ends:
    // each step of a load runs on the pool and resumes through the event loop.
    for (int round = 0; round < 100; ++round) {
        // Events delivered below may start new pool work, so waiting once is not enough. The round
        // limit keeps a job that never ends from blocking the run forever.
        QThreadPool::globalInstance()->waitForDone(2000);
        platform::workPool().waitForDone(2000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Checked after the events have run, because a resumed load may have queued its next step
        // by then.
        if (QThreadPool::globalInstance()->activeThreadCount() == 0 && platform::workPool().activeThreadCount() == 0)
            break;
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    Kestrom::setTerminal({});
    Kestrom::setQuickLookPanel({});
    Kestrom::setWindows(m_savedWindows);
    window.reset();
}

void KestromTest::show(PaneModel &pane, const QUrl &url)
{
    pane.navigate(url);
    // Both conditions count: the pane may be idle before the navigation starts, or have the new
    // URL while still loading. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(waitUntil([&] { return !pane.loading() && pane.currentURL() == url; })) << qPrintable(url.toString());
}

void KestromTest::standardFixture()
{
    dir.mkdir("sub");
    dir.mkdir("sub2");
    dir.write("a.txt", "alpha\n");
    dir.write("b.txt", "beta\n");
    // An empty zip archive: the end-of-central-directory record alone.
    dir.write("x.ZIP", QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    // The files are written first so that this listing already holds them.
    show(L(), dir.url());
    show(R(), dir.url("sub"));
    cursorOn(L(), "a.txt");
}

QString KestromTest::cursorName(PaneModel &pane) const
{
    if (!pane.cursorID())
        return {};
    // A cursor on an entry that is no longer listed gives an empty name, just like no cursor at
    // all.
    const auto row = pane.index(*pane.cursorID());
    return row ? pane.items().at(*row).fileName() : QString();
}

void KestromTest::fakeLocation(PaneModel &pane, const QUrl &folder, const QList<FileItem> &items)
{
    FolderTab tab = FolderTab::make(folder);
    pane.assignTabs({ tab });
    pane.setItems(items);
    // The cursor has to name a listed entry, so an empty list leaves it unset.
    pane.setCursorID(items.isEmpty() ? std::nullopt : std::optional<QString>(items.first().id()));
}

bool KestromTest::press(int key, Qt::KeyboardModifiers mods, const QString &text, bool autoRepeat, PaneSide side)
{
    QKeyEvent event(QEvent::KeyPress, key, mods, text, autoRepeat);
    // The controller is called directly, without focus or event delivery, so the result is its own
    // answer on whether it took the key.
    return k.handleKey(&event, side);
}

void KestromTest::type(const QString &text)
{
    // Qt's letter key codes equal the uppercase characters: "l" is sent as Qt::Key_L with the text
    // "l". No Shift is added, even for capitals.
    for (const QChar c : text)
        press(c.toUpper().unicode(), Qt::NoModifier, QString(c));
}

} // namespace vostrel::test

#include "KestromSupport.moc"
