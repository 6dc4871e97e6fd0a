// The controller's connections to the terminal and the preview panel.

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

} // namespace vostrel
