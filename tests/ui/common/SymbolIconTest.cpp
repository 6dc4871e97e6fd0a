#include "ui/common/SymbolIcon.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QRawFont>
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

// The characters above ASCII in the string literals of a C++ source (comments skipped),
// escapes (\uXXXX, \UXXXXXXXX) decoded.
QList<char32_t> literalCharacters(const QByteArray &source)
{
    QList<char32_t> out;
    enum { code, lineComment, blockComment, text, character } state = code;
    QByteArray raw;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const char c = source[i];
        const char next = i + 1 < source.size() ? source[i + 1] : '\0';
        switch (state) {
        case code:
            if (c == '/' && next == '/')
                state = lineComment;
            else if (c == '/' && next == '*')
                state = blockComment;
            else if (c == '"')
                state = text;
            else if (c == '\'')
                state = character;
            break;
        case lineComment:
            if (c == '\n')
                state = code;
            break;
        case blockComment:
            if (c == '*' && next == '/') {
                state = code;
                ++i;
            }
            break;
        case character:
            if (c == '\\')
                ++i;
            else if (c == '\'')
                state = code;
            break;
        case text:
            if (c == '\\' && (next == 'u' || next == 'U')) {
                const int digits = next == 'u' ? 4 : 8;
                out.append(char32_t(source.mid(i + 2, digits).toUInt(nullptr, 16)));
                i += 1 + digits;
            } else if (c == '\\') {
                ++i;
            } else if (c == '"') {
                for (char32_t u : QString::fromUtf8(raw).toUcs4())
                    out.append(u);
                raw.clear();
                state = code;
            } else if (uchar(c) >= 0x80) {
                raw.append(c);
            }
            break;
        }
    }
    QList<char32_t> symbols;
    for (char32_t u : out)
        if (u >= 0x80 && !symbols.contains(u))
            symbols.append(u);
    return symbols;
}

} // namespace

// Every symbol character the program draws as text must have a glyph in the font it is
// drawn with, or be one the program draws as a picture in its place: fonts without it show
// an empty box. The files that draw such texts are listed with their font; a file joins the
// list once its symbols pass (the viewer's are still to come).
TEST(SymbolIcon, EverySymbolDrawnFromAFontHasItsGlyph)
{
    const QFont general = QApplication::font();
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const struct
    {
        const char *file;
        const QFont &font;
    } sites[] = {
        { "src/ui/panes/FileTableDelegate.cpp", general },    // the hard-link chain
        { "src/ui/panes/FileTableModel.cpp", general },       // the hourglasses of a size being computed
        { "src/ui/tools/SearchView.cpp", general },         // Find Files results
        { "src/ui/dialogs/FileDialogs.cpp", general },   // copy, delete and properties dialogs
        { "src/ui/dialogs/DialogKit.cpp", general },     // dialog headlines
        { "src/ui/dialogs/PackDialogs.cpp", general },
        { "src/ui/transfer/TransferViews.cpp", general },   // progress card, question, strip
        { "src/ui/transfer/TransferViews.cpp", mono },      // the card's file line
        { "src/ui/transfer/TransferQueueView.cpp", general },
        { "src/controller/KestromQueue.cpp", general },  // the resume alert
        { "src/ui/dialogs/Hotlist.cpp", general },
    };
    const QString root = QStringLiteral(VOSTREL_FIXTURES "/../..");
    for (const auto &site : sites) {
        SCOPED_TRACE(site.file);
        QFile source(root + u'/' + QString::fromLatin1(site.file));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        for (char32_t c : literalCharacters(source.readAll()))
            EXPECT_TRUE(drawableIn(site.font, c)) << "U+" << QString::number(uint(c), 16).toUpper().toStdString()
                                                  << " in " << site.font.family().toStdString();
    }
    // The reader of literals finds what it must.
    EXPECT_EQ(literalCharacters("a = \"\\u26D3 x\"; // \"\\u2601\"\n b = \"\xE2\x80\xA6\";"), (QList<char32_t> { 0x26D3, 0x2026 }));
}

// A symbol drawn as a picture in a text takes the place of the empty box the font would draw.
TEST(SymbolIcon, ATextWithAChainTheFontLacksDrawsThePicture)
{
    QFont font = QApplication::font();
    font.setPixelSize(16);
    if (QRawFont::fromFont(font).supportsCharacter(char32_t(0x26D3)))
        GTEST_SKIP() << "the font has the chain itself";
    EXPECT_TRUE(needsPictures(font, QStringLiteral("  \u26D3 3")));
    EXPECT_FALSE(needsPictures(font, QStringLiteral("  \u2192 target")));
    QImage image(120, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        drawSymbolText(painter, image.rect(), Qt::AlignLeft, QStringLiteral("\u26D3"));
    }
    EXPECT_GT(opaquePixels(image), 12);
}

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

    for (const char *symbol : { "power", "lock.fill", "gearshape", "no.such.symbol", "clock", "hourglass", "speedometer",
                                "link", "trash", "trash.slash", "doc", "folder.plain" }) {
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
