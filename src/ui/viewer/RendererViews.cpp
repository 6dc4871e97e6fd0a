/*
 * Fills the table from rendererSeams() with factories, so code holding the table can build these
 * views knowing only QWidget.
 */
#include "ui/viewer/RendererViews.h"

#include "engine/render/PlistNode.h"
#include "engine/render/RendererSeams.h"
#include "platform/Paths.h"
#include "ui/database/DBBrowserView.h"
#include "ui/database/DumpTableView.h"
#include "ui/viewer/PlistTreeView.h"

namespace vostrel {

void connectRendererViews()
{
    // Has to be a reference: assignments to a copy would be lost on return.
    RendererSeamTable &table = rendererSeams();
    // A null root gives a null widget, so the caller must check the result.
    table.plistTreeView = [](const std::shared_ptr<const PlistNode> &root, QWidget *parent) -> QWidget * {
        return root ? new PlistTreeView(root, parent) : nullptr;
    };
    // This factory hands on a native path, while the one for dumps passes its URL unchanged.
    table.databaseView = [](const QUrl &localURL, QWidget *parent) -> QWidget * {
        return makeDatabaseBrowser(platform::nativePath(localURL), parent);
    };
    table.dumpTableView = [](const QUrl &localURL, DumpKind kind, QWidget *parent) -> QWidget * {
        return makeDumpTableView(localURL, kind, parent);
    };
}

} // namespace vostrel
