// vostrel-bench find FILE WORD: the viewer's decoding and find over a whole file, one text
// window at a time (windows overlap by the word's length, so a hit across a window edge is
// found; only one window is held at once). Prints the byte offset of the window with the first
// hit, or "not found". Here rather than beside the viewer's other jobs: the window libraries
// that program loads take longer to start than a tool like grep takes for the whole job.
#include "BenchCommand.h"

#include "engine/render/SkimmetAnalysis.h"
#include "engine/render/TextFind.h"
#include "platform/RegularFile.h"
#include "platform/WorkPool.h"

#include <cstdio>

namespace vostrel::bench {

namespace {

int findBench(const BenchArgs &args)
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
    // Read as the viewer reads its window (into large pages where the machine has them).
    QByteArray window(skimmet::kTextWindow, Qt::Uninitialized);
    platform::adviseLargePages(window.data(), window.size());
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
        if (textfind::next(text, word, 0) >= 0) {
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

const BenchCommand findCommand("find", "FILE WORD", findBench);

} // namespace

} // namespace vostrel::bench
