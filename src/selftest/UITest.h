#pragma once

// The scripted walkthroughs of the running application and what they share: waiting while the
// event loop runs, pictures of the windows, keys sent two ways, and the way values appear in
// their result lines. Each walkthrough is started by a launch-time variable, prints its lines,
// takes its pictures and, as a rule, ends the process itself. Main thread only.

#include <QByteArray>
#include <QKeyEvent>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

class QObject;
class QWidget;

namespace vostrel {

struct FileItem;
class PaneModel;
struct SSHTarget;

class UITest
{
public:
    UITest() = delete;

    // The folder snap() writes into; set by a walkthrough before its first picture.
    static QString outDir;

    // --- Toolkit ------------------------------------------------------------------------------

    // Lets the event loop run for that long.
    static QCoro::Task<void> pause(double seconds);
    // The application's windows in a fixed order: the main window, the tool windows in the
    // order they opened, then every other window in the order it was first shown. Hidden ones
    // included.
    static QList<QWidget *> windows();
    // The first visible window titled exactly so.
    static QWidget *window(const QString &title);
    // The widget drawn as PNG; empty when it cannot be drawn.
    static QByteArray picture(QWidget *window);
    // One picture per visible window wider than 50 px: outDir/name-N.png, N counting the windows
    // pictured. A file that cannot be written is left out silently.
    static void snap(const QString &name);
    // A key press straight to the controller's key handling for the active side.
    static void key(int key, const QString &text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // A key press along the road of a real one: shortcuts first, then the focused widget of the
    // window (the key window when none is given). Nothing without a main window.
    static void realKey(
        int key, const QString &text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget *window = nullptr);
    // Brings a window to the front as the key window.
    static void makeKey(QWidget *window);
    // The first widget of the tree (itself included, pre-order) that shows a PDF.
    static QWidget *findPDFView(QWidget *root);
    // The texts of a widget tree, pre-order: labels, line and text fields.
    static QStringList texts(QWidget *root);

    // --- Result lines and the end -------------------------------------------------------------

    // One line on standard output, written out at once.
    static void print(const QString &line);
    // Ends the process at once with that status: no clean-up, no saving.
    [[noreturn]] static void finish(int status);
    // Removes and makes again a fixture folder of ours. One that is a symbolic link, not a
    // folder, or someone else's is left alone: the line "<tag> fixture refused: <path>" is
    // printed and the process ends with status 1.
    static void freshFixture(const QString &root, const QString &tag);
    // Writes a file through a temporary one moved into place; errors ignored.
    static void writeFile(const QString &path, const QByteArray &content);
    // A local item of the path, as the panes list it.
    static std::optional<FileItem> item(const QString &path);
    // The first row of the pane's listing with exactly that name, or -1.
    static int rowNamed(const PaneModel &pane, const QString &name);
    // Waits (at most `seconds`) until the pane shows that folder and has listed it.
    static QCoro::Task<void> waitListed(PaneModel &pane, const QString &folder, double seconds);

    // --- How values read ----------------------------------------------------------------------

    static QString num(double value); // shortest form that reads back, always with a fraction
    static QString boolText(bool value);
    static QString sizeText(QSize size);
    static QString pointText(QPointF point);
    static QString rectText(QRect rect);
    static QString quoted(const QString &text); // with backslash escapes
    static QString optional(const std::optional<QString> &rendered);
    static QString listText(const QStringList &texts);
    static QString objectText(const QObject *object); // "nil" for none
    static QString optionalObject(const QObject *object); // Optional(...) or "nil"
    static QString dialogText(); // the controller's dialog, as an optional value

    // --- The walkthroughs ---------------------------------------------------------------------

    static QCoro::Task<void> run(QString folder); // main tour
    static QCoro::Task<void> run2(QString folder); // delete dialog focus and scrolling
    static QCoro::Task<void> runQL(); // preview panel over seven kinds of file
    static QCoro::Task<void> run3(QString value); // remote pane over a local SSH server
    // The target of "port:identity:user" on the IPv4 loopback address (no port unless it is a
    // decimal number) and its identity file, a leading tilde for the home folder. Nothing for
    // fewer than three pieces.
    static std::optional<std::pair<SSHTarget, QString>> remoteTarget(const QString &value);
    static QCoro::Task<void> run4(QString pdfPath); // keys of a PDF in the viewer
    static QCoro::Task<void> run5(QString folder); // settings window and Escape
    static QCoro::Task<void> run6(QString value); // keys of the database browser
    static QCoro::Task<void> run7(QString folder); // dialogs of the file tools
    static QCoro::Task<void> run8(QString folder); // timed dump import, then a CSV in the viewer
};

} // namespace vostrel
