// Content renderers: the pretty-printers and the highlighter over one file, as the viewer runs
// them (decode the bytes, then format, writing the pretty text, or colour, reporting the runs).
#include "BenchCommand.h"

#include "engine/render/CodePreview.h"
#include "engine/render/SkimmetAnalysis.h"
#include "engine/render/TextFormat.h"
#include "platform/RegularFile.h"

#include <QFile>

#include <cstdio>

namespace vostrel::bench {

namespace {

std::optional<QByteArray> readBytes(const QByteArray &path)
{
    auto bytes = platform::readRegularFile(path, qint64(1) << 40);
    if (!bytes)
        std::fprintf(stderr, "cannot read %s\n", path.constData());
    return bytes;
}

// As the viewer decodes its text window.
QString decode(const QByteArray &bytes)
{
    return skimmet::decodeTextWindow(bytes, false);
}

std::optional<QString> readText(const QByteArray &path)
{
    const auto bytes = readBytes(path);
    return bytes ? std::optional(decode(*bytes)) : std::nullopt;
}

bool writeOut(QByteArrayView bytes)
{
    return std::fwrite(bytes.data(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size());
}

// Writes the whole pretty text to standard output, as the standard tools do.
int pretty(const BenchArgs &args)
{
    if (args.size() != 2 || (args[0] != "json" && args[0] != "xml")) {
        std::fprintf(stderr, "usage: pretty json|xml FILE\n");
        return 2;
    }
    const auto bytes = readBytes(args[1]);
    if (!bytes)
        return 1;
    // Written out piece by piece as the form is made: XML from the file's bytes, in the encoding
    // they declare, as the library's printer makes it (the decoded text only where the bytes give
    // no form); JSON straight from its bytes.
    bool refused = false;
    char last = 0;
    const TextFormat::Sink write = [&refused, &last](QByteArrayView part) {
        refused = refused || !writeOut(part);
        if (!part.isEmpty())
            last = part.back();
        return !refused;
    };
    const bool json = args[0] == "json";
    const bool written = json ? TextFormat::jsonBytesTo(*bytes, false, write) : TextFormat::xmlBytesTo(*bytes, write);
    if (refused) {
        std::fprintf(stderr, "cannot write the output\n");
        return 1;
    }
    if (json) {
        if (!written) {
            std::fprintf(stderr, "no pretty form\n");
            return 1;
        }
        // jq ends its output with a line feed.
        if (last != '\n' && std::fputc('\n', stdout) == EOF) {
            std::fprintf(stderr, "cannot write the output\n");
            return 1;
        }
    } else if (!written) {
        const auto out = TextFormat::xml(decode(*bytes));
        if (!out) {
            std::fprintf(stderr, "no pretty form\n");
            return 1;
        }
        if (!writeOut(out->toUtf8())) {
            std::fprintf(stderr, "cannot write the output\n");
            return 1;
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int highlight(const BenchArgs &args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: highlight FILE\n");
        return 2;
    }
    const auto text = readText(args[0]);
    if (!text)
        return 1;
    const QByteArray name = args[0].mid(args[0].lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    const QString ext = dot > 0 && dot + 1 < name.size() ? QString::fromUtf8(name.mid(dot + 1)) : QString();
    const CodePreview::Lang lang = TextFormat::xmlExts().contains(ext.toLower())
        ? CodePreview::xml()
        : CodePreview::lang(ext, QString::fromUtf8(name)).value_or(CodePreview::plain());
    const auto coloured = CodePreview::attributed(*text, lang);
    std::printf("%lld runs\n", static_cast<long long>(coloured.runs.size()));
    return 0;
}

const BenchCommand prettyCommand("pretty", "json|xml FILE", pretty);
const BenchCommand highlightCommand("highlight", "FILE", highlight);

} // namespace

} // namespace vostrel::bench
