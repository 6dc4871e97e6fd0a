// Typed locations: the command line's cd and remote addresses, the path bar, the hotlist.

#include "controller/Kestrom.h"

#include "controller/KestromPrivate.h"
#include "model/PaneModel.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace vostrel {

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
        // Reaching the host needs the SSH client.
        notAvailable();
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
        pane.navigate(platform::localURL(path));
        return;
    }
    pane.navigate(target.adjusted(QUrl::NormalizePathSegments));
}

} // namespace vostrel
