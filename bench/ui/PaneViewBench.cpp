// vostrel-bench paneview DIR [--create N]: opens a folder in a pane view on the offscreen
// platform and reports, each as the median of five rounds:
//   - navigate: a bare pane model lists, sorts and installs the folder;
//   - open: the same navigation in a pane that a PaneView shows, until the table's first paint
//     with the new rows;
//   - scroll: the table scrolled from top to bottom one screen at a time, each screen painted.
// With --create N, DIR is first filled with N empty files when it holds fewer entries.

#include "UiBench.h"
#include "ui/panes/FileTableBridge.h"
#include "ui/panes/PaneView.h"
#include "ui/panes/VSTableView.h"
#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "platform/AppIdentity.h"
#include "ui/main/AppServices.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>

namespace {

using namespace vostrel;
using bench::runUntil;

bool loaded(const PaneModel &pane, const QUrl &url, qsizetype rows)
{
    return !pane.loading() && pane.currentURL() == url && pane.items().size() >= rows;
}

qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Records when the watched widget has finished painting: the paint event is passed on from
// inside the filter, so the time taken includes the painting itself.
class PaintClock : public QObject
{
public:
    std::function<bool()> armed;
    qint64 paintedAt = -1;
    QElapsedTimer *clock = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || m_inside || paintedAt >= 0 || !armed || !armed())
            return false;
        m_inside = true;
        QCoreApplication::sendEvent(watched, event);
        m_inside = false;
        paintedAt = clock->elapsed();
        return true;
    }

private:
    bool m_inside = false;
};

// Each figure is the median of this many rounds.
constexpr int kRounds = 5;

int fail(const char *what)
{
    std::fprintf(stderr, "vostrel-bench paneview: %s\n", what);
    return 1;
}

} // namespace

int paneViewBench(int argc, char **argv)
{
    // Settings and caches of this run stay out of the user's own.
    QTemporaryDir home;
    bench::keepSettingsIn(home);
    QApplication app(argc, argv);
    vostrel::appservices::connectWindows();

    const QStringList args = app.arguments().mid(2);
    QString dir;
    int create = 0;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--create") && i + 1 < args.size())
            create = args[++i].toInt();
        else if (dir.isEmpty())
            dir = args[i];
    }
    if (dir.isEmpty()) {
        std::fprintf(stderr, "usage: vostrel-bench paneview DIR [--create N]\n");
        return 2;
    }
    const QByteArray path = QDir(dir).absolutePath().toUtf8();
    if (create > 0)
        bench::fillFolder(path, create);
    const QUrl big = platform::localURL(path);
    const qsizetype rows = QDir(QString::fromUtf8(path)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
    QTemporaryDir emptyDir;
    const QUrl empty = platform::localURL(emptyDir.path().toUtf8());

    // A bare pane model, and the controller's pane shown by a pane view.
    PaneModel bare(PaneSide::right, { empty });
    if (!runUntil([&] { return loaded(bare, empty, 0); }))
        return fail("the empty folder did not load");
    Kestrom &cmd = Kestrom::shared();
    PaneModel &pane = cmd.left();
    QWidget window;
    window.resize(1160, 720);
    auto *view = new PaneView(pane, cmd, &window);
    view->setGeometry(0, 0, 580, 720);
    window.show();
    pane.navigate(empty);
    if (!runUntil([&] { return loaded(pane, empty, 0); }))
        return fail("the empty folder did not load in the pane view");
    QWidget *viewport = view->table()->viewport();

    // The rounds alternate, so that both see the same load of the machine.
    QList<qint64> navigateTimes;
    QList<qint64> rowsTimes;
    QList<qint64> openTimes;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        bare.navigate(big);
        if (!runUntil([&] { return loaded(bare, big, rows); }))
            return fail("the folder did not load");
        navigateTimes << timer.elapsed();
        bare.navigate(empty);
        runUntil([&] { return loaded(bare, empty, 0); });

        PaintClock clock;
        clock.clock = &timer;
        clock.armed = [&] { return view->table()->model()->rowCount() >= rows; };
        qint64 rowsAt = -1;
        // Connected after the view's own handlers, so this is when the table has its rows.
        const auto connection = QObject::connect(&pane, &PaneModel::itemsChanged, &pane, [&] {
            if (rowsAt < 0 && view->table()->model()->rowCount() >= rows)
                rowsAt = timer.elapsed();
        });
        viewport->installEventFilter(&clock);
        timer.restart();
        pane.navigate(big);
        const bool painted = runUntil([&] { return clock.paintedAt >= 0; });
        viewport->removeEventFilter(&clock);
        QObject::disconnect(connection);
        if (!painted)
            return fail("the table never painted the folder");
        rowsTimes << rowsAt;
        openTimes << clock.paintedAt;
        if (round + 1 < kRounds) {
            pane.navigate(empty);
            runUntil([&] { return loaded(pane, empty, 0); });
            QCoreApplication::processEvents();
        }
    }

    // Scroll from top to bottom, one screen at a time, painting each.
    QScrollBar *bar = view->table()->verticalScrollBar();
    QList<qint64> scrollTimes;
    QList<qint64> scrollCpu;
    int frames = 0;
    for (int round = 0; round < kRounds; ++round) {
        bar->setValue(0);
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        const std::clock_t cpuStart = std::clock();
        frames = 0;
        const int step = std::max(1, viewport->height());
        for (int y = 0;; y += step) {
            bar->setValue(std::min(y, bar->maximum()));
            viewport->repaint();
            ++frames;
            if (y >= bar->maximum())
                break;
        }
        scrollTimes << timer.elapsed();
        scrollCpu << qint64(std::clock() - cpuStart) * 1000 / CLOCKS_PER_SEC;
    }

    const qint64 nav = median(navigateTimes);
    const qint64 open = median(openTimes);
    const qint64 scroll = median(scrollTimes);
    std::printf("rows: %lld\n", static_cast<long long>(rows + 1));
    std::printf("navigate alone: %lld ms\n", static_cast<long long>(nav));
    std::printf("open in PaneView: rows in the table after %lld ms, first paint after %lld ms, %.2f x navigate\n",
        static_cast<long long>(median(rowsTimes)), static_cast<long long>(open),
        nav > 0 ? double(open) / double(nav) : 0.0);
    const qint64 cpu = median(scrollCpu);
    std::printf("scroll end to end: %d screens in %lld ms, %.2f ms per screen; %lld ms of CPU time\n", frames,
        static_cast<long long>(scroll), frames > 0 ? double(scroll) / frames : 0.0, static_cast<long long>(cpu));
    return 0;
}
