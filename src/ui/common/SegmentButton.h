#pragma once

// One segment of a choice among a few (a format, an algorithm). The chosen one is drawn in the
// theme's highlight: the style's own mark of a pressed button is too faint to see in a dark
// palette.

#include <QPushButton>

namespace vostrel {

class SegmentButton : public QPushButton
{
public:
    explicit SegmentButton(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace vostrel
