#pragma once

#include <QWidget>

#include <functional>

namespace vostrel {

// The pane area: lays out rulers, panes and gutter through the controller after every resize.
class DiffContainer : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    std::function<void()> onLayout;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (onLayout)
            onLayout();
    }
};

} // namespace vostrel
