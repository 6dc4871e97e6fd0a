/*
 * Forwards text formatting, plist, message, colouring and viewer-widget requests to function slots
 * held in one process-wide table. Each wrapper looks its slot up at call time and, if the slot is
 * empty, returns a neutral answer (nullopt, false or a null widget). Callers must therefore treat
 * that answer as an ordinary outcome.
 */
#include "viewer/RendererSeams.h"

namespace vostrel {

RendererSeamTable &rendererSeams()
{
    // Built on the first call, so code that runs during static initialisation elsewhere still
    // finds a constructed table. Later reads and assignments of slots take no lock.
    static RendererSeamTable table;
    return table;
}

std::optional<QString> seamBeautify(const QString &text, const QString &ext)
{
    const auto &f = rendererSeams().beautify;
    return f ? f(text, ext) : std::nullopt;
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
