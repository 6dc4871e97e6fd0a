/*
 * Builds the colour themes and finds one by name. Three themes are fixed tables, each built once
 * and shared by reference; the fourth is computed from the application's palette on each call and
 * returned by value. The palette path runs every translucent colour through a blend, so the theme
 * holds opaque colours only, and picks its light or dark tints by the same brightness test that
 * isDark() applies to a finished theme. Lookup by name walks the full list and falls back to the
 * classic theme.
 */
#include "engine/files/Theme.h"

#include <QGuiApplication>
#include <QPalette>

namespace vostrel {

namespace {

// The weights add up to 1, so the result runs from 0 for black to 1 for white. Green counts most
// and blue least: pure blue gives only 0.114.
double luma(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.299 * rgb.redF() + 0.587 * rgb.greenF() + 0.114 * rgb.blueF();
}

// Theme colours are opaque; a translucent palette colour is laid over the list background.
QColor flattened(const QColor &color, const QColor &over)
{
    const QColor top = color.toRgb();
    const QColor bottom = over.toRgb();
    const double a = top.alphaF();
    // Each channel is a weighted mean by the top colour's alpha: black at alpha 0.25 over white
    // gives 0.75 in each channel. The alpha of the lower colour is ignored, and the result is
    // opaque because fromRgbF defaults to full alpha.
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

} // namespace

bool Theme::isDark() const
{
    // An invalid colour reads as black and would pass for dark, so it is ruled out first.
    if (!background.isValid())
        return false;
    // The navy background (0, 0, 128) gives about 0.06 and counts as dark; white gives 1 and does
    // not.
    return luma(background) < 0.5;
}

const Theme &Theme::classic()
{
    // Built on the first call and kept until the program ends, so the reference stays good.
    // Designated initialisers must follow the order in which the fields are declared.
    static const Theme theme{
        .name = classicName(),
        .background = Qt::white,
        .altBackground = std::nullopt,
        .text = Qt::black,
        .dirText = Qt::black,
        .marked = QColor(200, 0, 0),
        .cursorActiveBg = QColor(51, 153, 255),
        .cursorActiveText = Qt::white,
        .cursorInactiveBorder = QColor(90, 90, 90),
        .headerBg = QColor(236, 233, 216),
        .headerText = Qt::black,
        .pathActiveBg = QColor(10, 36, 106),
        .pathActiveText = Qt::white,
        .pathInactiveBg = QColor(212, 208, 200),
        .pathInactiveText = Qt::black,
        .hiddenText = QColor(130, 130, 130),
        .archiveText = QColor(128, 0, 128),
        .execText = QColor(0, 110, 0),
    };
    return theme;
}

const Theme &Theme::dark()
{
    static const Theme theme{
        .name = QStringLiteral("Dark"),
        .background = QColor(30, 31, 34),
        .altBackground = std::nullopt,
        .text = QColor(220, 222, 226),
        .dirText = QColor(230, 232, 236),
        .marked = QColor(255, 90, 80),
        .cursorActiveBg = QColor(46, 100, 190),
        .cursorActiveText = Qt::white,
        .cursorInactiveBorder = QColor(150, 150, 150),
        .headerBg = QColor(45, 46, 50),
        .headerText = QColor(190, 192, 196),
        .pathActiveBg = QColor(46, 100, 190),
        .pathActiveText = Qt::white,
        .pathInactiveBg = QColor(52, 53, 57),
        .pathInactiveText = QColor(170, 172, 176),
        .hiddenText = QColor(120, 122, 126),
        .archiveText = QColor(200, 140, 230),
        .execText = QColor(110, 210, 120),
    };
    return theme;
}

const Theme &Theme::vespan()
{
    static const Theme theme{
        .name = QStringLiteral("Vespan Blue"),
        .background = QColor(0, 0, 128),
        .altBackground = std::nullopt,
        .text = QColor(85, 255, 255),
        .dirText = Qt::white,
        .marked = QColor(255, 255, 85),
        .cursorActiveBg = QColor(0, 170, 170),
        .cursorActiveText = Qt::black,
        .cursorInactiveBorder = QColor(85, 255, 255),
        .headerBg = QColor(0, 0, 100),
        .headerText = QColor(255, 255, 85),
        .pathActiveBg = QColor(0, 170, 170),
        .pathActiveText = Qt::black,
        .pathInactiveBg = QColor(0, 0, 100),
        .pathInactiveText = QColor(170, 170, 170),
        .hiddenText = QColor(120, 120, 200),
        .archiveText = QColor(255, 85, 255),
        .execText = QColor(85, 255, 85),
    };
    return theme;
}

// Nothing is cached: a theme obtained earlier keeps its old colours after a palette change, and a
// new call is needed to pick up the new ones.
Theme Theme::system()
{
    // The desktop's palette stands in for the semantic colours: the list background is Base,
    // labels are Text, secondary labels PlaceholderText, tertiary ones Mid, the accent is
    // Highlight (Qt 6.4 has no accent role). Red, purple and green have no palette role, so
    // they take the usual light or dark system tints.
    const QPalette palette = QGuiApplication::palette();
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const bool darkBase = base.isValid() && luma(base) < 0.5;
    const QColor label = flattened(palette.color(QPalette::Active, QPalette::Text), base);
    const QColor secondary = flattened(palette.color(QPalette::Active, QPalette::PlaceholderText), base);
    const QColor tertiary = flattened(palette.color(QPalette::Active, QPalette::Mid), base);
    // Flattened before use, since the highlighted text below is blended over this colour and not
    // over the list background.
    const QColor accent = flattened(palette.color(QPalette::Active, QPalette::Highlight), base);
    return Theme{
        .name = QStringLiteral("System"),
        .background = flattened(base, Qt::white),
        .altBackground = std::nullopt,
        .text = label,
        .dirText = label,
        .marked = darkBase ? QColor(255, 69, 58) : QColor(255, 59, 48),
        .cursorActiveBg = accent,
        .cursorActiveText = flattened(palette.color(QPalette::Active, QPalette::HighlightedText), accent),
        .cursorInactiveBorder = secondary,
        .headerBg = flattened(palette.color(QPalette::Active, QPalette::Window), base),
        .headerText = secondary,
        .pathActiveBg = accent,
        .pathActiveText = Qt::white,
        .pathInactiveBg = flattened(palette.color(QPalette::Active, QPalette::Button), base),
        .pathInactiveText = secondary,
        .hiddenText = tertiary,
        .archiveText = darkBase ? QColor(191, 90, 242) : QColor(175, 82, 222),
        .execText = darkBase ? QColor(48, 209, 88) : QColor(52, 199, 89),
    };
}

QList<Theme> Theme::all()
{
    return {classic(), dark(), vespan(), system()};
}

// The match is exact, case included. An unknown or empty name that matches no theme yields the
// classic one, so the caller gets a usable theme either way. The result is a copy, as the list
// lives only for the loop.
Theme Theme::named(const QString &name)
{
    for (const Theme &theme : all()) {
        if (theme.name == name)
            return theme;
    }
    return classic();
}

} // namespace vostrel
