#pragma once

// Fonts and the secondary text colour shared by the keys and favourite-tabs dialogs.

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPalette>

namespace vostrel::look {

inline QFont sized(qreal points, bool bold = false)
{
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

inline QFont headline()
{
    return sized(13, true);
}

inline QFont caption()
{
    return sized(10);
}

// A label that shows its text as it is (never as markup), in the given font.
inline QLabel *label(const QString &text, const QFont &font, QWidget *parent, bool secondary = false)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    // By role, not by colour: the label follows the palette of whatever window it ends up in.
    if (secondary)
        l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

} // namespace vostrel::look
