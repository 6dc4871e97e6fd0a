// The menu entries of cloud file providers' items: downloading or dropping the local copies
// of placeholders. Where the system has no cloud provider, no item is a cloud item.

#include "ui/menus/ClosureMenu.h"
#include "ui/menus/Menus.h"
#include "controller/Kestrom.h"
#include "controller/KestromPrivate.h"
#include "engine/panes/PaneModel.h"
#include "platform/CloudProvider.h"
#include "platform/Paths.h"

#include <QPointer>

namespace vostrel {

namespace {

// The parent entry is left out, since acting on it would reach the whole folder above. The local
// check comes first, so no native path is asked for a remote address.
bool isCloudItem(const FileItem &item)
{
    return detail::isLocal(item.url()) && !item.isParentUp()
        && platform::CloudProvider::current().isCloudPath(platform::nativePath(item.url()));
}

} // namespace

// Builds up to two entries for the pane's target items, or none when no cloud item is among them.
// The entries belong to parent.
QList<ClosureMenuItem *> cloudMenuItems(Kestrom &k, PaneModel &pane, QObject *parent)
{
    QList<FileItem> items;
    for (const FileItem &item : pane.targetItems()) {
        if (isCloudItem(item))
            items.append(item);
    }
    if (items.isEmpty())
        return {};
    // The entries may outlive the controller; the guarded pointer then makes them do nothing.
    QPointer<Kestrom> self(&k);
    QList<ClosureMenuItem *> out;
    // A folder counts as something to fetch even when it is present itself, as its contents may
    // not be. A lone placeholder file gets only the download entry, a lone local file only the
    // removal, and a local folder both.
    const bool anyToFetch
        = std::any_of(items.begin(), items.end(), [](const FileItem &i) { return i.dataless() || i.isDirectory(); });
    const bool anyLocal = std::any_of(items.begin(), items.end(), [](const FileItem &i) { return !i.dataless(); });
    if (anyToFetch) {
        // Both entries carry the full list as it was when the menu was built, not just the items
        // that made them appear. Later changes to the marks have no effect on it.
        out.append(new ClosureMenuItem(
            QStringLiteral("Download Now"),
            [self, items] {
                if (self)
                    self->cloudDownload(items);
            },
            parent));
    }
    if (anyLocal) {
        out.append(new ClosureMenuItem(
            QStringLiteral("Remove Download (keep in iCloud)"),
            [self, items] {
                if (self)
                    self->cloudEvict(items);
            },
            parent));
    }
    return out;
}

} // namespace vostrel
