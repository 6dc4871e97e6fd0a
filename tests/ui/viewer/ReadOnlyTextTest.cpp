#include "TestSupport.h"

#include "engine/render/CodePreview.h"
#include "ui/viewer/ReadOnlyText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

struct Reports
{
    QList<std::pair<int, int>> list;
};

struct FindView
{
    explicit FindView(const QString &text, int startLine = 0)
    {
        props.text = text;
        props.useFindBar = false;
        props.startLine = startLine;
        props.onMatches = [this](int current, int total) { reports.append({ current, total }); };
        view = std::make_unique<ReadOnlyText>(props);
        view->resize(600, 300);
        view->show();
    }
    // Applies the props and lets the queued reports arrive.
    void apply()
    {
        view->update(props);
        QCoreApplication::processEvents();
    }
    void search(const QString &q)
    {
        props.query = q;
        apply();
    }
    void stepOnce(bool backward)
    {
        props.findBackward = backward;
        ++props.findStep;
        apply();
    }
    std::pair<int, int> last() const { return reports.isEmpty() ? std::pair { -1, -1 } : reports.last(); }

    ReadOnlyText::Props props;
    std::unique_ptr<ReadOnlyText> view;
    QList<std::pair<int, int>> reports;
};

} // namespace

TEST(ReadOnlyTextFind, MatchesAsATable)
{
    struct Case
    {
        QString text, query;
        int total;
        qsizetype firstLocation;
    };
    const QList<Case> cases {
        { "xx ABC Abc abc", "abc", 3, 3 },
        { "aaaa", "aa", 2, 0 },
        { "none here", "zz", 0, -1 },
        // Offsets count UTF-16 units: the emoji before the hit is two.
        { "😀 hit", "HIT", 1, 3 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        FindView f(c.text);
        f.search(c.query);
        ASSERT_EQ(f.view->matches().size(), c.total);
        EXPECT_EQ(f.last(), (std::pair { c.total ? 1 : 0, c.total }));
        if (c.total) {
            EXPECT_EQ(f.view->matches().first().location, c.firstLocation);
        }
    }
}

TEST(ReadOnlyTextFind, LargeCountsAreCappedAndMarkedInPart)
{
    FindView f(QString(150000, u'e'));
    f.search("e");
    EXPECT_EQ(f.last(), (std::pair { 1, 100000 }));
    EXPECT_EQ(f.view->hitMarkCount(), 4999); // and the current one
    ASSERT_TRUE(f.view->currentMark());
    EXPECT_EQ(f.view->currentMark()->location, 0);

    // Stepping backward from the first wraps to the last, which was never marked; stepping on
    // leaves it marked as a hit.
    f.stepOnce(true);
    EXPECT_EQ(f.last(), (std::pair { 100000, 100000 }));
    f.stepOnce(false);
    EXPECT_EQ(f.last(), (std::pair { 1, 100000 }));
    EXPECT_EQ(f.view->hitMarkCount(), 5000);
}

TEST(ReadOnlyTextFind, SteppingWrapsAndClearingReportsOnce)
{
    FindView f("one two one two one");
    f.search("one");
    EXPECT_EQ(f.last(), (std::pair { 1, 3 }));
    f.stepOnce(false);
    f.stepOnce(false);
    EXPECT_EQ(f.last(), (std::pair { 3, 3 }));
    f.stepOnce(false);
    EXPECT_EQ(f.last(), (std::pair { 1, 3 }));
    f.stepOnce(true);
    EXPECT_EQ(f.last(), (std::pair { 3, 3 }));
    // A jump of the counter by more than one is still one step.
    f.props.findStep += 5;
    f.props.findBackward = false;
    f.apply();
    EXPECT_EQ(f.last(), (std::pair { 1, 3 }));

    f.reports.clear();
    f.search("");
    EXPECT_EQ(f.reports, (QList<std::pair<int, int>> { { 0, 0 } }));
    EXPECT_EQ(f.view->hitMarkCount(), 0);
    EXPECT_FALSE(f.view->currentMark());
    f.apply();
    f.stepOnce(false);
    EXPECT_EQ(f.reports.size(), 1);

    // Without matches a step reports nothing.
    f.search("zzz");
    f.reports.clear();
    f.stepOnce(false);
    EXPECT_TRUE(f.reports.isEmpty());

    // One match stays current.
    f.search("two one two");
    f.stepOnce(false);
    EXPECT_EQ(f.last(), (std::pair { 1, 1 }));
}

TEST(ReadOnlyTextFind, StartLinePositionsOnlyTheFirstFind)
{
    {
        FindView f("hit one\nhit two\nhit three", 10);
        f.search("hit");
        EXPECT_EQ(f.last(), (std::pair { 3, 3 }));
        // Later searches start at the visible top.
        f.search("hi");
        EXPECT_EQ(f.last(), (std::pair { 1, 3 }));
    }
    {
        FindView f("a\nhit\nb\nhit\n", 4);
        f.search("HIT");
        EXPECT_EQ(f.last(), (std::pair { 2, 2 }));
    }
    for (int line : { 0, 1 }) {
        FindView f("a\nhit\nb\nhit\n", line);
        f.search("hit");
        EXPECT_EQ(f.last(), (std::pair { 1, 2 }));
    }
    {
        // The visible top below the last match wraps to the first.
        QString text;
        for (int i = 0; i < 400; ++i)
            text += (i == 5 ? QStringLiteral("needle\n") : QStringLiteral("line %1\n").arg(i));
        FindView f(text);
        f.view->textView()->verticalScrollBar()->setValue(f.view->textView()->verticalScrollBar()->maximum());
        f.search("needle");
        EXPECT_EQ(f.last(), (std::pair { 1, 1 }));
    }
}

TEST(ReadOnlyTextFind, ContentIsReappliedOnlyWhenItChanges)
{
    FindView f("alpha beta alpha");
    QPlainTextEdit *edit = f.view->textView();
    f.search("alpha");
    EXPECT_EQ(edit->toPlainText(), "alpha beta alpha");
    EXPECT_EQ(edit->font().pointSizeF(), 12);
    const int revision = edit->document()->revision();

    // Only the query or the step: the text stays as it is.
    f.stepOnce(false);
    EXPECT_EQ(edit->document()->revision(), revision);

    // A new font size searches again from the visible top.
    f.reports.clear();
    f.props.fontSize = 20;
    f.apply();
    EXPECT_EQ(edit->font().pointSizeF(), 20);
    EXPECT_EQ(f.reports, (QList<std::pair<int, int>> { { 1, 2 } }));

    // A colouring of the same text is applied; removing it brings back the plain text.
    f.props.attributed = std::make_shared<const ColoredText>(
        ColoredText { "alpha beta alpha", { ColorRun { 0, 5, 'k' } } });
    f.apply();
    const QTextBlock block = edit->document()->firstBlock();
    ASSERT_FALSE(block.layout()->formats().isEmpty());
    EXPECT_EQ(block.layout()->formats().first().length, 5);
    f.props.attributed.reset();
    f.apply();
    EXPECT_TRUE(edit->document()->firstBlock().layout()->formats().isEmpty());

    // A new text with an old colouring shows the colouring's own text.
    f.props.text = "other";
    f.apply();
    EXPECT_EQ(edit->toPlainText(), "other");
    EXPECT_EQ(f.last(), (std::pair { 0, 0 }));
}

TEST(ReadOnlyTextFind, WrapSwitchesTheHorizontalScroller)
{
    FindView f(QString(3000, u'w'));
    QPlainTextEdit *edit = f.view->textView();
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    f.props.wrap = false;
    f.apply();
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(waitUntil([&] { return edit->horizontalScrollBar()->maximum() > 0; }));
}

TEST(ReadOnlyTextFind, OwnFindBarSearchesItsText)
{
    ReadOnlyText::Props props;
    props.text = "Select * from t; select 1";
    props.fontSize = 12;
    QList<std::pair<int, int>> reports;
    props.onMatches = [&](int c, int t) { reports.append({ c, t }); };
    ReadOnlyText view(props);
    view.show();
    ASSERT_TRUE(view.findBarField());
    view.findBarField()->setText("SELECT");
    EXPECT_TRUE(waitUntil([&] { return !reports.isEmpty(); }));
    EXPECT_EQ(reports.last(), (std::pair { 1, 2 }));
    // The owner's updates keep the bar's query.
    view.update(props);
    EXPECT_EQ(view.matches().size(), 2);
}

namespace {

// The text under every mark the view shows, in the order they were made.
QStringList markedTexts(const ReadOnlyText &view)
{
    QStringList out;
    for (const auto &sel : view.textView()->extraSelections())
        out << sel.cursor.selectedText();
    return out;
}

// The characters of the document that carry a colour of their own, as (text, colour) pairs.
QList<std::pair<QString, QColor>> colouredPieces(QPlainTextEdit *edit)
{
    QList<std::pair<QString, QColor>> out;
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
        for (const QTextLayout::FormatRange &r : b.layout()->formats())
            out.append({ b.text().mid(r.start, r.length), r.format.foreground().color() });
    return out;
}

} // namespace

TEST(ReadOnlyTextFind, MarksAndColoursStayOnTheirTextWithAnyLineEnd)
{
    // Line feeds, "\r\n" pairs and lone carriage returns, mixed as mail and old files mix them.
    const QList<QString> texts {
        "one NEEDLE\r\ntwo\r\n\r\nthree needle\r\nlast needle",
        "a\rneedle b\rc needle\rneedle\r",
        "x\r\n\rneedle\n\r\nneedle\r\r\nneedle",
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(QString(text).replace("\r", "\\r").replace("\n", "\\n").toStdString());
        FindView f(text);
        f.search("needle");
        ASSERT_EQ(f.view->matches().size(), 3);
        EXPECT_EQ(markedTexts(*f.view).size(), 3);
        for (const QString &marked : markedTexts(*f.view))
            EXPECT_EQ(marked.toLower(), "needle");
        // Every step lands on a match, to the last one.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(f.view->currentMark());
            EXPECT_EQ(*f.view->currentMark(), f.view->matches().at(f.view->currentMatch()));
            f.stepOnce(false);
        }

        // The colouring's runs, made over the text as it stands, colour the same words.
        QList<ColorRun> runs;
        for (const TextRange &m : f.view->matches())
            runs.append({ int(m.location), int(m.length), 'k' });
        f.props.attributed = std::make_shared<const ColoredText>(ColoredText { text, runs });
        f.apply();
        const auto pieces = colouredPieces(f.view->textView());
        ASSERT_EQ(pieces.size(), 3);
        for (const auto &[piece, colour] : pieces)
            EXPECT_EQ(piece.toLower(), "needle");
    }
}

TEST(ReadOnlyTextFind, AVeryLongLineIsShownInPiecesThatCutNoWordWithOneMarkPerMatch)
{
    // One line of 100,000 characters in words, with hits, and one without blanks. Laid out
    // whole, a line costs its whole length before it is drawn; in pieces, no more than a piece.
    for (const bool wrap : { true, false }) {
        QString words;
        for (int i = 0; words.size() < 100'000; ++i)
            words += QStringLiteral("w%1 ").arg(i * 7919 % 100000);
        words.truncate(100'000);
        words.replace(16'381, 6, "needle");
        words.replace(65'533, 6, "needle");
        const QString solid = QString(50'000, u'x') + "\U0001F600" + QString(50'000, u'y');
        for (const QString &line : { words, solid }) {
            const QString text = line + "\r\nend needle";
            FindView f(text);
            f.props.wrap = wrap;
            f.apply();
            QPlainTextEdit *edit = f.view->textView();
            ASSERT_TRUE(waitUntil([&] { return f.view->complete(); }));
            const QTextDocument *doc = edit->document();
            EXPECT_GT(doc->blockCount(), 100'000 / ShownLayout::kPieceLength);
            QString joined;
            for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
                EXPECT_LE(b.length(), ShownLayout::kPieceLength + 1);
                joined += b.text() + u'\n';
            }
            if (line == words) {
                // Every break of the long line stands where the line has a blank: no word is cut,
                // and each character is in its own place.
                ASSERT_EQ(joined.size(), text.size());
                for (qsizetype i = 0; i < line.size(); ++i)
                    if (joined[i] != line[i]) {
                        ASSERT_TRUE(joined[i] == u'\n' && line[i] == u' ') << i;
                    }
                f.search("NEEDLE");
                ASSERT_EQ(f.view->matches().size(), 3);
                EXPECT_EQ(f.view->matches().first().location, 16'381);
                EXPECT_EQ(markedTexts(*f.view), QStringList({ "needle", "needle", "needle" }));
                // A copy takes the text's own characters, not the breaks between the pieces.
                edit->selectAll();
                edit->copy();
                EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
                // A match across a break is one mark over all of it.
                const qsizetype cut = joined.indexOf(u'\n');
                ASSERT_LT(cut, line.size());
                const QString across = line.mid(cut - 3, 7);
                f.search(across);
                ASSERT_FALSE(f.view->matches().isEmpty());
                const auto at = std::find_if(f.view->matches().cbegin(), f.view->matches().cend(),
                    [&](const TextRange &r) { return r.location == cut - 3; });
                ASSERT_NE(at, f.view->matches().cend());
                bool whole = false;
                for (const auto &sel : edit->extraSelections())
                    whole |= sel.cursor.selectionStart() == cut - 3 && sel.cursor.selectionEnd() == cut + 4;
                EXPECT_TRUE(whole);
            } else {
                // Without blanks the pieces are cut between characters, never inside a pair.
                EXPECT_EQ(joined.remove(u'\n'), QString(text).remove(u'\r').remove(u'\n'));
                for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
                    EXPECT_FALSE(b.text().isEmpty() || b.text().front().isLowSurrogate());
                f.search("XY");
                ASSERT_EQ(f.view->matches().size(), 0);
                f.search("X\U0001F600Y");
                ASSERT_EQ(f.view->matches().size(), 1);
                EXPECT_EQ(f.view->currentMark(), f.view->matches().first());
            }
        }
    }
}

TEST(ReadOnlyTextFind, ColoursAreThePaletteAndFollowLightAndDark)
{
    FindView f("// c\nint x = \"s\" 42;");
    f.props.attributed = std::make_shared<const ColoredText>(ColoredText { f.props.text,
        { ColorRun { 0, 4, 'c' }, ColorRun { 5, 3, 'k' }, ColorRun { 9, 1, 'v' }, ColorRun { 13, 3, 's' },
            ColorRun { 17, 2, 'n' } } });
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::Base, Qt::white);
    f.view->setPalette(light);
    f.apply();
    const auto expect = [&](bool dark) {
        const auto pieces = colouredPieces(f.view->textView());
        ASSERT_EQ(pieces.size(), 5);
        const char classes[] = { 'c', 'k', 'v', 's', 'n' };
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(pieces[i].second, CodePreview::color(classes[i], dark)) << classes[i] << dark;
    };
    expect(false);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x1e, 0x1f, 0x22));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1f, 0x22));
    dark.setColor(QPalette::Text, QColor(0xd6, 0xd9, 0xde));
    f.view->setPalette(dark);
    expect(true);
    EXPECT_EQ(f.view->textView()->palette().color(QPalette::Text), QColor(0xd6, 0xd9, 0xde));
    f.view->setPalette(light);
    expect(false);
}

TEST(ReadOnlyTextFind, FindMatchesTheLibrarysCaseFolding)
{
    // Letters with partners outside ASCII (Kelvin sign, long s), accented ones, characters
    // that differ from a letter only in the case bit ('[' and '{' against 'K' and 'k'), and
    // texts longer than the eight units looked at together.
    const QString alphabet = QStringLiteral("aAbBkK\u212AsS\u017F\u00E9\u00C9[{ @`");
    QRandomGenerator random(37);
    const auto pick = [&](int length) {
        QString s;
        for (int i = 0; i < length; ++i)
            s += alphabet.at(random.bounded(int(alphabet.size())));
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        const QString text = pick(random.bounded(40));
        const QString query = pick(1 + random.bounded(3));
        QList<TextRange> wanted;
        for (qsizetype p = 0; p < text.size();) {
            const qsizetype found = text.indexOf(query, p, Qt::CaseInsensitive);
            if (found < 0)
                break;
            wanted.append({ found, query.size() });
            p = found + query.size();
        }
        ASSERT_EQ(ReadOnlyText::collectMatches(text, query, 0, 1000), wanted)
            << text.toStdString() << " / " << query.toStdString();
    }
}

TEST(ReadOnlyTextFind, DocumentMapHoldsForAnyText)
{
    // Random mixes of line ends, surrogate pairs and long runs: the map is monotone, every
    // character lands on itself in the document, and going there and back gives it again.
    QRandomGenerator random(71);
    const QList<QString> pieces { "\r", "\n", "\r\n", "a", "\U0001F600", QString(16383, u'x'), QString(3, u'y'),
        QStringLiteral("\u2029"), " ", "\t", QString(2000, u'z') + ' ', QStringLiteral("e\u0301") };
    for (int round = 0; round < 300; ++round) {
        QString text;
        const int count = random.bounded(12);
        for (int i = 0; i < count; ++i)
            text += pieces.at(random.bounded(int(pieces.size())));
        const ShownLayout layout = ShownLayout::of(text);
        const QString &doc = layout.documentText();
        qsizetype previous = -1;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype at = layout.toDocument(i);
            ASSERT_GE(at, previous);
            ASSERT_LT(at, doc.size());
            previous = at;
            const QChar c = text.at(i);
            if (c == u'\r' || c == u'\n') {
                ASSERT_TRUE(doc.at(at) == u'\n' || doc.at(at) == u'\r');
            } else if ((c == u' ' || c == u'\t') && doc.at(at) == u'\n') {
                // A blank where a piece of a long line ends.
                ASSERT_EQ(layout.fromDocument(at), i);
            } else {
                ASSERT_EQ(doc.at(at), c);
                ASSERT_EQ(layout.fromDocument(at), i);
            }
        }
        ASSERT_EQ(layout.toDocument(text.size()), doc.size());
    }
}

TEST(ReadOnlyTextFind, ALongTextShowsItsStartFirstAndMarksTheRestWhenIn)
{
    QString text;
    for (int i = 0; i < 40000; ++i)
        text += QStringLiteral("line %1 of the text\r\n").arg(i);
    text += "the needle at the end\r\n";
    ASSERT_GT(text.size(), ReadOnlyText::kFirstPart);
    FindView f(text);
    // A search before the rest is in counts every match; the mark follows the text.
    f.search("NEEDLE");
    EXPECT_EQ(f.view->matches().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return f.view->complete(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.last(), (std::pair { 1, 1 }));
    EXPECT_EQ(markedTexts(*f.view), QStringList { "needle" });
    EXPECT_EQ(f.view->textView()->document()->blockCount(), 40002);
    EXPECT_EQ(f.view->textView()->toPlainText(), QString(text).replace("\r\n", "\n"));
    // The current match is in view.
    const QRect at = f.view->textView()->cursorRect();
    EXPECT_TRUE(f.view->textView()->viewport()->rect().intersects(at));
}
