/*
 * Moves files and text between the clipboard and the active pane or command line. Copy prefers a
 * selected, non-empty command line to files; paste prefers local files to text, so text is read
 * only when no local file URL is present.
 */
#include "controller/Pasteboard.h"

#include "controller/Kestrom.h"
#include "controller/KestromPrivate.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace vostrel {

void copyToPasteboard(Kestrom &k)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (k.cmdSelected() && !k.commandLine().isEmpty()) {
        clipboard->clear();
        clipboard->setText(k.commandLine());
        k.showToast(QStringLiteral("Copied command line"));
        return;
    }
    QList<QUrl> urls;
    for (const FileItem &item : k.active().targetItems()) {
        if (detail::isLocal(item.url()))
            urls.append(item.url());
    }
    // Checked before the clipboard is cleared, so a copy with nothing local to offer keeps its
    // former content.
    if (urls.isEmpty())
        return;
    clipboard->clear();
    auto *data = new QMimeData;
    data->setUrls(urls);
    // GNOME's file manager pastes files only from its own list form.
    QByteArray gnome("copy");
    // Two files give "copy", then each encoded URL after a line feed, with none at the end.
    for (const QUrl &url : urls)
        gnome += '\n' + url.toEncoded();
    data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    // The clipboard takes ownership of `data`, which must not be deleted or used afterwards.
    clipboard->setMimeData(data);
    k.showToast(QStringLiteral("Copied %1 item(s) to clipboard").arg(urls.size()));
}

QString pastedCommandText(const QString &text)
{
    QString line = text;
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    // Pairs go first; replaced singly, "a\r\nb" would get two blanks instead of one.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return line;
}

void pasteFromPasteboard(Kestrom &k)
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return;
    QList<QUrl> files;
    for (const QUrl &url : data->urls()) {
        // Our own URL form, whose path keeps the file name's exact bytes.
        if (detail::isLocal(url))
            files.append(platform::localURL(platform::nativePath(url)));
    }
    if (!files.isEmpty()) {
        k.dropFiles(files, k.active().currentURL(), false);
        return;
    }
    if (!data->hasText())
        return;
    k.insertInCommandLine(pastedCommandText(data->text()));
}

} // namespace vostrel
