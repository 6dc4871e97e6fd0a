/*
 * Paints a one-line label whose text may not fit. text() keeps the whole string; at each paint
 * shownText() works out from the present width what to draw, and paintEvent hands that to the
 * style, so nothing has to be redone on resize.
 */
#include "ui/common/ElidingLabel.h"

#include <QPainter>
#include <QStyle>

namespace vostrel {

ElidingLabel::ElidingLabel(Qt::TextElideMode mode, QWidget *parent)
    : QLabel(parent)
    , m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Its whole width while there is room, less (never below an ellipsis) when there is not.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ElidingLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return { fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + m.left() + m.right(),
        fontMetrics().height() + m.top() + m.bottom() };
}

void ElidingLabel::setShortenFirst(qsizetype from, qsizetype length)
{
    m_firstFrom = from;
    m_firstLength = length;
    update();
}

QString ElidingLabel::shownText() const
{
    const QString whole = text();
    const QFontMetrics metrics = fontMetrics();
    const int width = contentsRect().width();
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    // A range outside the text is ignored. With width 100, head 30 and tail 40, the marked part
    // gets 30; if even an ellipsis needs more, the whole text is elided by m_mode instead.
    if (m_firstFrom >= 0 && m_firstLength > 0 && m_firstFrom + m_firstLength <= whole.size()) {
        const QString head = whole.left(m_firstFrom), tail = whole.mid(m_firstFrom + m_firstLength);
        const int room = width - metrics.horizontalAdvance(head) - metrics.horizontalAdvance(tail);
        if (room >= metrics.horizontalAdvance(QStringLiteral("\u2026")))
            return head + metrics.elidedText(whole.mid(m_firstFrom, m_firstLength), Qt::ElideRight, room) + tail;
    }
    return metrics.elidedText(whole, m_mode, width);
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    // Drawing through the style keeps the look of disabled text, and visualAlignment mirrors left
    // and right in right-to-left layouts.
    style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextSingleLine,
        palette(), isEnabled(), shownText(), foregroundRole());
}

} // namespace vostrel
