#include "app/PaneSlot.h"

#include "app/PaneView.h"
#include "app/QuickViewPane.h"
#include "controller/Kestrom.h"
#include "model/AppSettings.h"
#include "model/Fmt.h"
#include "model/PaneModel.h"
#include "model/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vostrel {

namespace {

QWidget *notYetPanel(const QString &text, QWidget *parent)
{
    auto *panel = new QWidget(parent);
    auto *layout = new QVBoxLayout(panel);
    auto *label = new QLabel(panel);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return panel;
}

} // namespace

QWidget *createPaneView(PaneSide side, Kestrom &cmd, QWidget *parent)
{
    return new PaneView(side, cmd, parent, &PaneVolumes::system());
}

QWidget *createQuickView(Kestrom &cmd, QWidget *parent)
{
    auto *view = new QuickViewPane(parent);
    PaneModel *left = &cmd.left();
    // Only while it is shown does the quick view follow the left pane's cursor.
    const auto follow = [view, left, &cmd] {
        if (!cmd.showQuickView())
            return;
        std::optional<FileItem> item;
        if (left->cursorID()) {
            if (const auto row = left->index(*left->cursorID()))
                item = left->items().at(*row);
        }
        view->setItem(item);
    };
    QObject::connect(left, &PaneModel::cursorIDChanged, view, follow);
    QObject::connect(left, &PaneModel::itemsChanged, view, follow);
    QObject::connect(&cmd, &Kestrom::showQuickViewChanged, view, follow);
    const auto colour = [view] {
        const Theme theme = Theme::named(AppSettings::shared().themeName());
        view->setColors(theme.pathInactiveBg, theme.pathInactiveText);
    };
    QObject::connect(&AppSettings::shared(), &AppSettings::themeNameChanged, view, colour);
    colour();
    QObject::connect(view, &QuickViewPane::closeRequested, view, [&cmd] {
        cmd.setShowQuickView(false);
        cmd.focusActiveTable();
    });
    QObject::connect(view, &QuickViewPane::toastRequested, &cmd, &Kestrom::showToast);
    follow();
    return view;
}

QWidget *createTerminalOverlay(Kestrom &, QWidget *parent)
{
    QWidget *panel = notYetPanel(QStringLiteral("The terminal is not available yet."), parent);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, QColor(0x12, 0x12, 0x12));
    palette.setColor(QPalette::WindowText, QColor(0xEB, 0xEB, 0xEB));
    panel->setPalette(palette);
    return panel;
}

} // namespace vostrel
