/*
 * Helps tests that open popup menus or talk to SSH hosts. Constructing a FakeSSH clears its static
 * state and installs a backend that answers from that state; destroying it sets an empty backend.
 * A test therefore fills in live, output or the failures after constructing it, and reads commands
 * and disconnected afterwards.
 */
#include "PlacesSupport.h"

#include "ui/menus/ClosureMenu.h"
#include "engine/files/VFS.h"

#include <QApplication>
#include <QWidgetAction>

namespace vostrel::test {

namespace {

QCoro::Task<QString> fakeExec(SSHTarget, QString command)
{
    // Recorded before the failure is thrown, so failed commands are listed too.
    FakeSSH::commands.append(command);
    if (FakeSSH::failure)
        throw VFSError(*FakeSSH::failure);
    co_return FakeSSH::output;
}

QCoro::Task<std::optional<QString>> fakeDisconnect(SSHTarget target)
{
    FakeSSH::disconnected.append(target);
    // A failure set for the host goes before the general one.
    if (const auto found = FakeSSH::disconnectFailures.constFind(target.host);
        found != FakeSSH::disconnectFailures.cend())
        co_return *found;
    co_return FakeSSH::disconnectFailure;
}

} // namespace

QMenu *openMenu(const char *name)
{
    QMenu *found = nullptr;
    waitUntil([&] {
        found = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        return found && found->objectName() == QLatin1String(name);
    });
    // Checked again because the wait can run out with no popup or another one open.
    return found && found->objectName() == QLatin1String(name) ? found : nullptr;
}

QStringList menuTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions()) {
        // For a row made of a widget the title comes from the widget, not from the action's text.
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

FakeSSH::FakeSSH()
{
    live.clear();
    commands.clear();
    output.clear();
    failure.reset();
    disconnectFailure.reset();
    disconnectFailures.clear();
    disconnected.clear();
    SSHClient::setBackend(
        { [](const SSHTarget &target, int) { return live.contains(target); }, fakeExec, fakeDisconnect });
}

FakeSSH::~FakeSSH()
{
    SSHClient::setBackend({});
}

} // namespace vostrel::test
