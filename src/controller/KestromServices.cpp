// The operations the controller needs of parts of the system that are not there yet: file
// operations, remote systems and the remote file cache. Each body only says so; the part that
// owns the operation replaces it. The connections to the terminal and the preview panel live
// here as well.

#include "controller/Kestrom.h"

#include "controller/KestromPrivate.h"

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

// --- File operations -----------------------------------------------------------------------

void Kestrom::startCopyMove(TransferKind)
{
    notAvailable();
}

void Kestrom::requestDelete(bool)
{
    notAvailable();
}

void Kestrom::dropFiles(const QList<QUrl> &, const QUrl &, bool)
{
    notAvailable();
}

} // namespace vostrel
