// The folder history menu: the folders the pane's tab has left, oldest first.

#include "ui/menus/ClosureMenu.h"
#include "ui/menus/Menus.h"
#include "controller/Kestrom.h"
#include "controller/KestromPrivate.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"

#include <QMenu>

namespace vostrel {

namespace {

// The path of a local folder; otherwise the URL with its escapes decoded, or as it stands
// when the decoded bytes are not text.
QString historyTitle(const QUrl &url)
{
    if (detail::isLocal(url))
        return platform::displayPath(platform::nativePath(url));
    const QByteArray encoded = url.toEncoded();
    const QByteArray decoded = QByteArray::fromPercentEncoding(encoded);
    const QString text = QString::fromUtf8(decoded);
    if (text.toUtf8() != decoded)
        return QString::fromLatin1(encoded);
    return text;
}

} // namespace

void showHistoryMenu(PaneSide side)
{
    Kestrom &k = Kestrom::shared();
    QWidget *t = qobject_cast<QWidget *>(k.table(side));
    if (!t)
        return;
    QPointer<PaneModel> p(&k.pane(side));
    auto *menu = new QMenu(t);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("historyMenu"));
    for (const QUrl &url : p->historyURLs()) {
        // The item keeps the location itself, so no character of it depends on the title.
        menu->addAction(new ClosureMenuItem(
            historyTitle(url),
            [p, url] {
                if (p)
                    p->navigate(url, std::nullopt, true, std::nullopt);
            },
            menu));
    }
    if (menu->isEmpty())
        menu->addAction(QStringLiteral("No history"))->setEnabled(false);
    popUpForPanel(menu, t);
}

} // namespace vostrel
