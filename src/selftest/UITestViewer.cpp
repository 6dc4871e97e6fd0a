// The keyboard in the tool windows: a PDF in the viewer, the settings window and Escape, and
// the database browser.

#include "selftest/UITest.h"

#include "ui/preview/PreviewWidget.h"
#include "controller/Commands.h"
#include "controller/Kestrom.h"
#include "ui/tools/ToolWindows.h"

#include <QApplication>
#include <QPointer>

namespace vostrel {

namespace {

// Opens the file in a viewer window; false when it is no readable local item.
bool openViewer(const QString &path)
{
    const std::optional<FileItem> item = UITest::item(path);
    if (!item)
        return false;
    // The viewer gets a list of this one file and starts at index 0.
    ToolWindows::openSkimmet({ *item }, 0, Kestrom::shared(), QString(), 0);
    return true;
}

QString keyWindowTitle()
{
    // Qt returns null when no window of this application is active, for instance when another
    // program is in front; that goes out as an empty optional.
    QWidget *key = QApplication::activeWindow();
    return UITest::optional(key ? std::optional(UITest::quoted(key->windowTitle())) : std::nullopt);
}

} // namespace

QCoro::Task<void> UITest::run4(QString pdfPath)
{
    if (!openViewer(pdfPath)) {
        print(QStringLiteral("RESULT4 no file"));
        finish(1);
    }
    co_await pause(2.0);
    // A loaded machine may take longer to read the document; a file that is no PDF never shows one.
    QPointer<QWidget> viewer;
    QPointer<PdfView> pdf;
    // At most 40 * 0.2 = 8 seconds on top of the first pause. Window and view are looked up again
    // in each round, since either may appear late, and the loop ends early once the document has
    // pages.
    for (int i = 0; i < 40; ++i) {
        viewer = window(QStringLiteral("View"));
        pdf = qobject_cast<PdfView *>(findPDFView(viewer));
        if (pdf && pdf->pageCount() > 0)
            break;
        co_await pause(0.2);
    }
    // Only a missing window or view ends the run. A view that still has no pages passes, and shows
    // up as pages=0 in the line below.
    if (!viewer || !pdf) {
        print(QStringLiteral("RESULT4 no pdf view"));
        finish(1);
    }
    makeKey(viewer);
    co_await pause(0.5);

    // This is the child holding the focus within the window. isPDF is true only if the PDF view
    // itself has it, not a child or a neighbour.
    QWidget *responder = viewer ? viewer->focusWidget() : nullptr;
    print(QStringLiteral("RESULT4 fr=") + optionalObject(responder) + QStringLiteral(" isPDF=")
        + boolText(responder && responder == pdf.data()) + QStringLiteral("  pages=")
        + QString::number(pdf ? pdf->pageCount() : 0));

    // The view is read anew at each call, and -1 stands for no view or no position. The cast cuts
    // off the fraction, so a y of 12.9 prints as 12.
    const auto pos = [&pdf]() -> QString {
        const std::optional<PdfView::Position> at = pdf ? pdf->position() : std::nullopt;
        if (!at)
            return QStringLiteral("page -1 y=-1");
        return QStringLiteral("page ") + QString::number(at->page) + QStringLiteral(" y=")
            + QString::number(qint64(at->y));
    };
    const struct
    {
        int key;
        const char *name;
    } presses[] = { { Qt::Key_Down, "down" }, { Qt::Key_PageDown, "pagedown" }, { Qt::Key_PageDown, "pagedown" },
        { Qt::Key_Up, "up" }, { Qt::Key_PageUp, "pageup" }, { Qt::Key_End, "end" }, { Qt::Key_Home, "home" } };
    for (const auto &press : presses) {
        // Each press starts where the one before it ended, so the order of the table matters. The
        // old position has to be read before the key is sent, and the new one after the pause.
        const QString before = pos();
        realKey(press.key, QString(), Qt::NoModifier, viewer);
        co_await pause(0.4);
        print(QStringLiteral("RESULT4 ") + QLatin1String(press.name) + QStringLiteral(": ") + before
            + QStringLiteral(" -> ") + pos());
    }
    finish(0);
}

QCoro::Task<void> UITest::run5(QString folder)
{
    outDir = folder;
    co_await pause(1.0);
    snap(QStringLiteral("30-toolbar"));
    Kestrom::shared().perform(Cmd::settings);
    co_await pause(1.0);

    QPointer<QWidget> settings = window(QStringLiteral("Settings"));
    if (!settings) {
        print(QStringLiteral("RESULT5 settings window missing"));
        finish(1);
    }
    makeKey(settings);
    co_await pause(0.5);

    snap(QStringLiteral("31-settings"));
    QWidget *key = QApplication::activeWindow();
    print(QStringLiteral("RESULT5 settings open: key=") + (key ? key->windowTitle() : QStringLiteral("nil"))
        + QStringLiteral(" size=") + sizeText(settings ? settings->frameGeometry().size() : QSize()));
    realKey(Qt::Key_Escape, QStringLiteral("\x1b"), Qt::NoModifier, settings);
    co_await pause(0.6);

    // A window that was closed and deleted makes the guarded pointer null, and one that was merely
    // hidden is not visible; both print as false.
    print(QStringLiteral("RESULT5 after Esc: settings visible=") + boolText(settings && settings->isVisible()));
    finish(0);
}

QCoro::Task<void> UITest::run6(QString value)
{
    QString rest = value;
    // Leading colons are dropped and the rest is cut at its first colon only.
    // ":/tmp/out:/tmp/a:b.db" gives the folder /tmp/out and the database /tmp/a:b.db. Without a
    // colon the whole text is the folder and the database stays empty.
    while (rest.startsWith(u':'))
        rest.remove(0, 1);
    const qsizetype colon = rest.indexOf(u':');
    const QString database = colon < 0 ? QString() : rest.mid(colon + 1);
    outDir = colon < 0 ? rest : rest.left(colon);
    // The empty test comes first, so no viewer is opened for a missing path. A path that yields no
    // item ends the same way.
    if (database.isEmpty() || !openViewer(database)) {
        print(QStringLiteral("RESULT6 no file"));
        finish(1);
    }
    co_await pause(2.5);

    snap(QStringLiteral("40-sqlite"));
    QPointer<QWidget> viewer = window(QStringLiteral("View"));
    if (!viewer) {
        print(QStringLiteral("RESULT6 no skimmet"));
        finish(1);
    }
    makeKey(viewer);
    co_await pause(0.5);

    print(QStringLiteral("RESULT6 key window: ") + keyWindowTitle() + QStringLiteral(" first responder: ")
        + optionalObject(viewer ? viewer->focusWidget() : nullptr));
    // The browser's next tab: Alt+Right steps to the next file in this viewer.
    const auto send = [&viewer](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The viewer may close between two keys; the remaining ones are then dropped.
        if (viewer)
            realKey(key, QString(), modifiers, viewer);
    };
    send(Qt::Key_PageDown, Qt::ControlModifier);
    co_await pause(1.5);

    snap(QStringLiteral("40b-sqlite-users"));
    // Two steps down and three to the right are sent without pauses between them; the single wait
    // afterwards covers all five before the picture.
    send(Qt::Key_Down);
    send(Qt::Key_Down);
    for (int i = 0; i < 3; ++i)
        send(Qt::Key_Right);
    co_await pause(0.8);

    snap(QStringLiteral("41-sqlite-cell"));
    send(Qt::Key_PageDown);
    send(Qt::Key_PageDown);
    co_await pause(0.8);

    snap(QStringLiteral("42-sqlite-pagedown"));
    send(Qt::Key_PageDown, Qt::ControlModifier);
    co_await pause(1.0);

    snap(QStringLiteral("43-sqlite-tab2"));
    finish(0);
}

} // namespace vostrel
