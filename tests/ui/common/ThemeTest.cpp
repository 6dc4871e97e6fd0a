// The themes: names, and darkness as the desktop's palette gives it (a GUI application's).

#include "engine/files/Theme.h"

#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

using vostrel::Theme;

TEST(Theme, NamedMatchesExactly)
{
    // The lookup is exact in case and spaces, and an unknown name yields the classic theme: "dark"
    // and, below, "Dark " with its trailing space both miss "Dark".
    EXPECT_EQ(Theme::named("dark").name, QStringLiteral("Classic Light"));
    EXPECT_EQ(Theme::named("Vespan Blue"), Theme::vespan());
    EXPECT_EQ(Theme::named("Dark "), Theme::classic());
    EXPECT_EQ(Theme::named("System").name, QStringLiteral("System"));

    QStringList names;
    for (const Theme &theme : Theme::all())
        names << theme.name;
    EXPECT_EQ(names, QStringList({"Classic Light", "Dark", "Vespan Blue", "System"}));
}

TEST(Theme, Darkness)
{
    EXPECT_FALSE(Theme::classic().isDark());
    EXPECT_TRUE(Theme::dark().isDark());
    EXPECT_TRUE(Theme::vespan().isDark());
    EXPECT_EQ(Theme::dark().background, QColor(30, 31, 34));
    EXPECT_EQ(Theme::vespan().dirText, QColor(Qt::white));

    // "System" follows the palette.
    const QPalette saved = QGuiApplication::palette();
    QPalette night = saved;
    night.setColor(QPalette::Base, QColor(20, 20, 20));
    QGuiApplication::setPalette(night);
    // The palette belongs to the whole application, so the theme is taken while the night palette
    // is set and the old one goes back before the checks. These then also show that a theme keeps
    // the colours it was made with.
    const Theme system = Theme::system();
    QGuiApplication::setPalette(saved);
    EXPECT_TRUE(system.isDark());
    EXPECT_EQ(system.background, QColor(20, 20, 20));
    for (const QColor &colour : {system.text, system.headerText, system.hiddenText, system.pathInactiveBg})
        EXPECT_EQ(colour.alpha(), 255);
}
