// Find Files without its window: a name search and a text search over a local tree.
#include "BenchCommand.h"

#include "platform/Paths.h"
#include "engine/tools/SearchModel.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>

namespace vostrel::bench {

namespace {

// Both commands end in search(), which fills the parameters, starts the model, waits in a local
// event loop until searchingChanged reports false, and then writes one native path per line to
// stdout and the model's status to stderr. A search without hits still returns 0, and wrong
// arguments give 2. find-name passes an empty text, while find-text passes the mask * so that
// names do not limit it.
int search(const QByteArray &root, const QString &mask, const QString &text, bool caseSensitive)
{
    SearchModel model;
    SearchModel::Params p;
    p.dir = platform::localURL(root);
    p.mask = mask;
    p.text = text;
    p.caseSensitive = caseSensitive;
    p.skipJunk = false;
    QEventLoop loop;
    QObject::connect(&model, &SearchModel::searchingChanged, &loop, [&](bool on) {
        if (!on)
            loop.quit();
    });
    model.start(p);
    // A search that ends inside start() calls quit() before the loop runs, which has no effect, so
    // exec() would then wait for a signal already sent.
    if (model.searching())
        loop.exec();
    for (const SearchResult &r : model.results()) {
        const QByteArray path = platform::nativePath(r.url);
        std::fwrite(path.constData(), 1, size_t(path.size()), stdout);
        std::fputc('\n', stdout);
    }
    std::fprintf(stderr, "%s\n", qPrintable(model.status()));
    return 0;
}

int findName(const BenchArgs &args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: vostrel-bench find-name ROOT MASK\n");
        return 2;
    }
    return search(args[0], QString::fromUtf8(args[1]), QString(), false);
}

int findText(const BenchArgs &args)
{
    BenchArgs rest = args;
    // -i counts only as the first argument and is taken off before the size check, so "-i ROOT
    // TEXT" leaves two.
    const bool insensitive = !rest.isEmpty() && rest.first() == "-i";
    if (insensitive)
        rest.removeFirst();
    if (rest.size() != 2) {
        std::fprintf(stderr, "usage: vostrel-bench find-text [-i] ROOT TEXT\n");
        return 2;
    }
    return search(rest[0], QStringLiteral("*"), QString::fromUtf8(rest[1]), !insensitive);
}

const BenchCommand findNameCommand("find-name", "ROOT MASK", findName);
const BenchCommand findTextCommand("find-text", "[-i] ROOT TEXT", findText);

} // namespace

} // namespace vostrel::bench
