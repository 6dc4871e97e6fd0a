#include "app/SymbolIcon.h"

#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>

using namespace vostrel;

namespace {

int opaquePixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128;
    }
    return count;
}

} // namespace

// Without any icon theme, a symbol whose glyph no installed font has (the quit dialog's power
// sign) is drawn, not left to the font fallback's empty box.
TEST(SymbolIcon, ASymbolNoFontHasIsDrawnWhereThemesLackIt)
{
    symbolIcon(QStringLiteral("power")); // the program's own theme set-up, done once
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    QIcon::setThemeName(QStringLiteral("vostrel-no-such-theme"));
    QIcon::setFallbackThemeName(QStringLiteral("vostrel-no-such-theme"));
    ASSERT_TRUE(symbolIcon(QStringLiteral("power")).isNull());

    for (const char *symbol : { "power", "lock.fill", "gearshape", "no.such.symbol" }) {
        SCOPED_TRACE(symbol);
        const QImage image = symbolPixmap(QString::fromLatin1(symbol), 32, Qt::black).toImage();
        EXPECT_GT(opaquePixels(image), 12);
    }
    // The power sign's bar runs down the middle of its upper half, where a box is hollow.
    const QImage power = symbolPixmap(QStringLiteral("power"), 32, Qt::black).toImage();
    EXPECT_GT(qAlpha(power.pixel(16, 9)), 128);

    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);
}
