/*
 * Connects the viewer to its renderers through one process-wide table of replaceable functions.
 * The first call of rendererSeams() fills in the data renderers, and each seam function looks up
 * its entry on every call and passes on the answer. An empty entry gives the same "none" as a
 * renderer that has nothing for the input, so callers need a single fallback.
 */
#include "engine/render/RendererSeams.h"

#include "engine/render/CodePreview.h"
#include "engine/render/MsgParser.h"
#include "engine/render/PlistNode.h"
#include "engine/render/TextFormat.h"

namespace vostrel {

namespace {

RendererSeamTable defaultSeams()
{
    RendererSeamTable table;
    table.beautify = [](const QString &text, const QString &ext, QByteArrayView original) {
        return TextFormat::beautify(text, ext, original);
    };
    table.loadPlist = [](const QByteArray &bytes) -> std::optional<PlistLoad> {
        auto loaded = PlistNode::load(bytes);
        if (!loaded)
            return std::nullopt;
        // The tree is moved to the heap and shared as const, so several holders can use the same
        // nodes without copying them.
        return PlistLoad { std::make_shared<const PlistNode>(std::move(loaded->tree)), std::move(loaded->xml),
            loaded->xmlCut };
    };
    table.renderMessage = [](const QByteArray &bytes) { return MsgParser::render(bytes); };
    table.isXmlExtension = [](const QString &lowerExt) { return TextFormat::xmlExts().contains(lowerExt); };
    table.colorize = [](const QString &text, const QString &ext, const QString &name,
                         bool markup) -> std::optional<QList<ColorRun>> {
        // The markup flag wins over extension and name: with it set, even "notes.txt" is coloured
        // as XML.
        const std::optional<CodePreview::Lang> lang = markup ? std::optional(CodePreview::xml())
                                                             : CodePreview::lang(ext, name);
        // No language gives none, while a known language without coloured runs gives an empty
        // list.
        if (!lang)
            return std::nullopt;
        QList<ColorRun> runs;
        for (const CodePreview::Run &run : CodePreview::attributed(text, *lang).runs) {
            // Plain stretches take the view's own text colour.
            if (run.cls != 0)
                runs.append(ColorRun { run.start, run.length, run.cls });
        }
        return runs;
    };
    // The three views are widgets: the windows connect them at start-up.
    return table;
}

} // namespace

RendererSeamTable &rendererSeams()
{
    // Construction is thread-safe, but later reads and writes of the entries take no lock, so
    // replace them before other threads use the seams.
    static RendererSeamTable table = defaultSeams();
    return table;
}

std::optional<QString> seamBeautify(const QString &text, const QString &ext, QByteArrayView original)
{
    const auto &f = rendererSeams().beautify;
    // Calling an empty std::function throws, so the entry is tested first.
    return f ? f(text, ext, original) : std::nullopt;
}

std::optional<PlistLoad> seamLoadPlist(const QByteArray &bytes)
{
    const auto &f = rendererSeams().loadPlist;
    return f ? f(bytes) : std::nullopt;
}

std::optional<QString> seamRenderMessage(const QByteArray &bytes)
{
    const auto &f = rendererSeams().renderMessage;
    return f ? f(bytes) : std::nullopt;
}

bool seamIsXmlExtension(const QString &lowerExt)
{
    const auto &f = rendererSeams().isXmlExtension;
    // With an empty entry, && stops before the call and the answer is false.
    return f && f(lowerExt);
}

std::optional<QList<ColorRun>> seamColorize(const QString &text, const QString &ext, const QString &name, bool markup)
{
    const auto &f = rendererSeams().colorize;
    return f ? f(text, ext, name, markup) : std::nullopt;
}

QWidget *seamPlistTreeView(const std::shared_ptr<const PlistNode> &root, QWidget *parent)
{
    const auto &f = rendererSeams().plistTreeView;
    // The view entries start empty, so this gives null until one is connected.
    return f ? f(root, parent) : nullptr;
}

QWidget *seamDatabaseView(const QUrl &localURL, QWidget *parent)
{
    const auto &f = rendererSeams().databaseView;
    return f ? f(localURL, parent) : nullptr;
}

QWidget *seamDumpTableView(const QUrl &localURL, DumpKind kind, QWidget *parent)
{
    const auto &f = rendererSeams().dumpTableView;
    return f ? f(localURL, kind, parent) : nullptr;
}

} // namespace vostrel
