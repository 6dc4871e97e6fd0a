// The main tour of the two-pane window and the tool windows.

#include "selftest/UITest.h"

#include "controller/Commands.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/files/LocalVFS.h"
#include "engine/files/Theme.h"
#include "engine/panes/PaneModel.h"
#include "engine/transfer/TransferJob.h"
#include "platform/Paths.h"
#include "ui/main/SettingsView.h"
#include "ui/terminal/Terminal.h"
#include "ui/terminal/TerminalView.h"
#include "ui/tools/ToolWindows.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

namespace vostrel {

namespace {

constexpr qint64 kBigSize = 629145600; // 600 MiB, all of it a hole

// A shell expands nothing inside single quotes, but a quote cannot be escaped there. Each one
// therefore closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
QString singleQuoted(const QString &text)
{
    QString out = text;
    out.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + out + u'\'';
}

void makePhoto(const QString &path, int number, const QColor &colour)
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(colour);
    {
        // The inner block ends the painter before the image is saved, so that the drawing is
        // finished by then.
        QPainter painter(&image);
        QFont font = painter.font();
        // Pixels rather than points, so the size of the lettering does not depend on the screen's
        // resolution.
        font.setPixelSize(60);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QPoint(60, 120), QStringLiteral("Photo ") + QString::number(number));
    }
    image.save(path, "PNG");
}

// Extends an empty file without writing data: it reports the full size and reads as zeros, yet
// takes up hardly any disk space where the file system supports holes. The copy job of the tour
// uses it as its source.
void makeSparse(const QString &path, qint64 size)
{
    // O_TRUNC drops earlier content first, and O_CLOEXEC keeps the descriptor from programs the
    // process starts. The parent folder must exist.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::ftruncate(fd, size) != 0) {
        // Left as it is: the pictures show whatever the copy makes of it.
    }
    ::close(fd);
}

// How opaque the view shows: the fading layers it sits in multiply.
double shownOpacity(QWidget *view)
{
    double alpha = 1.0;
    // Climbs from the view up to and including its window. A layer at 0.5 inside another at 0.5
    // gives 0.25; widgets without an opacity effect change nothing.
    for (QWidget *w = view; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(w->graphicsEffect()))
            alpha *= effect->opacity();
    }
    return alpha;
}

void navigate(PaneModel &pane, const QString &folder)
{
    pane.navigate(platform::localURL(folder), std::nullopt, true, std::nullopt);
}

} // namespace

// The steps build on one another: later ones use the folders, cursor, panes and windows that
// earlier ones left behind, so moving one changes the pictures after it.
QCoro::Task<void> UITest::run(QString folder)
{
    outDir = folder;
    const QString root = QDir::tempPath() + QStringLiteral("/vsr-ui");
    const QString alpha = root + QStringLiteral("/alpha");
    const QString beta = root + QStringLiteral("/beta");
    const QString termFile = QDir::tempPath() + QStringLiteral("/vsr-term-test.txt");

    // The tour's own preferences, whatever the user chose, kept out of the user's file: with
    // confirmCopy off, F5 would start a real copy instead of showing the copy dialog.
    AppSettings &prefs = AppSettings::shared();
    // Has to precede the setters, so that none of the tour's values is set while the preferences
    // are still tied to the user's file.
    prefs.keepInMemory();
    prefs.setThemeName(Theme::classicName());
    prefs.setFontSize(12);
    prefs.setShowHidden(true);
    prefs.setUseTrash(true);
    prefs.setConfirmDelete(true);
    prefs.setConfirmCopy(true);
    prefs.setLeftRightSwitchPanes(true);
    prefs.setSeparateExtColumn(false);
    prefs.setAutoCheckUpdates(false);

    freshFixture(root, QStringLiteral("RESULT"));
    QDir().mkpath(alpha + QStringLiteral("/Documents"));
    QDir().mkpath(alpha + QStringLiteral("/Photos"));
    QDir().mkpath(beta);
    for (int i = 1; i <= 12; ++i)
        writeFile(alpha + QStringLiteral("/notes-%1.txt").arg(i),
            QStringLiteral("line one\nline two %1\nline three\n").arg(i).toUtf8());
    // The pair covers several kinds of difference: the second line differs only in case, "delta"
    // is missing on the beta side, and "extra" exists only there.
    writeFile(alpha + QStringLiteral("/diff.txt"), "alpha\nbeta\ngamma\ndelta\nsame\n");
    writeFile(beta + QStringLiteral("/diff.txt"), "alpha\nBETA\ngamma\nsame\nextra\n");
    writeFile(beta + QStringLiteral("/beta-only.txt"), "only in beta");
    const QColor colours[] = { Qt::red, Qt::blue, Qt::green };
    // The file numbers start at 1 and the array at 0: photo1 is red, photo2 blue, photo3 green.
    for (int i = 1; i <= 3; ++i)
        makePhoto(alpha + QStringLiteral("/Photos/photo%1.png").arg(i), i, colours[i - 1]);
    makeSparse(alpha + QStringLiteral("/big.bin"), kBigSize);

    Kestrom &cmd = Kestrom::shared();
    PaneModel &left = cmd.left();
    navigate(left, alpha);
    navigate(cmd.right(), beta);
    co_await pause(1.2);

    cmd.focusActiveTable();
    snap(QStringLiteral("01-initial"));

    // Key code 0 with a text: the handler gets the character alone, as if typed, whatever widget
    // has the focus.
    for (const QChar c : QStringLiteral("ls -la"))
        key(0, QString(c));
    co_await pause(0.3);
    snap(QStringLiteral("02-cmdline"));

    key(Qt::Key_Escape, QStringLiteral("\x1b"));
    key(Qt::Key_Escape, QStringLiteral("\x1b"));
    cmd.perform(Cmd::quickSearch);
    for (const QChar c : QStringLiteral("not"))
        key(0, QString(c));
    co_await pause(0.3);
    snap(QStringLiteral("03-quicksearch"));

    key(Qt::Key_Escape, QStringLiteral("\x1b"));
    left.setCursor(3);
    for (int i = 0; i < 3; ++i)
        key(Qt::Key_Insert);
    co_await pause(0.3);
    snap(QStringLiteral("04-marks"));

    key(Qt::Key_F5);
    co_await pause(0.8);
    snap(QStringLiteral("05-copy-dialog"));

    // Takes the dialog away through the controller; no key or button answers it.
    cmd.setDialog(std::nullopt);
    co_await pause(0.5);

    QFile::remove(beta + QStringLiteral("/big.bin"));
    // Shared, because the tour keeps its own hold on the job after queueing it, to pause and
    // cancel it.
    auto job = std::make_shared<TransferJob>(TransferKind::copy,
        QList<TransferItem> { { platform::localURL(alpha + QStringLiteral("/big.bin")),
            platform::localURL(beta + QStringLiteral("/big.bin")) } },
        QStringLiteral("Copying big.bin"), false);
    cmd.enqueue(job);
    // Follows the queueing without a co_await, so the picture shows a job held near its start
    // instead of one that may have finished. It is a toggle: a second call would resume the copy.
    job->togglePause();
    co_await pause(0.9);
    snap(QStringLiteral("06-progress"));

    job->cancel();
    co_await pause(1.0);

    navigate(left, alpha + QStringLiteral("/Photos"));
    co_await pause(0.8);

    left.setCursor(1);
    cmd.perform(Cmd::quickView);
    co_await pause(1.5);
    snap(QStringLiteral("07-quickview"));

    cmd.perform(Cmd::quickView);
    left.setViewMode(ViewMode::thumbnails);
    left.setVersion(left.version() + 1);
    co_await pause(1.5);
    snap(QStringLiteral("08-thumbs"));

    left.setViewMode(ViewMode::full);
    left.setVersion(left.version() + 1);
    cmd.perform(Cmd::terminal);
    co_await pause(1.5);

    // Sets the state outright, so the result does not depend on what the command above left.
    cmd.setTerminalVisible(true);
    TerminalHost &terminal = TerminalHost::shared();
    // The shell's working folder goes through a file because it can be read back from there, which
    // shows both that the command ran and where.
    terminal.run(
        QStringLiteral("pwd > ") + singleQuoted(termFile) + QStringLiteral("; echo VSR_OK"), platform::localURL(alpha));
    co_await pause(1.5);

    QWidget *view = terminal.view();
    // Stays "nil" when the file cannot be opened. Otherwise the text ends with the newline of pwd,
    // so a blank line follows the TERM line.
    QString test = QStringLiteral("nil");
    QFile written(termFile);
    if (written.open(QIODevice::ReadOnly))
        test = QString::fromUtf8(written.readAll());
    print(QStringLiteral("TERM frame=") + rectText(view ? view->geometry() : QRect()) + QStringLiteral(" super=")
        + optionalObject(view ? view->parentWidget() : nullptr) + QStringLiteral(" win=")
        + optionalObject(view ? view->window() : nullptr) + QStringLiteral(" test=") + test);
    // Without a view the line reports hidden and 0.0. A hidden parent counts too, since
    // isVisible() is false for widgets inside it.
    print(QStringLiteral("TERM isHidden=") + boolText(!view || !view->isVisible()) + QStringLiteral(" alpha=")
        + num(view ? shownOpacity(view) : 0.0));
    snap(QStringLiteral("09-terminal"));

    cmd.toggleTerminal();
    ToolWindows::openDiff(platform::localURL(alpha + QStringLiteral("/diff.txt")),
        platform::localURL(beta + QStringLiteral("/diff.txt")), QStringLiteral("diff.txt (alpha)"),
        QStringLiteral("diff.txt (beta)"), true, true);
    co_await pause(1.2);
    snap(QStringLiteral("10-diff"));

    ToolWindows::openSync(platform::localURL(alpha), platform::localURL(beta), cmd);
    co_await pause(0.8);
    snap(QStringLiteral("11-sync-open"));

    QList<FileItem> notes;
    for (int i = 1; i <= 5; ++i) {
        // A file that cannot be found is left out, so the rename window may get fewer than five
        // items.
        if (auto found = item(alpha + QStringLiteral("/notes-%1.txt").arg(i)))
            notes.append(*found);
    }
    ToolWindows::openMultiRename(notes, [] {});
    co_await pause(0.8);
    snap(QStringLiteral("12-multirename"));

    ToolWindows::openSearch(platform::localURL(alpha), cmd);
    co_await pause(0.8);
    snap(QStringLiteral("13-search"));

    if (auto diff = item(alpha + QStringLiteral("/diff.txt")))
        ToolWindows::openSkimmet({ *diff }, 0, cmd, QString(), 0);
    co_await pause(1.0);
    snap(QStringLiteral("14-skimmet"));

    QWidget *main = qobject_cast<QWidget *>(cmd.mainWindow());
    // windows() returns a list of its own, so closing windows does not disturb the loop. The main
    // window is spared because the dialogs below still need it.
    for (QWidget *w : windows()) {
        if (w != main && w->isVisible())
            w->close();
    }
    co_await pause(0.5);

    cmd.setDialog(Dialog(dialogs::QuickConnect {}));
    co_await pause(0.8);
    snap(QStringLiteral("15-quickconnect"));
    cmd.setDialog(Dialog(dialogs::Connections {}));
    co_await pause(0.8);
    snap(QStringLiteral("16-connections"));
    cmd.setDialog(Dialog(dialogs::SelectGroup { true }));
    co_await pause(0.8);
    snap(QStringLiteral("17-selectgroup"));
    // Cleared and set again without a wait, while the dialogs above replaced one another directly.
    cmd.setDialog(std::nullopt);
    cmd.setDialog(Dialog(dialogs::Mkdir {}));
    co_await pause(0.5);
    cmd.setDialog(std::nullopt);
    co_await pause(0.5);

    // The other windows were closed above, so a count over 1 points to one that stayed open or
    // came up with the dialogs.
    int visible = 0;
    for (QWidget *w : windows())
        visible += w->isVisible() ? 1 : 0;
    print(QStringLiteral("DIALOG after cancel: ") + dialogText() + QStringLiteral(", windows: ")
        + QString::number(visible));

    // The view is built on the shared settings and so shows the tour's values, such as font size
    // 12.
    ToolWindows::show(QStringLiteral("Settings"), QSize(640, 480), std::nullopt, false,
        [] { return new SettingsView(AppSettings::shared()); });
    co_await pause(1.0);
    snap(QStringLiteral("18-settings"));
    // Leaves the fixture on disk; the next run empties it through freshFixture().
    finish(0);
}

} // namespace vostrel
