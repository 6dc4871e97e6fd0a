/*
 * Checks the code preview from its tokenizer up to finished pages. The tokenizer hands out pieces
 * with a class letter, or 0 for plain text, and the same classes return in the HTML spans and in
 * the coloured runs of a text document. Pages are real files: htmlURL() gives the URL of one, and
 * the tests read it back from disk. A page is found again by path, size and modification time, so
 * the test of reuse sets the time itself with setMTime().
 */
#include "engine/render/CodePreview.h"

#include "TestSupport.h"
#include "engine/render/PreviewSource.h"
#include "platform/Paths.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

using namespace vostrel;

namespace {

using Pieces = std::vector<std::pair<char, QString>>;

Pieces pieces(const QString &text, const CodePreview::Lang &lang)
{
    Pieces out;
    // The callback gets a view into the text, so the piece is copied before it is stored.
    CodePreview::tokenize(text, lang, [&](char cls, QStringView piece) { out.emplace_back(cls, piece.toString()); });
    return out;
}

void setMTime(const QByteArray &path, double seconds)
{
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(seconds);
    // The fraction goes in as microseconds: 12.25 gives 12 seconds and 250000.
    times[0].tv_usec = times[1].tv_usec = suseconds_t((seconds - double(time_t(seconds))) * 1e6);
    ASSERT_EQ(utimes(path.constData(), times), 0);
}

} // namespace

TEST(CodePreviewTest, TokenizerWorkedExamples)
{
    struct Case
    {
        const char *text;
        const CodePreview::Lang &lang;
        Pieces expected;
    };
    // Held as locals because a Case keeps only a reference to its language.
    const CodePreview::Lang bat = *CodePreview::lang("bat", "");
    const CodePreview::Lang ps1 = *CodePreview::lang("ps1", "");
    const Case cases[] = {
        { "", CodePreview::shell(), {} },
        { "#!", CodePreview::shell(), { { 'k', "#!" } } },
        { "#!/bin/sh\necho $HOME",
          CodePreview::shell(),
          { { 'k', "#!/bin/sh" }, { 0, "\n" }, { 'k', "echo" }, { 0, " " }, { 'v', "$HOME" } } },
        { "# x", CodePreview::shell(), { { 'c', "# x" } } },
        { "a = 1 ; note", CodePreview::conf(), { { 0, "a = " }, { 'n', "1" }, { 0, " " }, { 'c', "; note" } } },
        { "'a\\'b' x", CodePreview::js(), { { 's', "'a\\'b'" }, { 0, " x" } } },
        { "'ab\ncd'", CodePreview::js(), { { 's', "'ab" }, { 0, "\ncd" }, { 's', "'" } } },
        { "`a\nb` \"c\nd", CodePreview::js(), { { 's', "`a\nb`" }, { 0, " " }, { 's', "\"c" }, { 0, "\nd" } } },
        { "'''doc\nmore''' x", CodePreview::python(), { { 's', "'''doc\nmore'''" }, { 0, " x" } } },
        { "/* a /* b */ c */", CodePreview::clike(), { { 'c', "/* a /* b */" }, { 0, " c */" } } },
        { "${#arr[@]}", CodePreview::shell(), { { 'v', "${#arr[@]}" } } },
        { "$# $1 $?x", CodePreview::shell(), { { 'v', "$#" }, { 0, " " }, { 'v', "$1" }, { 0, " " }, { 'v', "$?" }, { 0, "x" } } },
        { "%h = (1)", CodePreview::perl(), { { 'v', "%h" }, { 0, " = (" }, { 'n', "1" }, { 0, ")" } } },
        { "100 % 3", CodePreview::perl(), { { 'n', "100" }, { 0, " % " }, { 'n', "3" } } },
        { "<a href='x'>t</a>",
          CodePreview::xml(),
          { { 'k', "<a" }, { 0, " " }, { 'v', "href" }, { 0, "=" }, { 's', "'x'" }, { 'k', ">" }, { 0, "t" },
            { 'k', "</a" }, { 'k', ">" } } },
        { "<!-- x -->", CodePreview::xml(), { { 'c', "<!-- x -->" } } },
        { "<!-->", CodePreview::xml(), { { 'c', "<!-->" } } },
        { "1 < 2", CodePreview::xml(), { { 0, "1 " }, { 'k', "<" }, { 0, " 2" } } },
        { "SELECT count(*) Select", CodePreview::sql(), { { 'k', "SELECT" }, { 0, " " }, { 'k', "count" }, { 0, "(*) Select" } } },
        { "\u00e91", CodePreview::clike(), { { 0, "\u00e9" }, { 'n', "1" } } },
        { "x1 1x 0x1F 1.5e3-2", CodePreview::clike(), { { 0, "x1 " }, { 'n', "1x" }, { 0, " " }, { 'n', "0x1F" }, { 0, " " }, { 'n', "1.5e3" }, { 0, "-" }, { 'n', "2" } } },
        { "REM x\nrem y", bat, { { 'c', "REM x" }, { 0, "\n" }, { 'k', "rem" }, { 0, " y" } } },
        { "<# a #> $b", ps1, { { 'c', "<# a #>" }, { 0, " " }, { 'v', "$b" } } },
        { "#x", CodePreview::php(), { { 'c', "#x" } } },
        { "${a} {#x", CodePreview::shell(), { { 'v', "${a}" }, { 0, " {#x" } } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(pieces(QString::fromUtf8(c.text), c.lang), c.expected) << c.text;
}

TEST(CodePreviewTest, LanguageChoice)
{
    // Extensions match regardless of case, whole file names only as written: Makefile is known,
    // MAKEFILE is not.
    EXPECT_EQ(CodePreview::lang("PY", "x.PY")->tripleQuotes, true);
    EXPECT_EQ(CodePreview::lang("", "Makefile")->line, CodePreview::conf().line);
    EXPECT_FALSE(CodePreview::lang("", "MAKEFILE"));
    EXPECT_FALSE(CodePreview::lang("txt", "a.txt"));
    EXPECT_TRUE(CodePreview::lang("md", "a.md")->keywords.empty());
    EXPECT_EQ(CodePreview::lang("", ".bashrc")->varPrefixes, CodePreview::shell().varPrefixes);
    EXPECT_FALSE(CodePreview::lang("xml", "a.xml"));
    // Pins the length of the keyword lists, so adding or removing a word means changing the count
    // here too.
    EXPECT_EQ(CodePreview::sql().keywords.size(), 99u);
    EXPECT_EQ(CodePreview::clike().keywords.size(), 86u);
    EXPECT_EQ(CodePreview::lang("lua", "")->keywords.size(), 21u);

    test::TempDir dir;
    // The zero byte is at 110 in this file and at 5010 in the next. Only this one stops being
    // code, so the look at the start ends somewhere between the two.
    const QByteArray nulEarly = dir.write("early", "#!/bin/sh\n" + QByteArray(100, 'a') + '\0');
    const QByteArray nulLate = dir.write("late", "#!/bin/sh\n" + QByteArray(5000, 'a') + '\0');
    const QByteArray notScript = dir.write("plain", "echo hi");
    dir.write("empty", "");
    EXPECT_FALSE(CodePreview::isCode(platform::localURL(nulEarly), "early", ""));
    EXPECT_TRUE(CodePreview::isCode(platform::localURL(nulLate), "late", ""));
    EXPECT_FALSE(CodePreview::isCode(platform::localURL(notScript), "plain", ""));
    EXPECT_FALSE(CodePreview::isCode(dir.url("empty"), "empty", ""));
    // An extension decides by itself: bin is refused despite the #! at the start, and a remote .py
    // is accepted by its name.
    EXPECT_FALSE(CodePreview::isCode(platform::localURL(nulLate), "late", "bin"));
    EXPECT_TRUE(CodePreview::isCode(QUrl("sftp://h/x.py"), "x.py", "py"));
    // The previews ask through their default source.
    EXPECT_TRUE(CodePageSource::shared().isCode(platform::localURL(nulLate), "late", ""));
}

TEST(CodePreviewTest, HighlightEscapes)
{
    EXPECT_EQ(CodePreview::highlight(u"a<b & c>d", CodePreview::plain()), "a&lt;b &amp; c&gt;d");
    // Text that already looks like an entity is escaped again, so the page shows what the file
    // holds.
    EXPECT_EQ(CodePreview::highlight(u"&lt;", CodePreview::plain()), "&amp;lt;");
    EXPECT_EQ(CodePreview::highlight(u"# x", CodePreview::shell()), "<span class=c># x</span>");
    EXPECT_EQ(CodePreview::highlight(u"\"<\"\n", CodePreview::js()), "<span class=s>\"&lt;\"</span>\n");
}

TEST(CodePreviewTest, PagesOfFiles)
{
    test::TempDir dir;
    auto page = [&](const QByteArray &path, const QString &name, const QString &ext) -> QString {
        const auto url = CodePreview::htmlURL(platform::localURL(path), name, ext);
        return url ? QString::fromUtf8(test::readFile(platform::nativePath(*url))) : QStringLiteral("<none>");
    };
    // Cuts the closing tags, 6 + 7 + 7 = 20 characters, off the page of an empty script. What
    // remains is the common start that other pages are compared with.
    const QString head = QString::fromUtf8(test::readFile(
                                               platform::nativePath(*CodePreview::htmlURL(
                                                   platform::localURL(dir.write("e.sh", "")), "e.sh", "sh"))))
                             .chopped(20);
    EXPECT_EQ(head.size(), 609);
    EXPECT_TRUE(head.endsWith("<body><pre>"));
    EXPECT_EQ(page(dir.write("a.sh", "# hi"), "a.sh", "sh"), head + "<span class=c># hi</span></pre></body></html>");
    // A script without extension: the "#!" line as keyword, with plain colouring.
    EXPECT_EQ(page(dir.write("run", "#!/bin/sh\nx 1"), "run", ""),
              head + "<span class=k>#!/bin/sh</span>\nx <span class=n>1</span></pre></body></html>");

    // The limit is 1500000 bytes, and a file of exactly that size is whole. The total is divided
    // by 1000 and rounded down: 1500001 bytes show as 1500 KB, 2345678 as 2345.
    const QString note = QStringLiteral("\n<span class=c>\u2026 file truncated (showing the first 1500 KB of %1 KB)</span>");
    EXPECT_FALSE(page(dir.write("exact.txt", QByteArray(1'500'000, 'a')), "exact.md", "md").contains("truncated"));
    EXPECT_TRUE(page(dir.write("over.md", QByteArray(1'500'001, 'a')), "over.md", "md").endsWith(note.arg(1500) + "</pre></body></html>"));
    EXPECT_TRUE(page(dir.write("big.md", QByteArray(2'345'678, 'a')), "big.md", "md").contains(note.arg(2345)));
    // Cut inside a UTF-8 sequence at the limit: the whole text is read as Latin-1.
    const QString cut = page(dir.write("cut.md", QByteArray(1'499'999, 'a') + "\xc3\xa9"), "cut.md", "md");
    // 1499999 letters leave room for C3 but not for A9, and C3 alone reads as Ã in Latin-1.
    EXPECT_TRUE(cut.contains(QStringLiteral("a\u00c3\n<span class=c>")));

    // The first 8192 bytes are searched for a zero: one at 8191 means no page, one at 8192 goes
    // unnoticed.
    EXPECT_EQ(page(dir.write("nul.md", QByteArray(8191, 'a') + '\0'), "nul.md", "md"), "<none>");
    EXPECT_NE(page(dir.write("late.md", QByteArray(8192, 'a') + '\0'), "late.md", "md"), "<none>");
    EXPECT_EQ(page(dir.file("missing.md"), "missing.md", "md"), "<none>");
}

TEST(CodePreviewTest, PagesAreKeyedByPathSizeAndTime)
{
    test::TempDir dir;
    const QByteArray path = dir.write("k.py", "x = 1");
    setMTime(path, 12.0);
    // A whole time keeps its ".0", and a large one is not written with an exponent. The hash of
    // this text names the page's folder, so another spelling would lead to another folder.
    EXPECT_EQ(CodePreview::pageKey(path, 5, 12.0), QString::fromUtf8(path) + "|5|12.0");
    EXPECT_EQ(CodePreview::pageKey("/p", 0, 0), "/p|0|0.0");
    EXPECT_EQ(CodePreview::pageKey("/p", 1, 12.25), "/p|1|12.25");
    EXPECT_EQ(CodePreview::pageKey("/p", 1, 1700000000.0), "/p|1|1700000000.0");

    const auto first = CodePreview::htmlURL(platform::localURL(path), "k.py", "py");
    ASSERT_TRUE(first);
    const QByteArray folder = QByteArray::number(CodePreview::djb2((QString::fromUtf8(path) + "|5|12.0").toUtf8()), 16);
    EXPECT_TRUE(platform::nativePath(*first).endsWith("/code/" + folder + "/k.py.html"));

    // Same size and time: the old page, without opening the file (now unreadable anyway).
    test::sh(QStringLiteral("printf 'y = 2' > '%1'").arg(QString::fromUtf8(path)));
    // Writing the file changed its time. "y = 2" has five bytes like "x = 1", so setting 12.0
    // again restores the old key.
    setMTime(path, 12.0);
    const QByteArray renamed = dir.file("moved.py");
    ASSERT_EQ(::rename(path.constData(), renamed.constData()), 0);
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    ASSERT_EQ(::rename(renamed.constData(), path.constData()), 0);
    const auto again = CodePreview::htmlURL(platform::localURL(path), "k.py", "py");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    // The number sits in a span of its own, so only "x = " can be searched for. Finding it
    // although the file was rewritten with y proves that the old page was used.
    EXPECT_TRUE(test::readFile(platform::nativePath(*again)).contains("x = "));

    // Another time: a new page.
    setMTime(path, 13.5);
    const auto newer = CodePreview::htmlURL(platform::localURL(path), "k.py", "py");
    ASSERT_TRUE(newer);
    EXPECT_NE(*newer, *first);
    EXPECT_TRUE(test::readFile(platform::nativePath(*newer)).contains("y = "));

    // A page that cannot be written is no page.
    setMTime(path, 14.0);
    // The key for the new time is worked out in advance, and a plain file is put where the page's
    // folder would go, so that folder cannot be made.
    const quint64 hash = CodePreview::djb2(CodePreview::pageKey(path, 5, 14.0).toUtf8());
    const QByteArray blocked = platform::nativePath(RemoteFetcher::root()) + "/code/" + QByteArray::number(hash, 16);
    test::sh(QStringLiteral("mkdir -p \"$(dirname '%1')\" && touch '%1'").arg(QString::fromUtf8(blocked)));
    EXPECT_FALSE(CodePreview::htmlURL(platform::localURL(path), "k.py", "py"));
}

TEST(CodePreviewTest, AttributedRunsAndColours)
{
    EXPECT_TRUE(CodePreview::attributed(QString(), CodePreview::clike()).runs.isEmpty());
    const auto plainOnly = CodePreview::attributed("just words", CodePreview::clike());
    ASSERT_EQ(plainOnly.runs.size(), 1);
    // A run is start, length and class. Plain text gets a run of class 0, so the runs cover the
    // text without gaps.
    EXPECT_EQ(plainOnly.runs[0], (CodePreview::Run { 0, 10, 0 }));

    const QString text = "int x = 1; // one\nreturn x;";
    const auto colours = CodePreview::attributed(text, CodePreview::clike());
    // Offsets count through the whole text, newline included: the comment covers 11 to 16, the
    // newline is 17 and return starts at 18.
    const QList<CodePreview::Run> expected = { { 0, 3, 'k' }, { 3, 5, 0 }, { 8, 1, 'n' }, { 9, 2, 0 },
                                               { 11, 6, 'c' }, { 17, 1, 0 }, { 18, 6, 'k' }, { 24, 3, 0 } };
    EXPECT_EQ(colours.runs, expected);

    QTextDocument doc(text);
    CodePreview::applyColours(&doc, colours, false);
    // In the document, formats are relative to their block: return, at 18 in the text, is at 0
    // here. Plain runs add no format, so this block has just one.
    const QTextBlock second = doc.begin().next();
    const auto formats = second.layout()->formats();
    ASSERT_EQ(formats.size(), 1);
    EXPECT_EQ(formats[0].start, 0);
    EXPECT_EQ(formats[0].length, 6);
    EXPECT_EQ(formats[0].format.foreground().color(), QColor(0xb3237d));
    CodePreview::applyColours(&doc, colours, true);
    EXPECT_EQ(doc.begin().next().layout()->formats()[0].format.foreground().color(), QColor(0xf07ad0));
    // Still three formats, for int, 1 and the comment, after colouring twice: the second pass
    // replaces the first.
    EXPECT_EQ(doc.begin().layout()->formats().size(), 3);
    EXPECT_TRUE(CodePreview::pageStyleSheet(false).contains(".k{color:#b3237d;font-weight:600}"));
}
