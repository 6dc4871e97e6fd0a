/*
 * Turns a theme name into the palette for the windows: a fixed set of dark colours, the style's
 * own palette, or nothing where the desktop's colours stay.
 */
#include "ui/common/ThemePalette.h"

#include "engine/files/Theme.h"

#include <QApplication>
#include <QStyle>

namespace vostrel::looks {

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2B, 0x2B, 0x2E), base(0x1E, 0x1E, 0x1E), text(0xE6, 0xE6, 0xE6), button(0x3A, 0x3A, 0x3D);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x96, 0x96, 0x96));
    p.setColor(QPalette::Link, QColor(0x4A, 0xA8, 0xFF));
    // The bevel shades derive from the button colour, so changing that colour moves them along:
    // lighter(140) takes its brightness from 61 to about 85.
    p.setColor(QPalette::Light, button.lighter(140));
    p.setColor(QPalette::Midlight, button.lighter(120));
    p.setColor(QPalette::Mid, button.darker(120));
    p.setColor(QPalette::Dark, button.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    const QColor disabled(0x7F, 0x7F, 0x7F);
    // setColor without a group writes the active, inactive and disabled colours alike, so the
    // disabled greys have to come after the calls above or they would be overwritten.
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QPalette lightPalette()
{
    return QApplication::style()->standardPalette();
}

std::optional<QPalette> themePalette(const QString &themeName)
{
    // This test comes first because a palette from either branch below would replace the
    // desktop's.
    if (themeName == Theme::system().name)
        return std::nullopt;
    return Theme::named(themeName).isDark() ? darkPalette() : lightPalette();
}

} // namespace vostrel::looks
