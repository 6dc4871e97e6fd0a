// vostrel-bench view FILE: the viewer on one file on the offscreen platform: the analysis, the
// load and the text view, until the text view's first paint with the file's text, where the
// process ends. Prints the time taken in milliseconds. With --block it runs on until the whole
// text window is in and prints the longest time the window did not answer. With VSR_BENCH_SPLIT set it first times the analysis alone and
// the text view's taking of the text alone.

#include "BenchCommand.h"

#include "platform/AppIdentity.h"
#include "ui/main/AppServices.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "engine/files/FileItem.h"
#include "ui/viewer/ReadOnlyText.h"
#include "engine/render/SkimmetAnalysis.h"
#include "ui/viewer/SkimmetView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>

namespace {

using namespace vostrel;

// Notes the first paint of a text view's viewport inside `view` once it holds the file's text.
// Watching the whole application sees that paint in the very turn the text view is built in.
class PaintWatch : public QObject
{
public:
    QWidget *view = nullptr;
    bool painted = false;
    // Called right after that paint, before anything else queued in the same turn runs.
    std::function<void()> onPainted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || painted || !watched->isWidgetType())
            return false;
        auto *viewport = static_cast<QWidget *>(watched);
        auto *edit = qobject_cast<QPlainTextEdit *>(viewport->parentWidget());
        if (!edit || edit->viewport() != viewport || !view->isAncestorOf(edit) || edit->document()->isEmpty())
            return false;
        painted = true;
        QCoreApplication::sendEvent(watched, event);
        if (onPainted)
            onPainted();
        return true;
    }
};

} // namespace

int viewBench(int argc, char **argv)
{
    const bool blocks = argc == 4 && std::strcmp(argv[3], "--block") == 0;
    if (argc != 3 && !blocks) {
        std::fprintf(stderr, "usage: vostrel-bench-ui view FILE [--block]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    vostrel::platform::initAppIdentity();
    QApplication app(argc, argv);
    vostrel::appservices::connectWindows();
    QElapsedTimer timer;
    timer.start();
    if (qEnvironmentVariableIsSet("VSR_BENCH_SPLIT")) {
        QElapsedTimer t;
        t.start();
        const SkimmetLoad load = skimmet::analyze(platform::localURL(QByteArray(argv[2])), false);
        std::printf("analysis %lld ms\n", static_cast<long long>(t.elapsed()));
        t.restart();
        QPlainTextEdit edit;
        edit.setPlainText(load.text);
        std::printf("setPlainText %lld ms\n", static_cast<long long>(t.elapsed()));
        timer.restart();
    }
    FileItem item;
    item.setUrl(platform::localURL(QByteArray(argv[2])));
    item.setFileName(item.url().fileName());
    SkimmetView view({ item }, 0, {}, 0);
    view.resize(1100, 760);
    view.show();
    qint64 loadedAt = -1;
    QObject::connect(&view, &SkimmetView::loaded, [&] { loadedAt = timer.elapsed(); });
    PaintWatch watch;
    watch.view = &view;
    if (blocks) {
        // How long the window stops answering: a timer ticks every 5 ms until the whole text
        // window is in the view and coloured (and a second longer, for anything queued after
        // that), and the longest gap between two ticks is what is printed, with the first paint.
        qint64 firstPaint = -1;
        bool coloured = false;
        QObject::connect(&view, &SkimmetView::colored, [&] { coloured = true; });
        watch.onPainted = [&] { firstPaint = timer.elapsed(); };
        app.installEventFilter(&watch);
        QElapsedTimer gap;
        qint64 longest = 0;
        // The main thread's own time between two ticks as well: on a busy machine the gaps
        // also hold time the thread waited for a processor.
        const auto threadMs = [] {
            timespec t {};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
        };
        qint64 cpuAt = threadMs();
        qint64 longestCpu = 0;
        qint64 doneAt = -1;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, gap.restart());
            const qint64 cpu = threadMs();
            longestCpu = std::max(longestCpu, cpu - cpuAt);
            cpuAt = cpu;
            ReadOnlyText *text = view.textView();
            const bool done = !view.loading() && coloured && (!text || text->complete());
            if (done && doneAt < 0)
                doneAt = timer.elapsed();
            if (doneAt >= 0 && timer.elapsed() > doneAt + 1000) {
                std::printf("first paint %lld ms, all in %lld ms, longest block %lld ms (%lld ms of its own)\n",
                    static_cast<long long>(firstPaint), static_cast<long long>(doneAt),
                    static_cast<long long>(longest), static_cast<long long>(longestCpu));
                std::fflush(stdout);
                std::_Exit(0);
            }
        });
        gap.start();
        tick.start();
        return app.exec();
    }
    // The first screen is what is timed: the process ends at that paint, without taking in the
    // rest of a long text (queued behind it) or tearing the window down.
    watch.onPainted = [&] {
        std::printf("%lld ms (loaded after %lld ms)\n", static_cast<long long>(timer.elapsed()),
            static_cast<long long>(loadedAt));
        std::fflush(stdout);
        std::_Exit(0);
    };
    app.installEventFilter(&watch);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        if (!view.loading() && view.mode() != SkimmetMode::text) {
            std::fprintf(stderr, "not shown as text\n");
            return 1;
        }
    }
}
