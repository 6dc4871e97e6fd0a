#pragma once

#include <QPointer>
#include <QWidget>

namespace vostrel {

class DiffEditorController;

// The strip between the panes: a band for every visible difference block, with the arrows
// that copy it to a side that may be changed.
class DiffGutter : public QWidget
{
    Q_OBJECT
public:
    explicit DiffGutter(QWidget *parent = nullptr);

    QPointer<DiffEditorController> ctl;

    static QRect rightArrowBox(qreal top) { return QRect(5, int(top) + 1, 18, 16); }
    QRect leftArrowBox(qreal top) const { return QRect(width() - 23, int(top) + 1, 18, 16); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void drawArrow(QPainter &p, const QString &arrow, const QRect &box);
};

} // namespace vostrel
