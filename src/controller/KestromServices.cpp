// The operations the controller needs of parts of the system that are not there yet: remote
// systems and the remote file cache. Each body only says so; the part that
// owns the operation replaces it. The connections to the terminal and the preview panel live
// here as well.

#include "controller/Kestrom.h"

#include "controller/KestromPrivate.h"
#include "remote/ConnectionProfile.h"
#include "remote/RemoteCache.h"

namespace vostrel {

namespace {

TerminalSeam &terminal()
{
    static TerminalSeam seam;
    return seam;
}

QuickLookSeam &quickLook()
{
    static QuickLookSeam seam;
    return seam;
}

void notAvailableYet()
{
    Kestrom::shared().showToast(Kestrom::notAvailableText());
}

} // namespace

namespace detail {
const TerminalSeam &terminalSeam()
{
    return terminal();
}
const QuickLookSeam &quickLookSeam()
{
    return quickLook();
}
} // namespace detail

void Kestrom::setTerminal(TerminalSeam seam)
{
    terminal() = std::move(seam);
}

void Kestrom::setQuickLookPanel(QuickLookSeam seam)
{
    quickLook() = std::move(seam);
}

// --- Remote systems ------------------------------------------------------------------------

void Kestrom::connect(const ConnectionProfile &, PaneModel &)
{
    notAvailable();
}

void Kestrom::disconnect(PaneModel &)
{
    notAvailable();
}

QCoro::Task<std::optional<QUrl>> Kestrom::localCopy(FileItem item)
{
    if (detail::isLocal(item.url))
        co_return item.url;
    notAvailable();
    co_return std::nullopt;
}

void Kestrom::openInEditor(const QUrl &)
{
    notAvailable();
}

void Kestrom::watchRemoteEdit(const QUrl &, const FileItem &, const QDateTime &)
{
    notAvailable();
}

RemoteCache &RemoteCache::shared()
{
    static RemoteCache cache;
    return cache;
}

QCoro::Task<void> RemoteCache::ensure(FileItem, bool, bool)
{
    notAvailableYet();
    co_return;
}

bool RemoteCache::isReady(const FileItem &) const
{
    return false;
}

QUrl RemoteCache::localURL(const FileItem &) const
{
    return {};
}

} // namespace vostrel
