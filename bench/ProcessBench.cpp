/*
 * Times one child process and prints its output sizes, status and throughput. The command is
 * resolved to a path first, outside the timed part; then a coroutine runs it while the caller
 * waits on the event loop. A failure to run it comes back as an empty result with its text in
 * `error`.
 */
#include "ProcessBench.h"

#include "engine/files/Process.h"
#include "engine/files/VFS.h"

#include <QElapsedTimer>
#include <QStandardPaths>

#include <cstdio>
#include <optional>

#include <qcoro/qcorotask.h>

namespace {

// QCoro::waitFor does not return when the task throws, so the error is turned into text here.
QCoro::Task<std::optional<vostrel::ProcessResult>> runCatching(QString path, QStringList args, QString *error)
{
    // The caller's `error` outlives this coroutine, because waitFor blocks until it ends.
    try {
        co_return co_await vostrel::runProcess(path, args);
    } catch (const vostrel::VFSError &e) {
        *error = e.message;
    }
    co_return std::nullopt;
}

} // namespace

int runProcessBench(const QStringList &args)
{
    QStringList command = args;
    if (!command.isEmpty() && command.first() == QLatin1String("--"))
        command.removeFirst();
    if (command.isEmpty()) {
        std::fprintf(stderr, "usage: vostrel-bench run -- CMD ARGS...\n");
        return 2;
    }
    QString path = command.takeFirst();
    if (!path.startsWith(u'/')) {
        const QString found = QStandardPaths::findExecutable(path);
        if (found.isEmpty()) {
            std::fprintf(stderr, "vostrel-bench: %s not found in PATH\n", qPrintable(path));
            return 2;
        }
        path = found;
    }

    QString error;
    QElapsedTimer clock;
    clock.start();
    const std::optional<vostrel::ProcessResult> result = QCoro::waitFor(runCatching(path, command, &error));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!result) {
        std::fprintf(stderr, "vostrel-bench: %s: %s\n", qPrintable(path), qPrintable(error));
        return 1;
    }
    // Both streams count towards the rate: 3 MiB on out and 1 MiB on err in 2 s print 2.0 MiB/s.
    const qint64 total = result->out.size() + result->err.size();
    std::printf("out %lld bytes, err %lld bytes, status %d, %.3f s, %.1f MiB/s\n", qint64(result->out.size()),
                qint64(result->err.size()), result->status, seconds, double(total) / (1024.0 * 1024.0) / seconds);
    // The child's status is printed above but does not become this command's own.
    return 0;
}
