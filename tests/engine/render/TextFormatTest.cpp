#include "engine/render/TextFormat.h"

#include "Fuzz.h"
#include "TestSupport.h"
#include "platform/Paths.h"
#include "engine/render/SkimmetAnalysis.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <gtest/gtest.h>

#include <random>

using namespace vostrel;

namespace {

// Lines given as (leading spaces, text), joined by line feeds.
QString lines(std::initializer_list<std::pair<int, const char *>> rows, bool finalFeed = false)
{
    QStringList out;
    for (const auto &[indent, text] : rows)
        out << QString(indent, u' ') + QString::fromUtf8(text);
    return out.join(u'\n') + (finalFeed ? QStringLiteral("\n") : QString());
}

} // namespace

TEST(TextFormatTest, JsonWorkedExample)
{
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
    const QString in = "{ // note\n\"a\": 1, /* two  words */ \"b\": 2\n// last\n}";
    const auto out = TextFormat::json(in, true);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "{\n  // note\n  \"a\": 1,\n  /* two  words */\"b\": 2 // last\n}");
    EXPECT_EQ(TextFormat::beautify(in, "JSONC"), out);
    // A .json file may hold comments too; they are read there as well.
    EXPECT_EQ(*TextFormat::beautify("[1 // x\n]", "json"), "[\n  1 // x\n]");
}

namespace {

// The file's tokens as a reader of JSON (with comments, when asked) sees them: strings, comments,
// the six punctuation characters, and runs of anything else, split at the four JSON blanks.
QStringList jsonTokens(QStringView t, bool comments)
{
    QStringList out;
    const qsizetype n = t.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    const auto punct = [](QChar c) { return QStringView(u"{}[],:").contains(c); };
    const auto commentAt = [&](qsizetype i) {
        return comments && t[i] == u'/' && i + 1 < n && (t[i + 1] == u'/' || t[i + 1] == u'*');
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = t[i];
        qsizetype j = i + 1;
        if (blank(c)) {
            ++i;
            continue;
        }
        if (commentAt(i) && t[i + 1] == u'/') {
            j = t.indexOf(u'\n', i);
            if (j < 0)
                j = n;
            while (j > i + 2 && t[j - 1] == u'\r')
                --j;
        } else if (commentAt(i)) {
            j = t.indexOf(u"*/", i + 2);
            j = j < 0 ? n : j + 2;
        } else if (c == u'"') {
            while (j < n && t[j] != u'"')
                j += t[j] == u'\\' ? 2 : 1;
            j = std::min(j + 1, n);
        } else if (!punct(c)) {
            while (j < n && !blank(t[j]) && !punct(t[j]) && t[j] != u'"' && !commentAt(j))
                ++j;
        }
        out << t.sliced(i, j - i).toString();
        i = j;
    }
    return out;
}

// The pretty form, when there is one, holds exactly the tokens of the text.
void expectSameTokens(const QString &text, bool comments)
{
    const auto pretty = TextFormat::json(text, comments);
    if (pretty) {
        ASSERT_EQ(jsonTokens(*pretty, comments), jsonTokens(text, comments))
            << "comments " << comments << ", text " << text.left(300).toStdString() << "\nform "
            << pretty->left(300).toStdString();
    }
}

} // namespace

TEST(TextFormatTest, PrettyJsonHoldsTheTokensOfTheFile)
{
    // Blanks between words, numbers and strings, and comments in a .json file.
    const std::vector<std::pair<QString, QString>> cases = {
        { "[1 2, tru e, \"a\" \"b\"]", "[\n  1 2,\n  tru e,\n  \"a\" \"b\"\n]" },
        { "[1\t\t2\n3\r\n,\"a\"\"b\",x\"s\"]", "[\n  1 2 3,\n  \"a\"\"b\",\n  x\"s\"\n]" },
        { "{\"a\": -1 .5e3 null}", "{\n  \"a\": -1 .5e3 null\n}" },
        { "{\n  // linecomment\n  \"a\": 1,\r\n  /* block\n  comment */ \"b\": [true false] // end\r\n}",
            "{\n  // linecomment\n  \"a\": 1,\n  /* block\n  comment */\"b\": [\n    true false\n  ] // end\n}" },
        { "[a//b\n, 1/2, 3 /x/ 4]", "[\n  a //b\n  ,\n  1/2,\n  3 /x/ 4\n]" },
    };
    for (const auto &[in, want] : cases) {
        SCOPED_TRACE(in.toStdString());
        const auto out = TextFormat::beautify(in, "json");
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, want);
        expectSameTokens(in, true);
    }
    // tsconfig.json as editors write it: no key looks commented out.
    const QString tsconfig = "{\n  // Visit https://aka.ms/tsconfig to read more\n  \"compilerOptions\": {\n"
                             "    /* Language */\n    \"target\": \"es2016\", // the target\n"
                             "    \"strict\": true\n  }\n}\n";
    const auto pretty = TextFormat::beautify(tsconfig, "json");
    ASSERT_TRUE(pretty);
    EXPECT_EQ(jsonTokens(*pretty, true), jsonTokens(tsconfig, true));
    for (const QString &line : pretty->split(u'\n'))
        if (line.contains(u"//")) {
            EXPECT_FALSE(line.contains(u"\"strict\"") || line.contains(u"\"target\"")) << line.toStdString();
        }

    // Where the file is valid JSON, the standard tool reads the same values from both.
    test::TempDir dir;
    const QByteArray valid[] = {
        R"({"a": [1, 2.5e-3, -0, true, false, null], "b": {"c": "x y", "d": []}})",
        "[ \"a b\" , 1e5 ,\t{ \"k\" :\n\"v\" } ]",
    };
    int index = 0;
    for (const QByteArray &bytes : valid) {
        const auto out = TextFormat::beautify(QString::fromUtf8(bytes), "json");
        ASSERT_TRUE(out);
        const auto compact = [&](const QByteArray &content) {
            const QByteArray path = dir.write("v" + QByteArray::number(index++) + ".json", content);
            QProcess jq;
            jq.start("jq", { "-c", ".", QString::fromUtf8(path) });
            EXPECT_TRUE(jq.waitForFinished(60000));
            EXPECT_EQ(jq.exitCode(), 0) << jq.readAllStandardError().toStdString();
            return jq.readAllStandardOutput();
        };
        EXPECT_EQ(compact(out->toUtf8()), compact(bytes));
    }
}

TEST(TextFormatTest, PrettyJsonHoldsTheTokensOfAnyText)
{
    const QList<QByteArray> fixtures = {
        R"({"a": [1, 2.5e3, {"b": "x\"y", "c": []}], "d": {}, /* c */ "e": null} // x)",
        "{\n  // c\r\n  \"k\": tru e, \"s\" \"t\" 1 2 /x/ a//b\n, [ ] /* * / */ }\n[9]",
        "[\"caf\xc3\xa9 \\\" \xe2\x82\xac\", \xc2\xa0x y\xc2\xa0, {\"\xf0\x9f\x98\x80\": 1}]",
    };
    test::fuzzInputs(fixtures, 5000, 5808, [](const QByteArray &bytes) {
        const QString text = QString::fromUtf8(bytes);
        expectSameTokens(text, true);
        expectSameTokens(text, false);
    });
}

TEST(TextFormatTest, JsonDepthBombGivesNone)
{
    EXPECT_FALSE(TextFormat::json(QString(4 << 20, u'[')));
    // Deep but modest input still gets its pretty form.
    EXPECT_TRUE(TextFormat::json(QString(2000, u'[') + QString(2000, u']')));
}

TEST(TextFormatTest, XmlWorkedExample)
{
    const auto out = TextFormat::xml(R"(<a><b>1</b><c x="2"/></a>)");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, lines({ { 0, "<a>" }, { 4, "<b>1</b>" }, { 4, "<c x=\"2\"/>" }, { 0, "</a>" } }, true));
    // The declaration as the standard tool writes it back: the encoding only when one was named.
    const auto declared = TextFormat::xml("<?xml version=\"1.0\"?><r><e></e></r>");
    ASSERT_TRUE(declared);
    EXPECT_EQ(*declared, "<?xml version=\"1.0\"?>\n<r>\n    <e/>\n</r>\n");
    EXPECT_EQ(*TextFormat::xml("<?xml version='1.0' encoding='utf-8' standalone='yes'?><r/>"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<r/>\n");
}

TEST(TextFormatTest, XmlKeepsEveryAttributeAndMixedContent)
{
    const std::vector<std::pair<QString, QString>> cases = {
        { R"(<a x="1" y="2" z="3"><b p="q" r="s">t</b></a>)", "<a x=\"1\" y=\"2\" z=\"3\">\n    <b p=\"q\" r=\"s\">t</b>\n</a>\n" },
        // A namespace declaration is an attribute like the others.
        { R"(<r xmlns="urn:a" xmlns:n="urn:n" n:k="v" w="1"><n:e n:a="1" b="2"/></r>)",
          "<r xmlns=\"urn:a\" xmlns:n=\"urn:n\" n:k=\"v\" w=\"1\">\n    <n:e n:a=\"1\" b=\"2\"/>\n</r>\n" },
        // Entities in values stay references.
        { R"(<!DOCTYPE r [<!ENTITY e "v">]><r a="1&amp;2" b="&e;x" c="&lt;"/>)",
          "<!DOCTYPE r [\n<!ENTITY e \"v\">\n]>\n<r a=\"1&amp;2\" b=\"&e;x\" c=\"&lt;\"/>\n" },
        // Text beside elements: the inside of that element stays as it stands.
        { "<p>one <b>two</b> three</p>", "<p>one <b>two</b> three</p>\n" },
        { R"(<svg><g><text x="1">Re<tspan dy="2">ad</tspan> me</text></g></svg>)",
          "<svg>\n    <g>\n        <text x=\"1\">Re<tspan dy=\"2\">ad</tspan> me</text>\n    </g>\n</svg>\n" },
        { "<d><p>a <i>b</i></p><q><r>s</r></q></d>",
          "<d>\n    <p>a <i>b</i></p>\n    <q>\n        <r>s</r>\n    </q>\n</d>\n" },
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(TextFormat::xml(in), out) << in.toStdString();
}

TEST(TextFormatTest, XmlInADeclaredEncoding)
{
    // Latin-1 bytes that are not UTF-8: the viewer decodes them as Latin-1 and hands both on.
    const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"caf\xe9\" b=\"2\"><t>na\xefve</t></r>";
    const QString wanted = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a=\"caf\u00e9\" b=\"2\">\n    <t>na\u00efve</t>\n</r>\n");
    EXPECT_EQ(TextFormat::beautify(QString::fromLatin1(latin1), "xml", latin1), wanted);
    // The decoded text alone gives the same.
    EXPECT_EQ(TextFormat::xml(QString::fromLatin1(latin1)), wanted);
    // A Cyrillic code page is read as such from the bytes.
    const QByteArray cp1251 = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r><t>\xcf\xf0\xe8\xe2\xe5\xf2</t></r>";
    const auto cyrillic = TextFormat::beautify(QString::fromLatin1(cp1251), "xml", cp1251);
    ASSERT_TRUE(cyrillic);
    EXPECT_TRUE(cyrillic->contains(QStringLiteral("<t>\u041f\u0440\u0438\u0432\u0435\u0442</t>")))
        << cyrillic->toStdString();
    // UTF-8 text that names its encoding keeps its characters.
    const QString utf8 = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\u00e9\u4e2d</r>");
    EXPECT_EQ(TextFormat::beautify(utf8, "xml", utf8.toUtf8()),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\u00e9\u4e2d</r>\n"));
}

TEST(TextFormatTest, XmlKeepsWhatItMeets)
{
    const auto out = TextFormat::xml("<r>\n  <!-- c -->\n  <d><![CDATA[<x>]]></d><e a='&amp;'>t &lt; u</e><?pi x?></r>");
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->contains("<!-- c -->"));
    EXPECT_TRUE(out->contains("<![CDATA[<x>]]>"));
    EXPECT_TRUE(out->contains("<e a=\"&amp;\">t &lt; u</e>")) << out->toStdString();
    EXPECT_TRUE(out->contains("<?pi x?>"));
    for (const char *bad : { "<a>", "<a></b>", "<a/><b/>", "text <", "no markup" })
        EXPECT_FALSE(TextFormat::xml(QString::fromUtf8(bad))) << bad;
}

TEST(TextFormatTest, XmlHostileDocuments)
{
    test::TempDir dir;
    const QByteArray secret = dir.write("secret.txt", "TOP-SECRET-LINE");
    const QString xxe = QStringLiteral("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://%1\">]><r>&x;<a v=\"&x;\"/></r>")
                            .arg(QString::fromUtf8(secret));
    const auto out = TextFormat::xml(xxe);
    if (out) {
        EXPECT_FALSE(out->contains("TOP-SECRET")) << out->toStdString();
    }

    QString laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"lol\">";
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
    EXPECT_TRUE(TextFormat::beautify("[1]", "Json"));
    EXPECT_TRUE(TextFormat::beautify("[1]", "HAR"));
    EXPECT_FALSE(TextFormat::beautify("[1]", "txt"));
    EXPECT_FALSE(TextFormat::beautify("[1]", ""));
    EXPECT_TRUE(TextFormat::beautify("<a/>", "SVG"));
    EXPECT_EQ(TextFormat::xmlExts().size(), 18);
    // SQL up to 2 MiB of UTF-8, multi-byte characters by their bytes.
    const QString exact = QString(2'097'152 - 2, u'x') + QChar(0xe9);
    EXPECT_TRUE(TextFormat::beautify(exact, "sql"));
    EXPECT_FALSE(TextFormat::beautify(exact + u'x', "sql"));
}

TEST(TextFormatTest, SqlWorkedExamples)
{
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
    for (const auto &[in, out] : cases)
        EXPECT_EQ(TextFormat::sql(in), out) << in.toStdString();
}

namespace {

// The lines of a text without their leading white space: the indentation step differs (the
// standard tool uses two spaces), the content must not.
QStringList contentLines(const QString &text)
{
    QStringList out;
    for (const QString &line : text.split(u'\n'))
        out << QString(line).remove(QRegularExpression(QStringLiteral("^[ ]+")));
    return out;
}

QString xmllintFormat(const QByteArray &path, bool toUtf8)
{
    QProcess p;
    QStringList args { "--format" };
    if (toUtf8)
        args << "--encode" << "UTF-8";
    p.start("xmllint", args << QString::fromUtf8(path));
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST(TextFormatTest, ViewerPrettyXmlHasTheContentOfXmllint)
{
    test::TempDir dir;
    const std::vector<std::pair<QByteArray, QByteArray>> fixtures = {
        { "ns.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root xmlns=\"urn:a\" xmlns:x=\"urn:x\" x:a=\"1\" "
                    "b=\"2 &amp; 3\" c=\"&lt;q&gt;\"><x:item id=\"7\" name=\"n\" x:flag=\"yes\"><leaf k=\"v\" l=\"w\"/>"
                    "</x:item>\n  <!-- note -->\n<data><![CDATA[<raw> & ]]></data><?pi some data?></root>\n" },
        { "mixed.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><g id=\"a\">"
                       "<text x=\"1\" y=\"2\">Re<tspan dy=\"3\" fill=\"red\">ad</tspan> me\n  now</text></g>"
                       "<desc>one <b>two</b> three</desc><g><rect x=\"0\" y=\"0\"/></g></svg>" },
        { "latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a=\"caf\xe9\" b=\"\xe0 la\">"
                        "<t lang=\"fr\">na\xefve \xab quote \xbb</t><u/></r>\n" },
        { "cp1251.xml", "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?>\n<r><t k=\"\xea\">"
                        "\xcf\xf0\xe8\xe2\xe5\xf2</t><m>a <b>\xe1</b> c</m></r>" },
        { "dtd.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e \"value\">\n<!ATTLIST r a CDATA #IMPLIED>\n]>\n"
                     "<r a=\"1&e;\" b=\"x\">&e;<c>&e; and &amp;</c></r>\n" },
    };
    for (const auto &[name, bytes] : fixtures) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray path = dir.write(name, bytes);
        const SkimmetLoad load = skimmet::analyze(platform::localURL(path), false);
        ASSERT_TRUE(load.pretty);
        const QStringList ours = contentLines(*load.pretty);
        // The tool writes a document in its own encoding; asked for UTF-8 it names that instead.
        QStringList theirs = contentLines(xmllintFormat(path, true));
        if (bytes.startsWith("<?xml"))
            theirs.first() = contentLines(xmllintFormat(path, false)).first();
        else
            theirs.removeFirst(); // the tool adds a declaration; the viewer shows none the file lacks
        EXPECT_EQ(ours.join(u'\n').toStdString(), theirs.join(u'\n').toStdString());
        // Written out piece by piece as it is made, the same form in UTF-8; a writer that
        // refuses stops it.
        QByteArray streamed;
        EXPECT_TRUE(TextFormat::xmlBytesTo(bytes, [&](QByteArrayView part) {
            streamed += part;
            return true;
        }));
        EXPECT_EQ(streamed, load.pretty->toUtf8());
        int calls = 0;
        EXPECT_FALSE(TextFormat::xmlBytesTo(bytes, [&](QByteArrayView) { return ++calls > 1 && false; }));
        EXPECT_EQ(calls, 1);
    }
    EXPECT_FALSE(TextFormat::xmlBytesTo("<a><b></a>", [](QByteArrayView) {
        ADD_FAILURE() << "written from a document that does not parse";
        return true;
    }));
}

namespace {

// The JSON form as the viewer makes it: the bytes decoded as UTF-8, else as Latin-1.
std::optional<QByteArray> jsonViaText(const QByteArray &bytes, bool comments)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    const auto out = TextFormat::json(text, comments);
    return out ? std::optional(out->toUtf8()) : std::nullopt;
}

// The form made straight from the bytes, with the number of pieces it came in.
std::optional<QByteArray> jsonViaBytes(const QByteArray &bytes, bool comments, int *pieces = nullptr)
{
    QByteArray out;
    int count = 0;
    const bool made = TextFormat::jsonBytesTo(bytes, comments, [&](QByteArrayView part) {
        out += part;
        ++count;
        return true;
    });
    if (pieces)
        *pieces = count;
    if (!made) {
        EXPECT_TRUE(out.isEmpty()) << "written although there is no form: " << bytes.left(200).toStdString();
        return std::nullopt;
    }
    return out;
}

void expectSameJson(const QByteArray &bytes)
{
    for (bool comments : { false, true })
        EXPECT_EQ(jsonViaBytes(bytes, comments), jsonViaText(bytes, comments))
            << "comments " << comments << ", bytes " << bytes.left(300).toHex().toStdString();
}

} // namespace

TEST(TextFormatTest, JsonFromBytesIsTheFormOfTheDecodedText)
{
    const QByteArray cases[] = {
        "{\"a\":1,\"b\":[1,2,{\"c\":\"x,y:{\"}],\"e\":{},\"f\":[]}",
        // A byte-order mark, Unicode blanks before the first bracket (kept, as the text form keeps
        // them), and a no-break space that is no blank at all inside.
        "\xef\xbb\xbf{\"a\":1}",
        "\xef\xbb\xbf \xef\xbb\xbf[1]",
        "\xc2\xa0\xe3\x80\x80\xe2\x80\xa8\xc2\x85 \t[1,\xc2\xa0 2]",
        "\xe2\x80\x8b[1]",
        "\xf0\x9f\x98\x80[1]",
        // Characters of every length in strings, words and comments, and an escape before one.
        "{\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\":\"\\\xf0\x9f\x98\x80\\\"\",\"n\":caf\xc3\xa9 \xf0\x9f\x98\x80}",
        "{ // n\xc3\xa9 \n\"a\": 1, /* \xe2\x82\xac */ \"b\": [] // \xf0\x9f\x98\x80",
        "[1 // x \n, 2 /* y */ /* z */ ,3]// end ",
        "[\"open \xe2\x82\xac ",
        "{}{}[ ]\n{\"a\":{}}",
        // Not UTF-8: read as Latin-1, where 0xA0 and 0x85 are blanks.
        "\xa0[\"caf\xe9\",\xff]",
        "\x85{\"a\":\"\xed\xa0\x80\"}",
        "[\"\xc0\x80\"]",
        "[\"\xf4\x90\x80\x80\"]",
        "[\"\xe2\x82\"]",
        "[\"cut \xf0\x9f\x98",
        "\xef\xbb[1]",
        "\"s\"",
        "",
        "\xef\xbb\xbf",
        "\xc2\xa0",
    };
    for (const QByteArray &bytes : cases)
        expectSameJson(bytes);
    // The worked example, to be sure both are not empty alike.
    EXPECT_EQ(jsonViaBytes("\xef\xbb\xbf\xc2\xa0[1,{}]", false), QByteArray("\xc2\xa0[\n  1,\n  {}\n]"));

    // Large pieces: a string longer than a piece, many lines, deep nesting.
    const QByteArray huge = "{\"s\":\"" + QByteArray(3'000'000, 'x') + "\xe2\x82\xac\\\"\",\"t\":[" + "1,"
        + QByteArray("[\"\xc3\xa9\",{\"k\":true}],").repeated(50'000) + "null]}";
    int pieces = 0;
    const auto made = jsonViaBytes(huge, false, &pieces);
    ASSERT_TRUE(made);
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(made, jsonViaText(huge, false));
    expectSameJson(QByteArray(3000, '[') + QByteArray(3000, ']'));
    expectSameJson(QByteArray("{\"a\":").repeated(2000) + "1" + QByteArray(2000, '}'));

    // A writer that refuses stops the making at once.
    int calls = 0;
    EXPECT_FALSE(TextFormat::jsonBytesTo(huge, false, [&calls](QByteArrayView) { return ++calls > 1 && false; }));
    EXPECT_EQ(calls, 1);
}

TEST(TextFormatTest, JsonFromBytesKeepsTheGrowthLimitInUtf16Units)
{
    // Unclosed brackets grow with the square of their number: 8000 of them take 64,024,000 units of
    // the 64 Mi allowed, and a string of characters of three bytes (one unit) or four (two) fills
    // the rest: a limit counted in bytes would be passed long before.
    const qsizetype room = (qsizetype(64) << 20) - 64'024'000 - 2;
    const QByteArray open(8000, '[');
    bool some = false;
    bool none = false;
    for (const auto &[character, units] :
        { std::pair<QByteArray, qsizetype>("\xe2\x82\xac", 1), { "\xf0\x9f\x98\x80", 2 } }) {
        for (qsizetype count : { room / units, room / units + 1 }) {
            SCOPED_TRACE(count);
            const QByteArray bytes = open + '"' + character.repeated(count) + '"';
            const auto made = jsonViaBytes(bytes, false);
            const auto wanted = jsonViaText(bytes, false);
            EXPECT_EQ(made.has_value(), wanted.has_value());
            EXPECT_TRUE(made == wanted);
            (made ? some : none) = true;
        }
    }
    EXPECT_TRUE(some && none);
    // Past 4 Mi units of input the limit is sixteen units for each, blanks before the first
    // bracket included (and copied): 5,000,000 of them and 8666 brackets stay within it, 8667 not.
    const QByteArray blanks = QByteArray("\xe3\x80\x80").repeated(5'000'000);
    for (qsizetype brackets : { 8666, 8667 }) {
        const QByteArray bytes = blanks + QByteArray(brackets, '[');
        const auto made = jsonViaBytes(bytes, false);
        EXPECT_EQ(made.has_value(), brackets == 8666);
        EXPECT_TRUE(made == jsonViaText(bytes, false));
    }
}

TEST(TextFormatTest, JsonFromBytesOverGeneratedInputs)
{
    // Token soup from pieces the re-indenter and the decoder both care about.
    const char *const pieces[]
        = { "{", "}", "[", "]", "\"", "\\", ",", ":", " ", "\n", "\t", "\r", "/", "*", "//", "/*", "*/", "a", "12",
              "true", "\"k\"", "\"v\\\"x\"", "{}", "[ ]", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc2\xa0",
              "\xe3\x80\x80", "\xc2\x85", "\xef\xbb\xbf", "\xff", "\xed\xa0\x80", "\xc0\xaf", "\xe2\x82", "\xa0" };
    std::mt19937 random(49);
    for (int i = 0; i < 6000; ++i) {
        QByteArray bytes;
        const int length = int(random() % 48);
        for (int k = 0; k < length; ++k)
            bytes += pieces[random() % std::size(pieces)];
        expectSameJson(bytes);
    }
    const QList<QByteArray> fixtures = {
        R"({"a": [1, 2.5e3, {"b": "x\"y", "c": []}], "d": {}, /* c */ "e": null} // x)",
        "\xef\xbb\xbf\xc2\xa0[\"caf\xc3\xa9\", {\"\xf0\x9f\x98\x80\": [true, false]}, // \xe2\x82\xac\n 3]",
    };
    test::fuzzInputs(fixtures, 4000, 4949, [](const QByteArray &bytes) { expectSameJson(bytes); });
}

TEST(TextFormatTest, PrettyJsonFromBytesIsWhatJqWrites)
{
    // Forms the standard tool writes alike: two spaces a level, ": " after a key, empty brackets
    // kept together, and values written as they stand (no numbers it would rewrite, no \u escapes).
    test::TempDir dir;
    const QByteArray fixtures[] = {
        R"({"name":"Vostrel","list":[1,2,3,-4,2.5],"empty":{},"none":[],"flags":{"a":true,"b":false,"c":null}})",
        "[{\"t\":\"caf\xc3\xa9 \xe2\x82\xac "
        "\xf0\x9f\x98\x80\",\"q\":\"a\\\"b\\\\c,d:{[\"},[[[]]],[{},{\"x\":[{\"y\":[]}]}]]",
        "  {\"a\" : 1 ,\n\t\"b\" :\r\n [ \"x\" , { } ] }\n{\"second\":[\"doc\"]}\n",
        "\xef\xbb\xbf{\"bom\":\"leads\"}",
        QByteArray("{\"deep\":") + QByteArray("[").repeated(40) + "\"bottom\"" + QByteArray("]").repeated(40) + "}",
    };
    int index = 0;
    for (const QByteArray &bytes : fixtures) {
        SCOPED_TRACE(bytes.left(80).toStdString());
        const QByteArray path = dir.write("f" + QByteArray::number(index++) + ".json", bytes);
        QProcess jq;
        jq.start("jq", { ".", QString::fromUtf8(path) });
        ASSERT_TRUE(jq.waitForFinished(60000));
        ASSERT_EQ(jq.exitCode(), 0) << jq.readAllStandardError().toStdString();
        auto ours = jsonViaBytes(bytes, false);
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours + '\n', jq.readAllStandardOutput());
    }
}
