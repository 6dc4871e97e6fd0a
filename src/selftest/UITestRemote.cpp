// A remote pane over an SSH server on this machine: its listing, the preview panel on remote
// files once they are fetched, the remote file cache, the coloured code page and the viewer.

#include "selftest/UITest.h"

#include "ui/preview/PreviewController.h"
#include "ui/preview/PreviewPanel.h"
#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "engine/remote/RemoteCache.h"
#include "engine/remote/SSHClient.h"
#include "engine/remote/SSHTarget.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>

namespace vostrel {

namespace {

// Writes a fixture folder through the local file system, then lists the same folder through SSH at
// the loopback address, so the remote pane shows files whose content is known. After a trial
// command has proved the connection, the run previews two entries, prints which files the cache
// holds, inspects the HTML made for a shell script and compares the viewer's size with the main
// window's. The helpers read the panel afresh at each call and accept a null one, since it can
// vanish during a wait. Missing items are printed as "nil" instead of stopping the run.
const QString kTag = QStringLiteral("RESULT3");

// Gives null when there is no panel or no controller; an item can also be null from the controller
// itself. The result shares ownership, so it stays valid while the panel moves on.
std::shared_ptr<PreviewItem> currentItem(PreviewPanel *panel)
{
    if (!panel || !panel->controller())
        return nullptr;
    return panel->controller()->previewItemAt(panel, panel->currentPreviewItemIndex());
}

QString urlName(const std::shared_ptr<PreviewItem> &item)
{
    // An item without a URL prints the same "nil" as no item, so the two cases can't be told apart
    // here.
    const QUrl url = item ? item->previewURL() : QUrl();
    return url.isEmpty() ? QStringLiteral("nil") : url.fileName();
}

// Each part has its own fallback for a null panel: not visible, index -1 and an invalid size. It
// can therefore be called straight after a wait without another check.
void report(const QString &label, PreviewPanel *panel)
{
    const std::shared_ptr<PreviewItem> item = currentItem(panel);
    const QString title = item ? item->previewTitle() : QStringLiteral("nil");
    UITest::print(kTag + u' ' + label + QStringLiteral(": visible=") + UITest::boolText(panel && panel->isVisible())
        + QStringLiteral(" idx=") + QString::number(panel ? panel->currentPreviewItemIndex() : -1)
        + QStringLiteral(" title=") + UITest::optional(UITest::quoted(title)) + QStringLiteral(" url=") + urlName(item)
        + QStringLiteral(" frame=") + UITest::sizeText(panel ? panel->frameGeometry().size() : QSize()));
}

// Up to 40 looks a quarter of a second apart, then a moment to settle either way.
QCoro::Task<void> waitFor(std::function<bool()> condition, double settle)
{
    // The condition is tested before each pause, so one that already holds costs only the settle
    // time. At worst this takes 40 * 0.25 = 10 seconds plus settling. A timeout is not reported to
    // the caller, which has to look at the state itself.
    for (int i = 0; i < 40 && !condition(); ++i)
        co_await UITest::pause(0.25);
    co_await UITest::pause(settle);
}

void writePicture(const QString &path, const QColor &colour)
{
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path, "PNG");
}

} // namespace

std::optional<std::pair<SSHTarget, QString>> UITest::remoteTarget(const QString &value)
{
    // The order is port, key file, user: "2222:~/key:tester" gives port 2222, the key below the
    // home folder and user tester. Empty parts are dropped before counting, so "2222::tester" has
    // two pieces and is refused. Pieces after the third are ignored.
    const QStringList pieces = value.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() < 3)
        return std::nullopt;
    SSHTarget target;
    target.user = pieces.at(2);
    target.host = QStringLiteral("127.0.0.1");
    bool numeric = false;
    const int port = pieces.at(0).toInt(&numeric, 10);
    // A port that is not a number doesn't reject the value; the target keeps the port it was
    // constructed with.
    if (numeric)
        target.port = port;
    QString identity = pieces.at(1);
    // No shell expands the tilde here. Only that character is removed, so the slash after it joins
    // the home folder to the rest.
    if (identity.startsWith(u'~'))
        identity = QDir::homePath() + identity.mid(1);
    return std::pair(target, identity);
}

// The string is taken by value because a coroutine keeps its own copy of such a parameter, while a
// reference could dangle after the first suspension.
QCoro::Task<void> UITest::run3(QString value)
{
    const QString root = QDir::tempPath() + QStringLiteral("/vsr-ui3");
    freshFixture(root, kTag);
    writePicture(root + QStringLiteral("/p1.png"), Qt::red);
    writePicture(root + QStringLiteral("/p2.png"), Qt::blue);
    writePicture(root + QStringLiteral("/p3.png"), Qt::green);
    // The script holds a comment, a for loop, quoted text and $HOME because the HTML checks
    // further down look for each of them.
    writeFile(
        root + QStringLiteral("/s.sh"), "#!/bin/bash\n# comment\nfor f in *.txt; do\n  echo \"$f\" $HOME 42\ndone\n");
    writeFile(root + QStringLiteral("/a.php"), "<?php\n// hi\n$x = 'a'; echo $x;\nfunction f() { return 1; }\n");

    // A partial target would talk to some other server, user or key.
    const auto parsed = remoteTarget(value);
    if (!parsed) {
        print(kTag + QStringLiteral(" bad value"));
        // The code below dereferences the parsed value without another test, so it depends on
        // finish ending the run here.
        finish(1);
    }
    const auto &[target, identity] = *parsed;
    // The options are registered under the target's key before the client is requested.
    // IdentitiesOnly makes ssh offer the configured key and not others an agent may hold.
    SSHClient::registerProfile(target.key(),
        { QStringLiteral("-i"), identity, QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes") }, {});

    std::shared_ptr<SSHClient> client = SSHClient::shared(target);
    try {
        // A small command that proves login and shell work before the pane is sent there. C++
        // allows no co_await inside a catch handler, so the handlers only print and finish.
        co_await client->exec(
            QStringLiteral("cd ") + SSHClient::remotePath(QStringLiteral("/tmp")) + QStringLiteral(" && pwd"));
    } catch (const VFSError &e) {
        print(kTag + QStringLiteral(" error VFSError(message: ") + quoted(e.message) + u')');
        // A failed connection ends with code 0, unlike a bad value, which ends with 1. The printed
        // error line is the only sign of it.
        finish(0);
    } catch (const std::exception &e) {
        print(kTag + QStringLiteral(" error ") + QString::fromUtf8(e.what()));
        finish(0);
    }

    Kestrom &cmd = Kestrom::shared();
    PaneModel &left = cmd.left();
    left.navigate(target.url(root), std::nullopt, true, std::nullopt);
    co_await pause(2.0);

    QStringList names;
    for (const FileItem &item : left.items())
        names.append(item.fileName());
    print(kTag + QStringLiteral(" items: ") + listText(names));

    left.setCursor(1);
    cmd.toggleQuickLook();
    QPointer<PreviewPanel> panel = PreviewPanel::shared();
    if (!panel) {
        print(kTag + QStringLiteral(" no preview panel"));
        finish(1);
    }
    // The panel is captured by reference and its item fetched on every call, so the same condition
    // serves again after the Down key. An item of another kind fails the cast and counts as not
    // ready.
    const auto remoteReady = [&panel] {
        const auto remote = std::dynamic_pointer_cast<RemotePreviewItem>(currentItem(panel));
        return remote && remote->ready;
    };
    co_await waitFor(remoteReady, 0.8);
    report(QStringLiteral("first"), panel);

    if (!qobject_cast<QWidget *>(cmd.table(PaneSide::left))) {
        print(kTag + QStringLiteral(" no table"));
        finish(1);
    }
    if (panel && panel->controller()) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        panel->controller()->handle(panel, &down);
    }
    co_await waitFor(remoteReady, 0.8);
    report(QStringLiteral("second"), panel);

    QStringList ready;
    // Goes through all listed items, not just the two previewed, so any other file the cache
    // already holds is printed too.
    for (const FileItem &item : left.items()) {
        if (RemoteCache::shared().isReady(item))
            ready.append(item.fileName());
    }
    print(kTag + QStringLiteral(" cache ready: ") + listText(ready));
    if (panel)
        panel->close();
    co_await pause(0.5);

    const int script = rowNamed(left, QStringLiteral("s.sh"));
    if (script >= 0) {
        left.setCursor(script);
        cmd.toggleQuickLook();
        // Nothing is awaited between the toggle and this line, so it shows the state at once,
        // before the wait below gives a download time to end.
        print(kTag + QStringLiteral(" after space: panelVisible=") + boolText(panel && panel->isVisible())
            + QStringLiteral(" downloading=") + QString::number(left.downloading().size()));
        co_await waitFor([&panel] { return panel && panel->isVisible(); }, 0.5);
        print(kTag + QStringLiteral(" code: visible=") + boolText(panel && panel->isVisible()) + QStringLiteral(" url=")
            + urlName(currentItem(panel)));
        const std::shared_ptr<PreviewItem> item = currentItem(panel);
        // Without an item the file name is empty. The condition below tests the item and its URL
        // before opening, so neither case reaches the read.
        QFile page(item ? QFile::decodeName(platform::nativePath(item->previewURL())) : QString());
        if (item && !item->previewURL().isEmpty() && page.open(QIODevice::ReadOnly)) {
            const QString html = QString::fromUtf8(page.readAll());
            // These are exact text matches with unquoted class attributes. A change in the
            // generated markup prints false even if the page looks the same.
            print(kTag + QStringLiteral(" html has comment span: ")
                + boolText(html.contains(QLatin1String("<span class=c>"))) + QStringLiteral(", keyword: ")
                + boolText(html.contains(QLatin1String("<span class=k>for</span>"))) + QStringLiteral(", var: ")
                + boolText(html.contains(QLatin1String("<span class=v>$HOME</span>"))) + QStringLiteral(", string: ")
                + boolText(html.contains(QLatin1String("<span class=s>"))));
        }
        if (panel)
            panel->close();
    }

    // Acts on the current cursor, which is on s.sh when that row was found and otherwise where the
    // earlier steps left it.
    cmd.viewCursorFile();
    co_await pause(1.0);
    QWidget *viewer = window(QStringLiteral("View"));
    QWidget *main = qobject_cast<QWidget *>(cmd.mainWindow());
    // If either window is absent this line is left out of the output and the run still ends with
    // 0.
    if (viewer && main)
        print(kTag + QStringLiteral(" skimmet frame=") + sizeText(viewer->frameGeometry().size())
            + QStringLiteral(" main=") + sizeText(main->frameGeometry().size()));
    finish(0);
}

} // namespace vostrel
