// vostrel-bench view FILE: the viewer on one file on the offscreen platform: the analysis, the
// load and the text view, until the text view's first paint with the file's text, where the
// process ends. Prints the time taken in milliseconds. With --block it runs on until the whole
// text window is in and prints the longest time the window did not answer. With VSR_BENCH_SPLIT set it first times the analysis alone and
// the text view's taking of the text alone.
//
// vostrel-bench find FILE WORD: the viewer's decoding and find over a whole file, one text
// window at a time (windows overlap by the word's length, so a hit across a window edge is
// found; only one window is held at once). Prints the byte offset of the window with the first
// hit, or "not found".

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

int findBench(const bench::BenchArgs &args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: vostrel-bench find FILE WORD\n");
        return 2;
    }
    const QString word = QString::fromUtf8(args.at(1));
    const qint64 overlap = args.at(1).size();
    auto file = platform::openRegularFile(args.at(0));
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", args.at(0).constData());
        return 1;
    }
    qint64 offset = 0;
    QByteArray window(skimmet::kTextWindow, Qt::Uninitialized);
    while (offset < file->size()) {
        if (!file->seek(offset))
            return 1;
        qint64 got = 0;
        while (got < window.size()) {
            const qint64 n = file->read(window.data() + got, window.size() - got);
            if (n <= 0)
                break;
            got += n;
        }
        if (got <= 0)
            break;
        const QByteArrayView bytes(window.constData(), got);
        const bool more = offset + got < file->size();
        const QByteArrayView whole = more ? skimmet::wholeUtf8Prefix(bytes) : bytes;
        const QString text = skimmet::decodeTextWindow(bytes, more);
        if (!ReadOnlyText::collectMatches(text, word, 0, 1).isEmpty()) {
            std::printf("%lld\n", static_cast<long long>(offset));
            return 0;
        }
        if (!more)
            break;
        offset += qMax<qint64>(whole.size() - overlap, 1);
    }
    std::printf("not found\n");
    return 1;
}

const bench::BenchCommand findCommand("find", "FILE WORD", findBench);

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
