#include "PlacesSupport.h"

#include "ui/menus/ClosureMenu.h"

#include <QApplication>
#include <QWidgetAction>

namespace vostrel::test {

QMenu *openMenu(const char *name)
{
    QMenu *found = nullptr;
    // The drive menu opens once its connection checks have run on the engine's pool, which a
    // loaded machine may keep busy for a while.
    waitUntil(
        [&] {
            found = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            return found && found->objectName() == QLatin1String(name);
        },
        20000);
    return found && found->objectName() == QLatin1String(name) ? found : nullptr;
}

QStringList menuTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions()) {
        QString text = action->text();
        if (action->isSeparator())
            text = QStringLiteral("-");
        else if (auto *widget = qobject_cast<QWidgetAction *>(action))
            text = static_cast<EjectRowView *>(widget->defaultWidget())->title();
        if (!action->isEnabled())
            text += QStringLiteral(" [off]");
        out.append(text);
    }
    return out;
}

QAction *menuAction(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace vostrel::test
