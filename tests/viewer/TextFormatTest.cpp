/*
 * Feeds small documents to the JSON, XML and SQL formatters and to beautify, which picks one of
 * them by file extension, and compares the results with exact text or with a few required
 * fragments. The formatters hand back an optional, and an empty one means that the input has no
 * pretty form, so malformed or oversized input is tested as a normal result. The tests share no
 * state and can run in any order; only the expected-text helper is common to several of them.
 */
#include "viewer/TextFormat.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

using namespace vostrel;

namespace {

// Lines given as (leading spaces, text), joined by line feeds.
QString lines(std::initializer_list<std::pair<int, const char *>> rows, bool finalFeed = false)
{
    // A row with indent 0 and empty text gives a blank line. The rows (0, "a") and (4, "b") with
    // finalFeed set give "a\n    b\n"; without it the last line feed is absent.
    QStringList out;
    for (const auto &[indent, text] : rows)
        out << QString(indent, u' ') + QString::fromUtf8(text);
    return out.join(u'\n') + (finalFeed ? QStringLiteral("\n") : QString());
}

} // namespace

TEST(TextFormatTest, JsonWorkedExample)
{
    // The string value "x,y:{" holds a comma, a colon and a brace, so it shows that punctuation
    // inside quotes neither breaks the line nor changes the depth. Empty containers stay closed up
    // as {} and [].
    const auto out = TextFormat::json(uR"({"a":1,"b":[1,2,{"c":"x,y:{"}],"e":{},"f":[]})");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, lines({ { 0, "{" },
                            { 2, "\"a\": 1," },
                            { 2, "\"b\": [" },
                            { 4, "1," },
                            { 4, "2," },
                            { 4, "{" },
                            { 6, "\"c\": \"x,y:{\"" },
                            { 4, "}" },
                            { 2, "]," },
                            { 2, "\"e\": {}," },
                            { 2, "\"f\": []" },
                            { 0, "}" } }));
}

TEST(TextFormatTest, JsonEdgeCases)
{
    // Surplus closers stay at depth 0, and an unclosed string runs to the end of the input. Values
    // that follow each other at top level each start a new line. ASCII blanks outside strings are
    // dropped, but U+00A0 is kept and does not stop the bracket after it from being recognised.
    // Bare scalars and blank input give no result.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        { "[1]]", "[\n  1\n]\n]" },
        { "{ \n\t }", "{}" },
        { "{\"a\" : 1}", "{\n  \"a\": 1\n}" },
        { "{\"q\":\"a\\\"b,c\"}", "{\n  \"q\": \"a\\\"b,c\"\n}" },
        { "{}{}", "{}\n{}" },
        { "{\"a\":1}\n{\"b\":2}", "{\n  \"a\": 1\n}\n{\n  \"b\": 2\n}" },
        { "\u00a0 [\"open", "\u00a0[\n  \"open" },
        { "x", std::nullopt },
        { "\"s\"", std::nullopt },
        { "", std::nullopt },
        { " \n\t", std::nullopt },
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(TextFormat::json(in), out) << in.toStdString();
}

TEST(TextFormatTest, JsoncKeepsComments)
{
    // A line comment needs a line break after it, or the next token would become part of the
    // comment. The double space inside the block comment must survive, while the blank after it
    // goes.
    const QString in = "{ // note\n\"a\": 1, /* two  words */ \"b\": 2\n// last\n}";
    const auto out = TextFormat::json(in, true);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "{\n  // note\n  \"a\": 1,\n  /* two  words */\"b\": 2 // last\n}");
    EXPECT_EQ(TextFormat::beautify(in, "JSONC"), out);
    // Plain JSON knows no comments.
    EXPECT_EQ(*TextFormat::beautify("[1 // x\n]", "json"), "[\n  1//x\n]");
}

TEST(TextFormatTest, JsonDepthBombGivesNone)
{
    // With two spaces per level, 4,194,304 open brackets would need roughly n squared, about 17
    // trillion, characters of indentation. The 2000 levels below come to about 8 million, which
    // must still be accepted.
    EXPECT_FALSE(TextFormat::json(QString(4 << 20, u'[')));
    // Deep but modest input still gets its pretty form.
    EXPECT_TRUE(TextFormat::json(QString(2000, u'[') + QString(2000, u']')));
}

TEST(TextFormatTest, XmlWorkedExample)
{
    const auto out = TextFormat::xml(R"(<a><b>1</b><c x="2"/></a>)");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, lines({ { 0, "<a>" }, { 4, "<b>1</b>" }, { 4, "<c x=\"2\"/>" }, { 0, "</a>" } }, true));
    // The declaration gains an encoding and the empty pair <e></e> collapses to <e/>.
    const auto declared = TextFormat::xml("<?xml version=\"1.0\"?><r><e></e></r>");
    ASSERT_TRUE(declared);
    EXPECT_TRUE(declared->startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n    <e/>\n</r>"))
        << declared->toStdString();
}

TEST(TextFormatTest, XmlKeepsWhatItMeets)
{
    // Attribute quotes may change from single to double, but escapes, CDATA, comments and
    // processing instructions have to come through intact.
    const auto out = TextFormat::xml("<r>\n  <!-- c -->\n  <d><![CDATA[<x>]]></d><e a='&amp;'>t &lt; u</e><?pi x?></r>");
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->contains("<!-- c -->"));
    EXPECT_TRUE(out->contains("<![CDATA[<x>]]>"));
    EXPECT_TRUE(out->contains("<e a=\"&amp;\">t &lt; u</e>")) << out->toStdString();
    EXPECT_TRUE(out->contains("<?pi x?>"));
    // In order: an unclosed element, mismatched tags, two roots, and text without a root element.
    for (const char *bad : { "<a>", "<a></b>", "<a/><b/>", "text <", "no markup" })
        EXPECT_FALSE(TextFormat::xml(QString::fromUtf8(bad))) << bad;
}

TEST(TextFormatTest, XmlHostileDocuments)
{
    test::TempDir dir;
    const QByteArray secret = dir.write("secret.txt", "TOP-SECRET-LINE");
    const QString xxe = QStringLiteral("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://%1\">]><r>&x;<a v=\"&x;\"/></r>")
                            .arg(QString::fromUtf8(secret));
    // Either outcome passes, no result or a formatted document, as long as the text of the
    // referenced file does not show up in it.
    const auto out = TextFormat::xml(xxe);
    if (out) {
        EXPECT_FALSE(out->contains("TOP-SECRET")) << out->toStdString();
    }

    QString laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"lol\">";
    // Each entity refers ten times to the one before, so l9 stands for 10^9 copies of "lol", or 3
    // billion characters, and it is used in both an attribute and the text. The time and size
    // bounds below can hold only if it is not fully expanded.
    for (int i = 1; i <= 9; ++i)
        laughs += QStringLiteral("<!ENTITY l%1 \"&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;\">").arg(i).arg(i - 1);
    laughs += "]><l a=\"&l9;\">&l9;</l>";
    QElapsedTimer timer;
    timer.start();
    const auto laughed = TextFormat::xml(laughs);
    EXPECT_LT(timer.elapsed(), 1000);
    if (laughed) {
        EXPECT_LT(laughed->size(), 10000);
    }

    // Deeper than the parser's limit: no pretty form, and no crash.
    EXPECT_FALSE(TextFormat::xml(QString("<a>").repeated(100000) + QString("</a>").repeated(100000)));
}

TEST(TextFormatTest, BeautifyDispatch)
{
    // Extensions match in any letter case; an unknown or empty one gives no result even when the
    // text is valid JSON.
    EXPECT_TRUE(TextFormat::beautify("[1]", "Json"));
    EXPECT_TRUE(TextFormat::beautify("[1]", "HAR"));
    EXPECT_FALSE(TextFormat::beautify("[1]", "txt"));
    EXPECT_FALSE(TextFormat::beautify("[1]", ""));
    EXPECT_TRUE(TextFormat::beautify("<a/>", "SVG"));
    EXPECT_EQ(TextFormat::xmlExts().size(), 18);
    // SQL up to 2 MiB of UTF-8, multi-byte characters by their bytes.
    const QString exact = QString(2'097'152 - 2, u'x') + QChar(0xe9);
    // The last character takes two bytes in UTF-8, so 2,097,150 + 2 hits the limit exactly, and
    // the limit is inclusive. One more x must fail, although the string then has just 2,097,152
    // UTF-16 units; counting those instead of bytes would let it through.
    EXPECT_TRUE(TextFormat::beautify(exact, "sql"));
    EXPECT_FALSE(TextFormat::beautify(exact + u'x', "sql"));
}

TEST(TextFormatTest, SqlWorkedExamples)
{
    // The first list item stays on its clause's line and later ones are indented by four. The
    // quoted semicolon does not end the statement, and the comma in varchar(10,2) does not start a
    // new column because it is nested deeper than the table body.
    EXPECT_EQ(*TextFormat::sql(u"select a,b from t where x=1 and y='a;b' order by a;insert into t values "
                               u"(1,'x'),(2,'y');create table t (id int, name varchar(10,2), primary key (id));"),
              lines({ { 0, "select a," },
                      { 4, "b" },
                      { 0, "from t" },
                      { 0, "where x=1" },
                      { 4, "and y='a;b'" },
                      { 0, "order by a;" },
                      { 0, "" },
                      { 0, "insert into t" },
                      { 0, "values (1, 'x')," },
                      { 4, "(2, 'y');" },
                      { 0, "" },
                      { 0, "create table t (" },
                      { 4, "id int," },
                      { 4, "name varchar(10, 2)," },
                      { 4, "primary key (id)" },
                      { 0, ");" } },
                    true));
    // LEFT OUTER JOIN has to be treated as one phrase, or the line would break before JOIN.
    // Keywords keep the case they came in.
    EXPECT_EQ(*TextFormat::sql(u"SELECT a FROM t LEFT OUTER JOIN u ON t.id = u.id AND u.x > 1 WHERE b = 2"),
              lines({ { 0, "SELECT a" },
                      { 0, "FROM t" },
                      { 0, "LEFT OUTER JOIN u" },
                      { 4, "ON t.id = u.id" },
                      { 4, "AND u.x > 1" },
                      { 0, "WHERE b = 2" } },
                    true));
    EXPECT_EQ(*TextFormat::sql(u"UPDATE t SET a = 1, b = 2 WHERE id = 3"),
              lines({ { 0, "UPDATE t" }, { 0, "SET a = 1," }, { 4, "b = 2" }, { 0, "WHERE id = 3" } }, true));
}

TEST(TextFormatTest, SqlEdgeCases)
{
    // Blank input gives a lone line feed here, unlike JSON, where it gives no result. The AND of a
    // BETWEEN stays on the line after a number but breaks after a name. Clauses inside parentheses
    // do not break, and a comma directly before a clause leaves an empty line because both ask for
    // a break.
    const std::vector<std::pair<QString, QString>> cases = {
        { "", "\n" },
        { " \n\t", "\n" },
        { "select * from t where x between 1 and 5", "select *\nfrom t\nwhere x between 1 and 5\n" },
        { "select * from t where x between a and b", "select *\nfrom t\nwhere x between a\n    and b\n" },
        { "select a from t union all select b, c from u", "select a\nfrom t\nunion all select b, c\nfrom u\n" },
        { "select (select a from b where c and d) x", "select (select a from b where c and d) x\n" },
        { "create temporary table t (a int, b int)", "create temporary table t (a int, b int)\n" },
        { "select a , b from t ;", "select a,\n    b\nfrom t;\n" },
        { "select a=1,   a = 1", "select a=1,\n    a = 1\n" },
        { "select a, -- note\nb from t", "select a,\n    -- note\nb\nfrom t\n" },
        { "select a,\nfrom t", "select a,\n\nfrom t\n" },
        { "select 'it''s', 'a\\'b', `x\\` y", "select 'it''s',\n    'a\\'b',\n    `x\\` y\n" },
        { "select /* c */ a", "select\n/* c */\na\n" },
        { "select a from t where (x", "select a\nfrom t\nwhere (x\n" },
        { "))select", "))\nselect\n" },
    };
    // The input is printed on failure to identify the row, and EXPECT lets the remaining rows run.
    for (const auto &[in, out] : cases)
        EXPECT_EQ(TextFormat::sql(in), out) << in.toStdString();
}
