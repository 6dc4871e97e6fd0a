#pragma once

// Small look helpers shared by the file tools' dialogs.

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>

namespace vostrel::tools {

inline void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The secondary text colour of captions.
inline QColor secondaryColor(const QWidget *widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}

// The monospaced font of path and hash fields, at 12 points.
inline QFont fieldFont()
{
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    return mono;
}

} // namespace vostrel::tools
