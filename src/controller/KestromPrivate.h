#pragma once

// Helpers shared by the controller's source files.

#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"

#include <QUrl>

#include <optional>

namespace vostrel::detail {

// The user's home folder as a local URL.
QUrl homeURL();

inline bool isLocal(const QUrl &url)
{
    return url.scheme() == QLatin1String("file");
}
inline bool isArchive(const QUrl &url)
{
    return url.scheme() == QLatin1String("arc");
}
inline bool isRemote(const QUrl &url)
{
    return url.scheme() == QLatin1String("sftp") || url.scheme() == QLatin1String("ssh");
}

// The terminal and the preview panel the application shell connected (empty until then).
const TerminalSeam &terminalSeam();
const QuickLookSeam &quickLookSeam();

// Milliseconds on the monotonic clock (the Esc prefix window).
qint64 monotonicMs();

// Blanks and tabs trimmed from both ends (line breaks stay).
QString trimBlanks(const QString &text);

// An "sftp://" or "ssh://" text as a URL whose path is the typed path character for
// character ("#", "?", "%" and blanks included). Nothing when it does not parse, or when its
// host or user begins with "-".
std::optional<QUrl> remoteURL(const QString &text);

} // namespace vostrel::detail
