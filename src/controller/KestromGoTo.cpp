// Typed locations: the command line's cd and remote addresses, the path bar, the hotlist.

#include "controller/Kestrom.h"

#include "controller/KestromPrivate.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/VFS.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "engine/remote/SSHClient.h"

namespace vostrel {

namespace {

// Changes to the start folder on the host and shows the folder the host reports.
QCoro::Task<void> connectAndGo(SSHTarget target, QString start, QPointer<PaneModel> pane)
{
    std::shared_ptr<SSHClient> client = SSHClient::shared(target);
    const QString command = QStringLiteral("cd ") + SSHClient::remotePath(start) + QStringLiteral(" && pwd");
    QString output;
    std::optional<QString> failure;
    try {
        output = co_await client->exec(command);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    Kestrom &k = Kestrom::shared();
    if (failure) {
        k.showError(QStringLiteral("Connection failed"), *failure);
        k.setBusyText(std::nullopt);
        co_return;
    }
    QString path = output.trimmed();
    if (path.isEmpty())
        path = QStringLiteral("/");
    if (pane)
        pane->navigate(target.url(path), std::nullopt, true, std::nullopt);
    k.setBusyText(std::nullopt);
}

} // namespace

void Kestrom::goTo(const QString &text, PaneModel &pane)
{
    const QString trimmed = detail::trimBlanks(text);
    if (trimmed.isEmpty())
        return;

    if (trimmed.startsWith(QLatin1String("sftp://")) || trimmed.startsWith(QLatin1String("ssh://"))) {
        const auto url = detail::remoteURL(trimmed);
        if (!url || url->host().isEmpty()) {
            // The input is shown back, but never a password typed into it.
            showError(QStringLiteral("Invalid URL"), withoutURLPasswords(trimmed));
            return;
        }
        const SSHTarget target = *SSHTarget::fromURL(*url);
        setBusyText(QStringLiteral("Connecting to ") + target.host + QStringLiteral("…"));
        const QString path = url->path(QUrl::FullyDecoded);
        connectAndGo(target, path.isEmpty() ? QStringLiteral("/~") : path, QPointer<PaneModel>(&pane));
        return;
    }

    const QString expanded = expandTilde(trimmed);
    const QUrl target = expanded.startsWith(u'/') ? platform::localURL(expanded)
                                                  : platform::appendingName(pane.currentURL(), expanded);
    if (detail::isLocal(target)) {
        const QByteArray path = platform::cleanPath(platform::nativePath(target));
        const auto st = platform::status(path);
        if (!st || !st->isDirectory()) {
            beep();
            showToast(QStringLiteral("No such folder: ") + expanded);
            return;
        }
        // A folder named by the user is shown as a folder, also the one search results stand in.
        if (pane.feed())
            pane.setFeed(std::nullopt);
        pane.navigate(platform::localURL(path));
        return;
    }
    pane.navigate(target.adjusted(QUrl::NormalizePathSegments));
}

void Kestrom::showHistoryMenu(PaneSide side)
{
    if (table(side) && windows().showHistoryMenu)
        windows().showHistoryMenu(side);
}

} // namespace vostrel
