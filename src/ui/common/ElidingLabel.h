#pragma once

// A one-line label that asks for room for its whole text and, only when the window cannot give
// it that much, draws it shortened with an ellipsis where the text loses least.

#include <QLabel>

namespace vostrel {

class ElidingLabel : public QLabel
{
public:
    explicit ElidingLabel(Qt::TextElideMode mode, QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    // The part of the text that is shortened first, at its end, while the rest still fits.
    void setShortenFirst(qsizetype from, qsizetype length);
    // The text as drawn in the label's present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode;
    qsizetype m_firstFrom = -1;
    qsizetype m_firstLength = 0;
};

} // namespace vostrel
