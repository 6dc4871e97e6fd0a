// vostrel-bench-ui request DIR DST [--create N] [--finish]: F5 on every entry of DIR marked, as
// the controller runs it with the question confirmed at once, until the copy job to DST has
// started (then it is cancelled; with --finish it runs to its end, and the time from the key
// press to the job's end is reported: a copy as the window runs it). Reports the longest time the main thread did not come back
// to the event loop from the key press on, the whole time to the job's start, the longest such
// time from the cancel until the job is gone and the panes have reloaded, and the memory the
// request added (peak resident size less the size before the key press). With --create N,
// DIR is first filled with N empty files when it holds fewer entries.

#include "UiBench.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "platform/AppIdentity.h"
#include "platform/Paths.h"
#include "ui/main/AppServices.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <functional>

namespace {

using namespace vostrel;

// A list can take long to build and check: the bench waits longer than the default.
bool runUntil(const std::function<bool()> &done)
{
    return bench::runUntil(done, 600000);
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resets the peak resident size to the present one.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

int fail(const char *what)
{
    std::fprintf(stderr, "vostrel-bench request: %s\n", what);
    return 1;
}

} // namespace

int requestBench(int argc, char **argv)
{
    QTemporaryDir home;
    bench::keepSettingsIn(home);
    QApplication app(argc, argv);
    vostrel::appservices::connectWindows();

    const QStringList args = app.arguments().mid(2);
    QStringList paths;
    int create = 0;
    bool finish = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--create") && i + 1 < args.size())
            create = args[++i].toInt();
        else if (args[i] == QLatin1String("--finish"))
            finish = true;
        else
            paths.append(args[i]);
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "usage: vostrel-bench-ui request DIR DST [--create N] [--finish]\n");
        return 2;
    }
    const QByteArray path = QDir(paths[0]).absolutePath().toUtf8();
    const QByteArray dst = QDir(paths[1]).absolutePath().toUtf8();
    QDir().mkpath(QString::fromUtf8(dst));
    if (create > 0)
        bench::fillFolder(path, create);

    Kestrom &cmd = Kestrom::shared();
    AppSettings::shared().setConfirmCopy(false);
    const QUrl from = platform::localURL(path);
    const QUrl to = platform::localURL(dst);
    cmd.left().navigate(from);
    cmd.right().navigate(to);
    if (!runUntil([&] {
            return !cmd.left().loading() && cmd.left().currentURL() == from && !cmd.right().loading()
                && cmd.right().currentURL() == to;
        }))
        return fail("the folders did not load");
    QSet<QString> all;
    for (const FileItem &item : cmd.left().items()) {
        if (!item.isParentUp())
            all.insert(item.id());
    }
    cmd.left().setMarked(all);
    cmd.setActive(PaneSide::left);
    QCoreApplication::processEvents();

    // A timer that fires whenever the event loop runs: the longest gap between two of its
    // calls is the longest time the window could not react.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer beat;
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    bool started = false;
    QMetaObject::Connection watch;
    // Kept from its start: a small job may be over and gone before the loop below looks.
    std::shared_ptr<TransferJob> seen;
    const QMetaObject::Connection seeing = QObject::connect(&cmd, &Kestrom::currentJobChanged, [&] {
        if (const auto &job = cmd.currentJob()) {
            seen = job;
            watch = QObject::connect(job.get(), &TransferJob::progressChanged, [&] { started = true; });
        }
    });

    const qint64 before = statusKiB("VmRSS");
    resetPeak();
    beat.start();
    clock.start();
    cmd.startCopyMove(TransferKind::copy);
    const qint64 pressed = clock.nsecsElapsed();
    longest = std::max(longest, pressed);
    last = pressed;
    if (!runUntil([&] { return started; }))
        return fail("the job did not start");
    const qint64 total = clock.nsecsElapsed();
    beat.stop();
    const qint64 startLongest = longest;
    const qint64 peak = statusKiB("VmHWM");
    QObject::disconnect(watch);
    QObject::disconnect(seeing);
    if (finish) {
        const std::shared_ptr<TransferJob> running = std::exchange(seen, nullptr);
        // The loop sleeps until the job is gone, as the program's does: polling for the end
        // would take a processor from the copy.
        QEventLoop loop;
        QObject::connect(&cmd, &Kestrom::currentJobChanged, &loop, [&] {
            if (!cmd.currentJob())
                loop.quit();
        });
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        if (cmd.currentJob())
            loop.exec();
        if (cmd.currentJob())
            return fail("the job did not end");
        std::printf("key press to the job's start: %.1f ms\n", double(total) / 1e6);
        std::printf("key press to the job's end: %.1f ms\n", double(clock.nsecsElapsed()) / 1e6);
        for (const QString &line : running ? running->errors() : QStringList())
            std::fprintf(stderr, "%s\n", qPrintable(line));
        return running && running->errors().isEmpty() ? 0 : 1;
    }
    // The job is cancelled and let go here: from then on the longest block is the end of the
    // job on the main thread, until the job is gone and both panes have reloaded.
    seen.reset();
    std::shared_ptr<TransferJob> job = cmd.currentJob();
    qint64 endLongest = -1;
    if (job) {
        bool gone = false;
        QObject::connect(job.get(), &QObject::destroyed, [&] { gone = true; });
        TransferJob *const running = job.get();
        job.reset();
        longest = 0;
        beat.start();
        last = clock.nsecsElapsed();
        running->cancel();
        if (!runUntil([&] { return gone && !cmd.currentJob() && !cmd.left().loading() && !cmd.right().loading(); }))
            return fail("the job did not end");
        beat.stop();
        endLongest = std::max(longest, clock.nsecsElapsed() - last);
    }

    std::printf("items: %lld\n", static_cast<long long>(all.size()));
    std::printf("longest time away from the event loop: %.1f ms\n", double(startLongest) / 1e6);
    std::printf("key press to the job's start: %.1f ms\n", double(total) / 1e6);
    std::printf("longest time away from the event loop at the job's end: %.1f ms\n", double(endLongest) / 1e6);
    std::printf("memory added: %lld MiB (resident %lld MiB before)\n", static_cast<long long>((peak - before) / 1024),
        static_cast<long long>(before / 1024));
    return 0;
}
