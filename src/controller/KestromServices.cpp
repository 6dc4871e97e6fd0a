// The controller's connections to the terminal, the preview panel and the windows.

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

WindowSeam &windowSeam()
{
    static WindowSeam seam;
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

void Kestrom::setWindows(WindowSeam seam)
{
    windowSeam() = std::move(seam);
}

const WindowSeam &Kestrom::windows()
{
    return windowSeam();
}

} // namespace vostrel
