/*
 * Runs the search and pasteboard groups of the self test and compares their report lines, in
 * order, with fixed text. The first test expects every check to pass; the second puts a file in
 * the place of the fixture folder, so the scans find nothing while the parsing of remote grep
 * output still passes. The last test covers the quoted list format seen in those messages, first
 * on given strings and then on a name read back from disk.
 */
#include "ReportCatcher.h"
#include "selftest/ReportText.h"
#include "selftest/SelfTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vostrel;
using test::Report;

namespace {

// Adds the mark of a passed check, two spaces before ok and three after, which must match the
// report to the character.
QStringList okLines(const QStringList &messages)
{
    QStringList lines;
    for (const QString &m : messages)
        lines.append(QStringLiteral("  ok   ") + m);
    return lines;
}

} // namespace

TEST(SearchSuite, EveryCheckPassesInItsOrderWithItsMessage)
{
    const QString root = SelfTest::makeWorkRoot();
    Report report;
    // Both groups write into the same Report: the first 19 lines come from searchTests, the other
    // 5 from pasteboardTests.
    SelfTest::searchTests(root);
    SelfTest::pasteboardTests(root);
    // The delimiter x is needed because the text contains a closing bracket followed by a quote,
    // which would end a plain raw string. The words form a find command: folders with the listed
    // names are pruned, and the branch after -o prints the files matching *.txt, separated by null
    // bytes.
    const QString words = QString::fromUtf8(
        R"x(["/srv/app", "(", "-type", "d", "(", "-iname", "logs", "-o", "-iname", ".git", "-o", "-iname", ".svn", )x"
        R"x("-o", "-iname", ".hg", "-o", "-iname", "node_modules", "-o", "-iname", ".build", "-o", "-iname", "deriveddata", )x"
        R"x("-o", "-iname", "__pycache__", "-o", "-iname", ".venv", "-o", "-iname", "pods", "-o", "-iname", ".trash", ")", )x"
        R"x("-prune", ")", "-o", "(", "-type", "f", "(", "-iname", "*.txt", ")", ")", "-print0"])x");
    EXPECT_EQ(report.lines,
              okLines({"mask: include list, excluded folder, case-insensitive",
                       "mask: exclusion after | and junk folders",
                       "empty mask matches all",
                       "size parsing (KB default, K/M/G)",
                       "whole words: punctuation counts as a border ([1, 3])",
                       "all matches counted, one hit per line with line numbers",
                       "plain text is not a regex",
                       "invalid regex is reported",
                       "decode: UTF-16 BOM read, binary skipped",
                       "decode: Windows-1250 fallback",
                       R"(content search skips .git and other masks: ["a.txt", "sub/c.txt"])",
                       "hits carry counts and line numbers",
                       R"(NOT containing: ["b.txt", "big.txt"])",
                       R"(min size filter: ["big.txt"])",
                       R"(exclusions and junk folders without text: ["e.md"])",
                       "age filter",
                       "remote find/grep command: " + words,
                       "remote NOT containing uses grep -L",
                       "remote grep output parsed (names with ':')",
                       "names with line separators are drawn on one line",
                       "rename field: an untouched name keeps its line separators, edited ones follow the text",
                       "F4 editor: desktop ids, .desktop paths and commands are told apart",
                       "preview \u2318C: image goes on the clipboard as a picture (original + TIFF)",
                       "preview \u2318C: other files go on the clipboard as the file"}));
    EXPECT_EQ(SelfTest::failures, 0);
    // A check counted without a report line would make this differ from the 24 lines above.
    EXPECT_EQ(SelfTest::checks, 24);
    // The editor entry was found first for its step only.
    EXPECT_FALSE(qgetenv("XDG_DATA_DIRS").contains(QFile::encodeName(root)));
}

TEST(SearchSuite, ScanChecksShowWhatTheyFoundWhenTheTreeDiffers)
{
    // A file where the fixture folder should be: nothing can be built below it.
    const QString root = SelfTest::makeWorkRoot();
    QFile blocker(root + "/search");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Report report;
    SelfTest::searchTests(root);
    // The positions up to 18 are read below, so a shorter report must end the test here.
    ASSERT_EQ(report.lines.size(), 19);
    EXPECT_EQ(report.lines[10], "  FAIL content search skips .git and other masks: []");
    EXPECT_EQ(report.lines[11], "  FAIL hits carry counts and line numbers");
    // Finding nothing is a failure here too, since the check wants b.txt and big.txt, the files
    // without the text.
    EXPECT_EQ(report.lines[12], "  FAIL NOT containing: []");
    EXPECT_EQ(report.lines[15], "  FAIL age filter");
    EXPECT_EQ(report.lines[18], "  ok   remote grep output parsed (names with ':')");
    // The four FAIL lines named above are among these six; the other two are not tied to a
    // position.
    EXPECT_EQ(SelfTest::failures, 6);
}

TEST(SearchSuite, ListTextsEscapeQuotesBackslashesAndLineBreaks)
{
    const struct
    {
        QStringList items;
        // What listText must return: the items in double quotes, joined by a comma and a space,
        // inside square brackets. In the raw strings \n is two characters, a backslash and the
        // letter n. U+2028 passes through unescaped.
        QString text;
    } cases[] = {
        {{}, "[]"},
        {{"a.txt", "sub/c.txt"}, R"(["a.txt", "sub/c.txt"])"},
        {{"say \"hi\".txt"}, R"(["say \"hi\".txt"])"},
        {{"back\\slash", "line\nbreak", "cr\rtab\t"}, R"(["back\\slash", "line\nbreak", "cr\rtab\t"])"},
        {{QStringLiteral("note\u2028x")}, QStringLiteral("[\"note\u2028x\"]")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(selftest::listText(c.items), c.text);

    // A name as the file-tool walk reports it.
    const QString root = SelfTest::makeWorkRoot();
    // A quote, then a backslash with the letter n, then a real line break. The escaped text keeps
    // the last two apart: the backslash is doubled, giving \\n, while the break becomes \n.
    const QString odd = "q\"b\\n\nl";
    QFile file(root + '/' + odd);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The expected text holds a single name, so the work root must start without other files.
    const QStringList entries = QDir(root).entryList(QDir::Files);
    EXPECT_EQ(selftest::listText(entries), R"(["q\"b\\n\nl"])");
}
