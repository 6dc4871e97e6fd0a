/*
 * Builds fixture folders, waits for panes, sends keys, then pictures the windows and prints values
 * as result lines for the walkthroughs. The window list joins the controller's main window, the
 * tool windows and a record of Show events that starts with the first call for it; pictures and
 * title lookups both read that list. The value texts build on one another: numbers go into sizes,
 * points and rectangles, quoted strings into lists, and rendered values into the optional form.
 * Walkthroughs set the shared picture folder first, and fixtures come before the navigation that
 * lists them.
 */
#include "selftest/UITest.h"

#include "ui/preview/PreviewWidget.h"
#include "controller/Kestrom.h"
#include "ui/tools/ToolWindows.h"
#include "engine/files/LocalVFS.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "selftest/ReportText.h"

#include <QApplication>
#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSaveFile>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextEdit>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel {

QString UITest::outDir;

namespace {

// Remembers the order in which top-level windows were first shown; the application's own
// list of top-level widgets has no defined order.
class ShownOrder : public QObject
{
public:
    // Needs a live QApplication, because the first call installs the filter on it. The object is
    // never deleted, so the filter stays in place for the rest of the process.
    static ShownOrder &shared()
    {
        static ShownOrder *order = [] {
            auto *o = new ShownOrder;
            qApp->installEventFilter(o);
            // Windows already on screen when the walkthrough starts keep the application's order.
            for (QWidget *w : QApplication::topLevelWidgets()) {
                // A window hidden at this moment is not lost: its later Show event adds it.
                if (w->isVisible())
                    o->note(w);
            }
            return o;
        }();
        return *order;
    }

    QList<QWidget *> windows()
    {
        // A window deleted since then has left a null QPointer, which is skipped; the others keep
        // their relative order. Hidden windows that still exist stay in the list.
        QList<QWidget *> out;
        for (const QPointer<QWidget> &w : std::as_const(m_order)) {
            if (w)
                out.append(w);
        }
        return out;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sits on the application and so meets events of objects that are not widgets;
        // the type check has to precede the static cast. Child widgets get Show events too, hence
        // the isWindow() test.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            if (w->isWindow())
                note(w);
        }
        // False passes the event on to its receiver; the filter only watches.
        return false;
    }

private:
    void note(QWidget *w)
    {
        // Menus and tooltips stay out of the record, so one that is open during a picture does not
        // shift the numbering of the real windows.
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop)
            return;
        // A window that is hidden and shown again keeps its first place.
        for (const QPointer<QWidget> &known : std::as_const(m_order)) {
            if (known == w)
                return;
        }
        m_order.append(w);
    }

    QList<QPointer<QWidget>> m_order;
};

} // namespace

QCoro::Task<void> UITest::pause(double seconds)
{
    // The conversion cuts off fractions of a millisecond: 0.05 gives 50 ms, 0.0019 gives 1 ms.
    co_await QCoro::sleepFor(std::chrono::milliseconds(qint64(seconds * 1000.0)));
}

QList<QWidget *> UITest::windows()
{
    QList<QWidget *> out;
    // Drops null pointers and repeats, so a window known to several sources keeps its earliest
    // place. The main window, for one, is also in the Show record but stays at index 0.
    const auto add = [&out](QWidget *w) {
        if (w && !out.contains(w))
            out.append(w);
    };
    add(qobject_cast<QWidget *>(Kestrom::shared().mainWindow()));
    for (ToolWindow *w : ToolWindows::windows())
        add(w);
    for (QWidget *w : ShownOrder::shared().windows())
        add(w);
    return out;
}

QWidget *UITest::window(const QString &title)
{
    for (QWidget *w : windows()) {
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    }
    return nullptr;
}

QByteArray UITest::picture(QWidget *window)
{
    if (!window)
        return {};
    // grab() renders the widget itself, so another window lying over it on the screen does not
    // appear in the picture.
    const QPixmap pixmap = window->grab();
    if (pixmap.isNull())
        return {};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!pixmap.save(&buffer, "PNG"))
        return {};
    return data;
}

void UITest::snap(const QString &name)
{
    int i = 0;
    for (QWidget *w : windows()) {
        if (!w->isVisible() || w->width() <= 50)
            continue;
        const QByteArray png = picture(w);
        if (!png.isEmpty()) {
            // Whole or not at all: a harness may take the picture the moment its name appears.
            QSaveFile file(outDir + u'/' + name + u'-' + QString::number(i) + QStringLiteral(".png"));
            if (file.open(QIODevice::WriteOnly)) {
                file.write(png);
                file.commit();
            }
        }
        // Counts a window once it has passed the size check, even if its picture failed. If the
        // second of three cannot be written, the files end in -0 and -2.
        ++i;
    }
}

void UITest::key(int key, const QString &text, Qt::KeyboardModifiers modifiers)
{
    // Only a press, handed over as a plain call: Qt's event delivery, with its shortcut map and
    // event filters, is not involved.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    Kestrom &cmd = Kestrom::shared();
    cmd.handleKey(&event, cmd.activeSide());
}

void UITest::realKey(int key, const QString &text, Qt::KeyboardModifiers modifiers, QWidget *window)
{
    QWidget *main = qobject_cast<QWidget *>(Kestrom::shared().mainWindow());
    if (!main)
        return;
    QWidget *target = nullptr;
    if (window) {
        target = window->focusWidget() ? window->focusWidget() : window;
    } else {
        // Without a window, the order is the application's focus widget, then the focus widget of
        // the active window, then that window itself. The main window stands in when none is
        // active.
        target = QApplication::focusWidget();
        if (!target) {
            QWidget *keyWindow = QApplication::activeWindow() ? QApplication::activeWindow() : main;
            target = keyWindow->focusWidget() ? keyWindow->focusWidget() : keyWindow;
        }
    }
    // As a key pressed on the keyboard: the shortcut override and the shortcut map first, so the
    // windows' own shortcuts see it, then the focused widget.
    QTest::sendKeyEvent(QTest::Press, target, Qt::Key(key), text, modifiers);
    QPointer<QWidget> alive = target;
    if (alive)
        QTest::sendKeyEvent(QTest::Release, target, Qt::Key(key), text, modifiers);
}

void UITest::makeKey(QWidget *window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
    // activateWindow() only asks the window system, which may answer later or refuse; this changes
    // Qt's own idea of the active window.
    QApplication::setActiveWindow(window);
}

QWidget *UITest::findPDFView(QWidget *root)
{
    if (!root)
        return nullptr;
    if (qobject_cast<PdfView *>(root))
        return root;
    for (QObject *child : root->children()) {
        // children() also holds layouts, actions and other plain objects, which the static cast
        // below must not touch.
        if (!child->isWidgetType())
            continue;
        if (QWidget *hit = findPDFView(static_cast<QWidget *>(child)))
            return hit;
    }
    return nullptr;
}

QStringList UITest::texts(QWidget *root)
{
    QStringList out;
    if (!root)
        return out;
    // Only labels set explicitly to rich text are flattened. One left on automatic detection
    // returns its text as stored, tags included.
    if (auto *label = qobject_cast<QLabel *>(root))
        out.append(label->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                                                       : label->text());
    else if (auto *line = qobject_cast<QLineEdit *>(root))
        out.append(line->text());
    else if (auto *text = qobject_cast<QTextEdit *>(root))
        out.append(text->toPlainText());
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(root))
        out.append(plain->toPlainText());
    for (QObject *child : root->children()) {
        if (child->isWidgetType())
            out.append(texts(static_cast<QWidget *>(child)));
    }
    return out;
}

void UITest::print(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    // Flushed line by line, because stdout into a pipe is block buffered and a reader would
    // otherwise wait for a full buffer.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void UITest::finish(int status)
{
    // _exit() runs no destructors or exit handlers and does not flush stdio, so buffered output
    // has to go out here.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

void UITest::freshFixture(const QString &root, const QString &tag)
{
    const QByteArray path = QFile::encodeName(root);
    struct stat st;
    // lstat() does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below.
    // A path that does not exist skips the checks and is simply created.
    if (::lstat(path.constData(), &st) == 0) {
        // A fixed name in a shared folder may have been planted by someone else: only a real
        // folder that belongs to us is emptied.
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            print(tag + QStringLiteral(" fixture refused: ") + root);
            finish(1);
        }
        QDir(root).removeRecursively();
    }
    QDir().mkpath(root);
}

void UITest::writeFile(const QString &path, const QByteArray &content)
{
    // The target keeps its old content until commit(), and a failed write leaves it untouched. The
    // parent folder must exist, since none is created here.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(content);
    file.commit();
}

std::optional<FileItem> UITest::item(const QString &path)
{
    return LocalVFS::item(platform::localURL(path));
}

// The row is an index into the listing as it stands now; a new listing can make it point at
// another file.
int UITest::rowNamed(const PaneModel &pane, const QString &name)
{
    const QList<FileItem> &items = pane.items();
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).fileName() == name)
            return i;
    }
    return -1;
}

// Returns silently when the time is up, so a caller that depends on the listing has to check it
// afterwards, as run2() does. The pane is used after each suspension and must outlive the wait;
// the folder is read only before the first one.
QCoro::Task<void> UITest::waitListed(PaneModel &pane, const QString &folder, double seconds)
{
    const QUrl want = platform::localURL(folder);
    for (double waited = 0; waited < seconds; waited += 0.05) {
        // An empty folder never meets this condition and uses up the full time: 20 seconds are
        // about 400 checks.
        if (!pane.loading() && FileItem::makeID(pane.currentURL()) == FileItem::makeID(want) && !pane.items().isEmpty())
            co_return;
        co_await pause(0.05);
    }
}

QString UITest::num(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Whole numbers get a fraction: 5 becomes 5.0, while 0.25 stays. The 'e' test spares exponents
    // such as 1e+300, the 'n' test spares nan and inf.
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n'))
        text += QStringLiteral(".0");
    return text;
}

QString UITest::boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString UITest::sizeText(QSize size)
{
    return u'(' + num(size.width()) + QStringLiteral(", ") + num(size.height()) + u')';
}

QString UITest::pointText(QPointF point)
{
    return u'(' + num(point.x()) + QStringLiteral(", ") + num(point.y()) + u')';
}

QString UITest::rectText(QRect rect)
{
    return u'(' + num(rect.x()) + QStringLiteral(", ") + num(rect.y()) + QStringLiteral(", ") + num(rect.width())
        + QStringLiteral(", ") + num(rect.height()) + u')';
}

QString UITest::quoted(const QString &text)
{
    return selftest::literal(text, false, true);
}

QString UITest::optional(const std::optional<QString> &rendered)
{
    // The text goes in unchanged; a caller that wants quotes adds them first with quoted().
    return rendered ? QStringLiteral("Optional(") + *rendered + u')' : QStringLiteral("nil");
}

QString UITest::listText(const QStringList &texts)
{
    QStringList parts;
    for (const QString &t : texts)
        parts.append(quoted(t));
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

QString UITest::objectText(const QObject *object)
{
    if (!object)
        return QStringLiteral("nil");
    QString text;
    // nospace() prevents the blank QDebug would add after the object. The text holds the object's
    // address, so it differs between runs.
    QDebug(&text).nospace() << object;
    return text;
}

QString UITest::optionalObject(const QObject *object)
{
    // Null is tested here because objectText() would turn it into "nil" and the result would read
    // Optional(nil).
    return optional(object ? std::optional<QString>(objectText(object)) : std::nullopt);
}

QString UITest::dialogText()
{
    const std::optional<Dialog> &dialog = Kestrom::shared().dialog();
    return optional(dialog ? std::optional<QString>(dialogId(*dialog)) : std::nullopt);
}

} // namespace vostrel
