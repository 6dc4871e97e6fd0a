// Opening, viewing and editing the item under the cursor, the terminal, Quick Look, switching
// panes and copying paths.

#include "controller/Kestrom.h"

#include "controller/KestromPrivate.h"
#include "engine/files/Fmt.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/Desktop.h"
#include "platform/FileSystem.h"
#include "engine/files/OpenWith.h"
#include "platform/Paths.h"
#include "engine/remote/RemoteCache.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

namespace vostrel {

using detail::isLocal;

namespace {

// Text of a local path for the command line, the terminal and the clipboard.
QString pathText(const QUrl &url)
{
    return platform::displayPath(platform::nativePath(url));
}

QString singleQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// A file name as one word for a POSIX shell, byte for byte: runs of valid UTF-8 in single
// quotes, and the bytes of a sequence that is not UTF-8 produced by printf from octal escapes,
// so that only printable text is typed into the terminal whatever bytes the name holds.
QString nameAsShellWord(const QByteArray &name)
{
    const QString text = platform::pathIdentity(name);
    QString word;
    QString run;
    QString bytes;
    const auto flushRun = [&] {
        if (!run.isEmpty())
            word += singleQuoted(run);
        run.clear();
    };
    const auto flushBytes = [&] {
        if (!bytes.isEmpty())
            word += QStringLiteral("\"$(printf '") + bytes + QStringLiteral("')\"");
        bytes.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            flushBytes();
            run += text.mid(i, 2);
            ++i;
        } else if (u >= 0xdc80 && u <= 0xdcff) {
            // A byte of an invalid sequence, as pathIdentity writes it.
            flushRun();
            bytes += QStringLiteral("\\%1").arg(int(u - 0xdc00), 3, 8, QLatin1Char('0'));
        } else {
            flushBytes();
            run += QChar(u);
        }
    }
    flushRun();
    flushBytes();
    return word.isEmpty() ? QStringLiteral("''") : word;
}

// Hands a document to the desktop's default application. The desktop's opener reports
// nothing back when no application takes the file's type, so that case is found beforehand
// and told to the user.
void openOnDesktop(Kestrom &k, const FileItem &item, const QUrl &local)
{
    if (platform::applicationsForMimeType(platform::fileMimeType(local)).isEmpty()) {
        k.showToast(QStringLiteral("No application to open \u201C") + singleLine(item.fileName()) + QStringLiteral("\u201D"));
        return;
    }
    if (!platform::openWithDefaultApp(local))
        k.showToast(QStringLiteral("Could not open \u201C") + singleLine(item.fileName()) + QStringLiteral("\u201D"));
}

} // namespace

void Kestrom::openItem(const FileItem &item, PaneModel &pane)
{
    openItemTask(item, &pane);
}

QCoro::Task<void> Kestrom::openItemTask(FileItem item, QPointer<PaneModel> pane)
{
    if (!pane)
        co_return;
    const bool handled = co_await pane->open(item);
    if (handled)
        co_return;
    const std::optional<QUrl> local = co_await localCopy(item);
    if (!local)
        co_return;
    openLocalFile(item, *local);
}

void Kestrom::openLocalFile(const FileItem &item, const QUrl &local)
{
    const QByteArray path = platform::nativePath(local);
    if (isLocal(item.url())) {
        const QString ext = item.ext().toLower();
        const bool runnable = ext.isEmpty() || ext == QLatin1String("command") || ext == QLatin1String("sh");
        if (runnable && platform::isExecutableFile(path)) {
            runInTerminal(QStringLiteral("./") + nameAsShellWord(platform::lastComponent(local)),
                          platform::parentURL(local));
            return;
        }
        openOnDesktop(*this, item, local);
        return;
    }
    // A copy fetched from a server or out of an archive is only ever a document: it loses
    // its execute bits, and a program (whatever its name says) goes to the viewer rather
    // than to a desktop handler that might run it.
    platform::dropExecuteBits(path);
    if (platform::isProgramFile(path)) {
        if (windows().openSkimmet)
            windows().openSkimmet({ item }, 0, {}, 0);
        return;
    }
    openOnDesktop(*this, item, local);
}

void Kestrom::viewCursorFile()
{
    PaneModel &p = active();
    const auto cursor = p.cursorItem();
    if (!cursor || cursor->isParentUp())
        return;
    if (cursor->isDirectory()) {
        p.calcSize(*cursor);
        return;
    }
    QList<FileItem> files;
    int index = -1;
    for (const FileItem &item : p.items()) {
        if (item.isParentUp() || item.isDirectory())
            continue;
        if (index < 0 && item.id() == cursor->id())
            index = int(files.size());
        files.append(item);
    }
    if (windows().openSkimmet)
        windows().openSkimmet(files, std::max(index, 0), {}, 0);
}

void Kestrom::editCursorFile()
{
    const auto cursor = active().cursorItem();
    if (!cursor || cursor->isParentUp() || cursor->isDirectory())
        return;
    editTask(*cursor);
}

QCoro::Task<void> Kestrom::editTask(FileItem item)
{
    const std::optional<QUrl> local = co_await localCopy(item);
    if (!local)
        co_return;
    std::optional<QDateTime> modified;
    if (const auto st = platform::status(platform::nativePath(*local)))
        modified = QDateTime::fromMSecsSinceEpoch(st->mtimeSec * 1000 + st->mtimeNsec / 1000000);
    openInEditor(*local);
    if (!isLocal(item.url()) && !detail::isArchive(item.url()) && modified)
        watchRemoteEdit(*local, item, *modified);
}

void Kestrom::switchPanes()
{
    setActive(m_activeSide == PaneSide::left ? PaneSide::right : PaneSide::left);
    if (m_showQuickView && m_activeSide == PaneSide::right)
        setActive(PaneSide::left);
    QObject *t = table(m_activeSide);
    if (t && windows().focus)
        windows().focus(t, Qt::TabFocusReason);
}

bool Kestrom::runInTerminal(const QString &command, const QUrl &cwd)
{
    const TerminalSeam &terminal = detail::terminalSeam();
    if (!terminal.run)
        return false;
    setTerminalVisible(true);
    terminal.run(command, cwd);
    return true;
}

void Kestrom::toggleTerminal()
{
    const TerminalSeam &terminal = detail::terminalSeam();
    if (!m_terminalVisible && !terminal.prepare)
        return;
    setTerminalVisible(!m_terminalVisible);
    if (!m_terminalVisible)
        focusActiveTable();
    else
        terminal.prepare(active().currentURL());
}

void Kestrom::toggleQuickLook()
{
    const QuickLookSeam &panel = detail::quickLookSeam();
    if (!panel.show)
        return;
    if (panel.isVisible()) {
        panel.close();
        focusActiveTable();
        return;
    }
    PaneModel &p = active();
    const auto cursor = p.cursorItem();
    if (!cursor || cursor->isParentUp())
        return;
    if (cursor->isDirectory()) {
        p.calcSize(*cursor);
        return;
    }
    if (isLocal(cursor->url()) || RemoteCache::shared().isReady(*cursor)) {
        openQuickLookPanel();
        return;
    }
    if (p.downloading().contains(cursor->id()))
        return;
    QSet<QString> downloading = p.downloading();
    downloading.insert(cursor->id());
    p.setDownloading(downloading);
    p.setVersion(p.version() + 1);
    quickLookFetch(*cursor, &p);
}

QCoro::Task<void> Kestrom::quickLookFetch(FileItem item, QPointer<PaneModel> pane)
{
    co_await RemoteCache::shared().ensure(item, false, true);
    if (!pane)
        co_return;
    QSet<QString> downloading = pane->downloading();
    downloading.remove(item.id());
    pane->setDownloading(downloading);
    pane->setVersion(pane->version() + 1);
    const QuickLookSeam &panel = detail::quickLookSeam();
    if (pane->cursorID() == item.id() && panel.isVisible && !panel.isVisible())
        openQuickLookPanel();
}

void Kestrom::openQuickLookPanel()
{
    const QuickLookSeam &panel = detail::quickLookSeam();
    if (!panel.show)
        return;
    QObject *t = table(m_activeSide);
    if (!t)
        return;
    if (windows().focus)
        windows().focus(t, Qt::OtherFocusReason);
    panel.show(t);
}

void Kestrom::copyPathsToClipboard(bool namesOnly)
{
    PaneModel &p = active();
    QStringList lines;
    for (const FileItem &item : p.targetItems()) {
        if (namesOnly)
            lines.append(item.fileName());
        else
            lines.append(isLocal(item.url()) ? pathText(item.url()) : item.url().toString(QUrl::FullyEncoded));
    }
    if (lines.isEmpty())
        lines.append(p.displayPath());
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(lines.join(u'\n'));
    showToast(QStringLiteral("Copied %1 path(s)").arg(lines.size()));
}

} // namespace vostrel
