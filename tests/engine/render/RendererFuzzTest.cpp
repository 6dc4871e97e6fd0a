// Every parser of outside input over every prefix of small fixtures and a few thousand seeded
// mutations: each call must end, and none may crash (the sanitizer build checks the memory).
#include "CfbWriter.h"

#include "engine/render/CodePreview.h"
#include "engine/render/MsgParser.h"
#include "engine/render/PlistNode.h"
#include "engine/render/TextFormat.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QStringList>

#include <random>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Feeds damaged input to the parsers and formatters. Fixtures built in memory or written as
// literals go through overPrefixes() for truncation and overMutations() for overwritten bytes, and
// each variant reaches a lambda that calls the code under test. Most lambdas drop the result,
// since returning at all is the check; the SQL lambda and the tokenizer test also compare output
// with input. The tokenizer test draws its texts from an alphabet instead of a fixture. The tests
// share no state, and their seeds are constants, so a failing input comes back on the next run.
constexpr int mutations = 3000;

template <typename F> void overPrefixes(const QByteArray &fixture, F &&run, int step = 1)
{
    // Both ends count: n = 0 gives the empty input and n = size the whole fixture. A step above 1
    // reaches the whole only if it divides the size.
    for (qsizetype n = 0; n <= fixture.size(); n += step)
        run(fixture.left(n));
}

template <typename F> void overMutations(const QByteArray &fixture, unsigned seed, F &&run)
{
    std::mt19937 random(seed);
    for (int i = 0; i < mutations; ++i) {
        // A fresh copy each round, so damage never piles up and the length stays that of the
        // fixture.
        QByteArray m = fixture;
        // The remainder is 0 to 7, so 1 to 8 writes. Two may hit the same place, or write the byte
        // already there, so fewer bytes can differ.
        const int flips = 1 + int(random() % 8);
        // The empty check keeps the modulo below from dividing by zero.
        for (int f = 0; f < flips && !m.isEmpty(); ++f)
            m[qsizetype(random() % quint32(m.size()))] = char(random());
        run(m);
    }
}

// Names ending in 001F carry text passed through utf16(), the one ending in 001E plain bytes, so
// both string forms occur. The attachment folder gives the walk a nested level.
QByteArray message()
{
    return CfbWriter::write({
        CfbNode::stream(prop("0037001F"), utf16("Subject line")),
        CfbNode::stream(prop("0C1A001E"), "Sender"),
        CfbNode::folder("__attach_version1.0_#00000000",
                        { CfbNode::stream(prop("3707001F"), utf16("a.txt")), CfbNode::stream(prop("37010102"), "data") }),
        CfbNode::stream(prop("1013001F"), utf16("<p>x<br>y</p><script>z</script>")),
        CfbNode::stream(QStringLiteral("__properties_version1.0"), QByteArray(48, '\x40')),
    });
}

// Setting or appending an item hands it to its container, so freeing the root dictionary releases
// the whole tree, the array and its children included.
QByteArray plistFixture(bool binary)
{
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "s", plist_new_string("text"));
    plist_dict_set_item(d, "n", plist_new_uint(7));
    plist_dict_set_item(d, "r", plist_new_real(2.5));
    plist_dict_set_item(d, "b", plist_new_bool(1));
    plist_dict_set_item(d, "d", plist_new_data("\x01\x02", 2));
    plist_dict_set_item(d, "t", plist_new_date(100, 0));
    plist_t a = plist_new_array();
    plist_array_append_item(a, plist_new_string("one"));
    plist_array_append_item(a, plist_new_dict());
    plist_dict_set_item(d, "a", a);
    char *data = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(d, &data, &length);
    else
        plist_to_xml(d, &data, &length);
    // Copies by length, as the binary form can hold zero bytes, and must come before the buffer is
    // freed.
    QByteArray out(data, length);
    free(data);
    plist_free(d);
    return out;
}

// Strips just these four characters. Any other blank, such as a no-break space, stays and must
// therefore survive formatting unchanged.
QString noBlanks(QString s)
{
    s.remove(u' ').remove(u'\t').remove(u'\n').remove(u'\r');
    return s;
}

} // namespace

TEST(RendererFuzzTest, CompoundFilesAndMessages)
{
    const QByteArray small = message();
    auto run = [](const QByteArray &bytes) {
        if (auto cfb = MsgParser::CFB::open(bytes)) {
            // Goes by index rather than down the tree, so each entry is both listed and read,
            // whatever its kind.
            for (quint32 i = 0; i < cfb->entries().size(); ++i) {
                cfb->children(i);
                cfb->read(cfb->entries()[i]);
            }
        }
        // Runs even when open() refused the bytes, so rendering must cope with input that is no
        // compound file.
        MsgParser::render(bytes);
    };
    overPrefixes(small, run);
    overMutations(small, 1, run);
    // The start of one compound file in front of a complete second one, so what follows the
    // leading header was laid out for another file.
    overMutations(message().left(1024) + CfbWriter::write({ CfbNode::stream("big", QByteArray(5000, 'b')) }, 12), 2,
                  run);
}

TEST(RendererFuzzTest, PropertyLists)
{
    for (bool binary : { true, false }) {
        const QByteArray fixture = plistFixture(binary);
        auto run = [](const QByteArray &bytes) { PlistNode::load(bytes); };
        overPrefixes(fixture, run);
        overMutations(fixture, binary ? 3 : 4, run);
    }
}

TEST(RendererFuzzTest, PrettyPrinters)
{
    const QByteArray json = R"({"a": [1, 2.5e3, {"b": "x\"y", "c": []}], "d": {}, /* c */ "e": null} // x)";
    const QByteArray xml = R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY e "v">]><r a="1&e;"><!-- c --><b><![CDATA[x]]></b>&e;<?p q?></r>)";
    const QByteArray sql = "select a, b from t where x = 'q''s' and y in (1, 2) -- c\n/* b */ order by a; create table "
                           "t (id int, primary key (id));";
    const QByteArray html = "<html><head><style>p{}</style></head><p>a&nbsp;b<br/>c</p><table><tr><td>x</td></tr>"
                            "</table><script>s";
    overPrefixes(json, [](const QByteArray &b) {
        // fromUtf8() turns invalid bytes into replacement characters, so damage arrives here as
        // odd text, not as raw bytes.
        TextFormat::json(QString::fromUtf8(b));
        TextFormat::json(QString::fromUtf8(b), true);
    });
    overMutations(json, 5, [](const QByteArray &b) { TextFormat::json(QString::fromUtf8(b), true); });
    overPrefixes(xml, [](const QByteArray &b) { TextFormat::xml(QString::fromUtf8(b)); });
    overMutations(xml, 6, [](const QByteArray &b) { TextFormat::xml(QString::fromUtf8(b)); });
    // The file's own bytes, in the encodings they declare (a name the converter lacks too).
    const QByteArray declared = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"caf\xe9\" xmlns:n=\"urn:n\" "
                                "n:b=\"2\"><t>na\xefve <i>x</i> y</t><![CDATA[\xff]]></r>";
    // Latin-1 maps each byte to one character, so the decoded text passed beside the bytes loses
    // nothing, however they were damaged.
    auto bytesRun = [](const QByteArray &b) {
        TextFormat::xmlBytes(b);
        TextFormat::beautify(QString::fromLatin1(b), "xml", b);
    };
    overPrefixes(declared, bytesRun);
    overMutations(declared, 6, bytesRun);
    // Works on a copy: the same high bytes under another declared encoding, so they stand for
    // other characters.
    overMutations(QByteArray(declared).replace("ISO-8859-1", "windows-1251"), 7, bytesRun);
    overMutations(QByteArray(declared).replace("ISO-8859-1", "x-no-such-code"), 8, bytesRun);
    auto sqlRun = [](const QByteArray &b) {
        // Only white space ever changes.
        const QString in = QString::fromUtf8(b);
        const auto out = TextFormat::sql(in);
        // Every input must yield a form, the empty one too. A failed assertion leaves only this
        // lambda, so the remaining inputs still run.
        ASSERT_TRUE(out);
        ASSERT_EQ(noBlanks(*out), noBlanks(in));
    };
    overPrefixes(sql, sqlRun);
    overMutations(sql, 7, sqlRun);
    overPrefixes(html, [](const QByteArray &b) { MsgParser::stripHTML(QString::fromUtf8(b)); });
    overMutations(html, 8, [](const QByteArray &b) { MsgParser::stripHTML(QString::fromUtf8(b)); });
}

TEST(RendererFuzzTest, TokenizerInEveryLanguage)
{
    std::vector<CodePreview::Lang> langs = { CodePreview::shell(), CodePreview::perl(),  CodePreview::php(),
                                             CodePreview::python(), CodePreview::ruby(), CodePreview::js(),
                                             CodePreview::clike(), CodePreview::sql(),   CodePreview::conf(),
                                             CodePreview::yaml(),  CodePreview::css(),   CodePreview::xml(),
                                             CodePreview::plain() };
    for (const char *ext : { "lua", "ps1", "bat" })
        langs.push_back(*CodePreview::lang(ext, ""));
    // Whole code points, so a surrogate pair is never split.
    QStringList alphabet;
    // Repeats weight the draw: "-" stands here five times and "a" once, which makes comment marks
    // likelier. Words such as REM are split into single letters.
    for (char32_t c : QStringLiteral("#!$@%{}()<>/\\*-;:'\"`\n =_aZ09.x?REM <!-- -->\u00e9\U0001F600").toUcs4())
        alphabet << QString::fromUcs4(&c, 1);
    std::mt19937 random(9);
    for (int i = 0; i < mutations; ++i) {
        QString text;
        const int length = int(random() % 40);
        for (int k = 0; k < length; ++k)
            text += alphabet.at(qsizetype(random() % quint32(alphabet.size())));
        // About one text in five starts with "#!", which chance alone would rarely put at the very
        // front.
        if (random() % 5 == 0)
            text.prepend(u"#!");
        for (const auto &lang : langs) {
            QString joined;
            bool lastPlain = false;
            // The pieces must be non-empty, in order and gapless, with neighbouring plain ones
            // (class 0) merged: plain "ab" may not arrive as "a" and then "b".
            CodePreview::tokenize(text, lang, [&](char cls, QStringView piece) {
                ASSERT_FALSE(piece.isEmpty());
                ASSERT_FALSE(lastPlain && cls == 0) << text.toStdString();
                lastPlain = cls == 0;
                joined += piece;
            });
            // A failed assertion in the callback only leaves the callback; this one ends the test.
            ASSERT_EQ(joined, text);
            // No "<" of the text survives into the page.
            QString html = CodePreview::highlight(text, lang);
            // Takes out the highlighter's own tags, whose class is a single unquoted character.
            // Any "<" left over is then text that was not escaped, or a tag of another shape.
            html.remove(QRegularExpression("</?span( class=.)?>"));
            ASSERT_FALSE(html.contains(u'<')) << html.toStdString() << " from " << text.toStdString();
        }
    }
}
