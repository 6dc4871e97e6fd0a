// vostrel-bench-ui diffedit A B [EDITS]: the diff editor on two files, its pane area shown, on
// the offscreen platform unless one is named. A timer that asks to run every 5 ms notes the
// longest time the event loop did not get to it: while the files load and are first compared,
// and then for each of EDITS edits (a character typed in the middle of the left pane, up to
// the comparison of it shown). Prints, in milliseconds, the load's total time and longest
// block, the median and largest longest block of an edit, the median time until an edit is
// compared and shown, and the peak resident memory in MB.

#include "UiBench.h"
#include "platform/WorkPool.h"
#include "ui/tools/DiffContainer.h"
#include "ui/tools/DiffEditorController.h"
#include "ui/tools/DiffTextView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace vostrel;

// The longest gap between two turns of the event loop since the last reset.
class BlockProbe
{
public:
    BlockProbe()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.restart());
        });
        m_clock.start();
        m_timer.start();
    }
    void reset()
    {
        m_longest = 0;
        m_clock.restart();
    }
    qint64 longest() const { return std::max(m_longest, m_clock.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

long peakMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    return -1;
}

qint64 median(std::vector<qint64> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int diffEditBench(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: vostrel-bench-ui diffedit A B [EDITS]\n");
        return 2;
    }
    // As the program sets the allocator up at start.
    platform::tuneAllocator();
    QTemporaryDir home;
    bench::keepSettingsIn(home);
    QApplication app(argc, argv);
    const int edits = argc > 4 ? std::atoi(argv[4]) : 5;
    QElapsedTimer total;
    total.start();
    BlockProbe probe;
    DiffEditorController ctl(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])),
        QUrl::fromLocalFile(QString::fromLocal8Bit(argv[3])), true, true);
    ctl.container()->resize(1200, 800);
    ctl.container()->show();
    if (!bench::runUntil([&] { return !ctl.loading() && !ctl.status().isEmpty(); }, 600000) || !ctl.message().isEmpty()) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(ctl.message()));
        return 1;
    }
    const qint64 loadMs = total.elapsed();
    const qint64 loadBlock = probe.longest();

    std::vector<qint64> blocks, shown;
    DiffTextView *tv = ctl.left().tv;
    for (int i = 0; i < edits; ++i) {
        probe.reset();
        QElapsedTimer clock;
        clock.start();
        tv->setCursorPos({ tv->lineCount() / 2 + i * 7, 0 });
        tv->insertText(QStringLiteral("x"));
        if (!bench::runUntil([&] { return ctl.appliedGen() == ctl.editGen(); }, 600000))
            return 1;
        shown.push_back(clock.elapsed());
        blocks.push_back(probe.longest());
    }
    std::printf("load %lld ms, load block %lld ms, edit block median %lld ms max %lld ms, edit shown median %lld ms "
                "(after the 500 ms pause), peak %ld MB\n",
        static_cast<long long>(loadMs), static_cast<long long>(loadBlock), static_cast<long long>(median(blocks)),
        static_cast<long long>(blocks.empty() ? 0 : *std::max_element(blocks.begin(), blocks.end())),
        static_cast<long long>(median(shown)), peakMB());
    return 0;
}
