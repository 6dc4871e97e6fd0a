/*
 * Queues three single-shot attempts on the event loop, each checking the view afresh; the view is
 * also the timers' context, so none runs after its destruction.
 */
#include "ui/common/FocusSoon.h"

#include <QPointer>
#include <QTimer>

namespace vostrel {

void focusSoon(QWidget *view)
{
    const QPointer<QWidget> guarded(view);
    for (int delay : { 0, 150, 500 }) {
        QTimer::singleShot(delay, view, [guarded] {
            QWidget *w = guarded.data();
            if (!w || !w->isVisible() || w->window() == w)
                return;
            if (w->window()->focusWidget() == w && w->hasFocus())
                return;
            w->setFocus(Qt::OtherFocusReason);
        });
    }
}

} // namespace vostrel
