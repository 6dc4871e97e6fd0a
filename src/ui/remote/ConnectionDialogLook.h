#pragma once

// Looks shared by the quick connect and connections dialogs: captions, the red error text of at
// most four lines, the small busy indicator, the monospaced field font.

#include "ui/dialogs/DialogKit.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace vostrel::connlook {

inline QFont captionFont(const QWidget *widget)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

inline void setColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// A wrapping caption in the secondary text colour.
inline QLabel *caption(const QString &text, QWidget *parent)
{
    QLabel *label = dialogkit::plainLabel(text, parent);
    label->setFont(captionFont(parent));
    label->setWordWrap(true);
    setColor(label, parent->palette().color(QPalette::PlaceholderText));
    return label;
}

// A red caption that wraps onto at most four lines.
inline QLabel *errorLabel(QWidget *parent)
{
    QLabel *label = dialogkit::plainLabel(QString(), parent);
    label->setFont(captionFont(parent));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * 4 + 2);
    setColor(label, QColor(0xd7, 0x26, 0x1e));
    return label;
}

inline QFont monospaced(int pointSize)
{
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(pointSize);
    return mono;
}

// A small indeterminate progress bar, with a caption when one is given.
inline QWidget *busyIndicator(const QString &text, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar(box);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 10);
    row->addWidget(bar);
    if (!text.isEmpty())
        row->addWidget(caption(text, box));
    return box;
}

} // namespace vostrel::connlook
