// vostrel-bench navigate DIR [--sort name|ext|size|date]: lists, filters, sorts and installs a
// folder once through a pane's own pipeline, headless, and reports the rows it shows.
#include "model/PaneModel.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <cstdio>

int navigateBench(const QStringList &args)
{
    using namespace vostrel;
    QString dir;
    SortKey key = SortKey::name;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--sort") && i + 1 < args.size()) {
            const auto parsed = sortKeyFromString(args[++i]);
            if (!parsed) {
                std::fprintf(stderr, "vostrel-bench navigate: unknown sort key %s\n", qPrintable(args[i]));
                return 2;
            }
            key = *parsed;
        } else if (dir.isEmpty()) {
            dir = args[i];
        }
    }
    if (dir.isEmpty()) {
        std::fprintf(stderr, "usage: vostrel-bench navigate DIR [--sort name|ext|size|date]\n");
        return 2;
    }

    QElapsedTimer timer;
    timer.start();
    PaneModel pane(PaneSide::left, {platform::localURL(QFile::encodeName(dir))});
    // The order is read when the listing is prepared, so it can still be set now.
    pane.setSortKey(key);
    pane.setSortAscending(true);
    int status = 0;
    QObject::connect(&pane, &PaneModel::versionChanged, qApp, [&] { QCoreApplication::exit(0); });
    QObject::connect(&pane, &PaneModel::errorMessageChanged, qApp, [&] {
        std::fprintf(stderr, "vostrel-bench navigate: %s\n", qPrintable(pane.errorMessage().value_or(QString())));
        status = 1;
        QCoreApplication::exit(1);
    });
    QCoreApplication::exec();
    std::printf("%lld rows in %lld ms\n", static_cast<long long>(pane.items().size()),
                static_cast<long long>(timer.elapsed()));
    return status;
}
