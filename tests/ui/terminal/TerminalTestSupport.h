#pragma once

// What the terminal tests read back from a terminal: the lines it shows (scroll-back and
// screen) and the job in its foreground.

#include "ui/terminal/Terminal.h"
#include "ui/terminal/TerminalView.h"
#include "platform/Pty.h"

#include <QFile>
#include <QStringList>

namespace vostrel::test {

// How long a real shell may take to answer.
constexpr int kShellTimeout = 15000;

inline QStringList allLines(const TerminalView *view)
{
    QStringList lines;
    for (int i = 0; i < view->scrollbackSize(); ++i)
        lines.append(view->scrollbackLine(i));
    lines.append(view->screenText().split(QLatin1Char('\n')));
    return lines;
}

inline bool showsLine(const TerminalView *view, const QString &line)
{
    return allLines(view).contains(line);
}

inline bool showsText(const TerminalView *view, const QString &part)
{
    return allLines(view).join(QLatin1Char('\n')).contains(part);
}

// The terminal's foreground job is the named program (and no longer the shell's child on its
// way to it, which would not yet take a Control-C as the program does).
inline bool foregroundIs(const TerminalHost &host, const QByteArray &program)
{
    const platform::Pty *process = host.view()->process();
    if (!process)
        return false;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(process->foregroundProcessGroup()));
    return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == program;
}

} // namespace vostrel::test
